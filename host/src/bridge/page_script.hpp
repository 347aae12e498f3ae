#pragma once
// The host's own script for pages of the page origin: the command bridge's invoke function and the
// replaced alert. Made once per run with that run's token; the web view layer injects it before
// each document's own scripts.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace ravelin::bridge {

// The name under which the web view exposes the host's message handler to page scripts.
inline constexpr std::string_view kMessageHandler = "ravelin";

// Where a WebView2 page receives the host's replies: a function on the page's window.
inline constexpr std::string_view kReplyReceiver = "__ravelinReply";

// How a page's messages reach the host. WebKit answers a posted message itself; WebView2 does not,
// so there each call carries an id and the host answers with `reply_script`.
enum class Transport { webkit, webview2 };

// Events the host dispatches on a page's window (CustomEvent, payload in `detail`).
inline constexpr std::string_view kUpdateStatusEvent = "ravelin:update-status";
inline constexpr std::string_view kDragDropEvent = "ravelin:drag-drop";

// 32 bytes from the system's cryptographic random source, as 64 lower-case hex digits. Fails only
// when that source fails.
Result<std::string> make_page_token();

// The script source. It does nothing on a document whose origin is not `page_origin`; otherwise it
// defines `window.ravelin.invoke(cmd, args = {})` and `window.ravelin.checkForUpdate()` and replaces
// `window.alert`. Every message it posts
// carries `token`.
std::string page_script(std::string_view token, std::string_view page_origin,
                        std::string_view handler = kMessageHandler, Transport transport = Transport::webkit);

// The script that delivers one reply (`encode_reply`'s text) to the call `reply_id` of a WebView2
// page. It does nothing unless the document it runs in is of `page_origin`.
std::string reply_script(std::string_view page_origin, std::string_view reply_id, std::string_view reply);

// A script that dispatches `new CustomEvent(event, {detail})` on the page's window. Text inside
// `detail` is escaped to ASCII, so no value can break out of the script.
std::string page_event_script(std::string_view event, const nlohmann::json& detail);

// Whether `uri` addresses a document of exactly `origin` ("scheme://host[:port]"): scheme and
// authority must match (letter case aside), so look-alikes such as "scheme://host.evil" or
// "scheme://user@host" do not.
bool is_of_origin(std::string_view uri, std::string_view origin);

}  // namespace ravelin::bridge
