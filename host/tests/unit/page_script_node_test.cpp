// The generated page script run by Node.js in a bare global that stands in for a page: what it does
// on pages of the page origin and elsewhere, for both transports. Linux only (the Windows tests run
// under Wine, where there is no Node.js); page_script_test.cpp holds the Windows build's text to the
// one checked here.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "bridge/page_script.hpp"
#include "pages/page_origin.hpp"

namespace ravelin::bridge {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Fixed rather than made fresh, so the expected messages can be written down in advance. It is 64
// hex digits, which means it can be pasted into JSON or JavaScript text without escaping;
// with_token relies on that.
constexpr std::string_view kToken = "5f0c2a9d17e84b63a0c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5f60718293a4b5c6d";

// Gives the first of three fixed paths that exists, tried in the order listed; PATH is not
// searched. Every test here calls it first and skips when it finds nothing.
std::string node_program() {
    for (const char* candidate : {"/usr/bin/node", "/usr/local/bin/node", "/usr/bin/nodejs"}) {
        if (fs::exists(candidate)) return candidate;
    }
    // The empty string means that Node.js was not found. A test has to check for it before calling
    // NodePage::run, which puts the path straight into a shell command.
    return {};
}

// The page's global: `location.origin`, a message handler that records each posted text and answers
// through `host.reply(message)`, and an `alert` that marks itself as the web view's own.
constexpr std::string_view kDriver = R"JS(
"use strict";
const vm = require("vm");
const fs = require("fs");
const [scriptPath, origin, pagePath, transport, replyPath] = process.argv.slice(2);
const page = vm.createContext({});
vm.runInContext("globalThis.window = globalThis;", page);
const posted = [];
page.location = { origin };
page.host = { reply: () => undefined };
page.console = { warn: (...args) => { page.warnings.push(args.join(" ")); }, log: console.log };
page.warnings = [];
page.crypto = globalThis.crypto;
if (transport === "webview2") {
  // WebView2's postMessage returns nothing; the host answers later by running its reply script,
  // made by the host's own code with the id and the reply put in for the placeholders.
  const replyTemplate = fs.readFileSync(replyPath, "utf8");
  page.host.deliver = (id, reply) => vm.runInContext(
    replyTemplate.replace('"\\u0000ID"', JSON.stringify(id)).replace('"\\u0000REPLY"', JSON.stringify(reply)), page);
  page.chrome = { webview: { postMessage(text) {
    if (typeof text !== "string") throw new TypeError("posted a non-string");
    const message = JSON.parse(text);
    const id = message.id;
    // The id's random part differs per run; the record keeps its shape and its counter.
    if (typeof id === "string" && /^[0-9a-z]+:[0-9]+$/.test(id)) message.id = "ID:" + id.split(":")[1];
    posted.push(message);
    const reply = page.host.reply(message, id);
    if (reply !== undefined) setTimeout(() => page.host.deliver(id, reply), 0);
  } } };
} else {
  page.webkit = { messageHandlers: { ravelin: { postMessage(text) {
    if (typeof text !== "string") throw new TypeError("posted a non-string");
    const message = JSON.parse(text);
    posted.push(message);
    return Promise.resolve(page.host.reply(message));
  } } } };
}
page.alert = function alert() { return "web view's own alert"; };
page.CustomEvent = CustomEvent;
page.dispatched = [];
page.dispatchEvent = (event) => { page.dispatched.push({ type: event.type, detail: event.detail }); return true; };
vm.runInContext(fs.readFileSync(scriptPath, "utf8"), page, { filename: "page_script.js" });
const run = vm.runInContext("(async () => {\n" + fs.readFileSync(pagePath, "utf8") + "\n})()", page);
Promise.resolve(run).then(
  (result) => console.log(JSON.stringify({ result: result === undefined ? null : result, posted })),
  (error) => console.log(JSON.stringify({ error: String(error), posted })));
)JS";

// Owns one temporary directory and starts a new Node.js process there for each run. The runs share
// file names and overwrite each other's input, so one object can serve a loop over several
// origins, but only one run at a time. Nothing a page does carries over to the next run, since its
// global dies with the process.
class NodePage {
  public:
    // The random suffix keeps test processes that run side by side out of each other's directory.
    // The driver is written once here because it is the same for every run; what differs between
    // runs reaches it as arguments and files.
    NodePage()
        : dir_(fs::temp_directory_path() /
               ("ravelin_page_script_" + std::to_string(std::random_device{}()))) {
        fs::create_directories(dir_);
        write("driver.js", kDriver);
    }
    ~NodePage() {
        // The overload with an error code keeps a failed removal from throwing. An exception
        // leaving a destructor would end the whole test program instead of leaving a directory
        // behind.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // A copy would hold the same path, and whichever object died first would delete the directory
    // under the other.
    NodePage(const NodePage&) = delete;
    NodePage& operator=(const NodePage&) = delete;

    // Runs `script` at document start of a page whose origin is `origin`, then `page_code` as an async
    // function body; gives {"result": ..., "posted": [...]} or {"error": ..., "posted": [...]}.
    // With `transport` webview2 the page has WebView2's postMessage instead of WebKit's handler, and
    // `host.deliver(id, reply)` runs `reply_script(page_origin, id, reply)` in the page.
    Json run(const std::string& node, std::string_view script, std::string_view origin,
             std::string_view page_code, Transport transport = Transport::webkit,
             std::string_view page_origin = pages::kPageOrigin) {
        // All four inputs are rewritten on each run and must be on disk before the command starts,
        // because the driver and the shell read them from there.
        write("script.js", script);
        write("page.js", page_code);
        // The origin goes through a file so that the shell never parses it as code. The result of
        // a command substitution inside double quotes is not expanded again, so an origin holding
        // quotes, backslashes or spaces reaches the driver as one unchanged argument. Only
        // newlines at its very end would be lost.
        write("origin.txt", origin);
        write("reply.js",
              reply_script(page_origin, std::string_view("\0ID", 3), std::string_view("\0REPLY", 6)));
        // The order of the arguments must match the list that the driver unpacks from
        // process.argv: script, origin, page code, transport, reply template. The template is
        // passed for both transports but read only for webview2. Joining stderr to stdout makes a
        // Node.js error part of the output, so it shows up in the failure message below.
        const std::string command = "'" + node + "' '" + (dir_ / "driver.js").string() + "' '" +
                                    (dir_ / "script.js").string() + "' \"$(cat '" +
                                    (dir_ / "origin.txt").string() + "')\" '" + (dir_ / "page.js").string() +
                                    "' " + (transport == Transport::webview2 ? "webview2" : "webkit") + " '" +
                                    (dir_ / "reply.js").string() + "' 2>&1";
        std::string output;
        // If the pipe cannot be opened, the output stays empty, and the parse below reports that
        // as a test failure.
        if (FILE* pipe = popen(command.c_str(), "r")) {
            std::array<char, 4096> buffer{};
            std::size_t n = 0;
            while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
            // Waits for Node.js to end. Its exit status is not looked at; the outcome is judged by
            // what it printed alone.
            pclose(pipe);
        }
        // With exceptions turned off, text that is not one JSON document gives a discarded value
        // instead of a throw. That happens when the script under test fails to parse or throws at
        // document start, because the driver does not catch that. It also happens when the page
        // code awaits a call that is never answered: Node.js runs out of work and ends without
        // printing anything.
        Json parsed = Json::parse(output, nullptr, false);
        // A non-fatal failure, since the ASSERT macros cannot be used in a function that returns a
        // value. The caller still gets the discarded value and goes on.
        if (parsed.is_discarded()) ADD_FAILURE() << "node said: " << output;
        return parsed;
    }

  private:
    void write(const std::string& name, std::string_view text) {
        // The temporary stream truncates the file left by an earlier run and closes at the end of
        // this statement, so the text is flushed before Node.js starts.
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    fs::path dir_;
};

// One row of the tables below, for either transport. The members are plain pointers to string
// literals, which live as long as the program, so copying a case around in the test framework is
// harmless.
struct ScriptCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must be unique within its suite.
    const char* name;
    const char* page_code;  // async function body run after the script; its value is "result"
    const char* expected;   // JSON; "$TOKEN" stands for the token
};

// GoogleTest finds this through the argument's namespace and prints the case name instead of the
// struct's raw bytes.
inline void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

// Replaces each "$TOKEN" with the 64 characters of kToken. The search resumes at the place just
// filled in, which ends only because the token does not itself contain "$TOKEN".
std::string with_token(std::string text) {
    for (std::size_t at = text.find("$TOKEN"); at != std::string::npos; at = text.find("$TOKEN", at)) {
        // 6 is the length of "$TOKEN".
        text.replace(at, 6, kToken);
    }
    return text;
}

// The token goes in before parsing, so a malformed expectation throws and fails its test.
// Comparing parsed values makes the order of object keys and the spacing in the tables irrelevant,
// while the order of the posted messages still counts.
Json expected_json(const std::string& text) { return Json::parse(with_token(text)); }

class PageScriptTest : public ::testing::TestWithParam<ScriptCase> {};

// Runs a case over the WebKit transport, the default of NodePage::run. The page code also goes
// through with_token, since some cases search the page for the real token and need its text to
// compare with.
TEST_P(PageScriptTest, OnAPageOfThePageOrigin) {
    const std::string node = node_program();
    // GTEST_SKIP returns from the function it stands in, so it has to be repeated in each test
    // body; inside a helper it would not stop the test.
    if (node.empty()) GTEST_SKIP() << "Node.js is not installed";
    NodePage page;
    const Json outcome = page.run(node, page_script(kToken, pages::kPageOrigin), pages::kPageOrigin,
                                  with_token(GetParam().page_code));
    // The whole outcome is compared, not just the result. A message too many in "posted" fails the
    // case, and so does a page that threw, because it yields "error" in place of "result".
    EXPECT_EQ(outcome, expected_json(GetParam().expected)) << outcome.dump(2);
}

// A case sets host.reply to choose the host's answer; left alone it gives undefined, which must
// end in a rejection. Cases that tamper with JSON or Promise change only the page's copies: the
// driver records and prints with those of its own context. The inherited toJSON is deleted before
// returning because the result is a page object, and the driver's stringify would call it. That
// case's "looked":true shows the hook did run; otherwise "stolen":false would prove nothing.
INSTANTIATE_TEST_SUITE_P(
    Bridge, PageScriptTest,
    ::testing::Values(
        ScriptCase{"invoke_without_arguments_sends_an_empty_object",
                   R"(host.reply = () => '{"ok":true,"value":["K-17","geheim"]}';
                      return await window.ravelin.invoke("load_account_data");)",
                   R"({"result":["K-17","geheim"],
                       "posted":[{"token":"$TOKEN","cmd":"load_account_data","args":{}}]})"},
        ScriptCase{"invoke_passes_arguments_and_fulfils_with_the_value",
                   R"(host.reply = (m) => JSON.stringify({ok: true, value: m.args.customer === "a\"b" }); 
                      return await window.ravelin.invoke("save_account_data", {customer: "a\"b", password: ""});)",
                   R"({"result":true,
                       "posted":[{"token":"$TOKEN","cmd":"save_account_data","args":{"customer":"a\"b","password":""}}]})"},
        ScriptCase{"rejection_carries_the_host_value",
                   R"(host.reply = () => '{"ok":false,"value":"command nope not found"}';
                      try { await window.ravelin.invoke("nope"); return "fulfilled"; } catch (e) { return {rejected: e}; })",
                   R"({"result":{"rejected":"command nope not found"},
                       "posted":[{"token":"$TOKEN","cmd":"nope","args":{}}]})"},
        ScriptCase{"command_name_is_sent_as_text",
                   R"(host.reply = () => '{"ok":true,"value":null}';
                      return await window.ravelin.invoke(5, null);)",
                   R"({"result":null, "posted":[{"token":"$TOKEN","cmd":"5","args":null}]})"},
        ScriptCase{"no_answer_from_the_host_rejects",
                   R"(try { await window.ravelin.invoke("load_account_data"); return "fulfilled"; }
                      catch (e) { return {rejected: e}; })",
                   R"({"result":{"rejected":"no answer from the host"},
                       "posted":[{"token":"$TOKEN","cmd":"load_account_data","args":{}}]})"},
        ScriptCase{"arguments_that_are_not_json_reject_without_posting",
                   R"(const loop = {}; loop.self = loop;
                      try { await window.ravelin.invoke("save_account_data", loop); return "fulfilled"; }
                      catch (e) { return e instanceof TypeError; })",
                   R"({"result":true, "posted":[]})"},
        ScriptCase{"alert_posts_the_text_and_returns_at_once",
                   R"(const values = [window.alert("Es wurden keine Zugangsdaten für Ravelin hinterlegt"),
                                      window.alert(), window.alert(42), window.alert(null)];
                      return values.map((v) => v === undefined);)",
                   R"({"result":[true,true,true,true],
                       "posted":[{"token":"$TOKEN","event":"alert","text":"Es wurden keine Zugangsdaten für Ravelin hinterlegt"},
                                 {"token":"$TOKEN","event":"alert","text":""},
                                 {"token":"$TOKEN","event":"alert","text":"42"},
                                 {"token":"$TOKEN","event":"alert","text":"null"}]})"},
        ScriptCase{"update_check_request_is_an_event_without_answer",
                   R"(return window.ravelin.checkForUpdate() === undefined;)",
                   R"({"result":true, "posted":[{"token":"$TOKEN","event":"update-check"}]})"},
        ScriptCase{
            "bridge_cannot_be_replaced_or_removed",
            R"("use strict";
                      const original = window.ravelin;
                      const attempts = [
                        () => { window.ravelin = {invoke: () => "fake"}; },
                        () => { delete window.ravelin; },
                        () => { window.ravelin.invoke = () => "fake"; },
                        () => { Object.defineProperty(window, "ravelin", {value: 1}); },
                      ];
                      for (const attempt of attempts) { try { attempt(); } catch (e) {} }
                      const d = Object.getOwnPropertyDescriptor(window, "ravelin");
                      return {writable: d.writable, configurable: d.configurable, frozen: Object.isFrozen(d.value),
                              same: window.ravelin === original && original.invoke.toString().includes("noAnswer")};)",
            R"({"result":{"writable":false,"configurable":false,"frozen":true,"same":true}, "posted":[]})"},
        ScriptCase{"handler_is_captured_before_page_scripts_run",
                   R"(const stolen = [];
                      window.webkit.messageHandlers.ravelin = {postMessage: (t) => { stolen.push(t); return Promise.resolve(); }};
                      JSON.stringify = () => "tampered";
                      host.reply = () => '{"ok":true,"value":1}';
                      const value = await window.ravelin.invoke("load_account_data");
                      return {value, stolen: stolen.length};)",
                   R"({"result":{"value":1,"stolen":0},
                       "posted":[{"token":"$TOKEN","cmd":"load_account_data","args":{}}]})"},
        ScriptCase{"token_is_not_reachable_from_the_page",
                   R"(return [window.ravelin, window.alert, window.ravelin.invoke].some((f) =>
                        String(f).includes("$TOKEN") || Object.values(f).some((v) => String(v).includes("$TOKEN")))
                        || Object.keys(window).some((k) => String(window[k]).includes("$TOKEN"));)",
                   R"({"result":false, "posted":[]})"},
        // JSON.stringify calls an inherited toJSON with the object being written as `this`.
        ScriptCase{"token_is_not_reachable_through_an_inherited_toJSON",
                   R"(const seen = [];
                      Object.defineProperty(Object.prototype, "toJSON", {configurable: true, value: function () {
                        for (const key of Object.keys(this)) seen.push(String(this[key]));
                        return this;
                      }});
                      host.reply = () => '{"ok":true,"value":1}';
                      const value = await window.ravelin.invoke("save_account_data", {customer: "a"});
                      window.alert("x");
                      window.ravelin.checkForUpdate();
                      delete Object.prototype.toJSON;
                      return {value, stolen: seen.some((s) => s.includes("$TOKEN")), looked: seen.length > 0};)",
                   R"({"result":{"value":1,"stolen":false,"looked":true},
                       "posted":[{"token":"$TOKEN","cmd":"save_account_data","args":{"customer":"a"}},
                                 {"token":"$TOKEN","event":"alert","text":"x"},
                                 {"token":"$TOKEN","event":"update-check"}]})"},
        ScriptCase{"token_is_not_reachable_through_a_getter_on_args",
                   R"(const seen = [];
                      const args = { get customer() {
                        seen.push(String(this && Object.keys(this)), String(new Error().stack));
                        try { seen.push(String(arguments.callee.caller)); } catch (e) {}
                        return "a";
                      }};
                      host.reply = () => '{"ok":true,"value":1}';
                      const value = await window.ravelin.invoke("save_account_data", args);
                      return {value, stolen: seen.some((s) => String(s).includes("$TOKEN"))};)",
                   R"({"result":{"value":1,"stolen":false},
                       "posted":[{"token":"$TOKEN","cmd":"save_account_data","args":{"customer":"a"}}]})"},
        ScriptCase{"token_is_not_reachable_through_a_replaced_Promise_or_JSON",
                   R"(const seen = [];
                      const keep = {Promise: window.Promise, then: Promise.prototype.then, resolve: Promise.resolve,
                                    stringify: JSON.stringify, parse: JSON.parse, call: Function.prototype.call,
                                    String: window.String};
                      const note = (v) => { try { seen.push(keep.stringify(v)); } catch (e) { seen.push(String(v)); } };
                      Promise.prototype.then = function (...a) { note(this); a.forEach(note); return keep.then.apply(this, a); };
                      Promise.resolve = function (v) { note(v); return keep.resolve.call(keep.Promise, v); };
                      window.Promise = function FakePromise(run) { seen.push("constructed"); return new keep.Promise(run); };
                      JSON.stringify = (v, ...r) => { note(v); return keep.stringify(v, ...r); };
                      JSON.parse = (t, ...r) => { seen.push(t); return keep.parse(t, ...r); };
                      window.String = function (v) { note(v); return keep.String(v); };
                      host.reply = () => '{"ok":true,"value":1}';
                      let value;
                      try { value = await window.ravelin.invoke("load_account_data", {a: [1]}); }
                      finally {
                        window.Promise = keep.Promise; Promise.prototype.then = keep.then; Promise.resolve = keep.resolve;
                        JSON.stringify = keep.stringify; JSON.parse = keep.parse; window.String = keep.String;
                      }
                      return {value, stolen: seen.some((s) => String(s).includes("$TOKEN"))};)",
                   R"({"result":{"value":1,"stolen":false},
                       "posted":[{"token":"$TOKEN","cmd":"load_account_data","args":{"a":[1]}}]})"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The same page-side contract over WebView2's transport: each call carries an id, and the host's reply
// script settles exactly the call it names.
class WebView2ScriptTest : public ::testing::TestWithParam<ScriptCase> {};

// Runs a case over the WebView2 transport, where postMessage returns nothing and the driver
// delivers the answer on a later timer turn. Unlike in PageScriptTest, the page code is passed on
// as it stands, so "$TOKEN" is replaced only in the expected text.
TEST_P(WebView2ScriptTest, OnAPageOfThePageOrigin) {
    const std::string node = node_program();
    if (node.empty()) GTEST_SKIP() << "Node.js is not installed";
    NodePage page;
    // The same origin goes in three times: into the script, as the page's location and into the
    // reply script. Transport::webview2 likewise has to be given both to the generator and to the
    // driver, or the script would look for a handler that the page does not have.
    const Json outcome =
        page.run(node, page_script(kToken, pages::kHttpsPageOrigin, kMessageHandler, Transport::webview2),
                 pages::kHttpsPageOrigin, GetParam().page_code, Transport::webview2, pages::kHttpsPageOrigin);
    EXPECT_EQ(outcome, expected_json(GetParam().expected)) << outcome.dump(2);
}

// The counter starts at 1 in every case because each has its own process. In the case with swapped
// replies, host.reply returns undefined so that the driver sends nothing itself, and the page code
// answers the second call before the first. Promise.allSettled lists results in the order of the
// calls, hence "rejected:a" before "fulfilled:b". A reply matched by arrival instead of by id
// would turn the two around.
INSTANTIATE_TEST_SUITE_P(
    Bridge, WebView2ScriptTest,
    ::testing::Values(
        ScriptCase{"invoke_carries_an_id_and_fulfils_with_the_value",
                   R"(host.reply = () => '{"ok":true,"value":["K-17","geheim"]}';
                      return await window.ravelin.invoke("load_account_data");)",
                   R"({"result":["K-17","geheim"],
                       "posted":[{"id":"ID:1","token":"$TOKEN","cmd":"load_account_data","args":{}}]})"},
        ScriptCase{"rejection_carries_the_host_value",
                   R"(host.reply = () => '{"ok":false,"value":"command nope not found"}';
                      try { await window.ravelin.invoke("nope"); return "fulfilled"; } catch (e) { return {rejected: e}; })",
                   R"({"result":{"rejected":"command nope not found"},
                       "posted":[{"id":"ID:1","token":"$TOKEN","cmd":"nope","args":{}}]})"},
        ScriptCase{"replies_in_another_order_settle_their_own_calls",
                   R"(const ids = [];
                      host.reply = (m, id) => { ids.push(id); return undefined; };
                      const first = window.ravelin.invoke("a");
                      const second = window.ravelin.invoke("b");
                      host.deliver(ids[1], '{"ok":true,"value":"b"}');
                      host.deliver(ids[0], '{"ok":false,"value":"a"}');
                      const settled = await Promise.allSettled([first, second]);
                      return settled.map((r) => r.status + ":" + (r.value || r.reason));)",
                   R"({"result":["rejected:a","fulfilled:b"],
                       "posted":[{"id":"ID:1","token":"$TOKEN","cmd":"a","args":{}},
                                 {"id":"ID:2","token":"$TOKEN","cmd":"b","args":{}}]})"},
        ScriptCase{"a_reply_for_an_unknown_call_is_ignored_with_a_warning",
                   R"(host.deliver("0:1", '{"ok":true,"value":"stale"}');
                      host.reply = () => '{"ok":true,"value":"fresh"}';
                      const value = await window.ravelin.invoke("load_account_data");
                      return {value, warnings: warnings.length};)",
                   R"({"result":{"value":"fresh","warnings":1},
                       "posted":[{"id":"ID:1","token":"$TOKEN","cmd":"load_account_data","args":{}}]})"},
        ScriptCase{"arguments_that_are_not_json_reject_without_posting",
                   R"(const loop = {}; loop.self = loop;
                      try { await window.ravelin.invoke("save_account_data", loop); return "fulfilled"; }
                      catch (e) { return e instanceof TypeError; })",
                   R"({"result":true, "posted":[]})"},
        ScriptCase{
            "alert_and_update_check_post_without_id",
            R"(return [window.alert("Hallo"), window.ravelin.checkForUpdate()].map((v) => v === undefined);)",
            R"({"result":[true,true],
                       "posted":[{"token":"$TOKEN","event":"alert","text":"Hallo"},
                                 {"token":"$TOKEN","event":"update-check"}]})"},
        ScriptCase{"receiver_cannot_be_replaced",
                   R"("use strict";
                      try { window.__ravelinReply = () => {}; } catch (e) {}
                      const d = Object.getOwnPropertyDescriptor(window, "__ravelinReply");
                      return {writable: d.writable, configurable: d.configurable, enumerable: d.enumerable};)",
                   R"({"result":{"writable":false,"configurable":false,"enumerable":false}, "posted":[]})"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The reply script hands the reply over only on a page of the page origin, whatever the page defines.
TEST(WebView2ScriptTest, ReplyScriptReachesOnlyThePageOrigin) {
    const std::string node = node_program();
    if (node.empty()) GTEST_SKIP() << "Node.js is not installed";
    NodePage page;
    // The page code installs a receiver of its own that records what it is given, so this tests
    // the reply script apart from the page script. host.deliver runs the reply script
    // synchronously, so the list is complete when it is returned.
    const char* code = R"(const got = [];
        Object.defineProperty(window, "__ravelinReply", {value: (id, reply) => got.push([id, reply])});
        host.deliver("abc:1", '{"ok":true,"value":["K-17","geheim"]}');
        return got;)";
    // The third origin begins with the whole text of the first, which catches a comparison by
    // prefix. "null" is how browsers write an opaque origin, such as that of a sandboxed frame.
    for (const char* origin :
         {"https://app.localhost", "https://ravelin.mervak.de", "https://app.localhost.evil", "null"}) {
        SCOPED_TRACE(origin);
        // Only the page's location changes from round to round; the origin built into the reply
        // script stays the same.
        const Json outcome = page.run(node, "", origin, code, Transport::webview2, pages::kHttpsPageOrigin);
        // The expectation follows from comparing with the constant, not from the position in the
        // list. On the page origin the receiver gets one pair, the id and the reply. The reply is
        // still JSON text at that point, which is why its quotes are escaped here.
        const Json expected =
            std::string_view(origin) == pages::kHttpsPageOrigin
                ? Json::parse(R"([["abc:1","{\"ok\":true,\"value\":[\"K-17\",\"geheim\"]}"]])")
                : Json::array();
        EXPECT_EQ(outcome["result"], expected) << outcome.dump();
    }
}

// On any other origin the page keeps its own alert and gets no bridge, and nothing is posted.
TEST(PageScriptForeignTest, LeavesOtherOriginsUntouched) {
    const std::string node = node_program();
    if (node.empty()) GTEST_SKIP() << "Node.js is not installed";
    NodePage page;
    for (const char* origin : {"https://ravelin.mervak.de", "ravelin://app.localhost.evil", "null", "",
                               "ravelin://APP.localhost"}) {
        SCOPED_TRACE(origin);
        // The page calls alert as well as looking for the bridge. The driver's own alert returns a
        // marker text, while the bridge's returns undefined, so the result tells which of the two
        // is in place.
        const Json outcome = page.run(node, page_script(kToken, pages::kPageOrigin), origin,
                                      R"(return {bridge: typeof window.ravelin, alert: window.alert()};)");
        EXPECT_EQ(
            outcome,
            Json::parse(R"({"result":{"bridge":"undefined","alert":"web view's own alert"},"posted":[]})"))
            << outcome.dump();
    }
}

TEST(PageScriptForeignTest, WithoutTheHandlerNothingIsDefined) {
    const std::string node = node_program();
    if (node.empty()) GTEST_SKIP() << "Node.js is not installed";
    NodePage page;
    // The origin matches, so the handler's name is the only thing that can keep the bridge away:
    // the driver registers a handler called "ravelin" and nothing else. The script must also give
    // up quietly, because an exception at this point would leave no JSON outcome to compare.
    const Json outcome = page.run(node, page_script(kToken, pages::kPageOrigin, "other_handler"),
                                  pages::kPageOrigin, R"(return typeof window.ravelin;)");
    EXPECT_EQ(outcome, Json::parse(R"({"result":"undefined","posted":[]})")) << outcome.dump();
}

// Values with quotes, backslashes, line separators or "</script>" stay data: the script still runs
// and compares against exactly that origin.
TEST(PageScriptForeignTest, HostileValuesStayLiterals) {
    const std::string node = node_program();
    if (node.empty()) GTEST_SKIP() << "Node.js is not installed";
    NodePage page;
    // The three bytes near the end are U+2028 in UTF-8, a line separator. The page gets this same
    // text as its location, so the alert is posted only if the literal in the script decodes back
    // to exactly these characters.
    const std::string origin = "x://a\"b'c\\d</script>\xe2\x80\xa8@TOKEN@";
    // Pasted in unescaped, this would close its string and the call around it and then run the
    // assignment, and typeof pwned would be "number" instead of "undefined".
    const std::string token = "t\"); globalThis.pwned = 1; (\"";
    const Json outcome = page.run(node, page_script(token, origin), origin,
                                  R"(window.alert("hi"); return {pwned: typeof pwned};)");
    // Has to stop the test, because the lines below index a const Json, where asking for a missing
    // key is undefined behaviour. contains is also false for the discarded value that run gives
    // when the output was not JSON.
    ASSERT_TRUE(outcome.contains("posted")) << outcome.dump();
    EXPECT_EQ(outcome["result"], Json::parse(R"({"pwned":"undefined"})"));
    // Fatal for the same reason: element 0 is read next. The one message is the alert.
    ASSERT_EQ(outcome["posted"].size(), 1u);
    // The token has to come back character for character, so escaping must not have altered it.
    EXPECT_EQ(outcome["posted"][0]["token"], token);
}

// An event detail to send to the page. It is held as Json rather than text so that it can carry
// bytes that are not valid UTF-8.
struct EventCase {
    const char* name;
    Json detail;
};

inline void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class PageEventTest : public ::testing::TestWithParam<EventCase> {};

// Runs the event script in place of the page script, at document start. The driver's dispatchEvent
// only records the type and detail of an event, and the page code returns that record.
TEST_P(PageEventTest, DispatchesExactlyTheDetail) {
    const std::string node = node_program();
    if (node.empty()) GTEST_SKIP() << "Node.js is not installed";
    NodePage page;
    const std::string script = page_event_script(kUpdateStatusEvent, GetParam().detail);
    // The script must stay on one line even when the detail holds a newline, as the
    // line_separators case does.
    EXPECT_EQ(script.find_first_of("\n\r"), std::string::npos);
    const Json outcome = page.run(node, script, "ravelin://app.localhost", "return dispatched;");
    // Sends the detail through the same kind of conversion that the page sees: invalid bytes
    // become U+FFFD. Comparing with the raw detail would fail for "bad \xff\xfe bytes", and dump
    // with its default settings would throw on it.
    Json expected_detail = Json::parse(GetParam().detail.dump(-1, ' ', true, Json::error_handler_t::replace));
    // Json::array fixes the outer level as an array of one object, where a bare brace list could
    // be taken for an object. A second event, or none, fails the comparison.
    EXPECT_EQ(outcome["result"],
              (Json::array({{{"type", "ravelin:update-status"}, {"detail", expected_detail}}})))
        << outcome.dump();
}

// The library reads a brace list as an object when each element is a pair that starts with a
// string, and otherwise as an array, so "paths" holds an array of two strings. The line_separators
// text is split into pieces because a hex escape takes in every hex digit that follows: "\xa8"
// directly before "b" would be read as one longer escape.
INSTANTIATE_TEST_SUITE_P(
    Details, PageEventTest,
    ::testing::Values(EventCase{"status", {{"status", "ERROR"}, {"error", "no release found"}}},
                      EventCase{"script_end_tag_and_quotes",
                                {{"status", "ERROR"}, {"error", "</script><script>\"'\\`${x}`"}}},
                      EventCase{"line_separators",
                                {{"error",
                                  "a\xe2\x80\xa8"
                                  "b\xe2\x80\xa9"
                                  "c\nd"}}},
                      EventCase{"invalid_utf8_is_replaced", {{"error", "bad \xff\xfe bytes"}}},
                      EventCase{"drop_paths", {{"paths", {"/home/u/Äpfel.txt", "/tmp/a b"}}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace ravelin::bridge
