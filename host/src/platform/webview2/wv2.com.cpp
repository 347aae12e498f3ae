#include "platform/webview2/wv2.com.hpp"

#include <cstring>

#include "platform/win32/wide_text.hpp"

namespace ravelin::webview2 {

std::wstring take_co_string(LPWSTR text) {
    if (text == nullptr) return {};
    std::wstring copy(text);
    CoTaskMemFree(text);
    return copy;
}

LPWSTR co_string(const std::wstring& text) {
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), bytes);
    return copy;
}

// The Win32 layer's one conversion pair. Text that does not convert becomes empty: an address that
// is not valid text matches no origin, so nothing is served or answered for it.
std::wstring widen(std::string_view text) { return platform::win32::widen(text).value_or(std::wstring()); }

std::string narrow(std::wstring_view text) { return platform::win32::narrow(text).value_or(std::string()); }

}  // namespace ravelin::webview2
