/*
 * Pins down the exchange between a page and the host: JSON text goes through parse_message and
 * comes out as a call or an event, and an Outcome goes through encode_reply and comes out as JSON
 * text. The tables of cases hold input and expected result side by side, and a parameterized
 * fixture runs one test body over them. Separate tests cover reply ids, an empty expected token
 * and very deep arguments. The last test joins the pieces, taking a message from its text through
 * dispatch to the reply. The tests share no mutable state, so they can run in any order.
 */
#include "bridge/message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ravelin::bridge {
namespace {

// The token that parse_message is told to expect. The case texts spell it out again inside their
// JSON, so a change here must be made in those literals too, or the accepting cases fail and the
// rejecting ones pass for the wrong reason.
constexpr std::string_view kToken = "c2VjcmV0LXRva2Vu";

// --- Parsing -----------------------------------------------------------------------------------------

struct CallCase {
    // Becomes part of the test name, so it must be unique within its table and hold only letters,
    // digits and underscores.
    std::string label;
    std::string text;
    // Empty when the message has no "cmd" or one that is not a string; such a message still parses
    // as a call.
    std::string command;
    // Parsed before the comparison, so its spacing does not matter. A message without "args" is
    // expected to yield an empty object, while an explicit null stays null.
    std::string arguments;  // JSON text
};

// googletest finds this overload through the argument's namespace and prints the label in its
// messages, instead of a dump of the struct.
inline void PrintTo(const CallCase& c, std::ostream* os) { *os << c.label; }

class ParseCall : public testing::TestWithParam<CallCase> {};

TEST_P(ParseCall, ReadsCommandAndArguments) {
    const auto message = parse_message(GetParam().text, kToken);
    // Must be an ASSERT: the lines below reach into the message, which exists only if parsing
    // succeeded.
    ASSERT_TRUE(message.ok()) << message.error();
    EXPECT_EQ(message->kind, PageMessage::Kind::call);
    EXPECT_EQ(message->command, GetParam().command);
    EXPECT_EQ(message->arguments, Json::parse(GetParam().arguments));
}

std::string call_case_name(const testing::TestParamInfo<CallCase>& info) { return info.param.label; }

INSTANTIATE_TEST_SUITE_P(
    Messages, ParseCall,
    testing::Values(
        CallCase{
            "Full",
            R"({"token":"c2VjcmV0LXRva2Vu","cmd":"save_account_data","args":{"customer":"a","password":"b"}})",
            "save_account_data", R"({"customer":"a","password":"b"})"},
        CallCase{"KeysInAnyOrder", R"({"args":{"x":[1,2]},"cmd":"c","token":"c2VjcmV0LXRva2Vu"})", "c",
                 R"({"x":[1,2]})"},
        CallCase{"NoArguments", R"({"token":"c2VjcmV0LXRva2Vu","cmd":"load_account_data"})",
                 "load_account_data", "{}"},
        // Non-object arguments are kept as they are; dispatch reads them as an object without keys.
        CallCase{"ArrayArguments", R"({"token":"c2VjcmV0LXRva2Vu","cmd":"c","args":[1]})", "c", "[1]"},
        CallCase{"NullArguments", R"({"token":"c2VjcmV0LXRva2Vu","cmd":"c","args":null})", "c", "null"},
        CallCase{"NumberCommand", R"({"token":"c2VjcmV0LXRva2Vu","cmd":5})", "", "{}"},
        CallCase{"NullCommand", R"({"token":"c2VjcmV0LXRva2Vu","cmd":null})", "", "{}"},
        CallCase{"NoCommand", R"({"token":"c2VjcmV0LXRva2Vu"})", "", "{}"},
        CallCase{"UnicodeCommand", R"({"token":"c2VjcmV0LXRva2Vu","cmd":"\u00fc\ud83d\ude00"})",
                 "\xC3\xBC\xF0\x9F\x98\x80", "{}"},
        CallCase{"SurroundingWhiteSpace", " \n{\"token\":\"c2VjcmV0LXRva2Vu\",\"cmd\":\"c\"}\t ", "c", "{}"}),
    call_case_name);

struct EventCase {
    std::string label;
    std::string text;
    std::string event;
    // Empty for a missing text, for an empty one and for one that is not a string, so a receiver
    // cannot tell these apart.
    std::string event_text;
};

inline void PrintTo(const EventCase& c, std::ostream* os) { *os << c.label; }

class ParseEvent : public testing::TestWithParam<EventCase> {};

TEST_P(ParseEvent, ReadsNameAndText) {
    const auto message = parse_message(GetParam().text, kToken);
    ASSERT_TRUE(message.ok()) << message.error();
    EXPECT_EQ(message->kind, PageMessage::Kind::event);
    EXPECT_EQ(message->event, GetParam().event);
    EXPECT_EQ(message->text, GetParam().event_text);
    // Holds for EventWinsOverCommand as well, where the input does carry a "cmd": the command is
    // dropped, not just outranked by the kind.
    EXPECT_EQ(message->command, "");
}

std::string event_case_name(const testing::TestParamInfo<EventCase>& info) { return info.param.label; }

// A wrong type is treated differently in the two fields: a "text" of 5 leaves a valid event with
// empty text, whereas an "event" of 1 makes the whole message invalid, as the table of rejected
// texts shows.
INSTANTIATE_TEST_SUITE_P(
    Messages, ParseEvent,
    testing::Values(
        EventCase{"UpdateCheck", R"({"token":"c2VjcmV0LXRva2Vu","event":"update-check"})", "update-check",
                  ""},
        EventCase{
            "Alert",
            R"({"token":"c2VjcmV0LXRva2Vu","event":"alert","text":"Es wurden keine Zugangsdaten f\u00fcr Ravelin hinterlegt"})",
            "alert", "Es wurden keine Zugangsdaten f\xC3\xBCr Ravelin hinterlegt"},
        EventCase{"AlertEmptyText", R"({"token":"c2VjcmV0LXRva2Vu","event":"alert","text":""})", "alert", ""},
        EventCase{"AlertTextNotString", R"({"token":"c2VjcmV0LXRva2Vu","event":"alert","text":5})", "alert",
                  ""},
        EventCase{"AlertWithoutText", R"({"token":"c2VjcmV0LXRva2Vu","event":"alert"})", "alert", ""},
        // An event is never run as a call, even if it also names a command.
        EventCase{"EventWinsOverCommand",
                  R"({"token":"c2VjcmV0LXRva2Vu","cmd":"load_account_data","event":"x"})", "x", ""}),
    event_case_name);

struct RejectCase {
    std::string label;
    std::string text;
};

inline void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.label; }

class ParseRejects : public testing::TestWithParam<RejectCase> {};

// Checks just that parsing fails; the error text is not compared, so its wording may change
// freely.
TEST_P(ParseRejects, IgnoredByTheHost) { EXPECT_FALSE(parse_message(GetParam().text, kToken).ok()); }

std::string reject_case_name(const testing::TestParamInfo<RejectCase>& info) { return info.param.label; }

// The token must be a string member of the outermost object and match exactly. The near misses
// change its last character, drop it, add one, or switch the case, so a comparison of prefixes or
// one that ignores case would fail here. The remaining texts are broken as JSON, have an outermost
// value other than an object, or contain text that is not valid Unicode, such as the byte FF or
// half of a surrogate pair.
INSTANTIATE_TEST_SUITE_P(
    Messages, ParseRejects,
    testing::Values(RejectCase{"Empty", ""}, RejectCase{"NotJson", "save_account_data"},
                    RejectCase{"TrailingText", R"({"token":"c2VjcmV0LXRva2Vu","cmd":"c"} x)"},
                    RejectCase{"Cut", R"({"token":"c2VjcmV0LXRva2Vu","cmd":"c")"},
                    RejectCase{"Array", R"([{"token":"c2VjcmV0LXRva2Vu","cmd":"c"}])"},
                    RejectCase{"String", R"("c2VjcmV0LXRva2Vu")"}, RejectCase{"Null", "null"},
                    RejectCase{"NoToken", R"({"cmd":"load_account_data"})"},
                    RejectCase{"WrongToken", R"({"token":"c2VjcmV0LXRva2Vv","cmd":"c"})"},
                    RejectCase{"TokenPrefix", R"({"token":"c2VjcmV0LXRva2V","cmd":"c"})"},
                    RejectCase{"TokenLonger", R"({"token":"c2VjcmV0LXRva2Vu0","cmd":"c"})"},
                    RejectCase{"TokenOtherCase", R"({"token":"C2VJCMV0LXRVA2VU","cmd":"c"})"},
                    RejectCase{"EmptyToken", R"({"token":"","cmd":"c"})"},
                    RejectCase{"TokenNotString", R"({"token":["c2VjcmV0LXRva2Vu"],"cmd":"c"})"},
                    RejectCase{"TokenInArguments", R"({"cmd":"c","args":{"token":"c2VjcmV0LXRva2Vu"}})"},
                    RejectCase{"EventNotString", R"({"token":"c2VjcmV0LXRva2Vu","event":1})"},
                    RejectCase{"InvalidUtf8", "{\"token\":\"c2VjcmV0LXRva2Vu\",\"cmd\":\"\xFF\"}"},
                    RejectCase{"LoneSurrogate", R"({"token":"c2VjcmV0LXRva2Vu","cmd":"\ud83d"})"}),
    reject_case_name);

// A reply id of the wrong type does not spoil the message: 7 and null both give an empty id, and
// the command is still read.
TEST(Parse, ReplyIdIsTheStringIdOrEmpty) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"token":"c2VjcmV0LXRva2Vu","id":"k3x:7","cmd":"load_account_data"})", "k3x:7"},
        {R"({"token":"c2VjcmV0LXRva2Vu","cmd":"load_account_data"})", ""},
        {R"({"token":"c2VjcmV0LXRva2Vu","id":7,"cmd":"load_account_data"})", ""},
        {R"({"token":"c2VjcmV0LXRva2Vu","id":null,"cmd":"load_account_data"})", ""},
    };
    // The input is streamed into each check because the loop has no test names to tell the cases
    // apart.
    for (const auto& [text, id] : cases) {
        const auto message = parse_message(text, kToken);
        ASSERT_TRUE(message.ok()) << text;
        EXPECT_EQ(message->reply_id, id) << text;
        EXPECT_EQ(message->command, "load_account_data") << text;
    }
}

// With nothing to expect, a plain comparison would accept an empty token, and a missing one if it
// were read as empty. Both must be refused.
TEST(Parse, EmptyExpectedTokenAcceptsNothing) {
    EXPECT_FALSE(parse_message(R"({"token":"","cmd":"c"})", "").ok());
    EXPECT_FALSE(parse_message(R"({"cmd":"c"})", "").ok());
}

TEST(Parse, DeepArgumentsAreMovedNotCopied) {
    // A copy of a deep tree recurses once per level; the message must survive nesting that a page
    // can post cheaply.
    const std::size_t depth = 100000;
    // Opening and closing brackets balance, so this is valid JSON: 100000 nested arrays, the
    // innermost one empty.
    const std::string text = R"({"token":"c2VjcmV0LXRva2Vu","cmd":"c","args":)" + std::string(depth, '[') +
                             std::string(depth, ']') + "}";
    const auto message = parse_message(text, kToken);
    ASSERT_TRUE(message.ok());
    EXPECT_TRUE(message->arguments.is_array());
}

// --- Replies -------------------------------------------------------------------------------------------

struct ReplyCase {
    std::string label;
    Outcome outcome;
    // The exact text, including the order of the keys and the absence of spaces.
    std::string reply;
};

inline void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.label; }

class EncodeReply : public testing::TestWithParam<ReplyCase> {};

TEST_P(EncodeReply, WritesOkAndValue) {
    const std::string reply = encode_reply(GetParam().outcome);
    EXPECT_EQ(reply, GetParam().reply);
    // Parsing the reply again shows that it is valid JSON, and the size check that it has no
    // members besides "ok" and "value".
    const Json parsed = Json::parse(reply);
    EXPECT_EQ(parsed.at("ok"), Json(GetParam().outcome.fulfilled));
    EXPECT_EQ(parsed.size(), 2u);
}

std::string reply_case_name(const testing::TestParamInfo<ReplyCase>& info) { return info.param.label; }

INSTANTIATE_TEST_SUITE_P(
    Outcomes, EncodeReply,
    testing::Values(
        ReplyCase{"True", Outcome::fulfil(true), R"({"ok":true,"value":true})"},
        ReplyCase{"False", Outcome::fulfil(false), R"({"ok":true,"value":false})"},
        ReplyCase{"Pair", Outcome::fulfil(Json::array({"a", ""})), R"({"ok":true,"value":["a",""]})"},
        ReplyCase{"Null", Outcome::fulfil(nullptr), R"({"ok":true,"value":null})"},
        ReplyCase{"NotFound", Outcome::reject("command x not found"),
                  R"({"ok":false,"value":"command x not found"})"},
        ReplyCase{"Quotes", Outcome::reject("invalid args `a` for \"b\"\n"),
                  R"({"ok":false,"value":"invalid args `a` for \"b\"\n"})"},
        // Everything beyond ASCII is escaped, so the reply can go into any script text as it is.
        ReplyCase{"NonAscii", Outcome::fulfil(Json::array({"\xC3\xBC", "\xE2\x80\xA8", "\xF0\x9F\x98\x80"})),
                  R"({"ok":true,"value":["\u00fc","\u2028","\ud83d\ude00"]})"},
        // Texts with broken UTF-8 (an exception message, say) still give a valid reply.
        ReplyCase{"InvalidUtf8", Outcome::reject("command c failed: \xFF\xC3"),
                  R"({"ok":false,"value":"command c failed: \ufffd\ufffd"})"}),
    reply_case_name);

TEST(Message, CallRoundTripsThroughDispatch) {
    CommandTable table;
    // The handler turns a failed lookup into a rejection, so the error text of the lookup reaches
    // the page as the reply's value.
    table.add("echo", [](const Arguments& args) {
        auto text = args.string("text");
        return text ? Outcome::fulfil(*text) : Outcome::reject(text.error());
    });
    const auto message =
        parse_message(R"({"token":"c2VjcmV0LXRva2Vu","cmd":"echo","args":{"text":"hallo"}})", kToken);
    ASSERT_TRUE(message.ok());
    EXPECT_EQ(encode_reply(dispatch(table, message->command, message->arguments)),
              R"({"ok":true,"value":"hallo"})");
    // An array is accepted by the parser and fails only when the handler asks for a key, so the
    // error names both the key and the command.
    const auto without = parse_message(R"({"token":"c2VjcmV0LXRva2Vu","cmd":"echo","args":[]})", kToken);
    ASSERT_TRUE(without.ok());
    EXPECT_EQ(
        encode_reply(dispatch(table, without->command, without->arguments)),
        R"({"ok":false,"value":"invalid args `text` for command `echo`: command echo missing required key text"})");
}

}  // namespace
}  // namespace ravelin::bridge
