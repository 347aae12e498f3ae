/*
 * Connects a web view's page to the host's command table, in both directions. The constructor
 * installs a script that runs at document start and a message handler that can reply. A message
 * from the page enters at on_message and goes on to handle, which checks origin and token before
 * it runs a command or calls one of the event callbacks. Events from the host travel the other way
 * through dispatch_event. Both directions pass shows_page_origin, which relies on the address that
 * on_load_changed records.
 */
#include "platform/gtk/wkg.bridge.hpp"

#include <exception>
#include <utility>

#include "bridge/message.hpp"
#include "bridge/origin_rule.hpp"
#include "bridge/page_script.hpp"
#include "pages/page_origin.hpp"
#include "platform/gtk/gtk.handle.hpp"
#include "util/log.hpp"

namespace ravelin::gtk {

PageBridge::PageBridge(WebKitWebView* view, const bridge::CommandTable& commands, std::string token,
                       PageEvents events)
    : view_(view), commands_(commands), token_(std::move(token)), events_(std::move(events)) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);

    // Uses the member because the parameter `token` has already been moved from. handle checks
    // messages against this same value.
    const std::string script = bridge::page_script(token_, pages::kPageOrigin);
    const std::string pattern = std::string(pages::kPageOrigin) + "/*";
    // Every frame whose document is of the page origin, and only those (the script checks again).
    const gchar* const allow_list[] = {pattern.c_str(), nullptr};
    UserScriptRef user_script{webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                                     nullptr)};
    webkit_user_content_manager_add_script(content, user_script.get());

    const std::string handler(bridge::kMessageHandler);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
    // The signal detail after "::" selects the handler, so it must equal the name registered
    // above.
    const std::string signal = "script-message-with-reply-received::" + handler;
    message_handler_ = connect(content, signal.c_str(), on_message, this);
    load_handler_ = connect(view_, "load-changed", on_load_changed, this);
}

// Recorded at commit because the view's URI can already name the requested page while the old
// document is still showing.
void PageBridge::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const gchar* uri = webkit_web_view_get_uri(view);
    static_cast<PageBridge*>(self)->committed_ = uri != nullptr ? uri : "";
}

bool PageBridge::shows_page_origin() const {
    const gchar* uri = webkit_web_view_get_uri(view_);
    return bridge::page_may_use_bridge(committed_, uri != nullptr ? uri : "", pages::kPageOrigin);
}

// Returns before the script has run; with no callback, its result and any script error are
// dropped.
void PageBridge::dispatch_event(std::string_view event, const nlohmann::json& detail) const {
    if (!shows_page_origin()) return;
    const std::string script = bridge::page_event_script(event, detail);
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self) {
    // Nothing may unwind into WebKit. A message left without a return value is answered with
    // undefined by WebKit itself, which the page script reads as no answer.
    try {
        static_cast<PageBridge*>(self)->handle(value, reply);
    } catch (const std::exception& e) {
        log::write("bridge message failed: ", e.what());
    } catch (...) {
        log::write("bridge message failed");
    }
    // TRUE marks the message as handled, also after an exception or a message that handle ignored.
    return TRUE;
}

void PageBridge::handle(JSCValue* value, WebKitScriptMessageReply* reply) const {
    // Foreign pages get no answer at all, and neither does anything without this run's token.
    if (!shows_page_origin() || !jsc_value_is_string(value)) return;
    GChars text{jsc_value_to_string(value)};
    if (!text) return;
    auto message = bridge::parse_message(text.get(), token_);
    if (!message) return;

    if (message->kind == bridge::PageMessage::Kind::call) {
        // Runs to completion on the calling thread, so the reply is filled in before on_message
        // returns and needs no extra reference.
        const bridge::Outcome outcome = bridge::dispatch(commands_, message->command, message->arguments);
        const std::string answer = bridge::encode_reply(outcome);
        Ref<JSCValue> result = adopt(jsc_value_new_string(jsc_value_get_context(value), answer.c_str()));
        webkit_script_message_reply_return_value(reply, result.get());
        return;
    }
    // Events get no return value, and names other than these two are ignored. An unset callback is
    // skipped, since calling an empty std::function throws.
    if (message->event == "alert") {
        if (events_.alert) events_.alert(message->text);
    } else if (message->event == "update-check") {
        if (events_.update_check) events_.update_check();
    }
}

}  // namespace ravelin::gtk
