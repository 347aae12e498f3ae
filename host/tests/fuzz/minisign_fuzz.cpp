// The minisign verifier under arbitrary input. The first byte chooses what the rest is:
//
// Even: arbitrary key and signature texts. The rest is split at its first 0xFF byte into the key file
// and the signature file (both then Base64-encoded as the settings and the manifest carry them); the
// archive is fixed. Only a verifier that is made can verify, and the one-shot and the piecewise
// verdicts agree.
//
// Odd: forgeries. With a fixed key and archive, a genuine signature file (prehashed or legacy, by the
// next bit) is changed by an edit script (the rest of the input, three bytes per edit: replace,
// insert or delete one byte at a place). Nothing may verify unless it still carries the genuine
// signature line, trusted comment and global signature line; what a reader may ignore can differ:
// the untrusted comment's text, one carriage return at a line's end, the final line feed.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/signature.hpp"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

std::string_view text_of(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

const std::uint8_t kArchive[] = {'P', 'K', 5, 6, 0, 0, 0, 0};

// A key pair from a fixed seed, and the genuine signature files over kArchive.
struct Genuine {
    std::string public_key_base64;
    std::string files[2];     // [0] prehashed ("ED"), [1] legacy ("Ed")
    std::string lines[2][3];  // each file's signature line, trusted comment line, global signature line

    Genuine() {
        std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
        for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(i * 29 + 7);
        std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
        std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
        crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
        const std::string key_id = "\x4b\x9d\x10\x2e\x77\x01\xc3\x58";
        public_key_base64 = base64("untrusted comment: minisign public key 58C301772E109D4B\n" +
                                   base64("Ed" + key_id + std::string(pk.begin(), pk.end())) + "\n");

        const std::string comment = "timestamp:1765000000\tfile:ravelin-1.2.3-windows-x86_64.zip\thashed";
        for (const bool legacy : {false, true}) {
            std::string signed_bytes(text_of(kArchive));
            if (!legacy) {
                std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
                crypto_generichash(digest.data(), digest.size(), kArchive, sizeof kArchive, nullptr, 0);
                signed_bytes.assign(digest.begin(), digest.end());
            }
            std::array<unsigned char, crypto_sign_BYTES> signature{};
            crypto_sign_detached(signature.data(), nullptr,
                                 reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                                 signed_bytes.size(), sk.data());
            const std::string raw_signature(signature.begin(), signature.end());
            const std::string covered = raw_signature + comment;
            std::array<unsigned char, crypto_sign_BYTES> global{};
            crypto_sign_detached(global.data(), nullptr,
                                 reinterpret_cast<const unsigned char*>(covered.data()), covered.size(),
                                 sk.data());
            auto& l = lines[legacy];
            l[0] = base64((legacy ? "Ed" : "ED") + key_id + raw_signature);
            l[1] = "trusted comment: " + comment;
            l[2] = base64(std::string(global.begin(), global.end()));
            files[legacy] = "untrusted comment: signature from minisign secret key\n" + l[0] + "\n" + l[1] +
                            "\n" + l[2] + "\n";
        }
    }
};

// What a reader may ignore taken away: one final line feed, then one carriage return per line end.
std::vector<std::string_view> lines_as_read(std::string_view file) {
    if (file.ends_with('\n')) file.remove_suffix(1);
    std::vector<std::string_view> lines;
    for (;;) {
        const std::size_t nl = file.find('\n');
        std::string_view line = file.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) return lines;
        file.remove_prefix(nl + 1);
    }
}

void arbitrary_texts(std::string_view input) {
    using namespace ravelin::update;
    const std::size_t split = input.find('\xFF');
    const std::string_view key = input.substr(0, split);
    const std::string_view signature =
        split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);

    // The texts as they arrive (settings and manifest hold Base64) and already Base64-encoded.
    for (const bool encode : {false, true}) {
        const std::string key_text = encode ? base64(key) : std::string(key);
        const std::string signature_text = encode ? base64(signature) : std::string(signature);
        auto verifier = ArchiveVerifier::make(key_text, signature_text);
        auto whole = verify_minisign(key_text, signature_text, kArchive);
        if (!verifier) {
            require(!whole.ok() && !verifier.error().empty());
            continue;
        }
        verifier->append(kArchive);
        auto verified = verifier->finish(kArchive);
        require(verified.ok() == whole.ok());
    }
}

void edited_genuine(const Genuine& genuine, std::span<const std::uint8_t> input) {
    using namespace ravelin::update;
    const bool legacy = (input[0] & 2) != 0;
    std::string file = genuine.files[legacy];
    for (std::size_t at = 1; at + 3 <= input.size(); at += 3) {
        const unsigned kind = input[at] >> 6;
        const std::size_t place = ((std::size_t{input[at]} & 0x3F) << 8 | input[at + 1]) % (file.size() + 1);
        const char value = static_cast<char>(input[at + 2]);
        if (kind == 0 && place < file.size()) {
            file[place] = value;
        } else if (kind == 1) {
            file.insert(place, 1, value);
        } else if (kind == 2 && place < file.size()) {
            file.erase(place, 1);
        } else {
            // Line breaks and carriage returns are what the reader treats specially: insert them often.
            file.insert(place, 1, (value & 1) ? '\r' : '\n');
        }
    }

    auto verified = verify_minisign(genuine.public_key_base64, base64(file), kArchive);
    auto verifier = ArchiveVerifier::make(genuine.public_key_base64, base64(file));
    if (verifier) {
        verifier->append(kArchive);
        require(verifier->finish(kArchive).ok() == verified.ok());
    } else {
        require(!verified.ok());
    }
    if (file == genuine.files[legacy]) require(verified.ok());
    if (!verified.ok()) return;

    const auto lines = lines_as_read(file);
    require(lines.size() == 4);
    require(lines[0].starts_with("untrusted comment: "));
    for (std::size_t i = 0; i < 3; ++i) require(lines[i + 1] == genuine.lines[legacy][i]);
    require("trusted comment: " + verified->trusted_comment == genuine.lines[legacy][1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (sodium_init() < 0 || size == 0) return 0;
    const std::span<const std::uint8_t> input(data, size);
    if ((input[0] & 1) == 0) {
        arbitrary_texts(text_of(input.subspan(1)));
    } else {
        static const Genuine genuine;
        edited_genuine(genuine, input);
    }
    return 0;
}
