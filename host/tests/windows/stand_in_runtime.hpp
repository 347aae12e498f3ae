#pragma once
// The stand-in WebView2 runtime: a WebView2Loader.dll of our own, put beside a test build so that the
// real loading code, the real window layer and `WebView` run against it under Wine. Its environment,
// controller and web view follow WebView2's documented order of calls and events: everything is
// answered asynchronously from the window thread's messages; a navigation raises NavigationStarting,
// then WebResourceRequested for the document when a filter matches it, ContentLoading and
// NavigationCompleted. The tests steer it and read what it saw through this interface.
#include <windows.h>

#include <string>
#include <vector>

#include "WebView2.h"

namespace ravelin::webview2::testing {

struct ServedRequest {
    int environment = 0;  // 1 for the first environment made, 2 for the second, ...
    std::wstring uri;
    int status = 0;  // 0: nobody answered it
    std::wstring headers;
    std::string body;
};

struct StandInLog {
    int environments = 0;  // CreateCoreWebView2EnvironmentWithOptions calls
    int controllers = 0;   // controllers made
    std::wstring data_folder;
    BOOL dev_tools = -1;  // the last put_AreDevToolsEnabled (-1: never set)
    BOOL context_menus = TRUE;
    bool script_before_navigation = false;    // a page script was there before the first Navigate
    std::vector<std::wstring> navigations;    // Navigate calls
    std::vector<std::wstring> scripts;        // ExecuteScript on the web view
    std::vector<std::wstring> frame_scripts;  // ExecuteScript on a frame
    std::vector<ServedRequest> requests;
    int reloads = 0;
    int position_notifications = 0;  // NotifyParentWindowPositionChanged
    BOOL visible = FALSE;            // the last put_IsVisible
    int closed = 0;                  // controllers closed
    int completed = 0;               // NavigationCompleted raised
};

class StandInRuntime {
  public:
    virtual StandInLog& log() = 0;
    virtual void reset() = 0;
    // The next `count` environment creations fail with `hr` (through the completion handler).
    virtual void fail_environments(int count, HRESULT hr) = 0;
    // Raises ProcessFailed on the current web view; a browser process exit also ends the view.
    virtual void fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind) = 0;
    // The top document (sender `source`) posts `text`.
    virtual void post_message(const wchar_t* source, const wchar_t* text) = 0;
    // A frame (made, with FrameCreated, on first use) whose document is `source` posts `text`.
    virtual void post_frame_message(const wchar_t* source, const wchar_t* text) = 0;
    // The page's window inside the main window: where the keyboard focus goes on MoveFocus.
    virtual HWND page_window() = 0;

  protected:
    ~StandInRuntime() = default;
};

using StandInRuntimeFn = StandInRuntime* (*)();
inline constexpr char kStandInRuntimeExport[] = "RavelinStandInRuntime";

}  // namespace ravelin::webview2::testing
