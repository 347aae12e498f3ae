#include "bridge/page_script.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <utility>

#include "util/text.hpp"

namespace ravelin::bridge {
namespace {

using Json = nlohmann::json;

// A JS string literal for any text: JSON string syntax is valid JS, and ASCII escapes keep "</script>",
// U+2028 and friends harmless.
std::string js_string(std::string_view text) {
    return Json(std::string(text)).dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
}

// Splits "scheme://authority..." into scheme and authority; false when `uri` has no such form.
bool split_origin(std::string_view uri, std::string_view& scheme, std::string_view& authority) {
    const std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    if (uri.substr(colon + 1, 2) != "//") return false;
    scheme = uri.substr(0, colon);
    const std::string_view rest = uri.substr(colon + 3);
    authority = rest.substr(0, rest.find_first_of("/?#"));
    return !authority.empty();
}

// The page side of the bridge. `location.origin` is checked again here although the web view only
// injects it into pages of the page origin: a script that cannot be added to a foreign page by any
// misconfiguration is cheaper to reason about. Everything it relies on is captured before the
// page's own scripts run, so a page script cannot redirect the messages or read the token.
constexpr std::string_view kScript = R"JS((() => {
  "use strict";
  if (window.location.origin !== @ORIGIN@) return;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const HostPromise = Promise;
  const HostString = String;
  const resolved = HostPromise.resolve.bind(HostPromise);
  const then = Function.prototype.call.bind(HostPromise.prototype.then);
  const noAnswer = "no answer from the host";
  const ignore = () => {};
  // Each message is put together as text around the token: no object that holds the token is ever
  // handed to code the page can change (JSON.stringify calls an inherited toJSON with the object it
  // writes as `this`; getters, proxies and replaced built-ins see only what the page gave itself).
  // `head` opens the message; the transport adds what it needs and the rest of the members.
  const head = '{"token":' + stringify(@TOKEN@);
@TRANSPORT@

  function invoke(cmd, args = {}) {
    return new HostPromise((resolve, reject) => {
      let rest = ',"cmd":' + stringify(HostString(cmd));
      const argsText = stringify(args);
      // Like a member of an object: arguments JSON cannot write (a function) are left out.
      if (argsText !== undefined) rest += ',"args":' + argsText;
      rest += "}";
      then(resolved(call(rest)), (reply) => {
        let answer = null;
        try {
          answer = typeof reply === "string" ? parse(reply) : null;
        } catch (e) {
          answer = null;
        }
        if (answer === null || typeof answer !== "object") {
          reject(noAnswer);
        } else if (answer.ok === true) {
          resolve(answer.value);
        } else {
          reject(answer.value);
        }
      }, reject);
    });
  }

  // Asks the host for another update check; nothing is answered.
  function checkForUpdate() {
    then(resolved(send(',"event":"update-check"}')), undefined, ignore);
  }

  Object.defineProperty(window, "ravelin", {
    value: Object.freeze({ invoke: invoke, checkForUpdate: checkForUpdate }),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  // The host shows the text in its own message box; the page does not wait for it.
  window.alert = function alert(message = "") {
    const text = HostString(message);
    then(resolved(send(',"event":"alert","text":' + stringify(text) + "}")), undefined, ignore);
  };
})();
)JS";

// How the script reaches the host: `call(rest)` posts the message `head + rest` and gives a promise
// of the host's reply text; `send(rest)` posts one that expects none. `rest` is JSON text that
// closes the message object.

// WebKit answers a posted message itself, with the reply as the value of postMessage's promise.
constexpr std::string_view kWebKitTransport =
    R"JS(  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers ? handlers[@HANDLER@] : undefined;
  if (!handler || typeof handler.postMessage !== "function") return;
  const post = handler.postMessage.bind(handler);
  const call = (rest) => post(head + rest);
  const send = (rest) => post(head + rest);
)JS";

// WebView2's postMessage answers nothing: each call carries an id, and the host delivers the reply by
// running a script that hands it to the receiver defined here. The id starts with a random part made
// per document, so that a late reply meant for the previous page cannot settle a call of this one.
constexpr std::string_view kWebView2Transport = R"JS(  const webview = window.chrome && window.chrome.webview;
  if (!webview || typeof webview.postMessage !== "function") return;
  const post = webview.postMessage.bind(webview);
  const waiting = new Map();
  const waitingGet = waiting.get.bind(waiting);
  const waitingSet = waiting.set.bind(waiting);
  const waitingDelete = waiting.delete.bind(waiting);
  const warn = console.warn.bind(console);
  const nonce = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(36)).join("");
  let sent = 0;
  Object.defineProperty(window, @RECEIVER@, {
    value: function receive(id, reply) {
      const settle = waitingGet(id);
      if (settle === undefined) {
        warn("Ravelin: an answer arrived for a call this page did not make");
        return;
      }
      waitingDelete(id);
      settle(reply);
    },
    writable: false,
    configurable: false,
    enumerable: false,
  });
  const call = (rest) =>
    new HostPromise((settle) => {
      sent += 1;
      const id = nonce + ":" + sent;
      waitingSet(id, settle);
      post(head + ',"id":' + stringify(id) + rest);
    });
  const send = (rest) => post(head + rest);
)JS";

// One pass over the template, so that a value that happens to contain a placeholder is left alone.
std::string fill(std::string_view templ, std::string_view origin, std::string_view handler,
                 std::string_view token) {
    const std::pair<std::string_view, std::string> values[] = {{"@ORIGIN@", js_string(origin)},
                                                               {"@HANDLER@", js_string(handler)},
                                                               {"@RECEIVER@", js_string(kReplyReceiver)},
                                                               {"@TOKEN@", js_string(token)}};
    std::string out;
    out.reserve(templ.size() + 128);
    std::size_t at = 0;
    while (at < templ.size()) {
        bool replaced = false;
        if (templ[at] == '@') {
            for (const auto& [placeholder, value] : values) {
                if (templ.substr(at, placeholder.size()) == placeholder) {
                    out += value;
                    at += placeholder.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += templ[at++];
    }
    return out;
}

}  // namespace

Result<std::string> make_page_token() {
    std::array<unsigned char, 32> bytes{};
    // sodium_init picks the system's random source; it is safe to call from any thread, any number of times.
    if (sodium_init() < 0) return fail("the system's random source failed");
    randombytes_buf(bytes.data(), bytes.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    token.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        token += kHex[byte >> 4];
        token += kHex[byte & 0x0f];
    }
    return token;
}

std::string page_script(std::string_view token, std::string_view page_origin, std::string_view handler,
                        Transport transport) {
    // The transport goes in first, so that its own placeholders are filled in the same pass. Each
    // value goes in as a complete literal, so no value can add code whatever it holds.
    const std::string_view transport_text =
        transport == Transport::webview2 ? kWebView2Transport : kWebKitTransport;
    std::string templ(kScript);
    templ.replace(templ.find("@TRANSPORT@"), std::string_view("@TRANSPORT@").size(), transport_text);
    return fill(templ, page_origin, handler, token);
}

std::string reply_script(std::string_view page_origin, std::string_view reply_id, std::string_view reply) {
    // Runs in whatever document the view shows by then: only a page of our origin gets the reply,
    // so an answer cannot leak into a remote page the window has moved on to meanwhile.
    return "if (window.location.origin === " + js_string(page_origin) + " && typeof window[" +
           js_string(kReplyReceiver) + "] === \"function\") window[" + js_string(kReplyReceiver) + "](" +
           js_string(reply_id) + ", " + js_string(reply) + ");";
}

std::string page_event_script(std::string_view event, const nlohmann::json& detail) {
    const std::string detail_text =
        detail.dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
    return "window.dispatchEvent(new CustomEvent(" + js_string(event) + ", {detail: " + detail_text + "}));";
}

bool is_of_origin(std::string_view uri, std::string_view origin) {
    std::string_view uri_scheme, uri_authority, origin_scheme, origin_authority;
    if (!split_origin(origin, origin_scheme, origin_authority)) return false;
    if (!split_origin(uri, uri_scheme, uri_authority)) return false;
    return text::ascii_iequals(uri_scheme, origin_scheme) &&
           text::ascii_iequals(uri_authority, origin_authority);
}

}  // namespace ravelin::bridge
