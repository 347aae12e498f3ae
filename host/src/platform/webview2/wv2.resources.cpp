/*
 * Answers the web view's requests for the page origin from a function the caller supplies.
 * answer_page_request reads the request's address, lets requests of other origins pass, and turns
 * the answer it is served into a WebView2 response with the help of reason_phrase and
 * header_block. An error code goes back to WebView2 and leaves the request without a response from
 * here.
 */
#include "platform/webview2/wv2.resources.hpp"

#include <shlwapi.h>

#include "bridge/page_script.hpp"

namespace ravelin::webview2 {

std::wstring_view reason_phrase(int status) {
    switch (status) {
        case 200:
            return L"OK";
        case 404:
            return L"Not Found";
        case 500:
            return L"Internal Server Error";
        default:
            return L"";
    }
}

std::wstring header_block(const pages::Answer& answer) {
    std::wstring block;
    for (const auto& [name, value] : answer.headers) {
        // The break goes before each header but the first, so the block has none at its end: two
        // headers give "A: 1\r\nB: 2".
        if (!block.empty()) block += L"\r\n";
        block += widen(name);
        block += L": ";
        block += widen(value);
    }
    return block;
}

HRESULT answer_page_request(ICoreWebView2Environment* environment,
                            ICoreWebView2WebResourceRequestedEventArgs* args, std::string_view page_origin,
                            const PageServer& serve) {
    if (environment == nullptr || args == nullptr) return E_POINTER;
    Com<ICoreWebView2WebResourceRequest> request;
    if (HRESULT hr = args->get_Request(request.put()); FAILED(hr)) return hr;
    if (!request) return E_POINTER;
    LPWSTR raw_uri = nullptr;
    if (HRESULT hr = request->get_Uri(&raw_uri); FAILED(hr)) return hr;
    const std::string uri = narrow(take_co_string(raw_uri));
    // The filter names our origin, but a filter is a pattern: the exact origin rule decides.
    if (!bridge::is_of_origin(uri, page_origin)) return S_OK;

    // Served synchronously, so the response is set before the event handler returns and no
    // deferral is needed.
    const pages::Answer answer = serve(uri);
    // The stream keeps its own copy of the body, since the web view reads it after we return.
    Com<IStream> body = Com<IStream>::adopt(SHCreateMemStream(
        reinterpret_cast<const BYTE*>(answer.body.data()), static_cast<UINT>(answer.body.size())));
    if (!body) return E_OUTOFMEMORY;
    // A view need not end in a null, so the phrase is copied into a string for c_str().
    const std::wstring reason(reason_phrase(answer.status));
    const std::wstring headers = header_block(answer);
    Com<ICoreWebView2WebResourceResponse> response;
    if (HRESULT hr = environment->CreateWebResourceResponse(body.get(), answer.status, reason.c_str(),
                                                            headers.c_str(), response.put());
        FAILED(hr)) {
        return hr;
    }
    return args->put_Response(response.get());
}

}  // namespace ravelin::webview2
