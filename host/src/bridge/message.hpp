#pragma once
// The wire form of one bridge call between the page script and the host.
#include <string>
#include <string_view>

#include "bridge/dispatch.hpp"

namespace ravelin::bridge {

// A page posts one JSON text: {"token": "...", "cmd": "...", "args": {...}}; where the web view does
// not answer a posted message itself, the call also carries "id", echoed with the reply.
// The host answers with {"ok": true|false, "value": <json>}; the page script settles its promise.
// `token` is a secret made per run and known only to the host's own page script, so that a
// message posted from anywhere else is ignored even if it reaches the handler.
// A page may also post {"token": "...", "event": "<name>", "text": "..."} (no answer expected):
// "alert" with the text of the replaced window.alert, or the check-for-update request "update-check".
struct PageMessage {
    enum class Kind { call, event } kind = Kind::call;
    std::string command;   // kind == call; a non-string "cmd" gives "" (answered "command  not found")
    Json arguments;        // kind == call; absent gives an empty object
    std::string reply_id;  // kind == call; the "id" member if it is a string (WebView2 pages), else ""
    std::string event;     // kind == event
    std::string text;      // kind == event; the "text" member if it is a string, else ""
};

// Parses a posted message. Fails (and the host ignores the message) when the text is not JSON,
// not an object, or does not carry `expected_token`.
Result<PageMessage> parse_message(std::string_view text, std::string_view expected_token);

std::string encode_reply(const Outcome& outcome);

}  // namespace ravelin::bridge
