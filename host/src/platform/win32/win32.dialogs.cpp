#include "platform/win32/win32.dialogs.hpp"

#include <chrono>
#include <future>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win32/wide_text.hpp"
#include "platform/win32/win32.app.hpp"
#include "platform/win32/win32.window.hpp"

namespace ravelin::win32 {
namespace {

// Texts reach here from JSON and from our own settings, which hold valid UTF-8 only.
std::wstring box_text(const std::string& text) { return platform::win32::widen(text).value_or(L"\uFFFD"); }

// Windows gives the activation back to the owner as its box closes; a box on a thread of its own may
// leave it with another window of this program, or with none (Wine does). Only then is it taken back,
// by the owner's own thread (the one whose activation counts): a user who went to another program
// meanwhile stays there.
void take_back_activation(HWND owner) {
    if (!IsWindow(owner) || !IsWindowEnabled(owner)) return;
    HWND active = GetForegroundWindow();
    if (active == owner) return;
    DWORD process = 0;
    if (active != nullptr) GetWindowThreadProcessId(active, &process);
    if (active == nullptr || process == GetCurrentProcessId())
        PostMessageW(owner, show_request_message(), 0, 0);
}

}  // namespace

MessageBoxes::MessageBoxes(HWND owner) : state_(std::make_shared<State>()) { state_->owner = owner; }

void MessageBoxes::owner_destroyed() {
    std::deque<Request> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->owner = nullptr;
        dropped.swap(state_->waiting);
    }
    // Outside the lock: a question's answer wakes its worker.
    for (Request& request : dropped) request.answered(0);
}

void MessageBoxes::open(const std::string& caption, const std::string& text, UINT style,
                        std::function<void(int)> answered) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->owner != nullptr) {
            state_->waiting.push_back(Request{box_text(caption), box_text(text), style, std::move(answered)});
            answered = nullptr;
        }
    }
    if (answered) {
        answered(0);
        return;
    }
    show_next(state_);
}

void MessageBoxes::show_next(const std::shared_ptr<State>& state) {
    Request request;
    HWND owner = nullptr;
    {
        std::lock_guard lock(state->mutex);
        if (state->showing || state->waiting.empty() || state->owner == nullptr) return;
        request = std::move(state->waiting.front());
        state->waiting.pop_front();
        state->showing = true;
        owner = state->owner;
    }
    // The box's own modal loop runs on its thread, so the window thread's loop goes on. With the
    // owner given, MessageBoxW disables it while the box is open and enables it before the box goes,
    // so that Windows hands the activation back to it.
    auto answered = std::make_shared<std::function<void(int)>>(std::move(request.answered));
    auto done = [state, owner] {
        bool more = false;
        {
            std::lock_guard lock(state->mutex);
            state->showing = false;
            more = !state->waiting.empty() && state->owner != nullptr;
        }
        if (!more) take_back_activation(owner);
        show_next(state);
    };
    try {
        std::thread([owner, caption = std::move(request.caption), text = std::move(request.text),
                     style = request.style, answered, done]() mutable {
            const int result = MessageBoxW(owner, text.c_str(), caption.c_str(), style);
            (*answered)(result);
            // The next box opens once this one is gone, from the window thread.
            run_on_window_thread(std::move(done));
        }).detach();
    } catch (const std::system_error&) {
        (*answered)(0);
        done();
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
