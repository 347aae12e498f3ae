/*
 * Models in memory the two exchanges a handler has with WebView2: answering a resource request and
 * reading a posted message. For a request, the args object hands out a request carrying the
 * address it was built with; the handler has the environment make a response and puts it on the
 * args. What was made and what was put stay in public fields and counters, readable once the
 * handler has returned. Methods outside these exchanges return E_NOTIMPL, so a handler that starts
 * to use one meets a failure code.
 */
#pragma once
// Stand-ins for the objects WebView2 hands to our handlers, so that the handlers run for real under
// Wine, where no WebView2 Runtime exists. Each records what our code did to it.
#include <optional>
#include <string>
#include <vector>

#include "platform/webview2/wv2.com.hpp"

namespace ravelin::webview2::testing {

// What CreateWebResourceResponse received; the response object keeps the same values.
class StandInResponse final : public ComObject<ICoreWebView2WebResourceResponse> {
  public:
    // The stream is shared, not duplicated, so reading it through one holder moves the position
    // for the others.
    StandInResponse(IStream* body, int status_code, std::wstring reason_phrase, std::wstring header_lines)
        : content(Com<IStream>::share(body)),
          status(status_code),
          reason(std::move(reason_phrase)),
          headers(std::move(header_lines)) {}

    // Detaching a temporary copy gives the caller a reference of its own to release, while the
    // field keeps its own and the body can be asked for again.
    HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override {
        *out = Com<IStream>(content).detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Content(IStream* in) override {
        content = Com<IStream>::share(in);
        return S_OK;
    }
    // There is no header collection object; the header lines passed at creation can be read from
    // the field as one text.
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override {
        *out = status;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_StatusCode(int in) override {
        status = in;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* out) override {
        *out = co_string(reason);
        return S_OK;
    }
    // Needs a null-terminated string; its characters are copied, so the caller's buffer need not
    // outlive the call.
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR in) override {
        reason = in;
        return S_OK;
    }

    Com<IStream> content;
    int status;
    std::wstring reason;
    std::wstring headers;
};

class StandInEnvironment final : public ComObject<ICoreWebView2Environment> {
  public:
    // The completion handler is not invoked, since the failure is already reported by the return
    // value.
    HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2Controller(HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*) override {
        return E_NOTIMPL;
    }
    // A wide string cannot be built from a null pointer, so a null reason or header text becomes
    // an empty one: status 404 with both null gives a response holding 404 and two empty texts.
    // The new object's reference passes to the caller.
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) override {
        ++responses_made;
        *response = make_object<StandInResponse>(content, status, reason != nullptr ? reason : L"",
                                                 headers != nullptr ? headers : L"")
                        .detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override {
        *out = co_string(L"0.0.0.0");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
        ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override {
        return E_NOTIMPL;
    }

    // Counts creation only; a response made but not put on the args shows as 1 here and 0 in
    // responses_put.
    int responses_made = 0;
};

// Only the address varies between requests; the method is GET and there is no body.
class StandInRequest final : public ComObject<ICoreWebView2WebResourceRequest> {
  public:
    explicit StandInRequest(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        *out = co_string(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override {
        *out = co_string(L"GET");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
    // Success with a null stream means "no body", so a caller must test the pointer as well as the
    // result.
    HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override {
        *out = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }

  private:
    std::wstring uri_;
};

class StandInRequestArgs final : public ComObject<ICoreWebView2WebResourceRequestedEventArgs> {
  public:
    explicit StandInRequestArgs(std::wstring uri) : request_(make_object<StandInRequest>(std::move(uri))) {}
    // Each call hands out the same request object, with a further reference for the caller to
    // release.
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
        *out = Com<StandInRequest>(request_).detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
        *out = Com<ICoreWebView2WebResourceResponse>(response).detach();
        return S_OK;
    }
    // The last response wins, but every call counts: two puts leave the second response in place
    // and a count of 2, which reveals a handler that answers twice.
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* in) override {
        ++responses_put;
        response = Com<ICoreWebView2WebResourceResponse>::share(in);
        return S_OK;
    }
    // Without a deferral, a handler has to put its response before it returns.
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
    // The context is a document whatever the address, even for one that ends in .js.
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override {
        *out = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
        return S_OK;
    }

    Com<ICoreWebView2WebResourceResponse> response;
    int responses_put = 0;

  private:
    Com<StandInRequest> request_;
};

// A posted message: its sender's address and its text (none: a message that is not a string).
class StandInMessageArgs final : public ComObject<ICoreWebView2WebMessageReceivedEventArgs> {
  public:
    StandInMessageArgs(std::wstring source, std::optional<std::wstring> text)
        : source_(std::move(source)), text_(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
        *out = co_string(source_);
        return S_OK;
    }
    // The text hi comes out as "hi" with its quotes, a JSON string; without a text the result is
    // {}, a JSON object.
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
        *out = co_string(text_ ? L"\"" + *text_ + L"\"" : L"{}");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
        // Tests for presence, not length: an empty text is still a string message and succeeds.
        // For a message of another type WebView2 also answers E_INVALIDARG, so handlers meet the
        // same code here.
        if (!text_) {
            *out = nullptr;
            return E_INVALIDARG;
        }
        *out = co_string(*text_);
        return S_OK;
    }

  private:
    std::wstring source_;
    std::optional<std::wstring> text_;
};

}  // namespace ravelin::webview2::testing
