#include "platform/webview2/wv2.messages.hpp"

#include <utility>

#include "bridge/message.hpp"
#include "bridge/origin_rule.hpp"
#include "bridge/page_script.hpp"

namespace ravelin::webview2 {

MessageBridge::MessageBridge(const bridge::CommandTable& commands, std::string token, std::string page_origin,
                             PageEvents events)
    : commands_(commands),
      token_(std::move(token)),
      page_origin_(std::move(page_origin)),
      events_(std::move(events)) {}

std::optional<std::string> MessageBridge::handle(ICoreWebView2WebMessageReceivedEventArgs* args,
                                                 std::string_view current) {
    if (args == nullptr || !bridge::page_may_use_bridge(committed_, current, page_origin_))
        return std::nullopt;
    // The sending document's own address too: a frame of another origin inside our page gets nothing.
    LPWSTR raw_source = nullptr;
    if (FAILED(args->get_Source(&raw_source))) return std::nullopt;
    if (!bridge::is_of_origin(narrow(take_co_string(raw_source)), page_origin_)) return std::nullopt;

    LPWSTR raw_text = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&raw_text))) {
        CoTaskMemFree(raw_text);
        return std::nullopt;  // not a string: not ours
    }
    auto message = bridge::parse_message(narrow(take_co_string(raw_text)), token_);
    if (!message) return std::nullopt;

    if (message->kind == bridge::PageMessage::Kind::call) {
        // A call without an id cannot be answered; running it anyway would do work nobody sees.
        if (message->reply_id.empty()) return std::nullopt;
        const bridge::Outcome outcome = bridge::dispatch(commands_, message->command, message->arguments);
        return bridge::reply_script(page_origin_, message->reply_id, bridge::encode_reply(outcome));
    }
    if (message->event == "alert") {
        if (events_.alert) events_.alert(message->text);
    } else if (message->event == "update-check") {
        if (events_.update_check) events_.update_check();
    }
    return std::nullopt;
}

std::optional<std::string> MessageBridge::event_script(std::string_view event, const nlohmann::json& detail,
                                                       std::string_view current) const {
    if (!bridge::page_may_use_bridge(committed_, current, page_origin_)) return std::nullopt;
    // Checked again where it runs: the view may have moved on before the script arrives.
    const std::string origin =
        nlohmann::json(page_origin_)
            .dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
    return "if (window.location.origin === " + origin + ") { " + bridge::page_event_script(event, detail) +
           " }";
}

}  // namespace ravelin::webview2
