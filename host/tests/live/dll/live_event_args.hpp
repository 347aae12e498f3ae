/*
 * Turns the driver's JSON events into COM objects that WebView2 handlers can read, and turns what
 * the handlers decided back into JSON. Constructors copy the fields out of the message, so an
 * object does not depend on that message afterwards. For a paused event, the arguments and each
 * deferral taken from them share one Answer, which reads the decision when it is sent over the
 * Link and goes out once. A Download lives longer than its starting event: it is handed out
 * through DownloadStartingArgs and then updated by changed().
 */
#pragma once
// The objects the live runtime hands to the host's handlers: event arguments filled from the driver's
// events, and for the events the engine holds paused, the answer that goes back (see ../PROTOCOL.md).
#include <shlwapi.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "live_link.hpp"
#include "platform/webview2/wv2.com.hpp"
#include "wv2_event_handlers.hpp"

namespace ravelin::webview2 {

// Ties an interface to its id by pasting the name: RAVELIN_LIVE_IID(ICoreWebView2Deferral) defines
// the iid_of specialisation that returns IID_ICoreWebView2Deferral. The specialisation is inline
// because a header may be included in several translation units.
#define RAVELIN_LIVE_IID(Interface)         \
    template <>                             \
    inline const IID& iid_of<Interface>() { \
        return IID_##Interface;             \
    }
// Each specialisation must be declared before anything instantiates iid_of for that interface, so
// the list stands ahead of the classes. A new argument class for an interface without an id yet
// needs its line here.
RAVELIN_LIVE_IID(ICoreWebView2Deferral)
RAVELIN_LIVE_IID(ICoreWebView2SourceChangedEventArgs)
RAVELIN_LIVE_IID(ICoreWebView2DOMContentLoadedEventArgs)
RAVELIN_LIVE_IID(ICoreWebView2DownloadStartingEventArgs)
RAVELIN_LIVE_IID(ICoreWebView2DownloadOperation)
RAVELIN_LIVE_IID(ICoreWebView2BasicAuthenticationRequestedEventArgs)
RAVELIN_LIVE_IID(ICoreWebView2BasicAuthenticationResponse)
#undef RAVELIN_LIVE_IID

namespace live {

using testing::Handlers;

// Text, number and flag fields of a driver's message, with defaults for what is missing.
inline std::string text_of(const Json& message, const char* key) {
    // A value of the wrong type is treated like a missing one, so a malformed message gives an
    // empty string rather than an exception from get.
    auto found = message.find(key);
    return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
}
// The fallback also stands in for a value that is not a number. Callers use it to keep an earlier
// value or to mark an unknown one, as Download does with -1 for its total.
inline std::int64_t number_of(const Json& message, const char* key, std::int64_t fallback = 0) {
    auto found = message.find(key);
    return found != message.end() && found->is_number() ? found->get<std::int64_t>() : fallback;
}
// Only a JSON true gives TRUE; a missing key, a number 1 or the text "true" gives FALSE.
inline BOOL flag_of(const Json& message, const char* key) {
    auto found = message.find(key);
    return found != message.end() && found->is_boolean() && found->get<bool>() ? TRUE : FALSE;
}

// Hands the caller a new copy of the text, so the object's own string stays untouched by what the
// caller does with it. A failed copy shows as a null pointer and is reported as E_OUTOFMEMORY.
inline HRESULT out_text(LPWSTR* out, const std::wstring& text) {
    if (out == nullptr) return E_POINTER;
    *out = co_string(text);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}
template <class T, class V>
HRESULT out_value(T* out, V value) {
    // The pointer is checked before the write, so a getter called with null reports E_POINTER
    // instead of crashing. The cast lets one template serve BOOL, integer and enum getters.
    if (out == nullptr) return E_POINTER;
    *out = static_cast<T>(value);
    return S_OK;
}
// The reference made by share is passed on by detach, so the caller owns it and must release it.
// The static_cast picks the requested interface base of an implementing class. An empty Com is no
// error: the caller gets S_OK and a null pointer.
template <class T, class Object>
HRESULT out_object(T** out, const Com<Object>& object) {
    if (out == nullptr) return E_POINTER;
    *out = Com<T>::share(static_cast<T*>(object.get())).detach();
    return S_OK;
}

// The answer to one deferred event: sent once, when the handlers have returned without a deferral,
// when the last deferral completes, or (with defaults) when the view closes first.
class Answer {
  public:
    // The link is held by reference and has to outlive the Answer, including any deferral that
    // still shares it.
    Answer(Link& link, std::int64_t id) : link_(link), id_(id) {}
    // What the answer says, read when it is sent.
    void collect(std::function<Json()> fields) { fields_ = std::move(fields); }
    // The fields are gathered here and not when the event is raised, so whatever a handler sets up
    // to completing its deferral is part of the answer. Later changes have no effect.
    void send() {
        if (done_) return;
        // Set before the fields are read and the link is called, so a nested or repeated send
        // returns at once and the driver does not get two answers for one id.
        done_ = true;
        Json fields = fields_ ? fields_() : Json::object();
        fields_ = nullptr;  // lets go of the event's arguments
        link_.answer(id_, std::move(fields));
    }
    // Dropping the function first makes send() go out with an empty object, leaving the choice to
    // the driver's defaults. Afterwards a late Complete() still succeeds but sends nothing more.
    void send_defaults() {
        fields_ = nullptr;
        send();
    }
    bool done() const { return done_; }
    // Deferrals taken but not yet completed. With two taken, the first Complete() goes from 2 to 1
    // and sends nothing; the second reaches 0 and sends.
    int deferrals = 0;

  private:
    Link& link_;
    std::int64_t id_;
    // May hold the event's arguments, which hold this Answer in turn through Deferrable. Both
    // sending paths clear it, which breaks that cycle so the objects can be freed.
    std::function<Json()> fields_;
    bool done_ = false;
};
using AnswerPtr = std::shared_ptr<Answer>;

// Shares ownership of the Answer, so the host may complete it after the event arguments are gone.
// Releasing a deferral does not complete it: the count falls in Complete() alone.
class Deferral final : public ComObject<ICoreWebView2Deferral> {
  public:
    explicit Deferral(AnswerPtr answer) : answer_(std::move(answer)) {}
    HRESULT STDMETHODCALLTYPE Complete() override {
        // One deferral may lower the count once. Without this check, completing the same one twice
        // while another is open would take the count from 2 to 0 and answer too early.
        if (completed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        completed_ = true;
        // A handler may complete its deferral before it returns; the answer then leaves at that
        // moment if no other deferral is open.
        if (--answer_->deferrals <= 0) answer_->send();
        return S_OK;
    }

  private:
    AnswerPtr answer_;
    bool completed_ = false;
};

// The part every deferrable event's arguments share.
class Deferrable {
  public:
    explicit Deferrable(AnswerPtr answer) : answer_(std::move(answer)) {}
    // Derived classes inherit this privately and expose it as GetDeferral where their interface
    // has that method. The caller owns the returned deferral.
    HRESULT take_deferral(ICoreWebView2Deferral** out) {
        if (out == nullptr) return E_POINTER;
        // Without an Answer there is nothing to hold back, and after sending it is too late to
        // wait, so both cases are refused before the count is touched.
        if (!answer_ || answer_->done()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        ++answer_->deferrals;
        *out = make_object<Deferral>(answer_).detach();
        return S_OK;
    }

  private:
    AnswerPtr answer_;
};

// Holds an Answer, yet this interface offers no GetDeferral, so handlers cannot postpone the
// decision. What they decide is left in the public cancel field.
class NavigationStartingArgs final : public ComObject<ICoreWebView2NavigationStartingEventArgs>, Deferrable {
  public:
    NavigationStartingArgs(const Json& event, AnswerPtr answer)
        : Deferrable(std::move(answer)),
          uri_(widen(text_of(event, "uri"))),
          user_initiated_(flag_of(event, "user_initiated")),
          redirected_(flag_of(event, "redirected")),
          id_(static_cast<UINT64>(number_of(event, "navigation_id"))) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return out_text(out, uri_); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
        return out_value(out, user_initiated_);
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* out) override { return out_value(out, redirected_); }
    RAVELIN_WV2_NOT_HERE(get_RequestHeaders, (ICoreWebView2HttpRequestHeaders**))
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override { return out_value(out, cancel); }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancel = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override { return out_value(out, id_); }

    BOOL cancel = FALSE;

  private:
    std::wstring uri_;
    BOOL user_initiated_;
    BOOL redirected_;
    UINT64 id_;
};

// Loading events are only reported, so this class and the other plain notifications take no Answer
// and offer no setters.
class ContentLoadingArgs final : public ComObject<ICoreWebView2ContentLoadingEventArgs> {
  public:
    explicit ContentLoadingArgs(const Json& event)
        : error_page_(flag_of(event, "error_page")),
          id_(static_cast<UINT64>(number_of(event, "navigation_id"))) {}
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* out) override { return out_value(out, error_page_); }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override { return out_value(out, id_); }

  private:
    BOOL error_page_;
    UINT64 id_;
};

class SourceChangedArgs final : public ComObject<ICoreWebView2SourceChangedEventArgs> {
  public:
    explicit SourceChangedArgs(const Json& event) : new_document_(flag_of(event, "new_document")) {}
    HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* out) override { return out_value(out, new_document_); }

  private:
    BOOL new_document_;
};

class DomContentLoadedArgs final : public ComObject<ICoreWebView2DOMContentLoadedEventArgs> {
  public:
    explicit DomContentLoadedArgs(const Json& event)
        : id_(static_cast<UINT64>(number_of(event, "navigation_id"))) {}
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override { return out_value(out, id_); }

  private:
    UINT64 id_;
};

// The status number is cast without translation, so the driver must send the values of the
// WebView2 enum itself. An event lacking these fields reads as not successful, with status 0 and
// navigation id 0.
class NavigationCompletedArgs final : public ComObject<ICoreWebView2NavigationCompletedEventArgs> {
  public:
    explicit NavigationCompletedArgs(const Json& event)
        : success_(flag_of(event, "success")),
          status_(static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(number_of(event, "web_error_status"))),
          id_(static_cast<UINT64>(number_of(event, "navigation_id"))) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override { return out_value(out, success_); }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* out) override {
        return out_value(out, status_);
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override { return out_value(out, id_); }

  private:
    BOOL success_;
    COREWEBVIEW2_WEB_ERROR_STATUS status_;
    UINT64 id_;
};

// Takes the failure kind ready-made instead of an event, so the code that raises it chooses the
// kind.
class ProcessFailedArgs final : public ComObject<ICoreWebView2ProcessFailedEventArgs> {
  public:
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
        return out_value(out, kind_);
    }

  private:
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// A posted message: the sending document's address and the value as JSON (and as text when it is a
// string).
class MessageArgs final : public ComObject<ICoreWebView2WebMessageReceivedEventArgs> {
  public:
    explicit MessageArgs(const Json& event)
        : source_(widen(text_of(event, "source"))), json_(widen(text_of(event, "json"))) {
        // Looked up directly because text_of would blur two cases: a posted empty string sets
        // text_ to an empty text, while a posted object or number leaves it unset.
        auto found = event.find("string");
        if (found != event.end() && found->is_string()) text_ = widen(found->get<std::string>());
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return out_text(out, source_); }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override { return out_text(out, json_); }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
        if (out == nullptr) return E_POINTER;
        // A message that is not a string is reported as E_INVALIDARG, as WebView2 does, with the
        // output cleared so the caller is not left with a stray pointer. A posted "" takes the
        // other path and returns S_OK.
        if (!text_) {
            *out = nullptr;
            return E_INVALIDARG;
        }
        return out_text(out, *text_);
    }

  private:
    std::wstring source_;
    std::wstring json_;
    std::optional<std::wstring> text_;
};

// The private interface by which the runtime knows a response object as its own.
struct ILiveResponse : IUnknown {};
// The interface adds no methods; being able to query this id is its whole meaning. The value must
// therefore stay unique to it, and Response must remain its sole implementer, because
// ResourceRequestedArgs::answer() casts on the strength of it.
inline constexpr IID IID_ILiveResponse = {
    0x6c0b2f4e, 0x93a1, 0x4d57, {0x8f, 0x0c, 0x5b, 0x7e, 0x1d, 0x2a, 0x9c, 0x31}};

}  // namespace live

// A specialisation cannot be declared inside the nested namespace live, so that namespace is
// closed for it and reopened below. It must also precede Response, whose ComObject base lists this
// interface.
template <>
inline const IID& iid_of<live::ILiveResponse>() {
    return live::IID_ILiveResponse;
}

namespace live {

// Implements the public interface for the host and the private one as a mark of origin. The stream
// is shared, not copied, and is read when to_json() runs, so it has to keep its content until the
// answer is sent.
class Response final : public ComObject<ICoreWebView2WebResourceResponse, ILiveResponse> {
  public:
    Response(IStream* body, int status_code, std::wstring reason_phrase, std::wstring header_lines)
        : content(Com<IStream>::share(body)),
          status(status_code),
          reason(std::move(reason_phrase)),
          headers(std::move(header_lines)) {}
    HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override { return out_object(out, content); }
    HRESULT STDMETHODCALLTYPE put_Content(IStream* in) override {
        content = Com<IStream>::share(in);
        return S_OK;
    }
    RAVELIN_WV2_NOT_HERE(get_Headers, (ICoreWebView2HttpResponseHeaders**))
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override { return out_value(out, status); }
    HRESULT STDMETHODCALLTYPE put_StatusCode(int in) override {
        status = in;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* out) override { return out_text(out, reason); }
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR in) override {
        // Assigning a null pointer to a wstring is undefined, so null becomes an empty phrase.
        reason = in != nullptr ? in : L"";
        return S_OK;
    }

    // The response as the driver fulfils the request with it.
    Json to_json() const {
        std::string body;
        if (content) {
            // The host may have left the position at the end after writing the stream, and an
            // earlier to_json() leaves it there too. Without going back to the start the body
            // would come out empty.
            LARGE_INTEGER start{};
            content->Seek(start, STREAM_SEEK_SET, nullptr);
            char buffer[16384];
            // Reading at the end of a stream still counts as success, so the loop also needs got
            // to stop. A body of 40000 bytes arrives as 16384, 16384 and 7232, and the next read
            // gives 0.
            ULONG got = 0;
            while (SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got > 0) body.append(buffer, got);
        }
        // The body can be any bytes, such as an image, while JSON strings must be UTF-8, hence the
        // Base64.
        return Json{{"status", status},
                    {"reason", narrow(reason)},
                    {"headers", narrow(headers)},
                    {"body_base64", base64_encode(body)}};
    }

    Com<IStream> content;
    int status;
    std::wstring reason;
    std::wstring headers;
};

class Request final : public ComObject<ICoreWebView2WebResourceRequest> {
  public:
    explicit Request(const Json& event)
        : uri_(widen(text_of(event, "uri"))), method_(widen(text_of(event, "method"))) {
        // A message without a method counts as a plain GET, so handlers do not see an empty
        // method.
        if (method_.empty()) method_ = L"GET";
        const std::string body = base64_decode(text_of(event, "body_base64"));
        // A request without a body keeps content_ empty, and get_Content then returns S_OK with a
        // null stream; handlers must check the pointer and not just the result.
        if (!body.empty()) {
            // SHCreateMemStream copies the bytes, so the local body may go out of scope. It
            // returns a reference that already belongs to us, which is why it is adopted and not
            // shared.
            content_ = Com<IStream>::adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()),
                                                             static_cast<UINT>(body.size())));
        }
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return out_text(out, uri_); }
    RAVELIN_WV2_NOT_HERE(put_Uri, (LPCWSTR))
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override { return out_text(out, method_); }
    RAVELIN_WV2_NOT_HERE(put_Method, (LPCWSTR))
    HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override { return out_object(out, content_); }
    RAVELIN_WV2_NOT_HERE(put_Content, (IStream*))
    RAVELIN_WV2_NOT_HERE(get_Headers, (ICoreWebView2HttpRequestHeaders**))

  private:
    std::wstring uri_;
    std::wstring method_;
    Com<IStream> content_;
};

// The response starts out empty and is whatever a handler last put. Since only a reference is
// kept, a handler that took a deferral can go on filling the same response until it completes.
class ResourceRequestedArgs final : public ComObject<ICoreWebView2WebResourceRequestedEventArgs>, Deferrable {
  public:
    ResourceRequestedArgs(const Json& event, AnswerPtr answer)
        : Deferrable(std::move(answer)),
          request_(make_object<Request>(event)),
          context_(static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(number_of(event, "context"))) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
        return out_object(out, request_);
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
        return out_object(out, response_);
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* in) override {
        response_ = Com<ICoreWebView2WebResourceResponse>::share(in);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override { return take_deferral(out); }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override {
        return out_value(out, context_);
    }

    Json answer() const {
        // A JSON null tells the driver that the host supplied no response, which differs from a
        // response with an empty body.
        if (!response_) return Json{{"response", nullptr}};
        // Any COM object may have been put here, and casting a foreign one to Response would read
        // memory of another layout. The query for the private interface proves the origin first.
        auto own = response_.query<ILiveResponse>();
        if (!own) {
            log_line("a response not made by this runtime's environment goes unanswered");
            return Json{{"response", nullptr}};
        }
        // The cast goes down from the private interface, since that is the pointer the query
        // returned; the compiler adjusts it to the start of the Response.
        return Json{{"response", static_cast<Response*>(static_cast<ILiveResponse*>(own.get()))->to_json()}};
    }

  private:
    Com<Request> request_;
    Com<ICoreWebView2WebResourceResponse> response_;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

// The host's decision is the public handled flag, which stays FALSE unless a handler sets it.
class NewWindowArgs final : public ComObject<ICoreWebView2NewWindowRequestedEventArgs>, Deferrable {
  public:
    NewWindowArgs(const Json& event, AnswerPtr answer)
        : Deferrable(std::move(answer)),
          uri_(widen(text_of(event, "uri"))),
          user_initiated_(flag_of(event, "user_initiated")) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return out_text(out, uri_); }
    // Opening the new window in a view of the host's is not carried by the protocol.
    RAVELIN_WV2_NOT_HERE(put_NewWindow, (ICoreWebView2*))
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** out) override {
        // There is never a host view to report, so the caller gets S_OK and a null pointer.
        return out_object(out, Com<ICoreWebView2>());
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override { return out_value(out, handled); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
        return out_value(out, user_initiated_);
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override { return take_deferral(out); }
    RAVELIN_WV2_NOT_HERE(get_WindowFeatures, (ICoreWebView2WindowFeatures**))

    BOOL handled = FALSE;

  private:
    std::wstring uri_;
    BOOL user_initiated_;
};

// A plain holder for the credentials that a handler fills in. Null texts are stored as empty ones,
// since a wstring cannot be assigned from null.
class BasicAuthenticationResponse final : public ComObject<ICoreWebView2BasicAuthenticationResponse> {
  public:
    HRESULT STDMETHODCALLTYPE get_UserName(LPWSTR* out) override { return out_text(out, user_name); }
    HRESULT STDMETHODCALLTYPE put_UserName(LPCWSTR in) override {
        user_name = in != nullptr ? in : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Password(LPWSTR* out) override { return out_text(out, password); }
    HRESULT STDMETHODCALLTYPE put_Password(LPCWSTR in) override {
        password = in != nullptr ? in : L"";
        return S_OK;
    }
    std::wstring user_name;
    std::wstring password;
};

class BasicAuthenticationArgs final : public ComObject<ICoreWebView2BasicAuthenticationRequestedEventArgs>,
                                      Deferrable {
  public:
    BasicAuthenticationArgs(const Json& event, AnswerPtr answer)
        : Deferrable(std::move(answer)),
          uri_(widen(text_of(event, "uri"))),
          challenge_(widen(text_of(event, "challenge"))) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return out_text(out, uri_); }
    HRESULT STDMETHODCALLTYPE get_Challenge(LPWSTR* out) override { return out_text(out, challenge_); }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2BasicAuthenticationResponse** out) override {
        return out_object(out, response_);
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override { return out_value(out, cancel); }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancel = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override { return take_deferral(out); }

    // Comparing with FALSE turns any non-zero BOOL into a JSON true instead of a number. If no
    // handler filled in the response, both texts go out empty and cancel is false.
    Json answer() const {
        return Json{{"cancel", cancel != FALSE},
                    {"user_name", narrow(response_->user_name)},
                    {"password", narrow(response_->password)}};
    }
    BOOL cancel = FALSE;

  private:
    std::wstring uri_;
    std::wstring challenge_;
    // Made together with the arguments, so get_Response hands out the same object each time and
    // answer() can read its fields without a null check.
    Com<BasicAuthenticationResponse> response_ = make_object<BasicAuthenticationResponse>();
};

// One download, followed through the driver's state events.
class Download final : public ComObject<ICoreWebView2DownloadOperation> {
  public:
    // The link is kept by reference for Cancel() and must outlive the download, which the host may
    // hold long after the starting event. A total the driver does not know is stored as -1, so it
    // cannot be mistaken for an empty file.
    Download(Link& link, const Json& event)
        : link_(link),
          id_(number_of(event, "download")),
          uri_(widen(text_of(event, "uri"))),
          disposition_(widen(text_of(event, "content_disposition"))),
          mime_type_(widen(text_of(event, "mime_type"))),
          total_(number_of(event, "total_bytes", -1)) {
        // The driver works with Unix paths and the host with Windows ones, so the path is
        // converted on the way in and DownloadStartingArgs::answer() converts it back. An absent
        // path stays empty.
        const std::string path = text_of(event, "result_path");
        if (!path.empty()) result_path = windows_path(path);
    }
    HRESULT STDMETHODCALLTYPE add_BytesReceivedChanged(ICoreWebView2BytesReceivedChangedEventHandler* handler,
                                                       EventRegistrationToken* token) override {
        return bytes_changed_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_BytesReceivedChanged(EventRegistrationToken token) override {
        return bytes_changed_.remove(token);
    }
    RAVELIN_WV2_NOT_HERE(add_EstimatedEndTimeChanged,
                         (ICoreWebView2EstimatedEndTimeChangedEventHandler*, EventRegistrationToken*))
    RAVELIN_WV2_NOT_HERE(remove_EstimatedEndTimeChanged, (EventRegistrationToken))
    HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                               EventRegistrationToken* token) override {
        return state_changed_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) override {
        return state_changed_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return out_text(out, uri_); }
    HRESULT STDMETHODCALLTYPE get_ContentDisposition(LPWSTR* out) override {
        return out_text(out, disposition_);
    }
    HRESULT STDMETHODCALLTYPE get_MimeType(LPWSTR* out) override { return out_text(out, mime_type_); }
    HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* out) override { return out_value(out, total_); }
    HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* out) override { return out_value(out, received_); }
    RAVELIN_WV2_NOT_HERE(get_EstimatedEndTime, (LPWSTR*))
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* out) override { return out_text(out, result_path); }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* out) override {
        return out_value(out, state_);
    }
    HRESULT STDMETHODCALLTYPE get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* out) override {
        return out_value(out, reason_);
    }
    // Only asks the driver to cancel. The state does not change here but when the driver's next
    // state event reaches changed(), so the host must wait for StateChanged.
    HRESULT STDMETHODCALLTYPE Cancel() override {
        link_.command("cancel_download", Json{{"download", id_}});
        return S_OK;
    }
    RAVELIN_WV2_NOT_HERE(Pause, ())
    RAVELIN_WV2_NOT_HERE(Resume, ())
    HRESULT STDMETHODCALLTYPE get_CanResume(BOOL* out) override { return out_value(out, FALSE); }

    // Applies one state event and tells the handlers what differs. A field missing from the event
    // keeps its former value, and an unknown state name leaves the state as it was, so repeating
    // an event raises nothing.
    void changed(const Json& event) {
        const std::int64_t received = number_of(event, "bytes_received", received_);
        total_ = number_of(event, "total_bytes", total_);
        const std::string state = text_of(event, "state");
        COREWEBVIEW2_DOWNLOAD_STATE next = state_;
        if (state == "in_progress") next = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
        if (state == "interrupted") next = COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
        if (state == "completed") next = COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
        reason_ = static_cast<COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON>(
            number_of(event, "interrupt_reason", reason_));
        // The byte count is updated and announced before the state, so a handler told of
        // completion already reads the final count. For example, going from 100 bytes in progress
        // to 300 bytes completed first raises the byte event, with the state still in progress,
        // then the state event.
        if (received != received_) {
            received_ = received;
            // These events carry no arguments of their own, hence the null; handlers read the new
            // values from the sender. Each value is stored before its event is raised for that
            // reason.
            bytes_changed_.raise(static_cast<ICoreWebView2DownloadOperation*>(this), nullptr);
        }
        if (next != state_) {
            state_ = next;
            state_changed_.raise(static_cast<ICoreWebView2DownloadOperation*>(this), nullptr);
        }
    }
    // An interrupted download counts as finished too, in line with get_CanResume, which answers
    // FALSE.
    bool finished() const { return state_ != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS; }

    // Public because DownloadStartingArgs reads and replaces it while the download is being
    // decided. State events do not change it.
    std::wstring result_path;

  private:
    Link& link_;
    std::int64_t id_;
    std::wstring uri_;
    std::wstring disposition_;
    std::wstring mime_type_;
    INT64 total_;
    INT64 received_ = 0;
    COREWEBVIEW2_DOWNLOAD_STATE state_ = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason_ = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
    Handlers<ICoreWebView2BytesReceivedChangedEventHandler> bytes_changed_;
    Handlers<ICoreWebView2StateChangedEventHandler> state_changed_;
};

// Hands out the very Download that later receives the state events, so handlers the host registers
// on it during this event see the progress that follows.
class DownloadStartingArgs final : public ComObject<ICoreWebView2DownloadStartingEventArgs>, Deferrable {
  public:
    DownloadStartingArgs(Com<Download> download, AnswerPtr answer)
        : Deferrable(std::move(answer)), download_(std::move(download)) {}
    HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** out) override {
        return out_object(out, download_);
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override { return out_value(out, cancel); }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancel = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* out) override {
        return out_text(out, download_->result_path);
    }
    HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR in) override {
        // Null is refused rather than taken as empty, so the path the driver proposed survives
        // such a call.
        if (in == nullptr) return E_INVALIDARG;
        // Stored in the download and not in these arguments, so the operation's own
        // get_ResultFilePath reports the new path as well.
        download_->result_path = in;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override { return out_value(out, handled); }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override { return take_deferral(out); }

    // The path always goes back, whether the host changed it or not, so the driver need not
    // remember its own proposal.
    Json answer() const {
        return Json{{"cancel", cancel != FALSE},
                    {"handled", handled != FALSE},
                    {"result_path", unix_path(download_->result_path)}};
    }
    BOOL cancel = FALSE;
    BOOL handled = FALSE;

  private:
    Com<Download> download_;
};

}  // namespace live
}  // namespace ravelin::webview2
