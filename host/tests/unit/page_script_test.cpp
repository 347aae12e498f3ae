// The page script's own C++ side, on every platform: tokens, origins, and the generated text, which
// must be the same whichever compiler and system made it (tests/fixtures/page_script). What the script
// does in a page is tested by running it in Node.js: page_script_node_test.cpp.
#include "bridge/page_script.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "pages/page_origin.hpp"

namespace ravelin::bridge {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kToken = "5f0c2a9d17e84b63a0c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5f60718293a4b5c6d";

TEST(PageTokenTest, IsSixtyFourLowerCaseHexDigitsAndFreshEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 16; ++i) {
        auto token = make_page_token();
        ASSERT_TRUE(token) << token.error();
        ASSERT_EQ(token->size(), 64u);
        EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
        seen.insert(*token);
    }
    EXPECT_EQ(seen.size(), 16u);
}

struct OriginCase {
    const char* uri;
    bool same;
};

inline void PrintTo(const OriginCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(std::string(c.uri));
}

class OriginTest : public ::testing::TestWithParam<OriginCase> {};

TEST_P(OriginTest, MatchesSchemeAndAuthorityExactly) {
    EXPECT_EQ(is_of_origin(GetParam().uri, "ravelin://app.localhost"), GetParam().same) << GetParam().uri;
}

INSTANTIATE_TEST_SUITE_P(
    Uris, OriginTest,
    ::testing::Values(
        OriginCase{"ravelin://app.localhost", true}, OriginCase{"ravelin://app.localhost/", true},
        OriginCase{"ravelin://app.localhost/form.html?x=1#top", true},
        OriginCase{"ravelin://app.localhost?x", true}, OriginCase{"ravelin://app.localhost#f", true},
        OriginCase{"RAVELIN://App.Localhost/index.html", true},
        // Look-alikes that a prefix test would let through.
        OriginCase{"ravelin://app.localhost.evil/", false},
        OriginCase{"ravelin://app.localhost:8080/", false},
        OriginCase{"ravelin://app.localhost@evil.example/", false},
        OriginCase{"ravelin://user@app.localhost/", false},
        OriginCase{"ravelin://app.localhost\\@evil/", false}, OriginCase{"ravelinx://app.localhost/", false},
        OriginCase{"https://app.localhost/", false},
        OriginCase{"https://ravelin.mervak.de/reporting/login?anlage=a", false},
        OriginCase{"ravelin:app.localhost/", false}, OriginCase{"ravelin:///app.localhost/", false},
        OriginCase{"about:blank", false}, OriginCase{"", false},
        OriginCase{"file:///home/user/ravelin://app.localhost/", false}));

TEST(OriginTest, MalformedOriginMatchesNothing) {
    EXPECT_FALSE(is_of_origin("ravelin://app.localhost/", ""));
    EXPECT_FALSE(is_of_origin("ravelin://app.localhost/", "ravelin"));
    EXPECT_FALSE(is_of_origin("", ""));
}

// --- The generated text ------------------------------------------------------------------------

// The texts a build generates for fixed inputs, against the files that a Linux build wrote. The Node.js
// cases run on Linux only, so this is what holds the Windows build's script to the one they checked.
// After a change to the scripts, remake the files on Linux:
//   RAVELIN_REMAKE_PAGE_SCRIPT_FIXTURES=1 build/dev/host/tests/ravelin_unit_tests
//   --gtest_filter='PageScriptText.*'
TEST(PageScriptText, IsTheSameOnEveryPlatform) {
    struct Case {
        const char* file;
        std::string text;
    };
    const Case cases[] = {
        {"webkit.js", page_script(kToken, pages::kPageOrigin)},
        {"webview2.js", page_script(kToken, pages::kHttpsPageOrigin, kMessageHandler, Transport::webview2)},
        {"reply.js",
         reply_script(pages::kHttpsPageOrigin, "k3x9:7", R"({"ok":true,"value":"Gr\u00fc\u00dfe"})")},
        {"event.js",
         page_event_script(kUpdateStatusEvent, {{"status", "ERROR"}, {"error", "</script>\u00e4\u2028"}})},
    };
    const fs::path folder = fs::path(RAVELIN_TEST_FIXTURES) / "page_script";
    const bool remake = std::getenv("RAVELIN_REMAKE_PAGE_SCRIPT_FIXTURES") != nullptr;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        if (remake) {
            std::ofstream(folder / c.file, std::ios::binary | std::ios::trunc) << c.text;
            continue;
        }
        std::ifstream in(folder / c.file, std::ios::binary);
        ASSERT_TRUE(in) << "no fixture " << (folder / c.file).string();
        const std::string expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_TRUE(c.text == expected) << "the generated text differs from the fixture:\n" << c.text;
    }
}

// Values go in as ASCII-escaped literals: nothing a page or a reply holds can end the string, break
// the line, or add code.
TEST(PageScriptText, ValuesStayEscapedLiterals) {
    const std::string hostile = "x\"); globalThis.pwned = 1; (\"</script>\xe2\x80\xa8\n@TOKEN@";
    const std::string texts[] = {
        page_script(hostile, hostile),
        page_script(hostile, hostile, kMessageHandler, Transport::webview2),
        reply_script(hostile, hostile, hostile),
        page_event_script(kUpdateStatusEvent, {{"error", hostile}, {"bad", "\xff\xfe"}}),
    };
    const std::string literal = Json(hostile).dump(-1, ' ', true);
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        EXPECT_EQ(text.find("x\"); globalThis"), std::string::npos) << "the value ended its string";
        EXPECT_EQ(text.find("\xe2\x80\xa8"), std::string::npos);
        EXPECT_NE(text.find(literal), std::string::npos) << "the value is not one literal";
        for (unsigned char c : text) ASSERT_LT(c, 0x80) << "non-ASCII byte";
    }
    EXPECT_EQ(texts[3].find_first_of("\n\r"), std::string::npos) << "the event script is one line";
}

}  // namespace
}  // namespace ravelin::bridge
