// The stand-in WebView2 runtime, built as WebView2Loader.dll (see stand_in_runtime.hpp).
#include "stand_in_runtime.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/webview2/wv2.com.hpp"
#include "wv2_event_handlers.hpp"
#include "wv2_stand_ins.hpp"

namespace ravelin::webview2::testing {
namespace {

// Everything is answered later, from the window thread's messages, as the runtime does.
constexpr UINT kLater = WM_APP + 7;

// Work waiting for a timer, keyed by the timer's id. later() with a delay adds an entry and the
// window procedure takes it out when that timer fires, so an entry lives for exactly one run.
std::map<UINT_PTR, std::function<void()>>& timed_work() {
    static std::map<UINT_PTR, std::function<void()>> work;
    return work;
}

// The hidden window that carries all deferred work. It is made on the first call and belongs to
// the thread that made that call, so that thread has to run a message loop or nothing is ever
// answered. As a message-only window it is not listed by EnumWindows, so find_main_window() does
// not come across it.
HWND later_window() {
    static HWND window = [] {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
            if (message == kLater) {
                // Takes back the ownership that later() gave up when it posted the message, so the
                // function object is freed once it has run.
                std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
                (*work)();
                return 0;
            }
            if (message == WM_TIMER) {
                // A Windows timer repeats until it is killed. Killing it before the work runs
                // makes it fire once, even when the work runs a message loop of its own.
                KillTimer(hwnd, wparam);
                auto found = timed_work().find(wparam);
                if (found == timed_work().end()) return 0;
                // The work leaves the map before it runs, because it may call later() itself and
                // add entries, and nothing may still point into the map then.
                std::function<void()> work = std::move(found->second);
                timed_work().erase(found);
                work();
                return 0;
            }
            return DefWindowProcW(hwnd, message, wparam, lparam);
        };
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"RavelinStandInRuntime";
        RegisterClassW(&window_class);
        return CreateWindowExW(0, L"RavelinStandInRuntime", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    }();
    return window;
}

// Queues work for the next turns of the message loop. Posted messages arrive in the order they
// were posted, so undelayed work runs in the order it was asked for; navigate-then-reload relies
// on this. The function object travels as a raw pointer in lparam, and it is released only if the
// post succeeded; otherwise it is freed here and the work is dropped.
void later(std::function<void()> work) {
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    if (PostMessageW(later_window(), kLater, 0, reinterpret_cast<LPARAM>(owned.get()))) owned.release();
}

// As later(), but `delay` ms from now at the earliest.
void later(std::function<void()> work, DWORD delay) {
    // Zero goes through the posted path, since SetTimer raises very short times to its own minimum
    // and WM_TIMER is only delivered when no posted message is waiting. Both would upset the order
    // of undelayed work.
    if (delay == 0) {
        later(std::move(work));
        return;
    }
    // Ids count up from 1 and are not reused, because SetTimer with the id of a running timer on
    // the same window would replace that timer and lose its turn.
    static UINT_PTR next = 0;
    const UINT_PTR id = ++next;
    // The entry can be stored after the timer is started: WM_TIMER reaches the window only when
    // this thread gets back to its message loop. If no timer can be had, the work is dropped.
    if (SetTimer(later_window(), id, delay, nullptr) != 0) timed_work()[id] = std::move(work);
}

// Read at the moment each step is asked for or carried out, so a change applies to later requests
// but not to a delay that is already running.
StandInSteps g_steps;
bool g_driven = false;  // a test drives the stand-in through StandInRuntime

// An unset or empty variable gives 0, and so does text that does not begin with a number. Digits
// are read up to the first other character: "250ms" gives 250.
DWORD number_from_environment(const wchar_t* name) {
    wchar_t value[32] = {};
    if (GetEnvironmentVariableW(name, value, 32) == 0) return 0;
    return static_cast<DWORD>(wcstoul(value, nullptr, 10));
}

// Copies the value one character at a time into a narrow string, which is enough for the plain
// step names it is compared with. An unset variable gives an empty string.
std::string text_from_environment(const wchar_t* name) {
    wchar_t value[64] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 64);
    std::string text;
    // When the value does not fit, GetEnvironmentVariableW returns the size it would need, which
    // is more than 64, so the second condition keeps the loop inside the buffer.
    for (DWORD i = 0; i < length && i < 64; ++i) text += static_cast<char>(value[i]);
    return text;
}

// With none of the variables set, this gives no delays, no refusals, no browser exit and no
// closing. Each on/off switch is on for any number but 0.
StandInSteps steps_from_environment() {
    StandInSteps steps;
    steps.environment_delay = number_from_environment(L"RAVELIN_STAND_IN_ENVIRONMENT_DELAY_MS");
    steps.controller_delay = number_from_environment(L"RAVELIN_STAND_IN_CONTROLLER_DELAY_MS");
    steps.script_delay = number_from_environment(L"RAVELIN_STAND_IN_SCRIPT_DELAY_MS");
    steps.delay_later_environments_only =
        number_from_environment(L"RAVELIN_STAND_IN_DELAY_LATER_ENVIRONMENTS") != 0;
    steps.browser_exit_during_attach =
        number_from_environment(L"RAVELIN_STAND_IN_BROWSER_EXIT_DURING_ATTACH") != 0;
    steps.browser_exit_after_load = number_from_environment(L"RAVELIN_STAND_IN_BROWSER_EXIT_AFTER_LOAD") != 0;
    steps.refusals = static_cast<int>(number_from_environment(L"RAVELIN_STAND_IN_REFUSE_ENVIRONMENTS"));
    steps.close_during = text_from_environment(L"RAVELIN_STAND_IN_CLOSE_DURING");
    // Only the exact word "endsession" chooses the log-off messages; anything else, or nothing,
    // leaves close_during() with WM_CLOSE.
    steps.close_with_end_session = text_from_environment(L"RAVELIN_STAND_IN_CLOSE_WITH") == "endsession";
    return steps;
}

// The program's main window (of this process), as the user's X or a log-off would reach it.
BOOL CALLBACK find_main_window(HWND window, LPARAM found) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t name[64] = {};
    // The process is compared as well as the class name, so that another running copy of the
    // program is not closed by mistake.
    if (process == GetCurrentProcessId() && GetClassNameW(window, name, 64) > 0 &&
        std::wstring_view(name) == L"RavelinMainWindow") {
        *reinterpret_cast<HWND*>(found) = window;
        // Stops the enumeration at the first match. EnumWindows then returns FALSE itself, which
        // is why close_during() looks at the handle and not at the result.
        return FALSE;
    }
    return TRUE;
}

// From the loop, once the step that was just asked for is under way.
void close_during(std::string_view step) {
    // The callers pass "environment", "anew", "controller", "script" or "notice", and only the
    // configured one goes on from here. Any other configured text matches no step, so nothing is
    // closed.
    if (g_steps.close_during != step) return;
    // Queued behind the answer that the caller has just queued. If that step has no delay, its
    // answer arrives before the close; to have the close arrive while the step is still pending,
    // the step needs a delay.
    later([] {
        HWND window = nullptr;
        EnumWindows(find_main_window, reinterpret_cast<LPARAM>(&window));
        // The main window may not exist yet, or may be gone already. The close is then skipped and
        // not tried again.
        if (window == nullptr) return;
        if (g_steps.close_with_end_session) {
            // The query is sent, so the window has dealt with it before WM_ENDSESSION is posted,
            // in the order a log-off uses. The reply is not looked at: the session end follows
            // whatever the window answers.
            SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
            PostMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
        } else {
            PostMessageW(window, WM_CLOSE, 0, 0);
        }
    });
}

// The one record of what the host did, shared by all environments, views and controllers until
// Runtime::reset() replaces it. Its environment count is also where each environment gets its
// number, so numbering starts again at 1 after a reset.
StandInLog g_log;

// Keeps no values of its own: the two settings it supports live in g_log. The settings objects of
// all views therefore share them, and the last write wins.
class StandInSettings final : public ComObject<ICoreWebView2Settings> {
  public:
    RAVELIN_WV2_NOT_HERE(get_IsScriptEnabled, (BOOL*))
    RAVELIN_WV2_NOT_HERE(put_IsScriptEnabled, (BOOL))
    RAVELIN_WV2_NOT_HERE(get_IsWebMessageEnabled, (BOOL*))
    RAVELIN_WV2_NOT_HERE(put_IsWebMessageEnabled, (BOOL))
    RAVELIN_WV2_NOT_HERE(get_AreDefaultScriptDialogsEnabled, (BOOL*))
    RAVELIN_WV2_NOT_HERE(put_AreDefaultScriptDialogsEnabled, (BOOL))
    RAVELIN_WV2_NOT_HERE(get_IsStatusBarEnabled, (BOOL*))
    RAVELIN_WV2_NOT_HERE(put_IsStatusBarEnabled, (BOOL))
    HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) override {
        *value = g_log.dev_tools == FALSE ? FALSE : TRUE;  // on by default, as in WebView2
        return S_OK;
    }
    // The log keeps the value as it was given. The getter reads back everything except FALSE as
    // TRUE.
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override {
        g_log.dev_tools = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* value) override {
        *value = g_log.context_menus;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) override {
        g_log.context_menus = value;
        return S_OK;
    }
    RAVELIN_WV2_NOT_HERE(get_AreHostObjectsAllowed, (BOOL*))
    RAVELIN_WV2_NOT_HERE(put_AreHostObjectsAllowed, (BOOL))
    RAVELIN_WV2_NOT_HERE(get_IsZoomControlEnabled, (BOOL*))
    RAVELIN_WV2_NOT_HERE(put_IsZoomControlEnabled, (BOOL))
    RAVELIN_WV2_NOT_HERE(get_IsBuiltInErrorPageEnabled, (BOOL*))
    RAVELIN_WV2_NOT_HERE(put_IsBuiltInErrorPageEnabled, (BOOL))
};

// Passed to the NavigationStarting handlers. The view holds on to the object while they run and
// reads `cancel` afterwards, which is how a handler's put_Cancel reaches StandInView::navigate().
class NavigationStartingArgs final : public ComObject<ICoreWebView2NavigationStartingEventArgs> {
  public:
    explicit NavigationStartingArgs(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        *out = co_string(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
        *out = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* out) override {
        *out = FALSE;
        return S_OK;
    }
    RAVELIN_WV2_NOT_HERE(get_RequestHeaders, (ICoreWebView2HttpRequestHeaders**))
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
        *out = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancel = value;
        return S_OK;
    }
    // The same number is used in all three navigation event classes, so the events of one
    // navigation match each other. It does not tell two navigations apart.
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
        *out = 1;
        return S_OK;
    }
    BOOL cancel = FALSE;

  private:
    std::wstring uri_;
};

class ContentLoadingArgs final : public ComObject<ICoreWebView2ContentLoadingEventArgs> {
  public:
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* out) override {
        *out = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
        *out = 1;
        return S_OK;
    }
};

// `success_` decides both answers, so they cannot disagree: a failure is reported as a cancelled
// operation, the one failure that StandInView::navigate() produces.
class NavigationCompletedArgs final : public ComObject<ICoreWebView2NavigationCompletedEventArgs> {
  public:
    explicit NavigationCompletedArgs(bool success) : success_(success) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override {
        *out = success_ ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* out) override {
        *out = success_ ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
                        : COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
        *out = 1;
        return S_OK;
    }

  private:
    bool success_;
};

class ProcessFailedArgs final : public ComObject<ICoreWebView2ProcessFailedEventArgs> {
  public:
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
        *out = kind_;
        return S_OK;
    }

  private:
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// The single child frame a view can have. StandInView::post_from_frame() makes it when first
// needed and raises messages through the public `messages`.
class StandInFrame final : public ComObject<ICoreWebView2Frame2> {
  public:
    // Adds the base frame interface to those that ComObject answers for. The frame interfaces
    // inherit from one another, so the same pointer serves for the older one.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_ICoreWebView2Frame)) {
            *out = static_cast<ICoreWebView2Frame*>(this);
            AddRef();
            return S_OK;
        }
        return ComObject<ICoreWebView2Frame2>::QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* out) override {
        *out = co_string(L"");
        return S_OK;
    }
    RAVELIN_WV2_NOT_HERE(add_NameChanged,
                         (ICoreWebView2FrameNameChangedEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_NameChanged, (EventRegistrationToken))
    RAVELIN_WV2_NOT_HERE(AddHostObjectToScriptWithOrigins, (LPCWSTR, VARIANT*, UINT32, LPCWSTR*))
    RAVELIN_WV2_NOT_HERE(RemoveHostObjectFromScript, (LPCWSTR))
    RAVELIN_WV2_NOT_HERE(add_Destroyed, (ICoreWebView2FrameDestroyedEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_Destroyed, (EventRegistrationToken))
    HRESULT STDMETHODCALLTYPE IsDestroyed(BOOL* out) override {
        *out = FALSE;
        return S_OK;
    }
    RAVELIN_WV2_NOT_HERE(add_NavigationStarting,
                         (ICoreWebView2FrameNavigationStartingEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_NavigationStarting, (EventRegistrationToken))
    RAVELIN_WV2_NOT_HERE(add_ContentLoading,
                         (ICoreWebView2FrameContentLoadingEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_ContentLoading, (EventRegistrationToken))
    RAVELIN_WV2_NOT_HERE(add_NavigationCompleted,
                         (ICoreWebView2FrameNavigationCompletedEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_NavigationCompleted, (EventRegistrationToken))
    RAVELIN_WV2_NOT_HERE(add_DOMContentLoaded,
                         (ICoreWebView2FrameDOMContentLoadedEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_DOMContentLoaded, (EventRegistrationToken))
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                            ICoreWebView2ExecuteScriptCompletedHandler*) override {
        // The script is written down, not run, and the completion handler is not called. A null
        // script is logged as empty text.
        g_log.frame_scripts.emplace_back(script != nullptr ? script : L"");
        return S_OK;
    }
    RAVELIN_WV2_NOT_HERE(PostWebMessageAsJson, (LPCWSTR))
    RAVELIN_WV2_NOT_HERE(PostWebMessageAsString, (LPCWSTR))
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
        ICoreWebView2FrameWebMessageReceivedEventHandler* handler, EventRegistrationToken* token) override {
        return messages.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
        return messages.remove(token);
    }

    Handlers<ICoreWebView2FrameWebMessageReceivedEventHandler> messages;
};

// Holds its own reference to the frame. get_Frame copies that reference and detaches the copy, so
// the caller receives a counted pointer that it must release, and the args can be asked again.
class FrameCreatedArgs final : public ComObject<ICoreWebView2FrameCreatedEventArgs> {
  public:
    explicit FrameCreatedArgs(ICoreWebView2Frame* frame) : frame_(Com<ICoreWebView2Frame>::share(frame)) {}
    HRESULT STDMETHODCALLTYPE get_Frame(ICoreWebView2Frame** out) override {
        *out = Com<ICoreWebView2Frame>(frame_).detach();
        return S_OK;
    }

  private:
    Com<ICoreWebView2Frame> frame_;
};

class StandInEnvironmentFull;

// The page window of the newest controller, or null when there is none. It is not owned here:
// StandInController creates and destroys the window.
HWND g_page = nullptr;

// Plays both sides of a web view. Calls from the host mostly record what was asked and queue the
// reaction; the methods further down, from navigate() on, carry out that reaction and raise the
// events. `ended` is what both halves check: once it is set, host calls such as Navigate and
// Reload are refused and queued reactions do nothing.
class StandInView final : public ComObject<ICoreWebView2_4> {
  public:
    // `number` is the number of the environment that made the view. It labels each logged request
    // and decides whether browser_exit_after_load applies.
    StandInView(ICoreWebView2Environment* environment, int number)
        : environment_(Com<ICoreWebView2Environment>::share(environment)), number_(number) {}

    // Answers for the older versions of the interface. Each version derives from the one before,
    // so a single pointer is valid for all of them.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_ICoreWebView2) || IsEqualIID(iid, IID_ICoreWebView2_2) ||
            IsEqualIID(iid, IID_ICoreWebView2_3)) {
            *out = static_cast<ICoreWebView2_4*>(this);
            AddRef();
            return S_OK;
        }
        return ComObject<ICoreWebView2_4>::QueryInterface(iid, out);
    }

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
        *out = Com<StandInSettings>(settings_).detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
        *out = co_string(source_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        if (ended) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        // Settled by the first navigation in the log only: it tells whether a page script had been
        // added by the time the host first navigated. Later navigations, also those of other
        // views, leave it alone until the log is reset.
        if (g_log.navigations.empty()) g_log.script_before_navigation = !page_scripts_.empty();
        g_log.navigations.emplace_back(uri);
        // The host gets its S_OK before any event is raised. The lambda holds a reference to the
        // view and a copy of the address, since the caller's pointer need not outlive this call.
        // If the view is closed in the meantime, navigate() sees `ended` and stops.
        later([self = Com<StandInView>::share(this), target = std::wstring(uri)] { self->navigate(target); });
        return S_OK;
    }
    RAVELIN_WV2_NOT_HERE(NavigateToString, (LPCWSTR))
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return starting_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
        return starting_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                                 EventRegistrationToken* token) override {
        return loading_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override {
        return loading_.remove(token);
    }
    RAVELIN_WV2_NOT_HERE(add_SourceChanged,
                         (ICoreWebView2SourceChangedEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_SourceChanged, (EventRegistrationToken))
    RAVELIN_WV2_NOT_HERE(add_HistoryChanged,
                         (ICoreWebView2HistoryChangedEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_HistoryChanged, (EventRegistrationToken))
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                      EventRegistrationToken* token) override {
        return completed_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override {
        return completed_.remove(token);
    }
    RAVELIN_WV2_NOT_HERE(add_FrameNavigationStarting,
                         (ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_FrameNavigationStarting, (EventRegistrationToken))
    RAVELIN_WV2_NOT_HERE(add_FrameNavigationCompleted,
                         (ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_FrameNavigationCompleted, (EventRegistrationToken))
    RAVELIN_WV2_NOT_HERE(add_ScriptDialogOpening,
                         (ICoreWebView2ScriptDialogOpeningEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_ScriptDialogOpening, (EventRegistrationToken))
    RAVELIN_WV2_NOT_HERE(add_PermissionRequested,
                         (ICoreWebView2PermissionRequestedEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_PermissionRequested, (EventRegistrationToken))
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                EventRegistrationToken* token) override {
        return failed_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override {
        return failed_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        // Page scripts are not run. The list is there so that Navigate can tell whether one was
        // added before it.
        page_scripts_.emplace_back(script != nullptr ? script : L"");
        if (g_steps.browser_exit_during_attach) {
            // Queued before the script's answer, so even without a script delay the host hears of
            // the browser's exit first and gets the answer for a view that has already ended.
            // Further scripts queue this again, but fail() ignores all but the first.
            later([self = Com<StandInView>::share(this)] {
                self->fail(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
            });
        }
        if (handler != nullptr) {
            // The answer does not depend on `ended`: it arrives even if the view was closed during
            // the delay, so the host's handler must cope with that.
            later(
                [done =
                     Com<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(handler)] {
                    ++g_log.scripts_answered;
                    done->Invoke(S_OK, L"script-1");
                },
                g_steps.script_delay);
        }
        close_during("script");
        return S_OK;
    }
    RAVELIN_WV2_NOT_HERE(RemoveScriptToExecuteOnDocumentCreated, (LPCWSTR))
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                            ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        if (ended) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        g_log.scripts.emplace_back(script != nullptr ? script : L"");
        if (handler != nullptr) {
            // The script is not run; the handler gets "null", the JSON text WebView2 also gives
            // for a script without a value. The lambda keeps the handler alive until then.
            later([done = Com<ICoreWebView2ExecuteScriptCompletedHandler>::share(handler)] {
                done->Invoke(S_OK, L"null");
            });
        }
        return S_OK;
    }
    RAVELIN_WV2_NOT_HERE(CapturePreview, (COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                          ICoreWebView2CapturePreviewCompletedHandler*))
    HRESULT STDMETHODCALLTYPE Reload() override {
        if (ended) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        ++g_log.reloads;
        // The address is read when the work runs, not when Reload is called. After Navigate to A
        // and an immediate Reload, the queue first navigates to A, which sets `source_`, and then
        // loads A again. Before any navigation it is about:blank.
        later([self = Com<StandInView>::share(this)] { self->navigate(self->source_); });
        return S_OK;
    }
    RAVELIN_WV2_NOT_HERE(PostWebMessageAsJson, (LPCWSTR))
    RAVELIN_WV2_NOT_HERE(PostWebMessageAsString, (LPCWSTR))
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return messages_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
        return messages_.remove(token);
    }
    RAVELIN_WV2_NOT_HERE(CallDevToolsProtocolMethod,
                         (LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*))
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* out) override {
        *out = 4242;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* out) override {
        *out = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* out) override {
        *out = FALSE;
        return S_OK;
    }
    RAVELIN_WV2_NOT_HERE(GoBack, ())
    RAVELIN_WV2_NOT_HERE(GoForward, ())
    RAVELIN_WV2_NOT_HERE(GetDevToolsProtocolEventReceiver,
                         (LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**))
    RAVELIN_WV2_NOT_HERE(Stop, ())
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return new_windows_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
        return new_windows_.remove(token);
    }
    RAVELIN_WV2_NOT_HERE(add_DocumentTitleChanged,
                         (ICoreWebView2DocumentTitleChangedEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_DocumentTitleChanged, (EventRegistrationToken))
    RAVELIN_WV2_NOT_HERE(get_DocumentTitle, (LPWSTR*))
    RAVELIN_WV2_NOT_HERE(AddHostObjectToScript, (LPCWSTR, VARIANT*))
    RAVELIN_WV2_NOT_HERE(RemoveHostObjectFromScript, (LPCWSTR))
    RAVELIN_WV2_NOT_HERE(OpenDevToolsWindow, ())
    RAVELIN_WV2_NOT_HERE(add_ContainsFullScreenElementChanged,
                         (ICoreWebView2ContainsFullScreenElementChangedEventHandler*,
                          EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_ContainsFullScreenElementChanged, (EventRegistrationToken))
    RAVELIN_WV2_NOT_HERE(get_ContainsFullScreenElement, (BOOL*))
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                       EventRegistrationToken* token) override {
        return requested_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override {
        return requested_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE
    AddWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
        // Only the address pattern is kept; the resource context plays no part in request().
        filters_.emplace_back(uri);
        return S_OK;
    }
    RAVELIN_WV2_NOT_HERE(RemoveWebResourceRequestedFilter,
                         (const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT))
    RAVELIN_WV2_NOT_HERE(add_WindowCloseRequested,
                         (ICoreWebView2WindowCloseRequestedEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_WindowCloseRequested, (EventRegistrationToken))
    // ICoreWebView2_2
    RAVELIN_WV2_NOT_HERE(add_WebResourceResponseReceived,
                         (ICoreWebView2WebResourceResponseReceivedEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_WebResourceResponseReceived, (EventRegistrationToken))
    RAVELIN_WV2_NOT_HERE(NavigateWithWebResourceRequest, (ICoreWebView2WebResourceRequest*))
    RAVELIN_WV2_NOT_HERE(add_DOMContentLoaded,
                         (ICoreWebView2DOMContentLoadedEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_DOMContentLoaded, (EventRegistrationToken))
    RAVELIN_WV2_NOT_HERE(get_CookieManager, (ICoreWebView2CookieManager**))
    HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** out) override {
        *out = Com<ICoreWebView2Environment>(environment_).detach();
        return S_OK;
    }
    // ICoreWebView2_3
    RAVELIN_WV2_NOT_HERE(TrySuspend, (ICoreWebView2TrySuspendCompletedHandler*))
    RAVELIN_WV2_NOT_HERE(Resume, ())
    RAVELIN_WV2_NOT_HERE(get_IsSuspended, (BOOL*))
    RAVELIN_WV2_NOT_HERE(SetVirtualHostNameToFolderMapping,
                         (LPCWSTR, LPCWSTR, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND))
    RAVELIN_WV2_NOT_HERE(ClearVirtualHostNameToFolderMapping, (LPCWSTR))
    // ICoreWebView2_4
    HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* handler,
                                               EventRegistrationToken* token) override {
        return frames_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken token) override {
        return frames_.remove(token);
    }
    RAVELIN_WV2_NOT_HERE(add_DownloadStarting,
                         (ICoreWebView2DownloadStartingEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_DownloadStarting, (EventRegistrationToken))

    // What the runtime does by itself.
    void navigate(const std::wstring& uri) {
        // Runs one whole navigation in a single turn of the loop: NavigationStarting, then the
        // page's request, then ContentLoading, then NavigationCompleted. A navigation that was
        // queued before the view ended stops here and raises nothing.
        if (ended) return;
        auto starting = make_object<NavigationStartingArgs>(uri);
        starting_.raise(static_cast<ICoreWebView2*>(this), starting.get());
        // A cancelled navigation requests nothing and leaves `source_` and the typed text as they
        // were, but it still completes, as a failure. It counts in the log's `completed` too, so
        // that number is not a count of successful loads.
        if (starting->cancel) {
            ++g_log.completed;
            completed_.raise(static_cast<ICoreWebView2*>(this),
                             make_object<NavigationCompletedArgs>(false).get());
            return;
        }
        // The request is raised before `source_` changes, so a handler that asks for the source
        // while serving the page still gets the previous address.
        request(uri);
        source_ = uri;
        // A new document: what was typed into the old one is gone.
        if (g_page != nullptr) SetWindowTextW(g_page, L"");
        loading_.raise(static_cast<ICoreWebView2*>(this), make_object<ContentLoadingArgs>().get());
        ++g_log.completed;
        completed_.raise(static_cast<ICoreWebView2*>(this), make_object<NavigationCompletedArgs>(true).get());
        // Applies to views of environment 1 only, so the page that the host loads after recovering
        // in a new environment stays up. The flag limits it to one exit per view, and queueing it
        // lets the NavigationCompleted handlers return first.
        if (g_steps.browser_exit_after_load && number_ == 1 && !exited_after_load_) {
            exited_after_load_ = true;
            later([self = Com<StandInView>::share(this)] {
                self->fail(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
            });
        }
    }

    void request(const std::wstring& uri) {
        // Stays false when no filter matches or none was added. In that case no event is raised
        // and no request is logged, even though the navigation itself goes on to succeed.
        bool filtered = false;
        for (const std::wstring& filter : filters_) {
            // A trailing star is cut off and the rest is compared as a prefix. A filter without a
            // star is used as a prefix as well, so it matches longer addresses too.
            const std::wstring prefix = filter.ends_with(L"*") ? filter.substr(0, filter.size() - 1) : filter;
            filtered = filtered || uri.starts_with(prefix) || uri + L"/" == prefix;
        }
        if (!filtered) return;
        auto args = make_object<StandInRequestArgs>(uri);
        requested_.raise(static_cast<ICoreWebView2*>(this),
                         static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args.get()));
        // Status 0 with no headers and an empty body stays in the log if no handler supplied a
        // response, which sets an unanswered request apart from one that was answered.
        ServedRequest served{.environment = number_, .uri = uri, .status = 0, .headers = {}, .body = {}};
        // The cast relies on the response being one that
        // StandInEnvironmentFull::CreateWebResourceResponse made. A host with its own
        // implementation of the response interface would break it.
        if (auto* response = static_cast<StandInResponse*>(args->response.get())) {
            served.status = response->status;
            served.headers = response->headers;
            if (response->content) {
                // The host may have left the stream's position at the end after writing to it, so
                // reading starts from the beginning explicitly.
                LARGE_INTEGER start{};
                response->content->Seek(start, STREAM_SEEK_SET, nullptr);
                char buffer[4096];
                ULONG got = 0;
                // Read can report success at the end of the stream, so it is the count of 0 that
                // ends the loop. A body of 10000 bytes arrives as 4096, 4096 and 1808 bytes, and
                // the next read gives 0.
                while (SUCCEEDED(response->content->Read(buffer, sizeof buffer, &got)) && got > 0)
                    served.body.append(buffer, got);
            }
        }
        g_log.requests.push_back(std::move(served));
    }

    void fail(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
        if (ended) return;  // a closed view raises nothing
        // Only the exit of the browser process ends the view; after other kinds it can still be
        // used. The flag is set before the event is raised, so a handler that calls Navigate,
        // Reload or ExecuteScript at once is refused, and a second exit raises nothing.
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) ended = true;
        failed_.raise(static_cast<ICoreWebView2*>(this), make_object<ProcessFailedArgs>(kind).get());
        // Asked for after the handlers have run, so the close reaches the main window while the
        // host is dealing with the exit it was just told about.
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) close_during("notice");
    }

    // Raises the message directly and not through later(). After Close the list of handlers is
    // empty, so nothing is delivered.
    void post(const std::wstring& source, const std::wstring& text) {
        auto args = make_object<StandInMessageArgs>(source, text);
        messages_.raise(static_cast<ICoreWebView2*>(this),
                        static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.get()));
    }

    void post_from_frame(const std::wstring& source, const std::wstring& text) {
        // The frame is made with the first frame message and kept for those that follow.
        // FrameCreated has to be raised before the message, because that is the host's only chance
        // to add its handler to the frame.
        if (!frame_) {
            frame_ = make_object<StandInFrame>();
            auto created = make_object<FrameCreatedArgs>(static_cast<ICoreWebView2Frame*>(frame_.get()));
            frames_.raise(static_cast<ICoreWebView2*>(this), created.get());
        }
        auto args = make_object<StandInMessageArgs>(source, text);
        frame_->messages.raise(static_cast<ICoreWebView2Frame*>(frame_.get()),
                               static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.get()));
    }

    // Called when the controller closes. A handler can hold host objects that in turn hold this
    // view, and letting go of the handlers breaks such a circle. A new event list added to the
    // class must be cleared here too.
    void drop_handlers() {
        starting_.clear();
        loading_.clear();
        completed_.clear();
        failed_.clear();
        messages_.clear();
        new_windows_.clear();
        requested_.clear();
        frames_.clear();
        frame_.reset();
    }

    // Set by StandInController::Close and by a browser exit in fail(), and not cleared again: a
    // host that wants to go on needs a new controller and with it a new view.
    bool ended = false;

  private:
    bool exited_after_load_ = false;
    // Keeps the environment alive as long as the view. The environment holds no reference back to
    // its views, so the two do not keep each other alive.
    Com<ICoreWebView2Environment> environment_;
    int number_;
    Com<StandInSettings> settings_ = make_object<StandInSettings>();
    std::wstring source_ = L"about:blank";
    std::vector<std::wstring> page_scripts_;
    std::vector<std::wstring> filters_;
    Handlers<ICoreWebView2NavigationStartingEventHandler> starting_;
    Handlers<ICoreWebView2ContentLoadingEventHandler> loading_;
    Handlers<ICoreWebView2NavigationCompletedEventHandler> completed_;
    Handlers<ICoreWebView2ProcessFailedEventHandler> failed_;
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> messages_;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_windows_;
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> requested_;
    Handlers<ICoreWebView2FrameCreatedEventHandler> frames_;
    Com<StandInFrame> frame_;
};

// Replaced whenever a controller is made. It holds a reference, so a closed view stays until the
// next one or a reset; fail() then does nothing on it because `ended` is set.
Com<StandInView> g_view;  // the current view, for the tests' requests

// Ties a view to a real child window in the host's window, so that focus, visibility and size can
// be observed with ordinary window calls. Closing it ends the view as well.
class StandInController final : public ComObject<ICoreWebView2Controller> {
  public:
    StandInController(HWND parent, Com<StandInView> view) : parent_(parent), view_(std::move(view)) {
        // The page's own window, as the runtime puts one into the host's window.
        page_ = CreateWindowExW(0, L"EDIT", L"", WS_CHILD, 0, 0, 100, 100, parent, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
        // The window starts hidden, since it is created without WS_VISIBLE, and 100 by 100 in size
        // until the host sets its bounds. The newest controller takes over `g_page`, even while an
        // older one is still open.
        g_page = page_;
    }
    // IsWindowVisible also looks at the parents, so this is FALSE while the host's window is
    // hidden, even after put_IsVisible(TRUE). The value that was set is in the log.
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* out) override {
        *out = IsWindowVisible(page_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
        g_log.visible = value;
        // SW_SHOWNA shows the window without activating it, so showing the page does not move the
        // focus; the host has to call MoveFocus for that.
        ShowWindow(page_, value ? SW_SHOWNA : SW_HIDE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override {
        GetWindowRect(page_, out);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        // The bounds are edges within the parent's client area, while MoveWindow takes a position
        // and a size: edges 10, 20, 110, 70 become position 10, 20 and size 100 by 50.
        MoveWindow(page_, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
                   TRUE);
        return S_OK;
    }
    RAVELIN_WV2_NOT_HERE(get_ZoomFactor, (double*))
    RAVELIN_WV2_NOT_HERE(put_ZoomFactor, (double))
    RAVELIN_WV2_NOT_HERE(add_ZoomFactorChanged,
                         (ICoreWebView2ZoomFactorChangedEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_ZoomFactorChanged, (EventRegistrationToken))
    RAVELIN_WV2_NOT_HERE(SetBoundsAndZoomFactor, (RECT, double))
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
        if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        SetFocus(page_);
        return S_OK;
    }
    RAVELIN_WV2_NOT_HERE(add_MoveFocusRequested,
                         (ICoreWebView2MoveFocusRequestedEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_MoveFocusRequested, (EventRegistrationToken))
    RAVELIN_WV2_NOT_HERE(add_GotFocus, (ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_GotFocus, (EventRegistrationToken))
    RAVELIN_WV2_NOT_HERE(add_LostFocus, (ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_LostFocus, (EventRegistrationToken))
    RAVELIN_WV2_NOT_HERE(add_AcceleratorKeyPressed,
                         (ICoreWebView2AcceleratorKeyPressedEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_AcceleratorKeyPressed, (EventRegistrationToken))
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* out) override {
        *out = parent_;
        return S_OK;
    }
    RAVELIN_WV2_NOT_HERE(put_ParentWindow, (HWND))
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        ++g_log.position_notifications;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        // Closing twice is allowed and counts once in the log.
        if (closed_) return S_OK;
        closed_ = true;
        ++g_log.closed;
        // The view lets go of the host's handlers, as the runtime does on Close.
        view_->ended = true;
        view_->drop_handlers();
        // A newer controller may have put its own window there, and that one must stay reachable
        // for the tests.
        if (g_page == page_) g_page = nullptr;
        DestroyWindow(page_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        // No view is handed out after Close. Before that, the caller gets a counted reference that
        // it must release.
        if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        *out = Com<ICoreWebView2>::share(static_cast<ICoreWebView2*>(view_.get())).detach();
        return S_OK;
    }

  private:
    HWND parent_;
    Com<StandInView> view_;
    HWND page_ = nullptr;
    bool closed_ = false;
};

// How many of the next environment requests are refused. It goes down by one with each refusal,
// and at 0 requests succeed again.
int g_fail_count = 0;
HRESULT g_fail_with = S_OK;

// Makes controllers, each with a new view, and the responses that the host gives to the page's
// requests. Its number is the position of its request in the log and is passed on to its views.
class StandInEnvironmentFull final : public ComObject<ICoreWebView2Environment> {
  public:
    explicit StandInEnvironmentFull(int number) : number_(number) {}
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        if (handler == nullptr) return E_INVALIDARG;
        later(
            [self = Com<StandInEnvironmentFull>::share(this), parent,
             done = Com<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler)] {
                // Counts failures as well, while `controllers` below counts only those that were
                // made. The difference shows how many answers found the parent window gone.
                ++g_log.controllers_answered;
                // A parent that is gone gets no page window (WebView2 answers with an error then).
                if (!IsWindow(parent)) {
                    // The parent is checked when the answer is due and not when it was asked for,
                    // so a window that was closed during the controller delay ends up here.
                    done->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE), nullptr);
                    return;
                }
                ++g_log.controllers;
                auto view = make_object<StandInView>(static_cast<ICoreWebView2Environment*>(self.get()),
                                                     self->number_);
                // Set before the handler is called, so that StandInRuntime's requests already
                // reach the new view from inside that handler.
                g_view = view;
                auto controller = make_object<StandInController>(parent, view);
                // The reference held here ends with this work, so the host must take its own
                // reference in the handler if the controller is to live on.
                done->Invoke(S_OK, controller.get());
            },
            g_steps.controller_delay);
        close_during("controller");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) override {
        *response = make_object<StandInResponse>(content, status, reason != nullptr ? reason : L"",
                                                 headers != nullptr ? headers : L"")
                        .detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override {
        *out = co_string(L"0.0.0.0 stand-in");
        return S_OK;
    }
    RAVELIN_WV2_NOT_HERE(add_NewBrowserVersionAvailable,
                         (ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_NewBrowserVersionAvailable, (EventRegistrationToken))

  private:
    int number_;
};

// Has no state of its own: it changes the globals above or calls straight into the current view,
// without going through later(). Requests to the view do nothing when there is none.
class Runtime final : public StandInRuntime {
  public:
    StandInLog& log() override { return g_log; }
    void reset() override {
        // Replaces the log but does not withdraw queued work, so an answer that is still pending
        // will count in the new log.
        g_log = StandInLog{};
        g_steps = steps_from_environment();
        g_fail_count = g_steps.refusals;
        g_fail_with = E_ACCESSDENIED;
        // Only lets go of the view. It does not close it: the handlers and the page window stay
        // until the host closes its controller.
        g_view.reset();
        g_page = nullptr;
    }
    void set_steps(const StandInSteps& steps) override {
        g_steps = steps;
        // Overwrites what fail_environments() set, both the count and the error. To refuse with
        // another error, call fail_environments() after this.
        g_fail_count = steps.refusals;
        g_fail_with = E_ACCESSDENIED;
    }
    void fail_environments(int count, HRESULT hr) override {
        g_fail_count = count;
        g_fail_with = hr;
    }
    void fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind) override {
        if (g_view) g_view->fail(kind);
    }
    void post_message(const wchar_t* source, const wchar_t* text) override {
        if (g_view) g_view->post(source, text);
    }
    void post_frame_message(const wchar_t* source, const wchar_t* text) override {
        if (g_view) g_view->post_from_frame(source, text);
    }
    HWND page_window() override { return g_page; }
};

}  // namespace
}  // namespace ravelin::webview2::testing

using namespace ravelin::webview2;
using namespace ravelin::webview2::testing;

// The entry point the host calls in place of the real loader's. Apart from a missing handler, it
// returns S_OK at once and gives the real outcome, success or refusal, to the handler later.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR data_folder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    if (handler == nullptr) return E_INVALIDARG;
    // A program started with the stand-in beside it is steered by its environment.
    static bool steered = false;
    // The variables are read on the first call only, so refusals count down over the whole run and
    // do not start afresh with each request. A test that has already asked for
    // RavelinStandInRuntime keeps the steps it set.
    if (!steered && !g_driven) {
        g_steps = steps_from_environment();
        g_fail_count = g_steps.refusals;
        g_fail_with = E_ACCESSDENIED;
    }
    steered = true;
    // Refused requests get a number too. With one refusal the first environment that really comes
    // is number 2, and browser_exit_after_load, which looks for number 1, does not apply to it.
    const int number = ++g_log.environments;
    g_log.data_folder = data_folder != nullptr ? data_folder : L"";
    HRESULT result = S_OK;
    // Decided when the request is made and carried into the answer. With two refusals, requests 1
    // and 2 fail and request 3 succeeds, whatever the delays are.
    if (g_fail_count > 0) {
        --g_fail_count;
        result = g_fail_with;
    }
    // With delay_later_environments_only set, request 1 is answered without delay and request 2
    // and those after it wait; without it, all wait. This allows a quick start followed by a slow
    // recovery.
    const bool delayed = !g_steps.delay_later_environments_only || number > 1;
    later(
        [number, result,
         done = Com<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler)] {
            ++g_log.environments_answered;
            if (FAILED(result)) {
                done->Invoke(result, nullptr);
                return;
            }
            auto environment = make_object<StandInEnvironmentFull>(number);
            // As with controllers, the environment is released here once the handler returns,
            // unless the host or one of its views holds it.
            done->Invoke(S_OK, environment.get());
        },
        delayed ? g_steps.environment_delay : 0);
    // "environment" stands for the first request and "anew" for each later one, so a close can be
    // aimed at the recovery after a browser exit as well as at the start.
    close_during(number == 1 ? "environment" : "anew");
    return S_OK;
}

extern "C" __declspec(dllexport) StandInRuntime* RavelinStandInRuntime() {
    // Has to happen before the first environment is asked for; from then on that function leaves
    // the steps alone. They stay at their defaults until the test calls set_steps() or reset().
    g_driven = true;
    // Made once, and the same pointer is returned each time. The module owns it, so the caller
    // must not delete it or use it after the DLL is unloaded.
    static Runtime runtime;
    return &runtime;
}
