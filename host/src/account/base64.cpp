/*
 * Turns bytes into Base64 text and back. The encoder maps each six bits through the alphabet, and
 * the decoder goes back through a table built from that same alphabet at compile time, so the two
 * directions cannot drift apart. Decoding first settles where the data ends, then gathers bits and
 * gives out a byte whenever eight are ready. A broken rule at any stage yields nullopt, never
 * partial output.
 */
#include "account/base64.hpp"

#include <array>
#include <cstdint>

namespace ravelin::account {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Marks bytes outside the alphabet; real values end at 63, so the two cannot be confused.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_reverse() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table) entry = kInvalid;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}
constexpr std::array<std::uint8_t, 256> kReverse = make_reverse();

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // The step through unsigned char matters: a negative char would sign-extend and overwrite the
    // neighbouring bytes' bits.
    const auto at = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
    };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += kAlphabet[v >> 18 & 0x3F];
        out += kAlphabet[v >> 12 & 0x3F];
        out += kAlphabet[v >> 6 & 0x3F];
        out += kAlphabet[v & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = at(i) << 16;
        out += kAlphabet[v >> 18 & 0x3F];
        out += kAlphabet[v >> 12 & 0x3F];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = at(i) << 16 | at(i + 1) << 8;
        out += kAlphabet[v >> 18 & 0x3F];
        out += kAlphabet[v >> 12 & 0x3F];
        out += kAlphabet[v >> 6 & 0x3F];
        out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    // Where the filling starts, if any: it must lie in the 3rd or 4th place of the last group and
    // run to the end.
    std::size_t data_length = text.size();
    if (const std::size_t first_fill = text.find('='); first_fill != std::string_view::npos) {
        // Start of the last group: 8 characters give 4, so "=" may first stand at index 6.
        const std::size_t last_group = (text.size() - 1) / 4 * 4;
        if (first_fill < last_group + 2) return std::nullopt;
        if (text.find_first_not_of('=', first_fill) != std::string_view::npos) return std::nullopt;
        data_length = first_fill;
    }
    const std::size_t tail = data_length % 4;
    if (tail == 1) return std::nullopt;

    std::string out;
    out.reserve(data_length / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int bit_count = 0;
    std::uint8_t last = 0;
    for (std::size_t i = 0; i < data_length; ++i) {
        last = kReverse[static_cast<unsigned char>(text[i])];
        if (last == kInvalid) return std::nullopt;
        // At most 6 bits wait here, so 12 are in use at once. For "TQ", 19 and 16 give 1232;
        // shifted right by 4 that is 77, "M".
        bits = (bits << 6 | last) & 0xFFFFFF;
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            out += static_cast<char>(bits >> bit_count & 0xFF);
        }
    }
    // A last group of 2 characters leaves 4 unused bits, one of 3 characters leaves 2.
    if (tail == 2 && (last & 0x0F) != 0) return std::nullopt;
    // Otherwise "TWE" and "TWF" would both decode to "Ma".
    if (tail == 3 && (last & 0x03) != 0) return std::nullopt;
    return out;
}

}  // namespace ravelin::account
