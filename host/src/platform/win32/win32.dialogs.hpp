#pragma once
// Native message boxes owned by the main window, one at a time, each on a thread of its own.
#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace ravelin::win32 {

inline constexpr UINT kAlertStyle = MB_ICONINFORMATION | MB_OK;
inline constexpr UINT kQuestionStyle = MB_ICONINFORMATION | MB_YESNO;

// The boxes of one owner window. One box is open at a time: a box asked for while another is open
// waits until that one is closed, in the order asked. Each box has the owner as its owner window, so
// that Windows disables the owner while the box is open and enables and activates it again as the
// box closes.
class MessageBoxes {
  public:
    explicit MessageBoxes(HWND owner);

    // Window thread. Asks for a box with `style` and returns at once; the box opens on a thread of its
    // own when no other box is open. `answered` gets MessageBoxW's result on that thread (0 when the
    // box could not be shown or its owner was gone before it opened).
    void open(const std::string& caption, const std::string& text, UINT style,
              std::function<void(int)> answered);

    // Window thread. The page's alert: an information box with one OK button; nothing comes back.
    void alert(const std::string& caption, const std::string& text);

    // Any thread but the window thread. Asks a Yes/No question and blocks until it is answered: true
    // for Yes; false for No, when the box cannot be shown, and when the owner is gone.
    bool ask(const std::string& title, const std::string& text);

    // Window thread: the owner window is being destroyed; waiting and later boxes are not shown.
    void owner_destroyed();

    // How many boxes are asked for and not yet answered: the open one and those waiting for it.
    int open_count() const {
        std::lock_guard lock(state_->mutex);
        return static_cast<int>(state_->waiting.size()) + (state_->showing ? 1 : 0);
    }

  private:
    struct Request {
        std::wstring caption;
        std::wstring text;
        UINT style = 0;
        std::function<void(int)> answered;
    };
    struct State {
        mutable std::mutex mutex;
        HWND owner = nullptr;  // set on the window thread, under `mutex`
        bool showing = false;  // a box is open (or its thread is starting)
        std::deque<Request> waiting;
    };
    // Window thread: opens the next waiting box unless one is open.
    static void show_next(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;  // shared with the box threads' hand-back
};

}  // namespace ravelin::win32
