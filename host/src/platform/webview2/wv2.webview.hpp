#pragma once
// The WebView2 web view inside the main window: environment, controller, page scripts, page
// serving, the bridge and the navigation policy. Every call runs on the window thread.
#include <windows.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/dispatch.hpp"
#include "platform/webview2/wv2.com.hpp"
#include "platform/webview2/wv2.loader.hpp"
#include "platform/webview2/wv2.messages.hpp"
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
    // The keyboard focus goes into the page: when the window is activated.
    void focus();
    // A page event (update status, dropped files) for a page of the page origin; nothing elsewhere.
    void dispatch_event(std::string_view event, const nlohmann::json& detail);

  private:
    WebView(HWND window, WebViewSetup setup);
    Result<void> start(CreateEnvironment create_environment);
    Result<void> attach();
    std::string current_address() const;
    void run_script(const std::string& script);

    HWND window_;
    WebViewSetup setup_;
    std::string page_origin_;
    Com<ICoreWebView2Environment> environment_;
    Com<ICoreWebView2Controller> controller_;
    Com<ICoreWebView2> view_;
    std::unique_ptr<MessageBridge> bridge_;
};

}  // namespace ravelin::webview2
