#pragma once
// Child controls of our own small windows (the crash notice, the bar above a page that does not
// answer): the dialog font, the text given as UTF-8.
#include <windows.h>

#include <string>

#include "platform/win32/wide_text.hpp"

namespace ravelin::win32 {

inline HWND child_control(HWND parent, const wchar_t* window_class, const std::string& text, DWORD style,
                          int id) {
    HWND control = CreateWindowExW(0, window_class, platform::win32::widen(text).value_or(L"").c_str(),
                                   WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   GetModuleHandleW(nullptr), nullptr);
    if (control != nullptr)
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
    return control;
}

}  // namespace ravelin::win32
