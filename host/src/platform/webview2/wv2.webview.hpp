#pragma once
// The WebView2 web view inside the main window: environment, controller, page scripts, page
// serving, the bridge and the navigation policy. Every call runs on the window thread.
#include <windows.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/dispatch.hpp"
#include "browser/view_life.hpp"
#include "platform/webview2/wv2.com.hpp"
#include "platform/webview2/wv2.loader.hpp"
#include "platform/webview2/wv2.messages.hpp"
#include "platform/win32/win32.crash_notice.hpp"
#include "platform/win32/win32.stall_bar.hpp"
#include "settings/app_settings.hpp"
#include "util/result.hpp"

namespace ravelin::webview2 {

struct WebViewSetup {
    const settings::AppSettings* settings = nullptr;  // lives for the whole run
    const bridge::CommandTable* commands = nullptr;   // lives for the whole run
    std::string page_token;                           // secret of this run's page script
    PageEvents events;
    std::optional<std::filesystem::path> local_app_data;  // FOLDERID_LocalAppData, if it resolved
    CreateEnvironment create_environment = nullptr;       // none: WebView2Loader.dll beside the program
    // The view (or our notice) is ready to be seen for the first time: the window may show. Window thread.
    std::function<void()> shown;
    // The first creation failed for good: the reason in words (the fatal start-up report's cause). Nothing
    // was shown; the window layer ends the program. Window thread.
    std::function<void(const std::string& cause)> failed;
    // How long a failed creation is tried again (not when the runtime is missing): after an update's
    // restart the old instance may still hold the data folder for a moment.
    std::chrono::milliseconds creation_retry{5000};
    std::chrono::milliseconds retry_pause{500};
    // How long each step (environment, controller, setting up) may go unanswered.
    std::chrono::milliseconds step_limit{5000};
    browser::StallTimes stall_times{};  // when the bar above a page that does not answer shows
};

// Whether a top-level navigation or a new window for `uri` is refused: local files are never
// opened in (or from) the window, dropped or linked.
bool refuses_address(std::string_view uri);

// The web view's life (browser/view_life.hpp) on the window thread's one message loop: WebView2's
// completion handlers and this object's timers become events, the machine's actions become calls.
// Nothing here waits.
class WebView {
  public:
    // Loads WebView2's loader and starts making the environment at once, before the window exists.
    // Fails only when the loader cannot be used; every later failure reaches `setup.failed` or the
    // notice.
    static Result<std::unique_ptr<WebView>> create(WebViewSetup setup);

    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;
    // The window is going away: as close(), and the view's objects are let go of now.
    ~WebView();

    // The window the controller goes into; the controller is made once it and the environment exist.
    void set_window(HWND window);
    // The window is being destroyed (WM_DESTROY), or the session ends (WM_ENDSESSION): nothing more is
    // made, and an answer that still arrives is ignored.
    void close(bool session_ends = false);

    // The view fills the window's client area: after WM_SIZE and WM_DPICHANGED.
    void fit();
    // The keyboard focus goes into the page (or the notice's button): when the window is activated.
    void focus();
    // The window moved: the view's drop-downs and suggestions follow it.
    void moved();
    // The window was minimised (false) or shown again (true).
    void set_shown(bool shown);
    // A page event (update status, dropped files) for a page of the page origin; nothing elsewhere.
    void dispatch_event(std::string_view event, const nlohmann::json& detail);

    // For tests: whether our notice stands in place of the page, how often an environment was asked
    // for, and where the life stands.
    bool notice_shown() const { return notice_ && notice_->shown(); }
    bool stall_bar_shown() const { return stall_bar_ && stall_bar_->shown(); }
    int creations() const { return creations_; }
    browser::ViewPhase phase() const { return life_.phase(); }

  private:
    // One event with what its handler brought along.
    struct Arrival {
        browser::ViewEvent event;
        Com<ICoreWebView2Environment> environment;
        Com<ICoreWebView2Controller> controller;
    };

    explicit WebView(WebViewSetup setup);
    void begin();
    void feed(Arrival arrival);
    void feed(browser::ViewEvent::Kind kind, browser::Generation generation);
    void failed_step(browser::ViewEvent::Kind kind, browser::Generation generation, std::string_view step,
                     HRESULT hr);
    void run(const browser::ViewAction& action, Arrival& arrival);
    void create_environment(browser::Generation generation);
    void create_controller(browser::Generation generation);
    void attach(browser::Generation generation, Arrival& arrival);
    HRESULT add_handlers(browser::Generation generation);
    void navigate_start();
    void reveal();
    void close_view();
    void set_timer(browser::ViewEvent::Kind kind, browser::Generation generation,
                   std::chrono::milliseconds delay);
    void timer_fired(UINT_PTR id);
    void close_retired();
    bool current(browser::Generation generation) const;
    void engine_failed(browser::Generation generation, COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    void show_notice(const std::string& headline);
    void show_stall_bar();
    void apply_visibility();
    void frame_created(ICoreWebView2Frame* frame, browser::Generation generation);
    std::string current_address() const;
    void run_script(const std::string& script);
    static LRESULT CALLBACK timer_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    HWND window_ = nullptr;
    HWND timers_ = nullptr;  // message-only window: the timers and the deferred closes
    WebViewSetup setup_;
    CreateEnvironment create_environment_ = nullptr;
    std::string page_origin_;
    browser::ViewLife life_;
    std::deque<Arrival> queue_;  // events raised while another is being handled
    bool feeding_ = false;
    std::unique_ptr<win32::CrashNotice> notice_;
    std::unique_ptr<win32::StallBar> stall_bar_;
    bool shown_ = true;
    bool revealed_ = false;
    int creations_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // the lease of every handler
    browser::Generation view_generation_ = 0;                     // the attempt the view belongs to
    Com<ICoreWebView2Environment> environment_;
    Com<ICoreWebView2Controller> controller_;
    Com<ICoreWebView2> view_;
    std::vector<Com<ICoreWebView2Controller>> retired_;  // closed from the loop, not inside their events
    std::unique_ptr<MessageBridge> bridge_;
};

}  // namespace ravelin::webview2
