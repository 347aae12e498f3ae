#pragma once
// What the real openssl, minisign and zip tools made for the account and updater tests before they
// ran (tools/make_test_fixtures.py, a CTest fixture of its own). The tests of every system read the
// same files: under Wine no Linux program can be started, and one way of getting them keeps the two
// runs alike. Asking for something the script does not make throws, naming what is missing.
#include <sodium.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ravelin::made_fixtures {

namespace fs = std::filesystem;
using nlohmann::json;

inline fs::path folder() {
#ifdef RAVELIN_MADE_FIXTURES
    return fs::path(RAVELIN_MADE_FIXTURES);
#else
    throw std::runtime_error("built without RAVELIN_MADE_FIXTURES");
#endif
}

inline std::string read(const fs::path& relative) {
    std::ifstream in(folder() / relative, std::ios::binary);
    if (!in) {
        throw std::runtime_error(
            "cannot read " + (folder() / relative).string() +
            ": run the tests through ctest, which makes them first (make_test_fixtures)");
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline const json& table(const std::string& name) {
    // Read once per name; the tests of one program share them (a map keeps each where it is).
    static std::map<std::string, json> loaded;
    auto it = loaded.find(name);
    if (it == loaded.end()) it = loaded.emplace(name, json::parse(read(name))).first;
    return it->second;
}

inline std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

inline std::string unhex(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// `openssl enc -aes-256-cbc` of `plaintext` with the account file's key for `key_text` and a zero
// IV: the one-line Base64 text with `base64`, raw bytes otherwise; without `pad`, whole blocks
// encrypted as they are.
inline std::string openssl_encrypted(std::string_view plaintext, std::string_view key_text,
                                     bool base64 = true, bool pad = true) {
    const std::string wanted = hex(plaintext);
    for (const auto& row : table("openssl.json")) {
        if (row["key"] == key_text && row["plain_hex"] == wanted && row["base64"] == base64 &&
            row["pad"] == pad)
            return unhex(row["out_hex"].get<std::string>());
    }
    throw std::runtime_error("make_test_fixtures.py made no openssl output for the record " + wanted +
                             " under the key text \"" + std::string(key_text) + "\"");
}

// What `openssl enc -d` makes of `base64_text`: the record that openssl encrypted to exactly these
// bytes (decryption being the inverse, openssl reads them back as that record).
inline std::string openssl_decrypted(std::string_view base64_text, std::string_view key_text) {
    const std::string wanted = hex(base64_text);
    for (const auto& row : table("openssl.json")) {
        if (row["key"] == key_text && row["out_hex"] == wanted && row["base64"] == true && row["pad"] == true)
            return unhex(row["plain_hex"].get<std::string>());
    }
    throw std::runtime_error("no account file made by openssl is byte-identical to \"" +
                             std::string(base64_text) + "\"");
}

inline constexpr std::size_t kLongContent = 4096;

// A ZIP archive that `tool` ("zip": the zip tool from [name, content] pairs; "make_zip":
// tools/make_zip.py from its entry descriptions) made from `entries`.
inline std::string archive(std::string_view tool, const json& entries) {
    // The index holds a long content by its length and BLAKE2b-256 hash, as the script wrote it.
    json wanted = entries;
    for (auto& entry : wanted) {
        if (!entry.is_object() || !entry.contains("data") || !entry["data"].is_string()) continue;
        const auto& data = entry["data"].get_ref<const std::string&>();
        if (data.size() <= kLongContent) continue;
        unsigned char digest[32];
        if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), nullptr, 0);
        entry["data"] = std::to_string(data.size()) + " bytes, BLAKE2b-256 " +
                        hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
    }
    for (const auto& row : table("archives.json")) {
        if (row["tool"] == tool && row["entries"] == wanted) return read(row["file"].get<std::string>());
    }
    throw std::runtime_error("make_test_fixtures.py made no " + std::string(tool) +
                             " archive of these entries: " + entries.dump().substr(0, 400));
}

// The minisign public-key file of key "a" or "b".
inline std::string minisign_public_key(std::string_view key) {
    return read("minisign/" + std::string(key) + ".pub");
}

// The minisign signature file that `key` made over exactly `data` (the file itself with `legacy`,
// its BLAKE2b hash otherwise).
inline std::string minisign_signature(std::string_view data, std::string_view key, bool legacy = false) {
    for (const auto& row : table("signatures.json")) {
        if (row["key"] == key && row["legacy"] == legacy && read(row["data"].get<std::string>()) == data)
            return read(row["signature"].get<std::string>());
    }
    throw std::runtime_error("make_test_fixtures.py signed no data of " + std::to_string(data.size()) +
                             " bytes with the key " + std::string(key));
}

// A data file that make_test_fixtures.py signed ("data/random.bin", "data/empty.bin").
inline std::string data(std::string_view name) { return read("data/" + std::string(name)); }

}  // namespace ravelin::made_fixtures
