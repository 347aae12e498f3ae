#pragma once
// PKCS#7 block padding as the account file uses it, kept apart from any cipher library so that
// every backend applies the same rule instead of its library's own variant.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ravelin::account {

inline constexpr std::size_t kCipherBlock = 16;

// `data` followed by 1 to 16 bytes, each holding the count added; whole blocks gain a full block.
inline std::string pad_block(std::string_view data) {
    const std::size_t n = kCipherBlock - data.size() % kCipherBlock;
    std::string out;
    out.reserve(data.size() + n);
    out.append(data);
    out.append(n, static_cast<char>(n));
    return out;
}

// The length of the data before the padding: the last byte gives the count n, which must lie
// within 1 and the length of `decrypted`, and the last n bytes must all equal n. The count is not
// limited to one block, so files of other writers with such padding still load.
inline std::optional<std::size_t> unpadded_length(std::string_view decrypted) {
    if (decrypted.empty()) return std::nullopt;
    const std::size_t n = static_cast<unsigned char>(decrypted.back());
    if (n < 1 || n > decrypted.size()) return std::nullopt;
    for (std::size_t i = decrypted.size() - n; i < decrypted.size(); ++i) {
        if (static_cast<unsigned char>(decrypted[i]) != n) return std::nullopt;
    }
    return decrypted.size() - n;
}

}  // namespace ravelin::account
