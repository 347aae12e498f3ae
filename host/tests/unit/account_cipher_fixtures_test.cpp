// The account cipher against files made by `openssl enc` (tests/fixtures/account_cipher). Runs on
// every platform, so each cipher backend passes the same table; make_fixtures.py remakes the files.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "account/account_cipher.hpp"
#include "account/base64.hpp"

#ifndef _WIN32
#include "account_test_support.hpp"
#endif

namespace ravelin::account {
namespace {

namespace fs = std::filesystem;

fs::path fixture_folder() { return fs::path(RAVELIN_TEST_FIXTURES) / "account_cipher"; }

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string from_hex(const std::string& hex) {
    if (hex.size() % 2 != 0) throw std::runtime_error("odd hex text: " + hex);
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The rows of a fixture table: tab-separated fields, "#" lines are comments.
std::vector<std::vector<std::string>> read_table(const std::string& name, std::size_t fields) {
    std::istringstream in(read_all(fixture_folder() / name));
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> row;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
            row.push_back(line.substr(start, tab - start));
        }
        row.push_back(line.substr(start));
        if (row.size() != fields) throw std::runtime_error(name + ": bad row " + line);
        rows.push_back(std::move(row));
    }
    return rows;
}

constexpr std::string_view kShippedKey = "Tq4wLmZ8nRb2XkPv";

// Both directions for every record: our file is byte-identical to openssl's, and openssl's file
// decrypts to the record.
TEST(AccountCipherFixtures, FilesMatchOpenSslBothWays) {
    const auto rows = read_table("compat.tsv", 4);
    ASSERT_EQ(rows.size(), 10u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row[0]);
        const std::string key_text = from_hex(row[1]);
        const std::string record = from_hex(row[2]);
        const std::string& file = row[3];

        const auto ours = encrypt_record(record, key_text);
        ASSERT_TRUE(ours.has_value());
        EXPECT_EQ(ours->size(), (record.size() / 16 + 1) * 16);
        EXPECT_EQ(base64_encode(*ours), file);

        const auto ciphertext = base64_decode(file);
        ASSERT_TRUE(ciphertext.has_value());
        const auto plaintext = decrypt_record(*ciphertext, key_text);
        ASSERT_TRUE(plaintext.has_value());
        EXPECT_EQ(*plaintext, record);
    }
}

// Ciphertexts of whole blocks that openssl encrypted without padding, so decryption yields exactly
// those blocks and the unpadding rule alone decides.
TEST(AccountCipherFixtures, UnpadsByTheCountInTheLastByte) {
    struct Expected {
        bool accepted;
        std::size_t plain_length;
    };
    const std::map<std::string, Expected> expected = {
        {"OneByte", {true, 15}},
        {"FiveBytes", {true, 11}},
        {"WholeBlock", {true, 0}},
        {"WholeBlockAfterData", {true, 16}},
        // The count may reach back past one block as long as it stays within the data.
        {"CountAcrossBlocks", {true, 15}},
        {"CountZero", {false, 0}},
        {"CountBeyondData", {false, 0}},
        {"CountMuchBeyondData", {false, 0}},
        {"InconsistentBytes", {false, 0}},
        {"OnlyLastByteMatches", {false, 0}},
    };
    const auto rows = read_table("padding.tsv", 3);
    ASSERT_EQ(rows.size(), expected.size());
    for (const auto& row : rows) {
        SCOPED_TRACE(row[0]);
        const auto e = expected.find(row[0]);
        ASSERT_NE(e, expected.end());
        const std::string blocks = from_hex(row[1]);
        const auto plaintext = decrypt_record(from_hex(row[2]), kShippedKey);
        ASSERT_EQ(plaintext.has_value(), e->second.accepted);
        if (e->second.accepted) {
            EXPECT_EQ(*plaintext, blocks.substr(0, e->second.plain_length));
        }
    }
}

TEST(AccountCipherFixtures, RejectsCiphertextThatIsNotWholeBlocks) {
    std::optional<std::string> good;
    for (const auto& row : read_table("compat.tsv", 4)) {
        if (row[0] == "SixteenBytes") good = base64_decode(row[3]);  // two blocks
    }
    ASSERT_TRUE(good.has_value());
    ASSERT_EQ(good->size(), 32u);
    ASSERT_TRUE(decrypt_record(*good, kShippedKey).has_value());
    for (const std::string& bad : {std::string(), good->substr(0, 15), good->substr(0, 17),
                                   good->substr(0, 31), *good + "x", *good + std::string(15, 'x')}) {
        EXPECT_FALSE(decrypt_record(bad, kShippedKey).has_value()) << bad.size();
    }
}

#ifndef _WIN32
// The committed files are what today's openssl makes from make_fixtures.py's table.
TEST(AccountCipherFixtures, FixturesAreWhatOpenSslMakes) {
    testing::TempDir fresh;
    ASSERT_EQ(testing::run_tool(
                  {"python3", (fixture_folder() / "make_fixtures.py").string(), fresh.path().string()}),
              0);
    for (const char* name : {"compat.tsv", "padding.tsv"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_all(fresh.path() / name), read_all(fixture_folder() / name));
    }
}
#endif

}  // namespace
}  // namespace ravelin::account
