#include "platform/win32/win32.dialogs.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/win32/wide_text.hpp"
#include "platform/win32/win32.app.hpp"

namespace ravelin::win32 {

MessageBoxes::MessageBoxes(HWND owner) : state_(std::make_shared<State>()) { state_->owner = owner; }

void MessageBoxes::owner_destroyed() {
    std::lock_guard lock(state_->mutex);
    state_->owner = nullptr;
}

namespace {

// Texts reach here from JSON and from our own settings, which hold valid UTF-8 only.
std::wstring box_text(const std::string& text) { return platform::win32::widen(text).value_or(L"\uFFFD"); }

// The box of this thread: when it is being destroyed, the last box enables its owner, so that
// Windows hands the activation back to the owner rather than to another program's window.
struct BoxWatch {
    HWND owner = nullptr;
    std::function<void()> closing;
    HHOOK hook = nullptr;
};
thread_local BoxWatch* t_watch = nullptr;

LRESULT CALLBACK box_hook(int code, WPARAM wparam, LPARAM lparam) {
    BoxWatch* watch = t_watch;
    if (code == HCBT_DESTROYWND && watch != nullptr && watch->closing) {
        auto window = reinterpret_cast<HWND>(wparam);
        const bool top_level = (GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD) == 0;
        if (top_level && GetWindow(window, GW_OWNER) == watch->owner)
            std::exchange(watch->closing, nullptr)();
    }
    return CallNextHookEx(watch != nullptr ? watch->hook : nullptr, code, wparam, lparam);
}

}  // namespace

void MessageBoxes::open(const std::string& caption, const std::string& text, UINT style,
                        std::function<void(int)> answered) {
    HWND owner = state_->owner;
    if (owner == nullptr) {
        answered(0);
        return;
    }
    // Disabled here, before the box exists: MessageBoxW then finds it disabled and leaves its state
    // to us, so that a second box keeps it disabled after the first one closes.
    bool first = false;
    {
        std::lock_guard lock(state_->mutex);
        first = state_->open++ == 0;
    }
    if (first) EnableWindow(owner, FALSE);
    // Counted down once per box: as it is destroyed (box thread), or after MessageBoxW returned. The
    // owner is enabled outside the lock: that call waits for the window thread.
    auto count_down = [state = state_, owner, counted = std::make_shared<std::atomic<bool>>(false)] {
        if (counted->exchange(true)) return;
        bool last = false;
        {
            std::lock_guard lock(state->mutex);
            last = --state->open == 0 && state->owner != nullptr;
        }
        // While the last box still exists: its end then activates the owner.
        if (last) EnableWindow(owner, TRUE);
    };
    auto closed = [state = state_] {
        bool open = false;
        {
            std::lock_guard lock(state->mutex);
            open = state->open > 0 && state->owner != nullptr;
        }
        // The closing box may have enabled its owner on its way out (Wine's boxes do), or a box
        // opened while the last one was going.
        if (open) EnableWindow(state->owner, FALSE);
    };
    try {
        std::thread([owner, caption = box_text(caption), text = box_text(text), style,
                     answered = std::move(answered), count_down, closed]() mutable {
            BoxWatch watch{owner, count_down, nullptr};
            t_watch = &watch;
            watch.hook = SetWindowsHookExW(WH_CBT, box_hook, nullptr, GetCurrentThreadId());
            const int result = MessageBoxW(owner, text.c_str(), caption.c_str(), style);
            if (watch.hook != nullptr) UnhookWindowsHookEx(watch.hook);
            t_watch = nullptr;
            count_down();
            answered(result);
            run_on_window_thread(std::move(closed));
        }).detach();
    } catch (const std::system_error&) {
        count_down();
        answered(0);
    }
}

void MessageBoxes::alert(const std::string& caption, const std::string& text) {
    open(caption, text, kAlertStyle, [](int) {});
}

bool MessageBoxes::ask(const std::string& title, const std::string& text) {
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> result = answer->get_future();
    run_on_window_thread([this, title, text, answer] {
        open(title, text, kQuestionStyle, [answer](int button) { answer->set_value(button == IDYES); });
    });
    if (on_window_thread()) {
        // Only if a flow ever ran on the window thread: keep its messages going while waiting, since
        // the box's owner lives on it. The box's hand-back wakes the wait.
        while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            if (!pump_messages(100)) return false;
        }
    }
    return result.get();
}

}  // namespace ravelin::win32
