// Arbitrary account file content through the whole load path: Base64, decryption, unpadding,
// UTF-8 checks and the split. Checks the invariants each stage promises on top of not crashing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "account/account_cipher.hpp"
#include "account/account_store.hpp"
#include "account/base64.hpp"
#include "util/text.hpp"

namespace {

constexpr std::string_view kKey = "Tq4wLmZ8nRb2XkPv";

void require(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelin;
    const std::string_view content(reinterpret_cast<const char*>(data), size);

    const auto result = account::decode_account_file(content, kKey);
    if (result.ok()) {
        require(text::is_valid_utf8(result->first) && text::is_valid_utf8(result->second));
        require(result->first.find('|') == std::string::npos &&
                result->second.find('|') == std::string::npos);
    } else {
        const std::string& error = result.error();
        require(error == account::kNotFound || error == account::kUndecryptable ||
                error == account::kNoSeparator);
    }

    // The strict decoder accepts exactly one spelling per byte string, up to the dropped filling.
    if (const auto bytes = account::base64_decode(content)) {
        std::string canonical(content);
        while (canonical.size() % 4 != 0) canonical += '=';
        require(account::base64_encode(*bytes) == canonical);

        // With a standard padding count, decryption is undone exactly by encryption.
        if (const auto plain = account::decrypt_record(*bytes, kKey);
            plain && bytes->size() - plain->size() <= 16) {
            require(account::encrypt_record(*plain, kKey) == *bytes);
        }
    }
    return 0;
}
