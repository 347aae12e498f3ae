/*
 * Covers the parent's client area with a child panel and runs a callback when its button is
 * clicked. The panel starts hidden and is sized to the parent on showing; later resizes need
 * another fit(), since child windows do not follow their parent. The window procedure finds its
 * object through the window's user data.
 */
#include "platform/win32/win32.crash_notice.hpp"

#include <utility>

#include "platform/win32/wide_text.hpp"
#include "platform/win32/win32.controls.hpp"

namespace ravelin::win32 {
namespace {

constexpr wchar_t kNoticeClass[] = L"RavelinCrashNotice";
constexpr int kRetryId = 1;

std::wstring wide(const std::string& text) { return platform::win32::widen(text).value_or(L""); }

}  // namespace

CrashNotice::CrashNotice(HWND parent, std::function<void()> retry)
    : parent_(parent), retry_(std::move(retry)) {
    panel_ = child_panel(parent, kNoticeClass, proc, COLOR_WINDOW, this);
    if (panel_ == nullptr) return;
    headline_ = child_control(panel_, L"STATIC", kCrashHeadline, SS_CENTER, 0);
    text_ = child_control(panel_, L"STATIC", kCrashText, SS_CENTER, 0);
    button_ = child_control(panel_, L"BUTTON", kRetryLabel, WS_TABSTOP | BS_DEFPUSHBUTTON, kRetryId);
    lay_out();
}

CrashNotice::~CrashNotice() {
    // Destroying the parent destroys its children too, so the panel may already be gone. Clearing
    // the pointer first keeps messages sent during destruction from reaching this object.
    if (panel_ != nullptr && IsWindow(panel_)) {
        SetWindowLongPtrW(panel_, GWLP_USERDATA, 0);
        DestroyWindow(panel_);
    }
}

void CrashNotice::show(const std::string& headline) {
    if (panel_ == nullptr) return;
    SetWindowTextW(headline_, wide(headline).c_str());
    shown_ = true;
    fit();
    ShowWindow(panel_, SW_SHOW);
    SetWindowPos(panel_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // Takes the keyboard only if the parent is the active window; focus() also needs shown_ set,
    // as done above.
    if (GetActiveWindow() == parent_) focus();
}

void CrashNotice::hide() {
    shown_ = false;
    if (panel_ != nullptr) ShowWindow(panel_, SW_HIDE);
}

void CrashNotice::fit() {
    if (panel_ == nullptr) return;
    RECT client{};
    GetClientRect(parent_, &client);
    MoveWindow(panel_, 0, 0, client.right, client.bottom, TRUE);
    lay_out();
}

void CrashNotice::focus() {
    if (shown_ && button_ != nullptr) SetFocus(button_);
}

void CrashNotice::lay_out() {
    RECT client{};
    GetClientRect(panel_, &client);
    // Centres a fixed 480-wide column: in an 800 by 600 client area left is 160 and top 240, the
    // text sits at y 276 and the button at x 320, y 316.
    const int width = 480;
    const int left = (client.right - width) / 2;
    const int top = client.bottom / 2 - 60;
    MoveWindow(headline_, left, top, width, 24, TRUE);
    MoveWindow(text_, left, top + 36, width, 24, TRUE);
    MoveWindow(button_, (client.right - 160) / 2, top + 76, 160, 30, TRUE);
}

LRESULT CALLBACK CrashNotice::proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    // Null for messages that arrive before WM_NCCREATE or after the destructor cleared it.
    auto* notice = reinterpret_cast<CrashNotice*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_COMMAND && LOWORD(wparam) == kRetryId && HIWORD(wparam) == BN_CLICKED &&
        notice != nullptr && notice->retry_) {
        // A copy: trying again may end this notice.
        auto retry = notice->retry_;
        retry();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace ravelin::win32
