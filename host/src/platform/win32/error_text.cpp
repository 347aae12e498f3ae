/*
 * Turns a Windows error code into UTF-8 system text, or "Windows error 5" style when none can be
 * had.
 */
#include <windows.h>

#include <optional>
#include <string_view>

#include "platform/win32/handle.hpp"
#include "platform/win32/wide_text.hpp"

namespace ravelin::platform::win32 {

std::string error_text(DWORD error) {
    wchar_t* raw = nullptr;
    // ALLOCATE_BUFFER makes the system store its own buffer's address in `raw`, hence the cast;
    // IGNORE_INSERTS leaves placeholders like %1 unfilled, as no arguments are passed.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    std::optional<std::string> text;
    if (length > 0 && raw != nullptr) {
        std::wstring_view view(raw, length);
        while (!view.empty() && (view.back() == L'\n' || view.back() == L'\r' || view.back() == L' ')) {
            view.remove_suffix(1);
        }
        text = win32::narrow(view);
    }
    // Only now, since `view` points into this buffer; null is harmless here.
    LocalFree(raw);
    return text ? *text : "Windows error " + std::to_string(error);
}

}  // namespace ravelin::platform::win32
