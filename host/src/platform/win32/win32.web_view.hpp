#pragma once
// The one call through which the main window gets its web view. The WebView2 layer implements it;
// a build without that layer has win32.no_web_view.cpp, whose call fails.
#include <windows.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "bridge/dispatch.hpp"
#include "settings/app_settings.hpp"
#include "util/result.hpp"

namespace ravelin::win32 {

struct WebViewRequest {
    const settings::AppSettings* settings = nullptr;     // lives for the whole run
    const bridge::CommandTable* commands = nullptr;      // lives for the whole run
    std::string page_token;                              // secret of this run's page script
    std::function<void(const std::string& text)> alert;  // the replaced alert's text; window thread
    std::function<void()> update_check;                  // a page asked for an update check; window thread
};

// A web view filling the main window's client area. Window thread only.
class WindowWebView {
  public:
    virtual ~WindowWebView() = default;
    virtual void fit() = 0;                  // after the client area changed
    virtual void focus() = 0;                // the window was activated
    virtual void moved() = 0;                // the window moved: drop-downs and suggestions follow it
    virtual void set_shown(bool shown) = 0;  // false while the window is minimised
    // A page event (update status, dropped files) for a page of the page origin; nothing elsewhere.
    virtual void dispatch_event(std::string_view event, const nlohmann::json& detail) = 0;
};

// Window thread. Creates the web view inside `window` with the page scripts and the page origin's
// handlers in place and sends it to the start page. Fails with the reason in words, which becomes
// the cause in the fatal start-up report.
Result<std::unique_ptr<WindowWebView>> create_web_view(HWND window, WebViewRequest request);

}  // namespace ravelin::win32
