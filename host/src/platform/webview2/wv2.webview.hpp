#pragma once
// The WebView2 web view inside the main window: environment, controller, page scripts, page
// serving, the bridge and the navigation policy. Every call runs on the window thread.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/dispatch.hpp"
#include "browser/crash_loop.hpp"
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
    // How long a failed creation is tried again (not when the runtime or the loader is missing): after
    // an update's restart the old instance may still hold the data folder for a moment.
    std::chrono::milliseconds creation_retry{5000};
    std::chrono::milliseconds retry_pause{500};
    browser::StallTimes stall_times;  // when the bar above a page that does not answer shows
};

// Whether a top-level navigation or a new window for `uri` is refused: local files are never
// opened in (or from) the window, dropped or linked.
bool refuses_address(std::string_view uri);

class WebView {
  public:
    // Creates the environment and the controller inside `window`, waiting for both while the window
    // thread's messages go on; then puts the page scripts and handlers in place and sends the view to
    // the start page. Fails with the reason in words (the fatal start-up report's cause).
    static Result<std::unique_ptr<WebView>> create(HWND window, WebViewSetup setup);

    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;
    ~WebView();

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

    // For tests: whether our notice stands in place of the page, and how often the view was made.
    bool notice_shown() const { return notice_ && notice_->shown(); }
    bool stall_bar_shown() const { return stall_bar_ && stall_bar_->shown(); }
    int creations() const { return creations_; }

  private:
    WebView(HWND window, WebViewSetup setup);
    Result<void> start();
    Result<void> start_once(HRESULT& failure);
    Result<void> attach();
    void close_view();
    void recreate();
    void engine_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    void show_notice(const std::string& headline);
    void try_again();
    void apply_visibility();
    void frame_created(ICoreWebView2Frame* frame);
    std::string current_address() const;
    void run_script(const std::string& script);

    HWND window_;
    WebViewSetup setup_;
    CreateEnvironment create_environment_ = nullptr;
    std::string page_origin_;
    browser::CrashLoop crashes_;
    std::unique_ptr<win32::CrashNotice> notice_;
    std::unique_ptr<win32::StallBar> stall_bar_;
    bool shown_ = true;
    int creations_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for work that runs later
    Com<ICoreWebView2Environment> environment_;
    Com<ICoreWebView2Controller> controller_;
    Com<ICoreWebView2> view_;
    std::unique_ptr<MessageBridge> bridge_;
};

}  // namespace ravelin::webview2
