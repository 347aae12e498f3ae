// Arbitrary key and signature texts through the minisign verifier. The input is split at its first
// 0xFF byte into the key file and the signature file (both then Base64-encoded as the settings and
// the manifest carry them); the archive is fixed. Only a verifier that is made can verify, and
// nothing it is given here can carry a valid signature.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelin::update;
    if (sodium_init() < 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\xFF');
    const std::string_view key = input.substr(0, split);
    const std::string_view signature =
        split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);
    static const std::uint8_t kArchive[] = {'P', 'K', 5, 6, 0, 0, 0, 0};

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
    return 0;
}
