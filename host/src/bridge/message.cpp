#include "bridge/message.hpp"

namespace ravelin::bridge {
namespace {

// Compares without an early exit, so that the time taken says nothing about how much of a
// guessed token was right.
bool same_token(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

Result<PageMessage> parse_message(std::string_view text, std::string_view expected_token) {
    if (expected_token.empty()) return fail("no bridge token set");
    Json document = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) return fail("bridge message is not a JSON object");
    const auto token = document.find("token");
    if (token == document.end() || !token->is_string() ||
        !same_token(token->get_ref<const std::string&>(), expected_token)) {
        return fail("bridge message without the page token");
    }

    PageMessage message;
    if (const auto event = document.find("event"); event != document.end()) {
        if (!event->is_string()) return fail("bridge event without a name");
        message.kind = PageMessage::Kind::event;
        message.event = event->get<std::string>();
        if (const auto said = document.find("text"); said != document.end() && said->is_string()) {
            message.text = said->get<std::string>();
        }
        return message;
    }
    message.kind = PageMessage::Kind::call;
    if (const auto cmd = document.find("cmd"); cmd != document.end() && cmd->is_string()) {
        message.command = cmd->get<std::string>();
    }
    if (const auto id = document.find("id"); id != document.end() && id->is_string()) {
        message.reply_id = id->get<std::string>();
    }
    if (const auto args = document.find("args"); args != document.end()) {
        message.arguments = std::move(*args);  // moved, not copied: copying a deep tree recurses
    } else {
        message.arguments = Json::object();
    }
    return message;
}

std::string encode_reply(const Outcome& outcome) {
    std::string reply = outcome.fulfilled ? R"({"ok":true,"value":)" : R"({"ok":false,"value":)";
    // Command texts may carry bytes from anywhere; they must never make the reply fail. ASCII
    // escapes keep the reply safe to embed in the script that delivers it.
    reply += outcome.value.dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
    reply += '}';
    return reply;
}

}  // namespace ravelin::bridge
