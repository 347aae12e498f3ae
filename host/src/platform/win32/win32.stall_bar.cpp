/*
 * Puts a strip with a headline and two buttons across the top of the parent window and keeps it in
 * step with the crash loop. Button clicks and the timer arrive in the window procedure, change or
 * query the crash loop and then go through update(), which sets the next timer and switches
 * visibility. When visibility changes, the resized callback lets the owner lay out the page again
 * around height(). The window finds its object through a raw pointer in its user data, which the
 * destructor clears.
 */
#include "platform/win32/win32.stall_bar.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/win32/win32.controls.hpp"
#include "platform/win32/win32.crash_notice.hpp"
#include "platform/win32/win32.dpi.hpp"
#include "util/log.hpp"

namespace ravelin::win32 {
namespace {

constexpr wchar_t kBarClass[] = L"RavelinStallBar";
constexpr int kWaitId = 1;
constexpr int kReloadId = 2;
constexpr UINT_PTR kLookAgainTimer = 1;

}  // namespace

StallBar::StallBar(HWND parent, browser::CrashLoop& crashes, std::function<void()> reload,
                   std::function<void()> resized)
    : parent_(parent), crashes_(crashes), reload_(std::move(reload)), resized_(std::move(resized)) {
    bar_ = child_panel(parent, kBarClass, proc, COLOR_INFOBK, this);
    // Without a panel bar_ stays null, and update(), height() and fit() then do nothing or return
    // 0.
    if (bar_ == nullptr) return;
    headline_ = child_control(bar_, L"STATIC", kStallHeadline, SS_LEFT | SS_CENTERIMAGE, 0);
    wait_ = child_control(bar_, L"BUTTON", kStallWaitLabel, WS_TABSTOP | BS_PUSHBUTTON, kWaitId);
    reload_button_ = child_control(bar_, L"BUTTON", kStallReloadLabel, WS_TABSTOP | BS_PUSHBUTTON, kReloadId);
}

StallBar::~StallBar() {
    // Destroying the parent also destroys its child windows, so the handle may already be dead
    // here. The user data is cleared before DestroyWindow, so that messages sent during
    // destruction no longer reach this object.
    if (bar_ != nullptr && IsWindow(bar_)) {
        KillTimer(bar_, kLookAgainTimer);
        SetWindowLongPtrW(bar_, GWLP_USERDATA, 0);
        DestroyWindow(bar_);
    }
}

void StallBar::update() {
    if (bar_ == nullptr) return;
    const bool shown = crashes_.stall_bar_shown();
    KillTimer(bar_, kLookAgainTimer);
    if (const auto due = crashes_.stall_check_at()) {
        using namespace std::chrono;
        // The cast drops fractions of a millisecond, so one is added to keep the timer from firing
        // early: 1500.7 ms becomes 1501. A time already past gives the shortest timer, and a wait
        // beyond a minute is cut to 60000 ms, after which update() sets the timer again.
        const auto wait = duration_cast<milliseconds>(*due - browser::CrashLoop::Clock::now()).count();
        SetTimer(bar_, kLookAgainTimer,
                 static_cast<UINT>(std::clamp<long long>(wait + 1, USER_TIMER_MINIMUM, 60000)), nullptr);
    }
    if (shown == shown_) return;
    // Set before the callback runs, so that height() already gives the new value there. SW_SHOWNA
    // shows the bar without activating it.
    shown_ = shown;
    fit();
    ShowWindow(bar_, shown ? SW_SHOWNA : SW_HIDE);
    if (resized_) resized_();
}

int StallBar::height() const {
    if (!shown_ || bar_ == nullptr) return 0;
    // Must match the height used in fit(): 40 at 96 DPI, 60 at 144.
    return MulDiv(40, static_cast<int>(window_dpi(parent_)), 96);
}

void StallBar::fit() {
    if (bar_ == nullptr) return;
    RECT client{};
    GetClientRect(parent_, &client);
    const int dpi = static_cast<int>(window_dpi(parent_));
    const auto px = [dpi](int value) { return MulDiv(value, dpi, 96); };
    const int height = px(40);
    MoveWindow(bar_, 0, 0, client.right, height, TRUE);
    const int button_width = px(110);
    const int button_height = px(28);
    const int top = (height - button_height) / 2;
    // Laid out from the right edge. At 96 DPI and a client width of 800, reload starts at 678,
    // wait at 560, and the headline runs from 12 to 548.
    MoveWindow(reload_button_, client.right - px(12) - button_width, top, button_width, button_height, TRUE);
    MoveWindow(wait_, client.right - px(12 + 8) - 2 * button_width, top, button_width, button_height, TRUE);
    const int headline_width = static_cast<int>(client.right) - px(12 + 8 + 12 + 12) - 2 * button_width;
    MoveWindow(headline_, px(12), 0, std::max(0, headline_width), height, TRUE);
}

void StallBar::command(int id) {
    if (id == kWaitId) {
        log::write("the user waits for the page that does not answer");
        crashes_.keep_waiting(browser::CrashLoop::Clock::now());
        update();
    } else if (id == kReloadId) {
        crashes_.reset();
        // The bar is brought up to date before the reload, since no member may be touched once the
        // callback has run.
        update();
        // A copy: reloading may end this bar.
        if (auto run = reload_) run();
    }
}

LRESULT CALLBACK StallBar::proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Not answered here: the message goes on to DefWindowProcW, whose result lets the creation
    // continue.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* bar = reinterpret_cast<StallBar*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (bar != nullptr) {
        if (message == WM_COMMAND && HIWORD(wparam) == BN_CLICKED) {
            bar->command(LOWORD(wparam));
            return 0;
        }
        if (message == WM_TIMER && wparam == kLookAgainTimer) {
            // A window timer repeats until it is killed; update() sets a new one if another check
            // is due.
            KillTimer(window, kLookAgainTimer);
            if (bar->crashes_.stall_ended(browser::CrashLoop::Clock::now()))
                log::write("the page answers again");
            bar->update();
            return 0;
        }
        if (message == WM_CTLCOLORSTATIC) {
            // The headline on the bar's own colour.
            auto dc = reinterpret_cast<HDC>(wparam);
            SetBkColor(dc, GetSysColor(COLOR_INFOBK));
            SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
            // The brush fills the area around the text. It belongs to the system and must not be
            // deleted.
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_INFOBK));
        }
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace ravelin::win32
