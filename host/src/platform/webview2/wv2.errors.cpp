/*
 * Turns an HRESULT into text for logs and reports, with the system's message and the number from
 * hresult_text, and with the failed step and install advice from creation_failure.
 */
#include "platform/webview2/wv2.errors.hpp"

#include <cstdio>

#include "platform/webview2/wv2.com.hpp"

namespace ravelin::webview2 {

std::string hresult_text(HRESULT hr) {
    LPWSTR buffer = nullptr;
    // With ALLOCATE_BUFFER Windows allocates the text itself and writes its address to `buffer`,
    // hence the cast; LocalFree below releases it and accepts null after a failure.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(hr), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&buffer),
        0, nullptr);
    std::wstring words;
    if (length > 0 && buffer != nullptr) words.assign(buffer, length);
    LocalFree(buffer);
    // System messages end in a line break, which would split the text from the number after it.
    while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' ')) {
        words.pop_back();
    }
    char number[16];
    std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(hr));
    if (words.empty()) return std::string("error ") + number;
    return narrow(words) + " (" + number + ")";
}

std::string creation_failure(std::string_view step, HRESULT hr) {
    // The loader answers "file not found" when it finds no installed runtime.
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
        return "the Microsoft Edge WebView2 Runtime is not installed (" + std::string(step) +
               "): " + hresult_text(hr) +
               "; install the WebView2 Runtime (Evergreen) from Microsoft and start Ravelin again";
    }
    return std::string(step) + ": " + hresult_text(hr);
}

}  // namespace ravelin::webview2
