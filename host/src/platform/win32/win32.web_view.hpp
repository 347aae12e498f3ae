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
    std::function<void()>
        shown;  // the view (or its notice) is ready to be seen: the window shows; window thread
    // The web view could not be made at all: the reason in words, which becomes the cause in the fatal
    // start-up report. Window thread; nothing was shown.
    std::function<void(const std::string& cause)> failed;
};

// A web view filling the main window's client area. Window thread only.
class WindowWebView {
  public:
    virtual ~WindowWebView() = default;
    virtual void set_window(HWND window) = 0;   // the main window exists: the view goes into it
    virtual void close(bool session_ends) = 0;  // the window is being destroyed, or the session ends
    virtual void fit() = 0;                     // after the client area changed
    virtual void focus() = 0;                   // the window was activated
    virtual void moved() = 0;                   // the window moved: drop-downs and suggestions follow it
    virtual void set_shown(bool shown) = 0;     // false while the window is minimised
    // A page event (update status, dropped files) for a page of the page origin; nothing elsewhere.
    virtual void dispatch_event(std::string_view event, const nlohmann::json& detail) = 0;
};

// Window thread, before the main window is made: starts making the web view, which goes into the window
// given to set_window, gets the page scripts and the page origin's handlers and is sent to the start
// page; `request.shown` then tells the window to show. Fails at once only when no web view can be
// made at all (no loader), with the reason in words; a later failure reaches `request.failed`.
Result<std::unique_ptr<WindowWebView>> create_web_view(WebViewRequest request);

}  // namespace ravelin::win32
