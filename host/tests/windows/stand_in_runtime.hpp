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
    // Completion handlers called: environments (made or refused), controllers, page scripts confirmed.
    int environments_answered = 0;
    int controllers_answered = 0;
    int scripts_answered = 0;
};

// On-demand delays and failures. A program started with the stand-in beside it takes them from its
// environment (RAVELIN_STAND_IN_* below); reset() reads them again.
struct StandInSteps {
    DWORD environment_delay =
        0;  // ms before the environment's completion (RAVELIN_STAND_IN_ENVIRONMENT_DELAY_MS)
    DWORD controller_delay = 0;  // ms before the controller's (RAVELIN_STAND_IN_CONTROLLER_DELAY_MS)
    DWORD script_delay = 0;      // ms before the page script is confirmed (RAVELIN_STAND_IN_SCRIPT_DELAY_MS)
    // Environments after the first that are delayed by `environment_delay` only (the first answers at
    // once): the view is made anew slowly (RAVELIN_STAND_IN_DELAY_LATER_ENVIRONMENTS=1).
    bool delay_later_environments_only = false;
    // The browser process ends while the page script waits (RAVELIN_STAND_IN_BROWSER_EXIT_DURING_ATTACH=1).
    bool browser_exit_during_attach = false;
    // The browser process ends once the first start page has loaded
    // (RAVELIN_STAND_IN_BROWSER_EXIT_AFTER_LOAD=1).
    bool browser_exit_after_load = false;
    // The first `refusals` environment creations fail with E_ACCESSDENIED
    // (RAVELIN_STAND_IN_REFUSE_ENVIRONMENTS).
    int refusals = 0;
    // The program's main window is asked to close (WM_CLOSE; "endsession": WM_ENDSESSION) from the loop
    // right after this step began: environment, controller, script, anew (the second environment),
    // notice (RAVELIN_STAND_IN_CLOSE_DURING, RAVELIN_STAND_IN_CLOSE_WITH).
    std::string close_during{};
    bool close_with_end_session = false;
};

class StandInRuntime {
  public:
    virtual StandInLog& log() = 0;
    virtual void reset() = 0;
    virtual void set_steps(const StandInSteps& steps) = 0;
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
