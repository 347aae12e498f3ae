/*
 * Converts between UTF-8 and UTF-16 in two passes, the first asking Windows for the length and the
 * second filling a string of exactly that size; text that cannot be converted gives nullopt, never
 * a partial result.
 */
#include "platform/win32/wide_text.hpp"

#include <windows.h>

#include <limits>

namespace ravelin::platform::win32 {

std::optional<std::wstring> widen(std::string_view text) {
    // Windows reports a zero-length input as an error, so empty text is answered here and stays
    // distinct from a failure.
    if (text.empty()) return std::wstring();
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
    const int size = static_cast<int>(text.size());
    // With an explicit size no terminator is counted: the two bytes C3 A4 give length 1.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, out.data(), length) != length) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> narrow(std::wstring_view text) {
    if (text.empty()) return std::string();
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(length), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, out.data(), length, nullptr,
                            nullptr) != length) {
        return std::nullopt;
    }
    return out;
}

}  // namespace ravelin::platform::win32
