#pragma once
// Native message boxes owned by the main window, each on a thread of its own.
#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace ravelin::win32 {

inline constexpr UINT kAlertStyle = MB_ICONINFORMATION | MB_OK;
inline constexpr UINT kQuestionStyle = MB_ICONINFORMATION | MB_YESNO;

// The boxes of one owner window. While any is open the owner is disabled; it is enabled again when
// the last one closes (MessageBoxW alone would enable it when the first of two closes), before that
// box is gone, so that Windows gives the activation back to the owner.
class MessageBoxes {
  public:
    explicit MessageBoxes(HWND owner);

    // Window thread. Opens a box with `style` on a thread of its own and returns at once;
    // `answered` gets MessageBoxW's result on that thread (0 when the box could not be shown).
    void open(const std::string& caption, const std::string& text, UINT style,
              std::function<void(int)> answered);

    // Window thread. The page's alert: an information box with one OK button; nothing comes back.
    void alert(const std::string& caption, const std::string& text);

    // Any thread but the window thread. Asks a Yes/No question and blocks until it is answered: true
    // for Yes; false for No, when the box cannot be shown, and when the owner is gone.
    bool ask(const std::string& title, const std::string& text);

    // Window thread: the owner window is being destroyed; later boxes are not shown.
    void owner_destroyed();

    // How many boxes are open now.
    int open_count() const {
        std::lock_guard lock(state_->mutex);
        return state_->open;
    }

  private:
    struct State {
        mutable std::mutex mutex;
        HWND owner = nullptr;  // set on the window thread, under `mutex`
        int open = 0;          // under `mutex`: box threads count down as their box goes
    };
    std::shared_ptr<State> state_;  // shared with the box threads' hand-back
};

}  // namespace ravelin::win32
