// The main window with its web view: the Win32 side of ui.hpp, and the update flow's host.
#include <windows.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "bridge/page_script.hpp"
#include "interfaces/processes.hpp"
#include "interfaces/ui.hpp"
#include "platform/win32/win32.app.hpp"
#include "platform/win32/win32.dialogs.hpp"
#include "platform/win32/win32.web_view.hpp"
#include "platform/win32/win32.window.hpp"
#include "util/fatal_report.hpp"
#include "util/log.hpp"

namespace ravelin::win32 {
namespace {

class Win32MainWindow final : public ui::MainWindow, public update::UpdateHost {
  public:
    explicit Win32MainWindow(ui::MainWindowSetup setup) : setup_(std::move(setup)) {}

    Result<void> open();

    update::UpdateHost& update_host() override { return *this; }

    // Worker thread: the question is shown on a thread of its own, owned by the main window.
    bool ask(std::string_view title, std::string_view text) override {
        return boxes_ != nullptr && boxes_->ask(std::string(title), std::string(text));
    }

    // Worker thread. The pages of this program ignore the announcement; the log keeps the reason.
    void announce_status(std::string_view status, std::string_view error) override {
        log::write("update: ", status, ": ", error);
        run_on_window_thread([this, detail = nlohmann::json{{"status", status}, {"error", error}}] {
            if (view_ != nullptr) view_->dispatch_event(bridge::kUpdateStatusEvent, detail);
        });
    }

    void exit_process(int code) override { platform::exit_process(code); }

    // Worker thread.
    platform::WindowHandle owner_window() override { return owner_.load(); }

  private:
    void show() {
        if (window_ == nullptr) return;
        show_main_window(window_, setup_.settings->window);
        if (view_ == nullptr) return;
        view_->fit();
        if (setup_.settings->window.focus) view_->focus();
    }

    ui::MainWindowSetup setup_;
    WindowEvents events_;
    HWND window_ = nullptr;                // window thread only; null once destroyed
    std::atomic<HWND> owner_{nullptr};     // the same, for the update worker
    std::unique_ptr<MessageBoxes> boxes_;  // set before any worker can ask
    std::unique_ptr<WindowWebView> view_;
};

Result<void> Win32MainWindow::open() {
    const settings::AppSettings& settings = *setup_.settings;

    events_.resized = [this] {
        if (view_ != nullptr) view_->fit();
    };
    events_.activated = [this] {
        if (view_ != nullptr) {
            view_->focus();
        } else if (window_ != nullptr) {
            SetFocus(window_);
        }
    };
    events_.moved = [this] {
        if (view_ != nullptr) view_->moved();
    };
    events_.minimized = [this](bool shown) {
        if (view_ != nullptr) view_->set_shown(shown);
    };
    events_.files_dropped = [this](std::vector<std::string> paths) {
        if (view_ != nullptr)
            view_->dispatch_event(bridge::kDragDropEvent, nlohmann::json{{"paths", std::move(paths)}});
    };
    events_.session_ending = [this] {
        if (view_ != nullptr) view_->close(true);
    };
    events_.destroyed = [this] {
        if (boxes_ != nullptr) boxes_->owner_destroyed();
        if (view_ != nullptr) view_->close(false);
        view_.reset();
        window_ = nullptr;
        owner_ = nullptr;
    };

    // The web view's environment is made first: its browser process starts while the window is built.
    auto view = create_web_view(WebViewRequest{
        .settings = &settings,
        .commands = setup_.commands,
        .page_token = setup_.page_token,
        .alert = [this](const std::string& text) { boxes_->alert(setup_.settings->product_name, text); },
        .update_check = setup_.on_update_check,
        .shown = [this] { show(); },
        .failed =
            [](const std::string& cause) {
                // Nothing was shown: the report goes to the standard error stream and the log file.
                log::write(util::fatal_report(cause));
                platform::exit_process(1);
            },
    });
    if (!view) return fail(view.error());
    view_ = std::move(view).value();

    // Created hidden: it shows once the web view is ready, so that a start-up that fails shows nothing.
    window_ = create_main_window(settings.window, &events_);
    if (window_ == nullptr)
        return fail("the main window could not be created: " + system_message(GetLastError()));
    boxes_ = std::make_unique<MessageBoxes>(window_);
    owner_ = window_;
    view_->set_window(window_);
    return {};
}

}  // namespace
}  // namespace ravelin::win32

namespace ravelin::ui {

Result<std::unique_ptr<MainWindow>> open_main_window(MainWindowSetup setup) {
    auto window = std::make_unique<win32::Win32MainWindow>(std::move(setup));
    if (auto opened = window->open(); !opened) return fail(opened.error());
    return std::unique_ptr<MainWindow>(std::move(window));
}

}  // namespace ravelin::ui
