/*
 * Compares the account cipher with openssl's output, taken from an OpenSsl helper held by the
 * fixtures. One table goes both ways, encrypting a record and decrypting openssl's file; another
 * hands decryption blocks that openssl encrypted unpadded, so that good and bad endings can be
 * chosen by hand. Plain tests add that the key text matters and that partial blocks are refused.
 * The cipher works on raw bytes, and Base64 comes in only where openssl's text is compared or
 * decoded.
 */
#include "account/account_cipher.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/base64.hpp"
#include "account_test_support.hpp"

namespace ravelin::account {
namespace {

using testing::OpenSsl;

constexpr std::string_view kShippedKey = "Tq4wLmZ8nRb2XkPv";

struct CompatCase {
    const char* name;
    std::string plaintext;
    std::string key_text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace;
// without it a failing case is printed as raw bytes instead of its name.
inline void PrintTo(const CompatCase& c, std::ostream* os) { *os << c.name; }

class AccountCipherCompat : public ::testing::TestWithParam<CompatCase> {
  protected:
    OpenSsl openssl_;
};

// Our cipher and `openssl enc` must agree byte for byte in both directions.
TEST_P(AccountCipherCompat, MatchesOpenSslBothWays) {
    const auto& c = GetParam();
    const std::string reference = openssl_.encrypt(c.plaintext, c.key_text);

    const auto ours = encrypt_record(c.plaintext, c.key_text);
    ASSERT_TRUE(ours.has_value());
    // Padding adds 1 to 16 bytes, so whole blocks grow too: 15 bytes give 16, but 16 give 32.
    EXPECT_EQ(ours->size(), (c.plaintext.size() / 16 + 1) * 16);
    EXPECT_EQ(base64_encode(*ours), reference);

    const auto ciphertext = base64_decode(reference);
    ASSERT_TRUE(ciphertext.has_value());
    const auto plaintext = decrypt_record(*ciphertext, c.key_text);
    ASSERT_TRUE(plaintext.has_value());
    EXPECT_EQ(*plaintext, c.plaintext);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AccountCipherCompat,
    ::testing::Values(
        CompatCase{"Empty", "", std::string(kShippedKey)},
        CompatCase{"OneByte", "|", std::string(kShippedKey)},
        CompatCase{"FifteenBytes", "1234567|abcdefg", std::string(kShippedKey)},
        CompatCase{"SixteenBytes", "12345678|abcdefg", std::string(kShippedKey)},
        CompatCase{"ThirtyOneBytes", "123456789012345|abcdefghijklmno", std::string(kShippedKey)},
        CompatCase{"ThirtyTwoBytes", "1234567890123456|abcdefghijklmno", std::string(kShippedKey)},
        CompatCase{"NonAscii", "Anlage Müller|Pässwort 🔑✓", std::string(kShippedKey)},
        CompatCase{"EmptyKeyText", "kunde|geheim", ""},
        CompatCase{"NonAsciiKeyText", "kunde|geheim", "Schlüssel 🗝"},
        CompatCase{"LongKeyText", "kunde|geheim", std::string(300, 'k')}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(AccountCipher, KeyTextChangesTheCiphertext) {
    const auto a = encrypt_record("kunde|geheim", kShippedKey);
    // One changed character at the end of the key text must be enough.
    const auto b = encrypt_record("kunde|geheim", "Tq4wLmZ8nRb2XkPw");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
}

struct PaddingCase {
    const char* name;
    std::string blocks;  // decrypted content, whole blocks, padding included
    bool accepted;
    std::size_t plain_length;  // when accepted
};

inline void PrintTo(const PaddingCase& c, std::ostream* os) { *os << c.name; }

class AccountCipherPadding : public ::testing::TestWithParam<PaddingCase> {
  protected:
    OpenSsl openssl_;
};

// The blocks are encrypted without padding by openssl, so that decryption yields exactly them.
TEST_P(AccountCipherPadding, UnpadsByTheCountInTheLastByte) {
    const auto& c = GetParam();
    const std::string ciphertext = openssl_.encrypt(c.blocks, kShippedKey, /*base64=*/false, /*pad=*/false);
    // Equal length shows that openssl added no padding, so the chosen ending is what the unpadding
    // sees.
    ASSERT_EQ(ciphertext.size(), c.blocks.size());
    const auto plaintext = decrypt_record(ciphertext, kShippedKey);
    ASSERT_EQ(plaintext.has_value(), c.accepted);
    if (c.accepted) {
        EXPECT_EQ(*plaintext, c.blocks.substr(0, c.plain_length));
    }
}

// resize() would also cut a head longer than `total`, so keep heads shorter than that.
std::string block(std::string_view head, char fill, std::size_t total = 16) {
    std::string out(head);
    out.resize(total, fill);
    return out;
}

// The last byte names the count, and all the bytes it covers must equal it. Seventeen bytes of
// 0x11 after 15 letters leave 15, while a single block of 0x11 claims 17 of 16 bytes and fails.
// InconsistentBytes ends in 02 03 03, so its count of 3 meets a byte that differs.
INSTANTIATE_TEST_SUITE_P(
    Table, AccountCipherPadding,
    ::testing::Values(
        PaddingCase{"OneByte", block("abcdefghijklmno", '\x01'), true, 15},
        PaddingCase{"FiveBytes", block("abcdefghijk", '\x05'), true, 11},
        PaddingCase{"WholeBlock", std::string(16, '\x10'), true, 0},
        PaddingCase{"WholeBlockAfterData", std::string(16, 'a') + std::string(16, '\x10'), true, 16},
        // The count may reach back past one block as long as it stays within the data.
        PaddingCase{"CountAcrossBlocks", block("abcdefghijklmno", '\x11', 32), true, 15},
        PaddingCase{"CountZero", block("abcdefghijklmno", '\x00'), false, 0},
        PaddingCase{"CountBeyondData", std::string(16, '\x11'), false, 0},
        PaddingCase{"CountMuchBeyondData", std::string(16, '\xFF'), false, 0},
        PaddingCase{"InconsistentBytes", block("abcdefghijklm", '\x03').replace(13, 1, "\x02"), false, 0},
        PaddingCase{"OnlyLastByteMatches", block("abcdefghijklmn\x07", '\x02'), false, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(AccountCipher, RejectsCiphertextThatIsNotWholeBlocks) {
    const auto good = encrypt_record("kunde-mit-langem-namen|geheim", kShippedKey);
    ASSERT_TRUE(good.has_value());
    ASSERT_EQ(good->size(), 32u);
    // The uncut ciphertext decrypts, so the refusals below come from length alone: 0, 15, 17, 31,
    // 33 and 47 bytes.
    ASSERT_TRUE(decrypt_record(*good, kShippedKey).has_value());
    for (const std::string& bad : {std::string(), good->substr(0, 15), good->substr(0, 17),
                                   good->substr(0, 31), *good + "x", *good + std::string(15, 'x')}) {
        EXPECT_FALSE(decrypt_record(bad, kShippedKey).has_value()) << bad.size();
    }
}

}  // namespace
}  // namespace ravelin::account
