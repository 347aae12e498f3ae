// The live WebView2 runtime, built as WebView2Loader.dll: the environment, controller, web view and
// frames our layer uses, forwarded to a real engine through the driver (see ../PROTOCOL.md). Every
// call comes from the host's UI thread and every handler runs there, from posted messages, as with
// the real runtime.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "live_event_args.hpp"
#include "live_link.hpp"
#include "platform/webview2/wv2.com.hpp"
#include "wv2_event_handlers.hpp"

// After windows.h, which it needs.
#include <shellapi.h>

namespace ravelin::webview2 {
// The specializations sit in ravelin::webview2 because a template must be specialized in a
// namespace that encloses its own. They also have to come before the first use of iid_of for these
// interfaces, so a newly used interface is added to this list and not further down.
#define RAVELIN_LIVE_IID(Interface)         \
    template <>                             \
    inline const IID& iid_of<Interface>() { \
        return IID_##Interface;             \
    }
RAVELIN_LIVE_IID(ICoreWebView2_10)
RAVELIN_LIVE_IID(ICoreWebView2Controller2)
RAVELIN_LIVE_IID(ICoreWebView2Controller3)
#undef RAVELIN_LIVE_IID
}  // namespace ravelin::webview2

namespace ravelin::webview2::live {
namespace {

// One link serves all environments and views. The exported function at the end sets it before it
// sends its first command, and the objects here are made only from replies that come through it,
// so they use it without a null check. No lock guards it, which holds only while calls stay on the
// UI thread.
Link* g_link = nullptr;

// The result for calls on a frame, view or controller that has ended, kept apart from E_INVALIDARG
// so the host can tell a late call from a wrong argument.
const HRESULT kEnded = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// Sends the four edges, not a size: {10, 20, 810, 620} goes as [10, 20, 810, 620] and means an
// area 800 wide and 600 high. The Win32 calls below need width and height instead and subtract for
// themselves.
Json bounds_json(const RECT& bounds) {
    return Json::array({bounds.left, bounds.top, bounds.right, bounds.bottom});
}

class View;

// The view's settings: kept here for the getters, each change sent on.
class Settings final : public ComObject<ICoreWebView2Settings> {
  public:
    // Takes the view's id and not the view, so a Settings object the host still holds neither
    // keeps the View alive nor points at a dead one.
    explicit Settings(std::int64_t view) : view_(view) {}

// Makes the getter and setter of one property. The setter turns a nonzero value into TRUE, so
// put_IsZoomControlEnabled(5) makes the getter return TRUE and sends "zoom_control": true beside
// the view's id. The field changes before the command goes out, and S_OK says only that it was
// sent, since no reply is asked for.
#define RAVELIN_LIVE_SETTING(Name, field, key)                                                 \
    HRESULT STDMETHODCALLTYPE get_##Name(BOOL* out) override { return out_value(out, field); } \
    HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {                                \
        field = value ? TRUE : FALSE;                                                          \
        g_link->command("set_settings", Json{{"view", view_}, {key, field != FALSE}});         \
        return S_OK;                                                                           \
    }
    // Each row ties a property to its own field and to the key the driver reads. A wrong field
    // would make two properties share one value without a compile error.
    RAVELIN_LIVE_SETTING(IsScriptEnabled, script_, "script")
    RAVELIN_LIVE_SETTING(IsWebMessageEnabled, web_message_, "web_message")
    RAVELIN_LIVE_SETTING(AreDefaultScriptDialogsEnabled, dialogs_, "default_script_dialogs")
    RAVELIN_LIVE_SETTING(IsStatusBarEnabled, status_bar_, "status_bar")
    RAVELIN_LIVE_SETTING(AreDevToolsEnabled, dev_tools_, "dev_tools")
    RAVELIN_LIVE_SETTING(AreDefaultContextMenusEnabled, context_menus_, "context_menus")
    RAVELIN_LIVE_SETTING(AreHostObjectsAllowed, host_objects_, "host_objects")
    RAVELIN_LIVE_SETTING(IsZoomControlEnabled, zoom_control_, "zoom_control")
    RAVELIN_LIVE_SETTING(IsBuiltInErrorPageEnabled, error_page_, "built_in_error_page")
#undef RAVELIN_LIVE_SETTING

  private:
    std::int64_t view_;
    // WebView2's defaults: everything on.
    BOOL script_ = TRUE, web_message_ = TRUE, dialogs_ = TRUE, status_bar_ = TRUE, dev_tools_ = TRUE,
         context_menus_ = TRUE, host_objects_ = TRUE, zoom_control_ = TRUE, error_page_ = TRUE;
};

// Runs a script-completion handler with the driver's reply.
void complete_script(ICoreWebView2ExecuteScriptCompletedHandler* handler, const Json& reply) {
    // Both ExecuteScript methods accept a null handler and leave the check to this line.
    if (handler == nullptr) return;
    if (reply.value("ok", false)) {
        // The result is JSON text, so an empty one becomes "null", the JSON value for no result,
        // and a handler that parses it still gets valid JSON.
        const std::string result = text_of(reply, "result_json");
        handler->Invoke(S_OK, widen(result.empty() ? "null" : result).c_str());
    } else {
        // The failure code comes from the reply. The text is still "null" and not a null pointer,
        // so a handler that reads it before checking the code does not crash.
        handler->Invoke(reply_failure(reply), L"null");
    }
}

// One child frame, made by View::handle when the driver reports it. Commands go out with the
// view's id and the frame's own; events come in through the lower-case methods, which View calls.
// It has no pointer back to the View, so a frame the host keeps does not hold the view alive.
class Frame final : public ComObject<ICoreWebView2Frame2> {
  public:
    Frame(std::int64_t view, std::int64_t id, std::wstring name)
        : view_(view), id_(id), name_(std::move(name)) {}

    // ICoreWebView2Frame2 derives from ICoreWebView2Frame, so the same object answers for the
    // older interface too. Other ids, and a null out, are left to the base class. The reference
    // added here belongs to the caller.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out != nullptr && IsEqualIID(iid, IID_ICoreWebView2Frame)) {
            *out = static_cast<ICoreWebView2Frame*>(this);
            AddRef();
            return S_OK;
        }
        return ComObject<ICoreWebView2Frame2>::QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* out) override { return out_text(out, name_); }
    RAVELIN_WV2_NOT_HERE(add_NameChanged,
                         (ICoreWebView2FrameNameChangedEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_NameChanged, (EventRegistrationToken))
    RAVELIN_WV2_NOT_HERE(AddHostObjectToScriptWithOrigins, (LPCWSTR, VARIANT*, UINT32, LPCWSTR*))
    RAVELIN_WV2_NOT_HERE(RemoveHostObjectFromScript, (LPCWSTR))
    HRESULT STDMETHODCALLTYPE add_Destroyed(ICoreWebView2FrameDestroyedEventHandler* handler,
                                            EventRegistrationToken* token) override {
        return destroyed_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_Destroyed(EventRegistrationToken token) override {
        return destroyed_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE IsDestroyed(BOOL* out) override { return out_value(out, gone_); }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(
        ICoreWebView2FrameNavigationStartingEventHandler* handler, EventRegistrationToken* token) override {
        return starting_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
        return starting_.remove(token);
    }
    RAVELIN_WV2_NOT_HERE(add_ContentLoading,
                         (ICoreWebView2FrameContentLoadingEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_ContentLoading, (EventRegistrationToken))
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
        ICoreWebView2FrameNavigationCompletedEventHandler* handler, EventRegistrationToken* token) override {
        return completed_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override {
        return completed_.remove(token);
    }
    RAVELIN_WV2_NOT_HERE(add_DOMContentLoaded,
                         (ICoreWebView2FrameDOMContentLoadedEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_DOMContentLoaded, (EventRegistrationToken))
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                            ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        // Once the frame is gone the script is refused and the handler never runs; the return
        // value is the only sign of it.
        if (gone_) return kEnded;
        // The command goes straight to the link because View::send would add only the view's id,
        // and the script must run in this frame. A null script is sent as empty text, where
        // View::ExecuteScript refuses it. The callback holds its own reference to the handler,
        // since the host may release its one before the reply comes.
        g_link->command(
            "execute_script",
            Json{{"view", view_}, {"frame", id_}, {"script", narrow(script != nullptr ? script : L"")}},
            [done = Com<ICoreWebView2ExecuteScriptCompletedHandler>::share(handler)](const Json& reply) {
                complete_script(done.get(), reply);
            });
        return S_OK;
    }
    // The first argument of post is the JSON key, so it alone tells the driver whether the value
    // is JSON or plain text.
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override { return post("json", json); }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override { return post("text", text); }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
        ICoreWebView2FrameWebMessageReceivedEventHandler* handler, EventRegistrationToken* token) override {
        return messages_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
        return messages_.remove(token);
    }

    // Called by View::handle for a message that names this frame. The frame is the sender, so a
    // host handler can answer with PostWebMessageAsJson on the object it is given.
    void message(const Json& event) {
        auto args = make_object<MessageArgs>(event);
        messages_.raise(static_cast<ICoreWebView2Frame*>(this),
                        static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.get()));
    }
    // Takes the args object that the view's own FrameNavigationStarting handlers have already
    // seen, and does not make a new one: a cancel set at either level then lands in the same field
    // and so in the one answer to the driver.
    void navigation_starting(NavigationStartingArgs* args) {
        starting_.raise(static_cast<ICoreWebView2Frame*>(this),
                        static_cast<ICoreWebView2NavigationStartingEventArgs*>(args));
    }
    void navigation_completed(NavigationCompletedArgs* args) {
        completed_.raise(static_cast<ICoreWebView2Frame*>(this),
                         static_cast<ICoreWebView2NavigationCompletedEventArgs*>(args));
    }
    void destroyed() {
        if (gone_) return;
        // Set before the event is raised, so a Destroyed handler already reads TRUE from
        // IsDestroyed and has its scripts and messages refused. It also makes a second call to
        // this method do nothing.
        gone_ = TRUE;
        destroyed_.raise(static_cast<ICoreWebView2Frame*>(this), nullptr);
        // Only after the raise, or the Destroyed handlers would be gone before they ran. Nothing
        // more is raised on this frame, and a handler that holds a reference to it would otherwise
        // keep both alive.
        drop_handlers();
    }
    // Raises no event. View::close uses it by itself, for frames whose view is let go while the
    // host may still hold them. A new handler list on this class must be cleared here too.
    void drop_handlers() {
        destroyed_.clear();
        starting_.clear();
        completed_.clear();
        messages_.clear();
    }

  private:
    // With view 3 and frame 7, PostWebMessageAsString(L"hi") sends {"view": 3, "frame": 7, "text":
    // "hi"}, and the JSON variant has "json" in place of "text". The end is checked before the
    // argument, so a null value on a destroyed frame gives kEnded and not E_INVALIDARG.
    HRESULT post(const char* kind, LPCWSTR value) {
        if (gone_) return kEnded;
        if (value == nullptr) return E_INVALIDARG;
        g_link->command("post_message", Json{{"view", view_}, {"frame", id_}, {kind, narrow(value)}});
        return S_OK;
    }

    std::int64_t view_;
    std::int64_t id_;
    std::wstring name_;
    // A BOOL and not a bool because IsDestroyed copies it out as one. It goes from FALSE to TRUE
    // once and never back.
    BOOL gone_ = FALSE;
    Handlers<ICoreWebView2FrameDestroyedEventHandler> destroyed_;
    Handlers<ICoreWebView2FrameNavigationStartingEventHandler> starting_;
    Handlers<ICoreWebView2FrameNavigationCompletedEventHandler> completed_;
    Handlers<ICoreWebView2FrameWebMessageReceivedEventHandler> messages_;
};

// Carries the new frame to FrameCreated handlers. It has its own reference, so the frame stays
// valid for as long as the host keeps the args.
class FrameCreatedArgs final : public ComObject<ICoreWebView2FrameCreatedEventArgs> {
  public:
    explicit FrameCreatedArgs(Com<Frame> frame) : frame_(std::move(frame)) {}
    HRESULT STDMETHODCALLTYPE get_Frame(ICoreWebView2Frame** out) override { return out_object(out, frame_); }

  private:
    Com<Frame> frame_;
};

// The web view itself. Host calls become commands through send, and the driver's events arrive in
// handle by way of the Controller, which holds this object. Getters must return at once while
// replies come later, so the source, title and back and forward flags are copies that handle keeps
// up to date.
class View final : public ComObject<ICoreWebView2_10> {
  public:
    // The view holds a counted reference to its environment, so get_Environment works even after
    // the host has released the environment.
    View(ICoreWebView2Environment* environment, std::int64_t id, UINT32 browser_pid)
        : environment_(Com<ICoreWebView2Environment>::share(environment)),
          id_(id),
          browser_pid_(browser_pid) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        // The numbered interfaces form a single chain of inheritance that ends in
        // ICoreWebView2_10, so one pointer serves for them all. The list stops at 9 because the
        // base class is asked for the rest. Moving the class to a newer interface means adding the
        // former last one here.
        for (const IID* version : {&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3,
                                   &IID_ICoreWebView2_4, &IID_ICoreWebView2_5, &IID_ICoreWebView2_6,
                                   &IID_ICoreWebView2_7, &IID_ICoreWebView2_8, &IID_ICoreWebView2_9}) {
            if (IsEqualIID(iid, *version)) {
                *out = static_cast<ICoreWebView2_10*>(this);
                AddRef();
                return S_OK;
            }
        }
        return ComObject<ICoreWebView2_10>::QueryInterface(iid, out);
    }

    // ICoreWebView2
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
        return out_object(out, settings_);
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return out_text(out, source_); }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        if (uri == nullptr) return E_INVALIDARG;
        // S_OK means the command was sent. How the navigation goes is told later by events, so
        // source_ does not change here but when source_changed arrives.
        return send("navigate", Json{{"uri", narrow(uri)}});
    }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
        if (html == nullptr) return E_INVALIDARG;
        return send("navigate_to_string", Json{{"html", narrow(html)}});
    }
// Makes the add and remove methods for one event over one Handlers member. That member also needs
// its raise in handle and its clear in close; neither is checked by the compiler.
#define RAVELIN_LIVE_EVENT(Name, Handler, list)                                                      \
    HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override { \
        return list.add(handler, token);                                                             \
    }                                                                                                \
    HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {                 \
        return list.remove(token);                                                                   \
    }
    RAVELIN_LIVE_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, starting_)
    RAVELIN_LIVE_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, loading_)
    RAVELIN_LIVE_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler, source_changed_)
    RAVELIN_LIVE_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler, history_changed_)
    RAVELIN_LIVE_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, completed_)
    RAVELIN_LIVE_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler, frame_starting_)
    RAVELIN_LIVE_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler,
                       frame_completed_)
    RAVELIN_WV2_NOT_HERE(add_ScriptDialogOpening,
                         (ICoreWebView2ScriptDialogOpeningEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_ScriptDialogOpening, (EventRegistrationToken))
    RAVELIN_WV2_NOT_HERE(add_PermissionRequested,
                         (ICoreWebView2PermissionRequestedEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_PermissionRequested, (EventRegistrationToken))
    RAVELIN_LIVE_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, failed_)
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        if (script == nullptr) return E_INVALIDARG;
        // The reply carries the script's id, which the host needs later for
        // RemoveScriptToExecuteOnDocumentCreated. The handler may be null, for a host that never
        // means to remove the script, and is then skipped.
        return send("add_script", Json{{"script", narrow(script)}},
                    [done = Com<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(
                         handler)](const Json& reply) {
                        if (!done) return;
                        if (reply.value("ok", false)) {
                            done->Invoke(S_OK, widen(text_of(reply, "script_id")).c_str());
                        } else {
                            // On failure there is no id, so the handler gets a null one and has to
                            // look at the result code first.
                            done->Invoke(reply_failure(reply), nullptr);
                        }
                    });
    }
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
        if (id == nullptr) return E_INVALIDARG;
        // No reply is asked for, so an id the driver does not know cannot be seen from the return
        // value.
        return send("remove_script", Json{{"script_id", narrow(id)}});
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                            ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        if (script == nullptr) return E_INVALIDARG;
        return send("execute_script", Json{{"script", narrow(script)}},
                    [done = Com<ICoreWebView2ExecuteScriptCompletedHandler>::share(handler)](
                        const Json& reply) { complete_script(done.get(), reply); });
    }
    HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT format,
                                             IStream* stream,
                                             ICoreWebView2CapturePreviewCompletedHandler* handler) override {
        if (stream == nullptr) return E_INVALIDARG;
        // Only JPEG is told apart; any other value of the enum is sent as "png".
        const char* kind = format == COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_JPEG ? "jpeg" : "png";
        // The stream and the handler are both held by the callback, because the image comes with
        // the reply, long after this method has returned.
        return send(
            "capture_preview", Json{{"format", kind}},
            [into = Com<IStream>::share(stream),
             done = Com<ICoreWebView2CapturePreviewCompletedHandler>::share(handler)](const Json& reply) {
                HRESULT hr = reply.value("ok", false) ? S_OK : reply_failure(reply);
                if (SUCCEEDED(hr)) {
                    const std::string image = base64_decode(text_of(reply, "data_base64"));
                    ULONG written = 0;
                    // Writes from the stream's current position and leaves the position behind the
                    // image, as IStream does, so a reader has to seek back first. The result of
                    // the write replaces hr: a capture that worked but could not be stored is
                    // reported as failed.
                    hr = into->Write(image.data(), static_cast<ULONG>(image.size()), &written);
                }
                // Last, so the whole image has been handed to the stream when the handler reads
                // from it.
                if (done) done->Invoke(hr);
            });
    }
    HRESULT STDMETHODCALLTYPE Reload() override { return send("reload", Json::object()); }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        if (json == nullptr) return E_INVALIDARG;
        return send("post_message", Json{{"json", narrow(json)}});
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
        if (text == nullptr) return E_INVALIDARG;
        return send("post_message", Json{{"text", narrow(text)}});
    }
    RAVELIN_LIVE_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, messages_)
    RAVELIN_WV2_NOT_HERE(CallDevToolsProtocolMethod,
                         (LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*))
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* out) override {
        // Known from the reply to create_view and not updated afterwards.
        return out_value(out, browser_pid_);
    }
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* out) override { return out_value(out, can_go_back_); }
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* out) override { return out_value(out, can_go_forward_); }
    HRESULT STDMETHODCALLTYPE GoBack() override { return send("go_back", Json::object()); }
    HRESULT STDMETHODCALLTYPE GoForward() override { return send("go_forward", Json::object()); }
    RAVELIN_WV2_NOT_HERE(GetDevToolsProtocolEventReceiver,
                         (LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**))
    HRESULT STDMETHODCALLTYPE Stop() override { return send("stop", Json::object()); }
    RAVELIN_LIVE_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, new_windows_)
    RAVELIN_LIVE_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler, title_changed_)
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* out) override { return out_text(out, title_); }
    RAVELIN_WV2_NOT_HERE(AddHostObjectToScript, (LPCWSTR, VARIANT*))
    RAVELIN_WV2_NOT_HERE(RemoveHostObjectFromScript, (LPCWSTR))
    RAVELIN_WV2_NOT_HERE(OpenDevToolsWindow, ())
    RAVELIN_WV2_NOT_HERE(add_ContainsFullScreenElementChanged,
                         (ICoreWebView2ContainsFullScreenElementChangedEventHandler*,
                          EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_ContainsFullScreenElementChanged, (EventRegistrationToken))
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* out) override {
        // A fixed answer, since no event handled here reports full-screen elements.
        return out_value(out, FALSE);
    }
    RAVELIN_LIVE_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, requested_)
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
        const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        if (uri == nullptr) return E_INVALIDARG;
        // The context goes as its enum number. RemoveWebResourceRequestedFilter sends the same two
        // fields, so a filter is named by the pair of address and context and not by an id.
        return send("add_filter", Json{{"uri", narrow(uri)}, {"context", static_cast<int>(context)}});
    }
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
        const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        if (uri == nullptr) return E_INVALIDARG;
        return send("remove_filter", Json{{"uri", narrow(uri)}, {"context", static_cast<int>(context)}});
    }
    RAVELIN_LIVE_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler, close_requested_)
    // ICoreWebView2_2
    RAVELIN_WV2_NOT_HERE(add_WebResourceResponseReceived,
                         (ICoreWebView2WebResourceResponseReceivedEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_WebResourceResponseReceived, (EventRegistrationToken))
    RAVELIN_WV2_NOT_HERE(NavigateWithWebResourceRequest, (ICoreWebView2WebResourceRequest*))
    RAVELIN_LIVE_EVENT(DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler, dom_loaded_)
    RAVELIN_WV2_NOT_HERE(get_CookieManager, (ICoreWebView2CookieManager**))
    HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** out) override {
        return out_object(out, environment_);
    }
    // ICoreWebView2_3
    RAVELIN_WV2_NOT_HERE(TrySuspend, (ICoreWebView2TrySuspendCompletedHandler*))
    RAVELIN_WV2_NOT_HERE(Resume, ())
    HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL* out) override { return out_value(out, FALSE); }
    RAVELIN_WV2_NOT_HERE(SetVirtualHostNameToFolderMapping,
                         (LPCWSTR, LPCWSTR, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND))
    RAVELIN_WV2_NOT_HERE(ClearVirtualHostNameToFolderMapping, (LPCWSTR))
    // ICoreWebView2_4
    RAVELIN_LIVE_EVENT(FrameCreated, ICoreWebView2FrameCreatedEventHandler, frames_created_)
    RAVELIN_LIVE_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler, downloads_starting_)
    // ICoreWebView2_5
    RAVELIN_WV2_NOT_HERE(add_ClientCertificateRequested,
                         (ICoreWebView2ClientCertificateRequestedEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_ClientCertificateRequested, (EventRegistrationToken))
    // ICoreWebView2_6
    RAVELIN_WV2_NOT_HERE(OpenTaskManagerWindow, ())
    // ICoreWebView2_7
    RAVELIN_WV2_NOT_HERE(PrintToPdf,
                         (LPCWSTR, ICoreWebView2PrintSettings*, ICoreWebView2PrintToPdfCompletedHandler*))
    // ICoreWebView2_8
    RAVELIN_WV2_NOT_HERE(add_IsMutedChanged,
                         (ICoreWebView2IsMutedChangedEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_IsMutedChanged, (EventRegistrationToken))
    RAVELIN_WV2_NOT_HERE(get_IsMuted, (BOOL*))
    RAVELIN_WV2_NOT_HERE(put_IsMuted, (BOOL))
    RAVELIN_WV2_NOT_HERE(add_IsDocumentPlayingAudioChanged,
                         (ICoreWebView2IsDocumentPlayingAudioChangedEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_IsDocumentPlayingAudioChanged, (EventRegistrationToken))
    RAVELIN_WV2_NOT_HERE(get_IsDocumentPlayingAudio, (BOOL*))
    // ICoreWebView2_9
    RAVELIN_WV2_NOT_HERE(add_IsDefaultDownloadDialogOpenChanged,
                         (ICoreWebView2IsDefaultDownloadDialogOpenChangedEventHandler*,
                          EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_IsDefaultDownloadDialogOpenChanged, (EventRegistrationToken))
    RAVELIN_WV2_NOT_HERE(get_IsDefaultDownloadDialogOpen, (BOOL*))
    RAVELIN_WV2_NOT_HERE(OpenDefaultDownloadDialog, ())
    RAVELIN_WV2_NOT_HERE(CloseDefaultDownloadDialog, ())
    RAVELIN_WV2_NOT_HERE(get_DefaultDownloadDialogCornerAlignment,
                         (COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT*))
    RAVELIN_WV2_NOT_HERE(put_DefaultDownloadDialogCornerAlignment,
                         (COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT))
    RAVELIN_WV2_NOT_HERE(get_DefaultDownloadDialogMargin, (POINT*))
    RAVELIN_WV2_NOT_HERE(put_DefaultDownloadDialogMargin, (POINT))
    // ICoreWebView2_10
    RAVELIN_LIVE_EVENT(BasicAuthenticationRequested, ICoreWebView2BasicAuthenticationRequestedEventHandler,
                       basic_auth_)
#undef RAVELIN_LIVE_EVENT

    // A command about this view: refused once the view or its engine has ended, as WebView2 does.
    HRESULT send(const std::string& name, Json fields, Link::Reply on_reply = {}) {
        // A refused command drops on_reply without running it. ExecuteScript on an ended view
        // therefore returns kEnded and its handler is never called.
        if (ended_) return kEnded;
        // Added here so callers pass only their own fields: for view 3, {"zoom": 1.5} leaves as
        // {"zoom": 1.5, "view": 3}. Commands with no fields pass Json::object() for this to be
        // added to.
        fields["view"] = id_;
        g_link->command(name, std::move(fields), std::move(on_reply));
        return S_OK;
    }

    // One event of the driver's about this view. `answer` is set for the events the engine holds.
    void handle(const std::string& name, const Json& event, const AnswerPtr& answer) {
        // An event that arrives after the end reaches no handler. An answer that came with it is
        // left to route, which looks at it after this returns.
        if (ended_) return;
        // Handlers take the sender as ICoreWebView2, the oldest interface in the chain, whichever
        // newer one the host uses.
        ICoreWebView2* self = static_cast<ICoreWebView2*>(static_cast<ICoreWebView2_10*>(this));
        if (name == "navigation_starting" || name == "frame_navigation_starting") {
            auto args = make_object<NavigationStartingArgs>(event, answer);
            // Given to the answer before the handlers run, when cancel still has its starting
            // value, so the lambda reads the field later instead of passing a value now. It
            // captures args by counted reference, which keeps the object alive when a handler
            // delays the answer beyond this call. The other held events below follow the same
            // order.
            if (answer) answer->collect([args] { return Json{{"cancel", args->cancel != FALSE}}; });
            if (name == "navigation_starting") {
                starting_.raise(self, static_cast<ICoreWebView2NavigationStartingEventArgs*>(args.get()));
            } else {
                // The view's handlers come first, then those of the frame, both with the same
                // args.
                frame_starting_.raise(self,
                                      static_cast<ICoreWebView2NavigationStartingEventArgs*>(args.get()));
                // The frame is looked up only now, after the view's handlers ran: if one of them
                // closed the view, frames_ is empty and the lookup gives null. An id that was
                // never announced gives null too.
                if (Frame* frame = frame_of(event)) frame->navigation_starting(args.get());
            }
        } else if (name == "source_changed") {
            // The stored values change before any event is raised, so a handler that calls
            // get_Source or get_CanGoBack reads the new state.
            source_ = widen(text_of(event, "source"));
            const BOOL back = flag_of(event, "can_go_back"), forward = flag_of(event, "can_go_forward");
            // HistoryChanged is derived here from the two flags, and must be worked out before
            // they are overwritten. If the first move away from a page turns can_go_back from
            // FALSE to TRUE, both events are raised; if the next one leaves the flags at TRUE and
            // FALSE, only SourceChanged is.
            const bool history = back != can_go_back_ || forward != can_go_forward_;
            can_go_back_ = back;
            can_go_forward_ = forward;
            source_changed_.raise(self, make_object<SourceChangedArgs>(event).get());
            if (history) history_changed_.raise(self, nullptr);
        } else if (name == "content_loading") {
            loading_.raise(self, make_object<ContentLoadingArgs>(event).get());
        } else if (name == "dom_content_loaded") {
            dom_loaded_.raise(self, make_object<DomContentLoadedArgs>(event).get());
        } else if (name == "navigation_completed") {
            completed_.raise(self, make_object<NavigationCompletedArgs>(event).get());
        } else if (name == "frame_navigation_completed") {
            // One args object for the view's handlers and the frame's. Nothing is collected, since
            // a finished navigation has no answer to give.
            auto args = make_object<NavigationCompletedArgs>(event);
            frame_completed_.raise(self, args.get());
            if (Frame* frame = frame_of(event)) frame->navigation_completed(args.get());
        } else if (name == "web_resource_requested") {
            auto args = make_object<ResourceRequestedArgs>(event, answer);
            // What the handlers set on the args is turned into a reply by args->answer(), which
            // runs when the answer is collected and not here.
            if (answer) answer->collect([args] { return args->answer(); });
            requested_.raise(self, static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args.get()));
        } else if (name == "web_message_received") {
            // A message from a frame goes to that frame's handlers only and never to the view's
            // WebMessageReceived. If the frame is not in frames_, the message is dropped.
            if (event.contains("frame")) {
                if (Frame* frame = frame_of(event)) frame->message(event);
            } else {
                auto args = make_object<MessageArgs>(event);
                messages_.raise(self, static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.get()));
            }
        } else if (name == "new_window_requested") {
            auto args = make_object<NewWindowArgs>(event, answer);
            if (answer) answer->collect([args] { return Json{{"handled", args->handled != FALSE}}; });
            new_windows_.raise(self, static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args.get()));
        } else if (name == "frame_created") {
            auto frame = make_object<Frame>(id_, number_of(event, "frame"), widen(text_of(event, "name")));
            // Stored before the event is raised. The map's reference keeps the frame alive when
            // the host releases its own, so handlers added during FrameCreated go on getting
            // events.
            frames_[number_of(event, "frame")] = frame;
            frames_created_.raise(self, make_object<FrameCreatedArgs>(frame).get());
        } else if (name == "frame_destroyed") {
            auto found = frames_.find(number_of(event, "frame"));
            if (found != frames_.end()) {
                // The copy comes before the erase, which could otherwise free the frame by
                // dropping its last reference. The erase comes before destroyed(), because a
                // Destroyed handler may close the view, and that empties the map and would leave
                // the iterator invalid.
                Com<Frame> frame = found->second;
                frames_.erase(found);
                frame->destroyed();
            }
        } else if (name == "document_title_changed") {
            // Stored first, because the event carries no args and a handler has to call
            // get_DocumentTitle for the new title.
            title_ = widen(text_of(event, "title"));
            title_changed_.raise(self, nullptr);
        } else if (name == "process_failed") {
            // The driver's number is used directly as the WebView2 enum value, so the two have to
            // agree.
            const auto kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(number_of(event, "kind"));
            failed(kind);
        } else if (name == "download_starting") {
            auto download = make_object<Download>(*g_link, event);
            // Kept under the driver's id so that later download_state_changed events find the
            // object the host was given.
            downloads_[number_of(event, "download")] = download;
            auto args = make_object<DownloadStartingArgs>(download, answer);
            if (answer) answer->collect([args] { return args->answer(); });
            downloads_starting_.raise(self, args.get());
        } else if (name == "download_state_changed") {
            auto found = downloads_.find(number_of(event, "download"));
            if (found != downloads_.end()) {
                // A reference of its own, so that changed() still has a live object when the entry
                // has just been erased from the map.
                Com<Download> download = found->second;
                if (download->finished()) downloads_.erase(found);
                download->changed(event);
            }
        } else if (name == "basic_authentication_requested") {
            if (basic_auth_.empty()) {
                // Nobody handles it: WebView2 shows its own sign-in dialog, which the engine's default
                // stands for. Empty credentials would be an answer the host never gave.
                if (answer) answer->collect([] { return Json{{"cancel", false}}; });
            } else {
                auto args = make_object<BasicAuthenticationArgs>(event, answer);
                if (answer) answer->collect([args] { return args->answer(); });
                basic_auth_.raise(self, args.get());
            }
        } else if (name == "window_close_requested") {
            close_requested_.raise(self, nullptr);
        } else if (name == "launching_external_uri") {
            // What WebView2 does by default for a scheme it does not show, once the user agrees: the
            // desktop's handler gets it.
            const std::wstring uri = widen(text_of(event, "uri"));
            if (!uri.empty()) ShellExecuteW(nullptr, L"open", uri.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        } else {
            // An unknown name is logged and otherwise ignored. If the engine holds that event,
            // route still answers it.
            log_line("event not raised by this runtime: " + name);
        }
        // Remembers an event whose handler took a deferral, so that close can answer it if the
        // host never completes it. With one deferral taken, deferrals is 1: the answer is stored
        // here and route does not send it. With none taken, route sends it as soon as this returns
        // and there is nothing to remember.
        if (answer && !answer->done() && answer->deferrals > 0) open_.push_back(answer);
    }

    // Reached from a process_failed event about this view, from a browser's end that route spreads
    // to a whole environment, and from the loss of the connection. The first browser exit sets
    // ended_, so when two of these tell of the same end the host hears of it once.
    void failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
        if (ended_) return;
        ICoreWebView2* self = static_cast<ICoreWebView2*>(static_cast<ICoreWebView2_10*>(this));
        // The browser's end ends the view: later calls are refused, as WebView2 does.
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) ended_ = true;
        // Raised after ended_ is set, so a handler that tries to reload the view is already
        // refused after a browser exit. Other kinds of failure leave ended_ alone and the view
        // goes on taking commands. The handler lists stay until close.
        failed_.raise(self, make_object<ProcessFailedArgs>(kind).get());
    }

    // Close: the engine's paused events get answers, and the host's handlers are let go, as
    // WebView2 does on Close.
    void close() {
        // Set first, so that calls or events that come in while the rest is taken down are turned
        // away.
        ended_ = true;
        for (auto& open : open_) {
            // The list holds weak pointers, and an answer nobody holds any longer is skipped.
            if (auto answer = open.lock()) answer->send_defaults();
        }
        open_.clear();
        // Clearing the map only gives up this view's references. The host may hold a frame longer,
        // so its handlers are dropped explicitly first.
        for (auto& [id, frame] : frames_) frame->drop_handlers();
        frames_.clear();
        downloads_.clear();
        // Host handlers often hold a reference to the view, which would keep both alive for good,
        // so each list declared below is cleared here. A new Handlers member needs its line as
        // well.
        starting_.clear();
        loading_.clear();
        source_changed_.clear();
        history_changed_.clear();
        completed_.clear();
        frame_starting_.clear();
        frame_completed_.clear();
        failed_.clear();
        messages_.clear();
        new_windows_.clear();
        title_changed_.clear();
        requested_.clear();
        close_requested_.clear();
        dom_loaded_.clear();
        frames_created_.clear();
        downloads_starting_.clear();
        basic_auth_.clear();
    }

    std::int64_t id() const { return id_; }

  private:
    // Returns a borrowed pointer, valid only as long as the entry stays in frames_, or null when
    // no frame has that id. Callers use it at once and do not store it.
    Frame* frame_of(const Json& event) {
        auto found = frames_.find(number_of(event, "frame"));
        return found != frames_.end() ? found->second.get() : nullptr;
    }

    Com<ICoreWebView2Environment> environment_;
    std::int64_t id_;
    UINT32 browser_pid_;
    // Set by close and by the browser's exit, and never reset: a view does not come back, the host
    // has to make a new one.
    bool ended_ = false;
    // The initializer reads id_, and members are initialized in the order they are declared, so
    // id_ has to stay above this line.
    Com<Settings> settings_ = make_object<Settings>(id_);
    // What get_Source gives until the first source_changed event.
    std::wstring source_ = L"about:blank";
    std::wstring title_;
    BOOL can_go_back_ = FALSE;
    BOOL can_go_forward_ = FALSE;
    std::map<std::int64_t, Com<Frame>> frames_;
    std::map<std::int64_t, Com<Download>> downloads_;
    // Weak, so that this list does not itself keep an answer, and the args its collector holds,
    // alive after the deferral is done with.
    std::vector<std::weak_ptr<Answer>> open_;
    Handlers<ICoreWebView2NavigationStartingEventHandler> starting_;
    Handlers<ICoreWebView2ContentLoadingEventHandler> loading_;
    Handlers<ICoreWebView2SourceChangedEventHandler> source_changed_;
    Handlers<ICoreWebView2HistoryChangedEventHandler> history_changed_;
    Handlers<ICoreWebView2NavigationCompletedEventHandler> completed_;
    Handlers<ICoreWebView2NavigationStartingEventHandler> frame_starting_;
    Handlers<ICoreWebView2NavigationCompletedEventHandler> frame_completed_;
    Handlers<ICoreWebView2ProcessFailedEventHandler> failed_;
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> messages_;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_windows_;
    Handlers<ICoreWebView2DocumentTitleChangedEventHandler> title_changed_;
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> requested_;
    Handlers<ICoreWebView2WindowCloseRequestedEventHandler> close_requested_;
    Handlers<ICoreWebView2DOMContentLoadedEventHandler> dom_loaded_;
    Handlers<ICoreWebView2FrameCreatedEventHandler> frames_created_;
    Handlers<ICoreWebView2DownloadStartingEventHandler> downloads_starting_;
    Handlers<ICoreWebView2BasicAuthenticationRequestedEventHandler> basic_auth_;
};

class Controller;
// The live controllers by view id, for the driver's events.
std::map<std::int64_t, Controller*> g_views;

// Makes the visible child window that stands for the page in the host's window. It paints only a
// white background. bounds are edges in the parent's client coordinates and are turned into a
// position and a size for CreateWindowExW.
HWND make_page_window(HWND parent, const RECT& bounds) {
    // A window class name can be registered only once per module, so this runs on the first call
    // and the result is kept. A failure is kept as well, and later views then have no page window
    // either.
    static const bool registered = [] {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = DefWindowProcW;
        // The executable's module, not this DLL's. CreateWindowExW below passes the same handle,
        // and the two must match for the class to be found.
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
        window_class.lpszClassName = L"RavelinLiveRuntimePage";
        return RegisterClassW(&window_class) != 0;
    }();
    // The Controller accepts a null window: its uses of page_ check for null, and commands still
    // go to the driver.
    if (!registered) return nullptr;
    // The page's own window in the host's, as the runtime puts one there; the engine itself draws
    // off screen.
    return CreateWindowExW(0, L"RavelinLiveRuntimePage", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, bounds.left,
                           bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, parent,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
}

// The host's handle on one view. It pairs the local page window with the driver's view:
// visibility, bounds and focus are applied to both. It holds the View, and is the entry point for
// the driver's events, which route finds through g_views.
class Controller final : public ComObject<ICoreWebView2Controller4> {
  public:
    Controller(HWND parent, RECT bounds, std::int64_t environment, Com<View> view)
        : parent_(parent), bounds_(bounds), environment_(environment), view_(std::move(view)) {
        page_ = make_page_window(parent_, bounds_);
        // A plain pointer, not a counted reference, so the map does not keep the controller alive.
        // In return Close or the destructor has to take the entry out. It is entered before the
        // host's handler has the controller, so events for the view find it from the start.
        g_views[view_->id()] = this;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        // Same scheme as in View: the older interfaces are bases of ICoreWebView2Controller4, and
        // one pointer serves them.
        for (const IID* version :
             {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2, &IID_ICoreWebView2Controller3}) {
            if (IsEqualIID(iid, *version)) {
                *out = static_cast<ICoreWebView2Controller4*>(this);
                AddRef();
                return S_OK;
            }
        }
        return ComObject<ICoreWebView2Controller4>::QueryInterface(iid, out);
    }

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* out) override { return out_value(out, visible_); }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
        if (closed_) return kEnded;
        visible_ = value ? TRUE : FALSE;
        // SW_SHOWNA shows the window without activating it, so making a page visible does not pull
        // the focus away from where the user is.
        if (page_ != nullptr) ShowWindow(page_, visible_ ? SW_SHOWNA : SW_HIDE);
        return view_->send("set_visible", Json{{"visible", visible_ != FALSE}});
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override { return out_value(out, bounds_); }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        if (closed_) return kEnded;
        // Kept as given for get_Bounds. For {10, 20, 810, 620} the window moves to (10, 20) with a
        // size of 800 by 600, while the driver gets the four edges. After a browser exit the
        // window still moves, and the return value is kEnded from send.
        bounds_ = bounds;
        if (page_ != nullptr) {
            MoveWindow(page_, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
                       TRUE);
        }
        return view_->send("set_bounds", Json{{"bounds", bounds_json(bounds)}});
    }
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* out) override { return out_value(out, zoom_); }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override {
        if (closed_) return kEnded;
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // factors; zoom <= 0 would be false for NaN and let it through.
        if (!(zoom > 0)) return E_INVALIDARG;
        // Stored without raising ZoomFactorChanged. That event is raised only in handle, when the
        // driver reports a change.
        zoom_ = zoom;
        return view_->send("set_zoom", Json{{"zoom", zoom}});
    }
    HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* handler,
                                                    EventRegistrationToken* token) override {
        return zoom_changed_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) override {
        return zoom_changed_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom) override {
        // Bounds first: if they are refused the zoom is not touched. If only the zoom is refused,
        // the new bounds stay in place.
        if (HRESULT hr = put_Bounds(bounds); FAILED(hr)) return hr;
        return put_ZoomFactor(zoom);
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
        if (closed_) return kEnded;
        if (page_ != nullptr) SetFocus(page_);
        return view_->send("move_focus", Json{{"reason", static_cast<int>(reason)}});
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
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* out) override { return out_value(out, parent_); }
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override {
        if (closed_) return kEnded;
        parent_ = parent;
        // Only the local window moves to the new parent. No command is sent, since the driver is
        // never told of a parent window.
        if (page_ != nullptr) SetParent(page_, parent);
        return S_OK;
    }
    // The engine draws off screen: a move of the host's window changes nothing there.
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return closed_ ? kEnded : S_OK; }
    HRESULT STDMETHODCALLTYPE Close() override {
        // A second Close succeeds and does nothing. closed_ is set before the rest, so this also
        // covers a handler or window message that calls Close again from within.
        if (closed_) return S_OK;
        closed_ = true;
        g_views.erase(view_->id());
        // Has to come before view_->close(), which sets ended_ and would make send refuse the
        // command. If the browser has already exited, send refuses it anyway and the result is
        // ignored, as there is no engine view left to close.
        view_->send("close_view", Json::object());
        view_->close();
        zoom_changed_.clear();
        if (page_ != nullptr) DestroyWindow(page_);
        page_ = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        // After Close the view is no longer handed out. A host that still has its own pointer to
        // it finds its commands refused through ended_.
        if (closed_) return kEnded;
        return out_object(out, Com<ICoreWebView2>::share(static_cast<ICoreWebView2*>(view_.get())));
    }
    // ICoreWebView2Controller2
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* out) override {
        return out_value(out, background_);
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override {
        // Kept for the getter only; nothing is sent to the driver, so the page is drawn as before.
        background_ = color;
        return S_OK;
    }
    // ICoreWebView2Controller3
    HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* out) override { return out_value(out, 1.0); }
    RAVELIN_WV2_NOT_HERE(put_RasterizationScale, (double))
    HRESULT STDMETHODCALLTYPE get_ShouldDetectMonitorScaleChanges(BOOL* out) override {
        return out_value(out, TRUE);
    }
    RAVELIN_WV2_NOT_HERE(put_ShouldDetectMonitorScaleChanges, (BOOL))
    RAVELIN_WV2_NOT_HERE(add_RasterizationScaleChanged,
                         (ICoreWebView2RasterizationScaleChangedEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_RasterizationScaleChanged, (EventRegistrationToken))
    HRESULT STDMETHODCALLTYPE get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE* out) override {
        // Raw pixels fits how bounds are used here: put_Bounds passes them to MoveWindow and to
        // the driver without scaling, and the reported rasterization scale is 1.0.
        return out_value(out, COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS);
    }
    RAVELIN_WV2_NOT_HERE(put_BoundsMode, (COREWEBVIEW2_BOUNDS_MODE))
    // ICoreWebView2Controller4
    HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* out) override {
        return out_value(out, external_drop_);
    }
    HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL allow) override {
        if (closed_) return kEnded;
        external_drop_ = allow ? TRUE : FALSE;
        return view_->send("set_external_drop", Json{{"allow", external_drop_ != FALSE}});
    }

    // Zoom is the one event that belongs to the controller interface and is dealt with here; the
    // rest goes on to the View.
    void handle(const std::string& name, const Json& event, const AnswerPtr& answer) {
        if (name == "zoom_factor_changed") {
            // An event without the field leaves the factor as it was. The value is stored before
            // the raise, because the args are null and a handler has to call get_ZoomFactor.
            zoom_ = event.value("zoom", zoom_);
            zoom_changed_.raise(static_cast<ICoreWebView2Controller*>(this), nullptr);
            return;
        }
        view_->handle(name, event, answer);
    }
    // The driver's environment id, by which route picks the controllers to tell when a browser
    // process ends.
    std::int64_t environment() const { return environment_; }

  private:
    // Private, so the object ends through Release and not by a plain delete or on the stack. When
    // the host released it without Close, the entry in g_views still points here and must go, or
    // the next event would reach freed memory.
    ~Controller() override {
        if (!closed_) g_views.erase(view_->id());
    }

    HWND parent_;
    HWND page_ = nullptr;
    RECT bounds_;
    std::int64_t environment_;
    Com<View> view_;
    BOOL visible_ = TRUE;
    double zoom_ = 1.0;
    BOOL external_drop_ = TRUE;
    // Opaque white: the members are alpha, red, green and blue, in that order.
    COREWEBVIEW2_COLOR background_{255, 255, 255, 255};
    bool closed_ = false;
    Handlers<ICoreWebView2ZoomFactorChangedEventHandler> zoom_changed_;
};

// One browser environment of the driver's, known by its id. It makes controllers, and each View
// made through it holds a reference back.
class Environment final : public ComObject<ICoreWebView2Environment> {
  public:
    Environment(std::int64_t id, std::wstring version) : id_(id), version_(std::move(version)) {}

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        if (handler == nullptr || parent == nullptr) return E_INVALIDARG;
        // Starts as zeros, which is what the view gets if GetClientRect fails. Otherwise the view
        // fills the parent's client area, whose left and top are 0: a client area of 1024 by 768
        // gives [0, 0, 1024, 768].
        RECT bounds{};
        GetClientRect(parent, &bounds);
        // The callback keeps the environment and the handler alive until the driver replies. The
        // window handle cannot be held that way, so it is checked again below. The bounds are
        // those at the time of the call; if the window is resized before the reply, the host has
        // to set them with put_Bounds.
        g_link->command("create_view", Json{{"env", id_}, {"bounds", bounds_json(bounds)}, {"visible", true}},
                        [self = Com<Environment>::share(this), parent, bounds,
                         done = Com<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(
                             handler)](const Json& reply) {
                            if (!reply.value("ok", false)) {
                                log_line("the driver made no view: " + text_of(reply, "error"));
                                // The handler runs on failure as well, with a null controller, so
                                // the host is not left waiting.
                                done->Invoke(reply_failure(reply), nullptr);
                                return;
                            }
                            if (!IsWindow(parent)) {
                                // The host's window went meanwhile: the engine's view is let go unused.
                                g_link->command("close_view", Json{{"view", number_of(reply, "view")}});
                                done->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE), nullptr);
                                return;
                            }
                            // The ids come from the driver's reply, and later commands and events
                            // use them to name this view.
                            auto view = make_object<View>(
                                static_cast<ICoreWebView2Environment*>(self.get()), number_of(reply, "view"),
                                static_cast<UINT32>(number_of(reply, "browser_pid")));
                            auto controller = make_object<Controller>(parent, bounds, self->id_, view);
                            // The handler has to add a reference to keep the controller. Without
                            // one, the last reference goes when this callback returns, and the
                            // destructor takes the view out of g_views.
                            done->Invoke(S_OK, controller.get());
                        });
        // Only says that the request was sent; a failure in the driver reaches the host through
        // the handler.
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) override {
        // A null reason or header text is taken as empty. detach gives up this side's reference
        // without releasing it, so the response belongs to the caller, who has to release it.
        if (response == nullptr) return E_POINTER;
        *response = make_object<Response>(content, status, reason != nullptr ? reason : L"",
                                          headers != nullptr ? headers : L"")
                        .detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override {
        return out_text(out, version_);
    }
    RAVELIN_WV2_NOT_HERE(add_NewBrowserVersionAvailable,
                         (ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_NewBrowserVersionAvailable, (EventRegistrationToken))

  private:
    std::int64_t id_;
    std::wstring version_;
};

// The driver's events, to the controller of the view they name; a browser's end to every view of
// its environment. A paused event nobody took is answered with what the handlers left.
void route(const Json& event) {
    const std::string name = text_of(event, "event");
    AnswerPtr answer;
    // The "defer" field marks an event the engine holds until it is answered, and its number tells
    // the driver which one the answer is for. Without the field answer stays null, and the
    // handling code checks for that.
    if (event.contains("defer")) answer = std::make_shared<Answer>(*g_link, number_of(event, "defer"));
    // A process_failed that names a view is an ordinary event and takes the other branch. Only one
    // without a view means the browser process, which the views of an environment share.
    if (name == "process_failed" && !event.contains("view")) {
        const std::int64_t environment = number_of(event, "env");
        // Gathered first and raised afterwards: a ProcessFailed handler may well call Close, which
        // erases from g_views and would break a loop running over it. The references keep the
        // controllers alive until each one has been told.
        std::vector<Com<Controller>> hit;
        for (auto& [id, controller] : g_views) {
            if (controller->environment() == environment) hit.push_back(Com<Controller>::share(controller));
        }
        for (auto& controller : hit) controller->handle(name, event, nullptr);
    } else {
        auto found = g_views.find(number_of(event, "view"));
        if (found != g_views.end()) {
            // Held for the length of the call, because a handler may release the host's last
            // reference to the controller while it is still at work.
            Com<Controller> controller = Com<Controller>::share(found->second);
            controller->handle(name, event, answer);
        }
    }
    // Reached for an unknown or ended view too, so the engine is not left holding an event nobody
    // will answer. When a handler took a deferral the count is above 0, and the answer waits for
    // that deferral or for View::close.
    if (answer && answer->deferrals <= 0) answer->send();
}

// The connection's end is the engine's end, for every view.
void connection_ended() {
    // Copied out of the map for the same reason as in route: handlers may close their controllers
    // while this runs.
    std::vector<Com<Controller>> all;
    for (auto& [id, controller] : g_views) all.push_back(Com<Controller>::share(controller));
    // Kind 0 is COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, the one that makes
    // View::failed set ended_. Views that had already ended ignore the event.
    const Json event{{"event", "process_failed"}, {"kind", 0}};
    for (auto& controller : all) controller->handle("process_failed", event, nullptr);
}

}  // namespace
}  // namespace ravelin::webview2::live

using namespace ravelin::webview2;
using namespace ravelin::webview2::live;

namespace {

// Reads one text option through a pointer to its getter, so the three options below share the same
// handling. Missing options and a failed getter both give an empty string, and the driver cannot
// tell them from an option left empty.
std::wstring option_text(ICoreWebView2EnvironmentOptions* options,
                         HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
    if (options == nullptr) return {};
    LPWSTR value = nullptr;
    if (FAILED((options->*get)(&value))) return {};
    // WebView2 getters return a string the caller has to free, so it is handed over to
    // take_co_string and not used in place.
    return take_co_string(value);
}

}  // namespace

// The entry point the host finds by name in the loader DLL, hence extern "C", which keeps C++
// mangling off it. The unnamed first parameter, the browser's folder, is ignored, because the
// driver supplies the engine.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    if (handler == nullptr) return E_INVALIDARG;
    // The first successful call opens the link and later ones reuse it. If opening fails, g_link
    // stays null, so the next call tries again.
    if (g_link == nullptr) {
        std::string why;
        g_link = Link::open(why);
        if (g_link == nullptr) {
            log_line(why);
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);  // as a missing runtime
        }
        // Both callbacks are set before the first command goes out, so there is a receiver for
        // whatever the driver sends in return.
        g_link->on_event(route);
        g_link->on_closed(connection_ended);
    }
    // A null or empty folder goes as JSON null, which keeps "not given" apart from a path. The
    // option texts are sent even when empty. The folder is passed through unix_path first, as the
    // driver is given a Unix path and not a Windows one.
    Json fields{
        {"user_data_folder",
         data_folder != nullptr && *data_folder != L'\0' ? Json(unix_path(data_folder)) : Json()},
        {"browser_arguments",
         narrow(option_text(options, &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments))},
        {"language", narrow(option_text(options, &ICoreWebView2EnvironmentOptions::get_Language))},
        {"target_version",
         narrow(option_text(options, &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion))}};
    g_link->command("create_environment", std::move(fields),
                    [done = Com<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler)](
                        const Json& reply) {
                        if (!reply.value("ok", false)) {
                            log_line("the driver made no environment: " + text_of(reply, "error"));
                            // A failure in the driver arrives here and not as the return value of
                            // the function, which has long since returned S_OK.
                            done->Invoke(reply_failure(reply), nullptr);
                            return;
                        }
                        auto environment = make_object<Environment>(number_of(reply, "env"),
                                                                    widen(text_of(reply, "browser_version")));
                        // As with the controller, the host has to add a reference in the handler
                        // to keep the environment; a view made from it later would also hold one.
                        done->Invoke(S_OK, environment.get());
                    });
    return S_OK;
}
