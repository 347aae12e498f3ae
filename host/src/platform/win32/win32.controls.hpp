#pragma once
// Our own small windows over the page (the crash notice, the bar above a page that does not answer) and
// their controls: the dialog font, the text given as UTF-8.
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

// A hidden child panel of `parent` in a window class of its own (registered on first use), in the
// system colour `background`; `self` reaches `proc` in WM_NCCREATE's CREATESTRUCTW.
inline HWND child_panel(HWND parent, const wchar_t* class_name, WNDPROC proc, int background, void* self) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = proc;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(background + 1));
    window_class.lpszClassName = class_name;
    RegisterClassExW(&window_class);
    return CreateWindowExW(WS_EX_CONTROLPARENT, class_name, L"", WS_CHILD | WS_CLIPCHILDREN, 0, 0, 0, 0,
                           parent, nullptr, instance, self);
}

}  // namespace ravelin::win32
