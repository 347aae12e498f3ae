/*
 * Runs commands by name through a table and checks how each call settles: fulfilled with a JSON
 * value or rejected with an exact text. Each test builds a table of small handlers around a
 * recorder, passes a name and JSON arguments to dispatch, then compares the outcome and, where it
 * matters, what the recorder saw. Handlers read their arguments through a checked reader whose
 * error text becomes the rejection. The recorder is captured by reference, so it has to be created
 * before the table and outlive it.
 */
#include "bridge/dispatch.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace ravelin::bridge {
namespace {

// Stand-ins with the shipped commands' names and argument reads; they record what they were given.
struct Recorder {
    // Customer and password of the last successful save, in that order; empty as long as no save
    // went through.
    std::vector<std::string> saved;
    // Counts runs of the load command, so a test can tell that a call with a wrong name did not
    // reach it.
    int loads = 0;
};

// Builds the table whose handlers write into the given recorder. The two throwing commands are
// there to test how dispatch turns exceptions into rejections.
CommandTable test_table(Recorder& recorder) {
    CommandTable table;
    table.add("save_account_data", [&recorder](const Arguments& args) {
        // The customer is read and checked before the password, so the first bad argument decides
        // the rejection: with customer 5 and password null, the text speaks of the customer alone.
        auto customer = args.string("customer");
        if (!customer) return Outcome::reject(customer.error());
        auto password = args.string("password");
        if (!password) return Outcome::reject(password.error());
        // Reached after both reads have succeeded, so a rejected call leaves the recorder
        // untouched. The tests rely on that to show that nothing ran.
        recorder.saved = {*customer, *password};
        return Outcome::fulfil(true);
    });
    table.add("load_account_data", [&recorder](const Arguments&) {
        ++recorder.loads;
        return Outcome::fulfil(Json::array({"anlage", "geheim"}));
    });
    table.add("throws", [](const Arguments&) -> Outcome { throw std::runtime_error("disk gone"); });
    // Throws something not derived from std::exception, so it has no what() text and a handler for
    // std::exception alone would miss it.
    table.add("throws_int", [](const Arguments&) -> Outcome { throw 42; });
    return table;
}

// Wraps a reason in the frame shared by every argument error of the save command, so the table
// rows spell out just the part that differs.
std::string save_rejection(std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `save_account_data`: " + std::string(reason);
}

// The reason for a value of the wrong type; the description names the type and, for booleans and
// numbers, the value in backticks.
std::string type_reason(std::string_view description) {
    return "invalid type: " + std::string(description) + ", expected a borrowed string";
}

// --- Argument rules ------------------------------------------------------------------------------

struct ArgCase {
    std::string label;
    std::string arguments;  // JSON text
    std::string rejection;  // empty: the command runs
};

inline void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.label; }

class ArgumentRules : public testing::TestWithParam<ArgCase> {};

// Checks three things per row: whether the call was fulfilled, the value it settled with, and
// whether the command really ran. The last matters because a correct rejection could still come
// after the data was stored.
TEST_P(ArgumentRules, RejectWithExactText) {
    Recorder recorder;
    const CommandTable table = test_table(recorder);
    const Json args = Json::parse(GetParam().arguments);
    const Outcome outcome = dispatch(table, "save_account_data", args);
    if (GetParam().rejection.empty()) {
        EXPECT_TRUE(outcome.fulfilled);
        EXPECT_EQ(outcome.value, Json(true));
        // Two entries mean that the handler got past both reads; the strings themselves are
        // checked in a separate test below.
        EXPECT_EQ(recorder.saved.size(), 2u);
    } else {
        EXPECT_FALSE(outcome.fulfilled);
        EXPECT_EQ(outcome.value, Json(GetParam().rejection));
        EXPECT_TRUE(recorder.saved.empty()) << "the command ran despite a bad argument";
    }
}

std::string arg_case_name(const testing::TestParamInfo<ArgCase>& info) { return info.param.label; }

// The key appears twice in this text, once in the frame and once in the reason, and the command's
// name is repeated as well.
const std::string kMissingCustomer =
    save_rejection("customer", "command save_account_data missing required key customer");
const std::string kMissingPassword =
    save_rejection("password", "command save_account_data missing required key password");
// Null is written without backticks, unlike booleans and numbers.
const std::string kNullPassword =
    save_rejection("password", "invalid type: null, expected a borrowed string");

// Arguments that are not an object behave like an object without keys, so the customer is reported
// missing. Whole numbers stay integers from -9223372036854775808 to 18446744073709551615; one step
// beyond either end they become floating point. Those print the shortest digits that identify the
// value, without an exponent and with at least one decimal: 18446744073709551616 gives
// `18446744073709552000.0` and 1e-7 gives `0.0000001`. The largest double is 17 digits followed by
// 292 zeros. Arrays and objects are named by kind alone, without their content.
INSTANTIATE_TEST_SUITE_P(
    Save, ArgumentRules,
    testing::Values(
        ArgCase{"TwoStrings", R"({"customer": "a", "password": "b"})", ""},
        ArgCase{"EmptyStrings", R"({"customer": "", "password": ""})", ""},
        ArgCase{"ExtraKeysIgnored", R"({"customer": "a", "password": "b", "remember": true})", ""},
        ArgCase{"OnlyCustomer", R"({"customer": "a"})", kMissingPassword},
        ArgCase{"OnlyPassword", R"({"password": "b"})", kMissingCustomer},
        ArgCase{"EmptyObject", "{}", kMissingCustomer},
        ArgCase{"KeySpelledInOtherCase", R"({"Customer": "a", "password": "b"})", kMissingCustomer},
        ArgCase{"KeyWithBlank", R"({"customer ": "a", "password": "b"})", kMissingCustomer},
        ArgCase{"ArrayArguments", R"(["a", "b"])", kMissingCustomer},
        ArgCase{"StringArguments", R"("customer")", kMissingCustomer},
        ArgCase{"NumberArguments", "5", kMissingCustomer}, ArgCase{"NullArguments", "null", kMissingCustomer},
        ArgCase{"CustomerNumberPasswordNotLookedAt", R"({"customer": 5, "password": null})",
                save_rejection("customer", type_reason("integer `5`"))},
        ArgCase{"PasswordNull", R"({"customer": "a", "password": null})", kNullPassword},
        ArgCase{"CustomerNull", R"({"customer": null})",
                save_rejection("customer", "invalid type: null, expected a borrowed string")},
        ArgCase{"True", R"({"customer": true})", save_rejection("customer", type_reason("boolean `true`"))},
        ArgCase{"False", R"({"customer": "a", "password": false})",
                save_rejection("password", type_reason("boolean `false`"))},
        ArgCase{"Zero", R"({"customer": 0})", save_rejection("customer", type_reason("integer `0`"))},
        ArgCase{"Negative", R"({"customer": -5})", save_rejection("customer", type_reason("integer `-5`"))},
        ArgCase{"LargestUnsigned", R"({"customer": 18446744073709551615})",
                save_rejection("customer", type_reason("integer `18446744073709551615`"))},
        ArgCase{"SmallestSigned", R"({"customer": -9223372036854775808})",
                save_rejection("customer", type_reason("integer `-9223372036854775808`"))},
        ArgCase{"BeyondUnsignedIsFloat", R"({"customer": 18446744073709551616})",
                save_rejection("customer", type_reason("floating point `18446744073709552000.0`"))},
        ArgCase{"BeyondSignedIsFloat", R"({"customer": -9223372036854775809})",
                save_rejection("customer", type_reason("floating point `-9223372036854776000.0`"))},
        ArgCase{"Float", R"({"customer": 1.5})",
                save_rejection("customer", type_reason("floating point `1.5`"))},
        ArgCase{"WholeFloat", R"({"customer": 2.0})",
                save_rejection("customer", type_reason("floating point `2.0`"))},
        ArgCase{"ExponentIsFloat", R"({"customer": 1e2})",
                save_rejection("customer", type_reason("floating point `100.0`"))},
        ArgCase{"NegativeFraction", R"({"customer": -0.25})",
                save_rejection("customer", type_reason("floating point `-0.25`"))},
        ArgCase{"NegativeZeroFloat", R"({"customer": -0.0})",
                save_rejection("customer", type_reason("floating point `-0.0`"))},
        ArgCase{"ShortestDigits", R"({"customer": 0.1})",
                save_rejection("customer", type_reason("floating point `0.1`"))},
        ArgCase{"ManyDigits", R"({"customer": 123456.789012})",
                save_rejection("customer", type_reason("floating point `123456.789012`"))},
        ArgCase{"SmallNoExponent", R"({"customer": 1e-7})",
                save_rejection("customer", type_reason("floating point `0.0000001`"))},
        ArgCase{"HugeNoExponent", R"({"customer": 1e300})",
                save_rejection("customer", type_reason("floating point `1" + std::string(300, '0') + ".0`"))},
        ArgCase{"LargestDouble", R"({"customer": 1.7976931348623157e308})",
                save_rejection("customer", type_reason("floating point `17976931348623157" +
                                                       std::string(292, '0') + ".0`"))},
        ArgCase{"SmallestSubnormal", R"({"customer": 5e-324})",
                save_rejection("customer", type_reason("floating point `0." + std::string(323, '0') + "5`"))},
        ArgCase{"Array", R"({"customer": ["a"]})", save_rejection("customer", type_reason("sequence"))},
        ArgCase{"EmptyArray", R"({"customer": "a", "password": []})",
                save_rejection("password", type_reason("sequence"))},
        ArgCase{"Object", R"({"customer": {"value": "a"}})", save_rejection("customer", type_reason("map"))},
        ArgCase{"EmptyObjectValue", R"({"customer": "a", "password": {}})",
                save_rejection("password", type_reason("map"))}),
    arg_case_name);

// Strings go through byte for byte, including a two-byte letter, a quote, a backslash, a newline
// and a NUL.
TEST(ArgumentRules, StringsReachTheCommandUnchanged) {
    Recorder recorder;
    const CommandTable table = test_table(recorder);
    // The length 6 counts the blank, quote, backslash, newline, NUL and x. Without it the string
    // would end before the NUL and the test would not cover it.
    const Json args = {{"customer", "A&B 1|\xC3\xBC"}, {"password", std::string(" \"\\\n\0x", 6)}};
    const Outcome outcome = dispatch(table, "save_account_data", args);
    ASSERT_TRUE(outcome.fulfilled);
    EXPECT_EQ(recorder.saved, (std::vector<std::string>{"A&B 1|\xC3\xBC", std::string(" \"\\\n\0x", 6)}));
}

// Uses the argument reader directly, without a table, to show that the command's name in the text
// is the one given to the reader and not fixed to the save command.
TEST(ArgumentRules, TextNamesTheCommandThatReads) {
    const Json args = Json::object();
    const Arguments read(args, "other_command");
    const auto result = read.string("key");
    // Stops here on success, because error() has a meaning just for a failed read.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(
        result.error(),
        "invalid args `key` for command `other_command`: command other_command missing required key key");
}

// --- Dispatch ------------------------------------------------------------------------------------

struct CommandCase {
    std::string label;
    std::string command;
    std::string arguments;
    bool fulfilled;
    std::string value;  // JSON text
};

inline void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.label; }

class Dispatch : public testing::TestWithParam<CommandCase> {};

// Compares parsed JSON values, so spacing and escapes in the expected text do not matter.
TEST_P(Dispatch, SettlesByName) {
    Recorder recorder;
    const CommandTable table = test_table(recorder);
    const Outcome outcome = dispatch(table, GetParam().command, Json::parse(GetParam().arguments));
    EXPECT_EQ(outcome.fulfilled, GetParam().fulfilled);
    EXPECT_EQ(outcome.value, Json::parse(GetParam().value));
}

std::string command_case_name(const testing::TestParamInfo<CommandCase>& info) { return info.param.label; }

// Names match exactly: another case, a trailing blank or a mere prefix is not found, and the text
// repeats the name as given, which is why the empty name leaves two blanks in a row. The name is
// looked up before the arguments are read, so an unknown command with null arguments still reports
// the name. A thrown std::exception adds its what() text to the rejection, while the thrown int
// ends at "failed".
INSTANTIATE_TEST_SUITE_P(
    Names, Dispatch,
    testing::Values(
        CommandCase{"Load", "load_account_data", "{}", true, R"(["anlage", "geheim"])"},
        CommandCase{"LoadIgnoresArguments", "load_account_data", R"({"customer": 5})", true,
                    R"(["anlage", "geheim"])"},
        CommandCase{"LoadIgnoresNonObject", "load_account_data", "[1, 2]", true, R"(["anlage", "geheim"])"},
        CommandCase{"OtherCase", "Load_account_data", "{}", false,
                    R"("command Load_account_data not found")"},
        CommandCase{"AllUpper", "SAVE_ACCOUNT_DATA", "{}", false, R"("command SAVE_ACCOUNT_DATA not found")"},
        CommandCase{"TrailingBlank", "load_account_data ", "{}", false,
                    R"("command load_account_data  not found")"},
        CommandCase{"Prefix", "load_account", "{}", false, R"("command load_account not found")"},
        CommandCase{"Empty", "", "{}", false, R"("command  not found")"},
        CommandCase{"Unicode", "l\u00f6schen", "{}", false, R"("command l\u00f6schen not found")"},
        CommandCase{"NotFoundBeforeArguments", "missing", "null", false, R"("command missing not found")"},
        CommandCase{"Exception", "throws", "{}", false, R"("command throws failed: disk gone")"},
        CommandCase{"NonStandardException", "throws_int", "{}", false, R"("command throws_int failed")"}),
    command_case_name);

// A rejection text alone would not show that the handler stayed idle. Here the save gets valid
// arguments, so just the wrong case of the name can keep the recorder empty.
TEST(Dispatch, UnknownCommandRunsNothing) {
    Recorder recorder;
    const CommandTable table = test_table(recorder);
    (void)dispatch(table, "Save_account_data", {{"customer", "a"}, {"password", "b"}});
    (void)dispatch(table, "LOAD_ACCOUNT_DATA", Json::object());
    EXPECT_TRUE(recorder.saved.empty());
    EXPECT_EQ(recorder.loads, 0);
}

TEST(Dispatch, NameWithNulIsNotTruncated) {
    Recorder recorder;
    const CommandTable table = test_table(recorder);
    // The length 19 is the 17 letters of the real command, a NUL and an x. Cut at the NUL, the
    // name would match the load command and run it.
    const std::string name("load_account_data\0x", 19);
    const Outcome outcome = dispatch(table, name, Json::object());
    EXPECT_FALSE(outcome.fulfilled);
    // The full name with its NUL must be in the text too, so the message is not built through a C
    // string either.
    EXPECT_EQ(outcome.value, Json("command " + name + " not found"));
    EXPECT_EQ(recorder.loads, 0);
}

// A second add under the same name takes the place of the first, and dispatch gives 2 rather than
// 1. The lookup itself is exact as well: with a trailing blank it returns a null pointer, which a
// caller has to check before use.
TEST(CommandTable, AddingAgainReplaces) {
    CommandTable table;
    table.add("cmd", [](const Arguments&) { return Outcome::fulfil(1); });
    table.add("cmd", [](const Arguments&) { return Outcome::fulfil(2); });
    EXPECT_EQ(dispatch(table, "cmd", Json::object()).value, Json(2));
    EXPECT_EQ(table.find("cmd "), nullptr);
}

}  // namespace
}  // namespace ravelin::bridge
