#include "platform/win32/win32.dialogs.hpp"

#include <chrono>
#include <future>
#include <thread>
#include <utility>

#include "platform/win32/wide_text.hpp"
#include "platform/win32/win32.app.hpp"

namespace ravelin::win32 {

MessageBoxes::MessageBoxes(HWND owner) : state_(std::make_shared<State>()) { state_->owner = owner; }

void MessageBoxes::owner_destroyed() { state_->owner = nullptr; }

namespace {

// Texts reach here from JSON and from our own settings, which hold valid UTF-8 only.
std::wstring box_text(const std::string& text) { return platform::win32::widen(text).value_or(L"\uFFFD"); }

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
    if (state_->open++ == 0) EnableWindow(owner, FALSE);
    auto closed = [state = state_] {
        if (state->owner == nullptr) {
            --state->open;
            return;
        }
        if (--state->open == 0) {
            EnableWindow(state->owner, TRUE);
            SetForegroundWindow(state->owner);
        } else {
            // The closing box may have enabled its owner on its way out (Wine's boxes do).
            EnableWindow(state->owner, FALSE);
        }
    };
    try {
        std::thread([owner, caption = box_text(caption), text = box_text(text), style,
                     answered = std::move(answered), closed]() mutable {
            const int result = MessageBoxW(owner, text.c_str(), caption.c_str(), style);
            answered(result);
            run_on_window_thread(std::move(closed));
        }).detach();
    } catch (const std::system_error&) {
        closed();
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
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                if (message.message == WM_QUIT) {
                    PostQuitMessage(static_cast<int>(message.wParam));
                    return false;
                }
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
    }
    return result.get();
}

}  // namespace ravelin::win32
