#pragma once
// Requests of the web view for the page origin, answered from the page table.
#include <functional>
#include <string>
#include <string_view>

#include "pages/serve.hpp"
#include "platform/webview2/wv2.com.hpp"

namespace ravelin::webview2 {

// Answers one request URL of the page origin (the core's serving over the page table).
using PageServer = std::function<pages::Answer(std::string_view url)>;

// The reason phrase sent with a status of ours.
std::wstring_view reason_phrase(int status);

// The headers as WebView2 takes them: one "Name: value" per line.
std::wstring header_block(const pages::Answer& answer);

// One WebResourceRequested event, on the window thread. A request of the page origin is answered
// with status, reason, headers and body; a request of any other origin is left alone, so that it
// goes its usual way. Fails only when WebView2 itself does.
HRESULT answer_page_request(ICoreWebView2Environment* environment,
                            ICoreWebView2WebResourceRequestedEventArgs* args, std::string_view page_origin,
                            const PageServer& serve);

}  // namespace ravelin::webview2
