/*
 * Checks how a request URL becomes an answer: the path is cut out and decoded, turned into a table
 * key, looked up with fallbacks, unpacked from Brotli and given its headers. The larger part runs
 * on small tables that TestTable packs itself, so the expected body is known as plain text. The
 * last part runs the same calls on the page set built into the program. Many tests read one
 * constant shared table; a test that has to change an entry builds a TestTable of its own.
 */
#include "pages/serve.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pages/page_origin.hpp"
#include "pages/page_table.hpp"

namespace ravelin::pages {
namespace {

const std::string kOrigin(kPageOrigin);

// Packs content as one complete stream. The size goes in as the room in the buffer and comes back
// as the number of bytes written, so the buffer must be cut to it: leftover zero bytes would count
// as data after the end of the stream.
std::vector<std::uint8_t> brotli(std::string_view content) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
    std::size_t size = out.size();
    const bool ok =
        BrotliEncoderCompress(9, 16, BROTLI_MODE_GENERIC, content.size(),
                              reinterpret_cast<const std::uint8_t*>(content.data()), &size, out.data());
    EXPECT_TRUE(ok);
    out.resize(size);
    return out;
}

// A small page table made of real Brotli streams, shaped like the shipped one.
class TestTable {
  public:
    struct Item {
        std::string path;
        std::string content;
    };

    // Works in two passes: items and streams are complete before the first entry is made, so
    // nothing that an entry may refer to moves while the entries are added. Entries keep the order
    // of the items, which lets tests reach one by its index. A size of 0 stands for no hint.
    explicit TestTable(std::vector<Item> items, bool size_hints = true) : items_(std::move(items)) {
        streams_.reserve(items_.size());
        for (const Item& item : items_) streams_.push_back(brotli(item.content));
        for (std::size_t i = 0; i < items_.size(); ++i) {
            entries_.push_back({items_[i].path, streams_[i], size_hints ? items_[i].content.size() : 0});
        }
    }
    TestTable(const TestTable&) = delete;

    // Builds a table from the entries at the time of the call, so a test changes entries() first
    // and calls this afterwards.
    PageTable table() const { return PageTable(entries_); }
    std::vector<PageEntry>& entries() { return entries_; }
    const std::string& content(std::string_view path) const {
        for (const Item& item : items_) {
            if (item.path == path) return item.content;
        }
        // An expected path with a typing error makes the test fail here, instead of being compared
        // with an empty text.
        throw std::out_of_range(std::string(path));
    }

  private:
    std::vector<Item> items_;
    std::vector<std::vector<std::uint8_t>> streams_;
    std::vector<PageEntry> entries_;
};

const std::string kIndex = "<!DOCTYPE html>\n<html lang=\"de\"><body>Start</body></html>\n";
const std::string kForm = "<!doctype html><html><body><form id=\"account_form\"></form></body></html>";
const std::string kStyles = "body { margin: 0; }\n";
const std::string kScript = "let reportingLink = null;\n";
// The length is given because the bytes hold NULs, at which a plain literal would end. It must
// match the literal: 8 signature bytes, 4 bytes up to the second \r, 4 letters and FF FE make 18.
// The JPEG below counts to 13 in the same way.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18);
const std::string kJpeg = std::string("\xff\xd8\xff\xe0\0\x10JFIF\0\x80\x81", 13);
const std::string kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
const std::string kDocs = "<p>Hilfe</p>";

// Packed once, on first use, and constant, so no test can disturb another through it. The contents
// are picked for the cases below: there is /docs/index.html but no /docs.html, /empty.css has no
// content at all, /bad.html holds invalid UTF-8, and /favicon.ico is left out on purpose of the
// fallback cases.
const TestTable& shared_table() {
    static const TestTable table({
        {"/index.html", kIndex},
        {"/form.html", kForm},
        {"/css/styles.css", kStyles},
        {"/js/main.js", kScript},
        {"/images/logo.png", kPng},
        {"/images/header.jpg", kJpeg},
        {"/assets/mark.svg", kSvg},
        {"/docs/index.html", kDocs},
        {"/data.json", "{\"a\": 1}"},
        {"/empty.css", ""},
        {"/bad.html", "<p>\xC3(\xFF</p>"},
    });
    return table;
}

// Answers from the shared table. Diagnostics are dropped unless the caller asks for them, so a
// test that passes no pointer says nothing about what was logged.
Answer serve(std::string_view url, std::string* diagnostics = nullptr) {
    std::ostringstream diag;
    Answer answer = answer_request(url, shared_table().table(), ServeOptions{kPageOrigin}, diag);
    if (diagnostics != nullptr) *diagnostics = diag.str();
    return answer;
}

std::string header(const Answer& answer, std::string_view name) {
    for (const auto& [key, value] : answer.headers) {
        if (key == name) return value;
    }
    return "<none>";
}

// The line names the .html candidate, whatever is served in the end: for "docs" it says "fallback
// to docs.html" although /docs/index.html is the answer, and for "favicon.ico" it says
// "favicon.ico.html" although the start page is. The name is put in as given, so callers write it
// already decoded and escaped.
std::string fallback_line(std::string_view name) {
    return "Asset `" + std::string(name) + "` not found; fallback to " + std::string(name) + ".html\n";
}

// --- Table keys ----------------------------------------------------------------------------------

struct KeyCase {
    std::string name;
    std::string key;
    // PrintToString quotes the text and escapes control bytes, which keeps the name with a NUL
    // readable in the test output.
    friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << testing::PrintToString(c.name); }
};

class TableKey : public testing::TestWithParam<KeyCase> {};

// A key starts with one slash, has single slashes between its parts and none at the end, except
// for the root "/". Backslashes count as slashes and parts that are just "." vanish. ".." stays an
// ordinary part, so "css/../js/main.js" does not become "/js/main.js" and finds nothing in the
// shared table.
TEST_P(TableKey, NormalisesSeparatorsButKeepsDotDot) {
    EXPECT_EQ(table_key(GetParam().name), GetParam().key);
}

// Traced: "./css/./styles.css/." splits into ".", "css", ".", "styles.css" and ".", and the two
// that are left give "/css/styles.css". "\\/.\\" has nothing left and gives "/". Three dots are a
// name, not a dot part. The NUL case needs explicit lengths, 3 in and 4 out for the added slash.
INSTANTIATE_TEST_SUITE_P(Names, TableKey,
                         testing::Values(KeyCase{"css/styles.css", "/css/styles.css"},
                                         KeyCase{"/css//styles.css", "/css/styles.css"},
                                         KeyCase{"css\\styles.css", "/css/styles.css"},
                                         KeyCase{"./css/./styles.css/.", "/css/styles.css"},
                                         KeyCase{"css/../js/main.js", "/css/../js/main.js"},
                                         KeyCase{"..\\..", "/../.."}, KeyCase{"", "/"}, KeyCase{"///", "/"},
                                         KeyCase{"\\/.\\", "/"}, KeyCase{"...", "/..."},
                                         KeyCase{"index.html", "/index.html"},
                                         KeyCase{std::string("a\0b", 3), std::string("/a\0b", 4)}));

// The search itself normalises nothing: a missing leading slash or an extra one at the end already
// misses. Callers therefore have to pass a name through table_key first.
TEST(PageTableFind, MatchesExactlyWithLetterCase) {
    const PageTable table = shared_table().table();
    ASSERT_NE(table.find("/css/styles.css"), nullptr);
    EXPECT_EQ(table.find("/css/styles.css")->path, "/css/styles.css");
    EXPECT_EQ(table.find("/CSS/styles.css"), nullptr);
    EXPECT_EQ(table.find("css/styles.css"), nullptr);
    EXPECT_EQ(table.find("/css/styles.css/"), nullptr);
    EXPECT_EQ(table.find(""), nullptr);
}

// --- Answering requests ----------------------------------------------------------------------------

struct UrlCase {
    std::string label;
    std::string url;
    std::string entry;        // path of the entry whose content is expected as the body
    std::string type;         // expected Content-Type
    std::string diagnostics;  // exact text written to the diagnostics stream
    // Cut to 200 bytes so that a long URL does not flood the test output.
    friend void PrintTo(const UrlCase& c, std::ostream* os) {
        *os << testing::PrintToString(c.url.substr(0, 200));
    }
};

class ServeUrl : public testing::TestWithParam<UrlCase> {};

// Each case expects status 200, since a name that is not in the table ends at the start page
// rather than at an error. In the diagnostics the name is expected decoded once and then escaped:
// "%252E" appears as "%2E", a NUL as \x00, a backslash doubled, and invalid UTF-8 as U+FFFD.
// Escaping keeps a line break in a URL from forging a second log line.
TEST_P(ServeUrl, AnswersFromTheTable) {
    const UrlCase& c = GetParam();
    std::string diagnostics;
    const Answer answer = serve(c.url, &diagnostics);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, shared_table().content(c.entry));
    EXPECT_EQ(header(answer, "Content-Type"), c.type);
    EXPECT_EQ(diagnostics, c.diagnostics);
}

// Names the tests by label instead of by number. GoogleTest accepts just letters, digits and
// underscores here, and the labels within one instantiation must differ.
std::string case_name(const testing::TestParamInfo<UrlCase>& info) { return info.param.label; }

// The search order shows in the cases: "/form" is not a key, so /form.html answers; "/docs" has no
// /docs.html either, so /docs/index.html does; after that comes the start page. Each of these
// writes one fallback line. A path that matches after normalising, such as "/css//styles.css",
// writes none, and neither does a foreign origin, which gets the start page without a search.
// Query and fragment are cut at whichever of "?" and "#" comes first, before escapes are decoded,
// so "%3F" stays part of the name.
INSTANTIATE_TEST_SUITE_P(
    Paths, ServeUrl,
    testing::Values(
        UrlCase{"BareOrigin", kOrigin, "/index.html", "text/html", ""},
        UrlCase{"Root", kOrigin + "/", "/index.html", "text/html", ""},
        UrlCase{"IndexByName", kOrigin + "/index.html", "/index.html", "text/html", ""},
        UrlCase{"QueryAndFragmentIgnored", kOrigin + "/index.html?x=1#top", "/index.html", "text/html", ""},
        UrlCase{"FragmentBeforeQuery", kOrigin + "/form.html#a?b", "/form.html", "text/html", ""},
        UrlCase{"BareQuery", kOrigin + "?x", "/index.html", "text/html", ""},
        UrlCase{"RootFragment", kOrigin + "/#top", "/index.html", "text/html", ""},
        UrlCase{"HtmlFallback", kOrigin + "/form", "/form.html", "text/html", fallback_line("form")},
        UrlCase{"HtmlFallbackWithSlash", kOrigin + "/form/", "/form.html", "text/html",
                fallback_line("form")},
        UrlCase{"FolderIndexFallback", kOrigin + "/docs", "/docs/index.html", "text/html",
                fallback_line("docs")},
        UrlCase{"FolderIndexFallbackWithSlash", kOrigin + "/docs/", "/docs/index.html", "text/html",
                fallback_line("docs")},
        UrlCase{"Stylesheet", kOrigin + "/css/styles.css", "/css/styles.css", "text/css", ""},
        UrlCase{"TrailingSlashRemoved", kOrigin + "/css/styles.css/", "/css/styles.css", "text/css", ""},
        UrlCase{"EmptySegmentsDropped", kOrigin + "/css//styles.css", "/css/styles.css", "text/css", ""},
        UrlCase{"DotSegmentsDropped", kOrigin + "/./css/./styles.css", "/css/styles.css", "text/css", ""},
        UrlCase{"BackslashSeparates", kOrigin + "/css\\styles.css", "/css/styles.css", "text/css", ""},
        UrlCase{"EncodedBackslashSeparates", kOrigin + "/css%5Cstyles.css", "/css/styles.css", "text/css",
                ""},
        UrlCase{"EncodedSlashes", kOrigin + "/%2Fcss%2Fstyles.css", "/css/styles.css", "text/css", ""},
        UrlCase{"EncodedLetters", kOrigin + "/%63ss/styles.css", "/css/styles.css", "text/css", ""},
        UrlCase{"Script", kOrigin + "/js/main.js", "/js/main.js", "text/javascript", ""},
        UrlCase{"PngBySignature", kOrigin + "/images/logo.png", "/images/logo.png", "image/png", ""},
        UrlCase{"DecodedBeforeSearch", kOrigin + "/images/logo%2Epng", "/images/logo.png", "image/png", ""},
        UrlCase{"JpegBySignature", kOrigin + "/images/header.jpg", "/images/header.jpg", "image/jpeg", ""},
        UrlCase{"SvgBySuffix", kOrigin + "/assets/mark.svg", "/assets/mark.svg", "image/svg+xml", ""},
        UrlCase{"JsonBySuffix", kOrigin + "/data.json", "/data.json", "application/json", ""},
        UrlCase{"EmptyEntry", kOrigin + "/empty.css", "/empty.css", "text/css", ""},
        UrlCase{"KeysAreCaseSensitive", kOrigin + "/CSS/styles.css", "/index.html", "text/html",
                fallback_line("CSS/styles.css")},
        // The start page's signature decides, not the ".ico" of the name.
        UrlCase{"UnknownFileGetsStartPage", kOrigin + "/favicon.ico", "/index.html", "text/html",
                fallback_line("favicon.ico")},
        UrlCase{"OtherOriginGetsStartPage", "https://elsewhere.example/css/styles.css", "/index.html",
                "text/html", ""},
        UrlCase{"OriginMustEndAtPath", kOrigin + ".example/css/styles.css", "/index.html", "text/html", ""},
        UrlCase{"EmptyUrl", "", "/index.html", "text/html", ""}),
    case_name);

// Requests a hostile page could make: none may fail, each gets the start page unless it really
// names an entry.
INSTANTIATE_TEST_SUITE_P(
    Hostile, ServeUrl,
    testing::Values(
        UrlCase{"DotDotIsNotResolved", kOrigin + "/css/../css/styles.css", "/index.html", "text/html",
                fallback_line("css/../css/styles.css")},
        UrlCase{"DotDotAboveRoot", kOrigin + "/../../etc/passwd", "/index.html", "text/html",
                fallback_line("../../etc/passwd")},
        UrlCase{"EncodedDotDot", kOrigin + "/%2e%2e/index.html", "/index.html", "text/html",
                fallback_line("../index.html")},
        UrlCase{"BackslashDotDot", kOrigin + "/..\\..\\css\\styles.css", "/index.html", "text/html",
                fallback_line("..\\\\..\\\\css\\\\styles.css")},
        UrlCase{"InvalidEscapeKept", kOrigin + "/%zz", "/index.html", "text/html", fallback_line("%zz")},
        UrlCase{"LonePercent", kOrigin + "/%", "/index.html", "text/html", fallback_line("%")},
        UrlCase{"HalfEscape", kOrigin + "/form%4", "/index.html", "text/html", fallback_line("form%4")},
        UrlCase{"PercentBeforeEscape", kOrigin + "/%%41", "/index.html", "text/html", fallback_line("%A")},
        UrlCase{"EncodedDotOfFallback", kOrigin + "/form%2Ehtml", "/form.html", "text/html", ""},
        UrlCase{"EncodedQueryIsPartOfName", kOrigin + "/css/styles.css%3Fx", "/index.html", "text/html",
                fallback_line("css/styles.css?x")},
        UrlCase{"EncodedNul", kOrigin + "/index.html%00", "/index.html", "text/html",
                fallback_line("index.html\\x00")},
        UrlCase{"RawNul", kOrigin + std::string("/form\0.html", 11), "/index.html", "text/html",
                fallback_line("form\\x00.html")},
        UrlCase{"InvalidUtf8Escapes", kOrigin + "/%C3%28", "/index.html", "text/html",
                fallback_line("\xEF\xBF\xBD(")},
        UrlCase{"RawInvalidUtf8", kOrigin + "/\xFF\xFE", "/index.html", "text/html",
                fallback_line("\xEF\xBF\xBD\xEF\xBF\xBD")},
        UrlCase{"DoubleSlash", kOrigin + "//", "/index.html", "text/html", fallback_line("")},
        UrlCase{"OnlySeparators", kOrigin + "/\\/\\", "/index.html", "text/html", fallback_line("\\\\/\\\\")},
        UrlCase{"EncodedEscapeSequence", kOrigin + "/%1B%5B2J%0Aforged", "/index.html", "text/html",
                fallback_line("\\x1b[2J\\x0aforged")},
        UrlCase{"EncodedC1Control", kOrigin + "/a%C2%9Bb", "/index.html", "text/html",
                fallback_line("a\\u009bb")},
        UrlCase{"DoubleEncoded", kOrigin + "/form%252Ehtml", "/index.html", "text/html",
                fallback_line("form%2Ehtml")}),
    case_name);

// Neither the name nor the query has a length at which the request fails. The name is reported
// whole, 100000 letters, and the query does not appear in the line.
TEST(Serve, OverlongPathGetsStartPage) {
    const std::string name(100000, 'a');
    std::string diagnostics;
    const Answer answer = serve(kOrigin + "/" + name + "?" + std::string(100000, 'q'), &diagnostics);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, kIndex);
    EXPECT_EQ(diagnostics, fallback_line(name));
}

// Compares the whole list, so a changed order or an additional header fails too.
TEST(Serve, HeadersAreContentTypeThenOrigin) {
    const Answer answer = serve(kOrigin + "/css/styles.css");
    const std::vector<std::pair<std::string, std::string>> expected{{"Content-Type", "text/css"},
                                                                    {"Access-Control-Allow-Origin", kOrigin}};
    EXPECT_EQ(answer.headers, expected);
}

// Pages may be framed by our own pages only; the policy holds nothing else, since the access-data
// form runs an inline script that a script rule would block. Other answers carry no policy.
TEST(Serve, PagesRefuseForeignFramesAndNothingElse) {
    const struct {
        const char* path;
        const char* policy;
    } cases[] = {
        {"/", "frame-ancestors 'self'"},
        {"/form", "frame-ancestors 'self'"},
        {"/form.html", "frame-ancestors 'self'"},
        {"/no-such-page", "frame-ancestors 'self'"},  // answered with the start page
        {"/favicon.ico", "frame-ancestors 'self'"},   // not in the table: the start page
        {"/images/logo.png", "<none>"},
        {"/css/styles.css", "<none>"},
    };
    // The policy follows the entry that is served, not the name asked for: "/favicon.ico" gets one
    // because the start page answers it.
    for (const auto& c : cases) {
        const Answer answer = serve(kOrigin + c.path);
        EXPECT_EQ(header(answer, "Content-Security-Policy"), c.policy) << c.path;
        // header() stops at the first match, so a policy sent twice would pass the check above.
        // Counting finds it.
        int policies = 0;
        for (const auto& [key, value] : answer.headers) policies += key == "Content-Security-Policy";
        EXPECT_LE(policies, 1) << c.path;
    }
}

// C3 opens a two-byte sequence that "(" cannot continue, and FF is invalid anywhere. Each becomes
// U+FFFD, written EF BF BD, while the "(" survives. The body grows from 10 bytes to 14, so for
// such a page its length no longer equals the unpacked size. The second request reaches the same
// entry through the fallback and must be repaired as well.
TEST(Serve, HtmlEntriesBecomeValidUtf8OthersStayRaw) {
    EXPECT_EQ(serve(kOrigin + "/bad.html").body, "<p>\xEF\xBF\xBD(\xEF\xBF\xBD</p>");
    EXPECT_EQ(serve(kOrigin + "/bad").body, "<p>\xEF\xBF\xBD(\xEF\xBF\xBD</p>");
    EXPECT_EQ(serve(kOrigin + "/images/logo.png").body, kPng);  // bytes FF FE stay as they are
}

TEST(Serve, DecodesWithoutOrWithWrongSizeHints) {
    // Just over 300000 bytes of rules. The multiplier scatters the numbers (1 gives 7919, 13 gives
    // 102947 % 100003 = 2944), so the text packs less well than a plain repetition. A rule has at
    // least 18 bytes, so i stays below 17000 and the product fits an int.
    const std::string big = [] {
        std::string s;
        for (int i = 0; s.size() < 300000; ++i)
            s += ".rule-" + std::to_string(i * 7919 % 100003) + "{color:red}";
        return s;
    }();
    // The stated size is a hint and must not decide the result: none at all, far too small, one
    // byte off on either side, exact, and three times too large must all give the same body.
    for (const std::size_t hint :
         {std::size_t{0}, std::size_t{1}, big.size() - 1, big.size(), big.size() + 1, big.size() * 3}) {
        TestTable t({{"/index.html", kIndex}, {"/big.css", big}});
        t.entries()[1].size = hint;
        std::ostringstream diag;
        const Answer answer = answer_request(kOrigin + "/big.css", t.table(), {kPageOrigin}, diag);
        EXPECT_EQ(answer.status, 200) << hint;
        EXPECT_EQ(answer.body.size(), big.size()) << hint;
        // Not EXPECT_EQ, which would print both texts of 300000 bytes on a failure. The size check
        // above already reports the numbers.
        EXPECT_TRUE(answer.body == big) << hint;
    }
}

// Entries are packed at build time; a stream that does not decode is answered as a server error
// with an empty body and a diagnostic line instead of crashing or serving some other page.
TEST(Serve, DamagedStreamsAreServerErrors) {
    TestTable t({{"/index.html", kIndex}, {"/a.css", kStyles + kStyles + kStyles}});
    // A copy of the intact stream, taken before the loop replaces it in the entry. The damaged
    // variants are made from it.
    const std::vector<std::uint8_t> good(t.entries()[1].compressed.begin(), t.entries()[1].compressed.end());
    const std::vector<std::uint8_t> cut(good.begin(), good.end() - 2);
    // The content before the extra byte unpacks completely, yet the entry has to be refused: it
    // must be one stream and nothing after it.
    const std::vector<std::uint8_t> trailing = [&] {
        auto bytes = good;
        bytes.push_back(0x00);
        return bytes;
    }();
    const std::vector<std::uint8_t> garbage{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const std::vector<std::uint8_t> empty;
    // The empty stream differs from /empty.css in the shared table: even empty content packs to at
    // least one byte, so zero bytes are not a stream. The four vectors live outside the loop and
    // so outlast the entry's use of them.
    for (const auto* stream : {&cut, &trailing, &garbage, &empty}) {
        t.entries()[1].compressed = *stream;
        std::ostringstream diag;
        const Answer answer = answer_request(kOrigin + "/a.css", t.table(), {kPageOrigin}, diag);
        EXPECT_EQ(answer.status, 500);
        EXPECT_TRUE(answer.body.empty());
        EXPECT_EQ(header(answer, "Access-Control-Allow-Origin"), kOrigin);
        EXPECT_TRUE(diag.str().starts_with("Asset `/a.css` is damaged: ")) << diag.str();
        // Longer than the prefix with its line break means that some reason stands between them.
        // Its wording is left open, as it may differ by kind of damage.
        EXPECT_GT(diag.str().size(), std::string("Asset `/a.css` is damaged: \n").size())
            << "no reason given";
    }
}

// The one case answered with 404: the fallback has nowhere to end. Two lines are expected, first
// the usual fallback line and then the one that names the missing start page.
TEST(Serve, TableWithoutStartPageAnswersNotFound) {
    TestTable t({{"/css/styles.css", kStyles}});
    std::ostringstream diag;
    const Answer answer = answer_request(kOrigin + "/nothing", t.table(), {kPageOrigin}, diag);
    EXPECT_EQ(answer.status, 404);
    EXPECT_TRUE(answer.body.empty());
    EXPECT_EQ(diag.str(),
              fallback_line("nothing") + "Asset `nothing` not found and the page table has no index.html\n");
}

// --- Content type ----------------------------------------------------------------------------------

struct TypeCase {
    std::string name;
    std::string content;
    std::string type;
    // Contents hold raw signature bytes and white space, so both texts are printed quoted and
    // escaped.
    friend void PrintTo(const TypeCase& c, std::ostream* os) {
        *os << testing::PrintToString(c.name) << " " << testing::PrintToString(c.content);
    }
};

class ContentType : public testing::TestWithParam<TypeCase> {};

// An ".svg" suffix is looked at first, then the signature of the content, then the remaining
// suffixes. What none of them knows becomes text/html.
TEST_P(ContentType, SignatureThenSuffix) {
    EXPECT_EQ(content_type(GetParam().name, GetParam().content), GetParam().type);
}

// Most names end in .css so that a missed signature shows as text/css. Binary signatures must be
// complete: FF D8 FE is no JPEG, and 7 of the 8 PNG bytes are no PNG. Markup is matched in any
// letter case after leading white space and must be followed by a blank or ">". So "<!DOCTYPE
// html5>" fails at the "5", "<abbr>" does not pass as "<a", and "<!---->" fails because a "-"
// follows "<!--".
INSTANTIATE_TEST_SUITE_P(
    Signatures, ContentType,
    testing::Values(
        TypeCase{"x.js", "\xFF\xD8\xFF", "image/jpeg"}, TypeCase{"x.js", "\xFF\xD8\xFE", "text/javascript"},
        TypeCase{"x.css", std::string("\x89PNG\r\n\x1a\n", 8), "image/png"},
        TypeCase{"x.png", std::string("\x89PNG\r\n\x1a", 7), "text/html"},  // cut signature, unknown suffix
        TypeCase{"x.css", "<!DOCTYPE html>", "text/html"}, TypeCase{"x.css", "<!doctype HTML>", "text/html"},
        TypeCase{"x.css", " \t\r\n\f<!DoCtYpE hTmL lang>", "text/html"},
        TypeCase{"x.css", "\v<p>", "text/css"},  // vertical tab is not white space here
        TypeCase{"x.css", "<!DOCTYPE html5>", "text/css"}, TypeCase{"x.css", "<html>", "text/html"},
        TypeCase{"x.css", "<HTML lang=de>", "text/html"},
        TypeCase{"x.css", "<html\n>", "text/css"},  // only a blank or ">" ends the tag
        TypeCase{"x.css", "<html", "text/css"}, TypeCase{"x.css", "<head>", "text/html"},
        TypeCase{"x.css", "<script>", "text/html"}, TypeCase{"x.css", "<iframe ", "text/html"},
        TypeCase{"x.css", "<h1>", "text/html"}, TypeCase{"x.css", "<h2>", "text/css"},
        TypeCase{"x.css", "<div>", "text/html"}, TypeCase{"x.css", "<font>", "text/html"},
        TypeCase{"x.css", "<table>", "text/html"}, TypeCase{"x.css", "<a href=x>", "text/html"},
        TypeCase{"x.css", "<abbr>", "text/css"}, TypeCase{"x.css", "<style>", "text/html"},
        TypeCase{"x.css", "<title>", "text/html"}, TypeCase{"x.css", "<b>", "text/html"},
        TypeCase{"x.css", "<body>", "text/html"}, TypeCase{"x.css", "<br>", "text/html"},
        TypeCase{"x.css", "<p>", "text/html"}, TypeCase{"x.css", "<pre>", "text/css"},
        TypeCase{"x.css", "<!-- note -->", "text/html"}, TypeCase{"x.css", "<!---->", "text/css"},
        TypeCase{"x.css", "<!--", "text/css"}, TypeCase{"x.css", "<svg>", "text/css"},
        TypeCase{"x.css", "", "text/css"}, TypeCase{"x.css", "   ", "text/css"},
        // The ".svg" suffix wins over every signature.
        TypeCase{"pic.svg", "<html>", "image/svg+xml"}, TypeCase{"pic.svg", "\xFF\xD8\xFF", "image/svg+xml"},
        TypeCase{"favicon.ico", "<!DOCTYPE html>", "text/html"}));

// The content "x" matches no signature, which leaves the suffix to decide. It is the text after
// the last dot, or the whole name if there is no dot: "js" is a script, but "v1.2/css" gives
// "2/css", which is unknown. Suffixes are case-sensitive. "png" is not among the known ones, so a
// PNG is recognised by its bytes alone.
INSTANTIATE_TEST_SUITE_P(
    Suffixes, ContentType,
    testing::Values(TypeCase{"a.js", "x", "text/javascript"}, TypeCase{"a.mjs", "x", "text/javascript"},
                    TypeCase{"a.css", "x", "text/css"}, TypeCase{"a.csv", "x", "text/csv"},
                    TypeCase{"a.html", "x", "text/html"}, TypeCase{"a.ico", "x", "image/vnd.microsoft.icon"},
                    TypeCase{"a.json", "x", "application/json"},
                    TypeCase{"a.jsonld", "x", "application/ld+json"},
                    TypeCase{"a.bin", "x", "application/octet-stream"},
                    TypeCase{"a.rtf", "x", "application/rtf"}, TypeCase{"a.svg", "x", "image/svg+xml"},
                    TypeCase{"a.mp4", "x", "video/mp4"}, TypeCase{"a.png", "x", "text/html"},
                    TypeCase{"a.JS", "x", "text/html"}, TypeCase{"a.svgz", "x", "text/html"},
                    TypeCase{"js", "x", "text/javascript"}, TypeCase{"css/styles", "x", "text/html"},
                    TypeCase{"v1.2/css", "x", "text/html"}, TypeCase{"a.tar.css", "x", "text/css"},
                    TypeCase{"a.", "x", "text/html"}, TypeCase{"", "x", "text/html"}));

// --- The page set packed into this program ------------------------------------------------------------

std::string decompress(const PageEntry& entry) {
    // The buffer has exactly the stated size. A stream that holds more cannot succeed and fails
    // the check below; one that holds less is cut to its real length, so the caller can compare
    // that with entry.size. A failed check is booked on the calling test without stopping it.
    std::string out(entry.size, '\0');
    std::size_t size = out.size();
    const auto result = BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(), &size,
                                                reinterpret_cast<std::uint8_t*>(out.data()));
    EXPECT_EQ(result, BROTLI_DECODER_RESULT_SUCCESS) << entry.path;
    out.resize(size);
    return out;
}

struct BuiltinCase {
    std::string path;
    std::string type;
    friend void PrintTo(const BuiltinCase& c, std::ostream* os) { *os << c.path; }
};

class BuiltinPage : public testing::TestWithParam<BuiltinCase> {};

// Unpacks the entry a second time, apart from answer_request, and expects the same bytes. For the
// HTML pages this also demands valid UTF-8 in the packed file, because a repaired byte would
// change the body. Empty diagnostics prove that the path was found directly and not through a
// fallback.
TEST_P(BuiltinPage, IsPackedAndServedWithItsType) {
    const PageTable table(builtin_entries());
    const PageEntry* entry = table.find(GetParam().path);
    ASSERT_NE(entry, nullptr) << GetParam().path;
    std::ostringstream diag;
    const Answer answer = answer_request(kOrigin + GetParam().path, table, {kPageOrigin}, diag);
    EXPECT_EQ(answer.status, 200);
    EXPECT_FALSE(answer.body.empty());
    EXPECT_EQ(answer.body.size(), entry->size);
    EXPECT_EQ(answer.body, decompress(*entry));
    EXPECT_EQ(header(answer, "Content-Type"), GetParam().type);
    EXPECT_EQ(diag.str(), "");
}

INSTANTIATE_TEST_SUITE_P(PageSet, BuiltinPage,
                         testing::Values(BuiltinCase{"/index.html", "text/html"},
                                         BuiltinCase{"/form.html", "text/html"},
                                         BuiltinCase{"/js/main.js", "text/javascript"},
                                         BuiltinCase{"/css/styles.css", "text/css"},
                                         BuiltinCase{"/css/bootstrap.min.css", "text/css"},
                                         BuiltinCase{"/js/bootstrap.min.js", "text/javascript"},
                                         BuiltinCase{"/images/brixo.png", "image/png"},
                                         BuiltinCase{"/images/login_header.jpg", "image/jpeg"}));

// The eight paths of the PageSet list above and the two SVG files make up the ten, so a page added
// to the set has to be counted here and listed there. The SVG files are found by folder and
// suffix, which leaves their names free to change.
TEST(BuiltinTable, HoldsTenEntriesWithTwoSvgAssets) {
    const auto entries = builtin_entries();
    EXPECT_EQ(entries.size(), 10u);
    std::vector<std::string> svgs;
    for (const PageEntry& entry : entries) {
        if (entry.path.starts_with("/assets/") && entry.path.ends_with(".svg")) svgs.emplace_back(entry.path);
    }
    ASSERT_EQ(svgs.size(), 2u);
    const PageTable table(entries);
    for (const std::string& svg : svgs) {
        std::ostringstream diag;
        const Answer answer = answer_request(kOrigin + svg, table, {kPageOrigin}, diag);
        EXPECT_EQ(answer.status, 200);
        EXPECT_FALSE(answer.body.empty());
        EXPECT_EQ(header(answer, "Content-Type"), "image/svg+xml");
    }
}

TEST(BuiltinTable, EveryEntryIsOneBrotliStreamOfItsStatedSize) {
    for (const PageEntry& entry : builtin_entries()) {
        EXPECT_TRUE(entry.path.starts_with("/")) << entry.path;
        // Requests are normalised before the search, so a path that table_key would alter, such as
        // "/css//a.css", could not be matched by any URL.
        EXPECT_EQ(table_key(entry.path), entry.path) << "unreachable path " << entry.path;
        // Catches a stated size that is too large; one that is too small already fails inside
        // decompress.
        EXPECT_EQ(decompress(entry).size(), entry.size) << entry.path;
        // The 16 bytes of slack are for small files that packing does not shrink.
        EXPECT_LT(entry.compressed.size(), entry.size + 16) << entry.path;
    }
}

TEST(BuiltinTable, CarriesBootstrap523) {
    const PageTable table(builtin_entries());
    for (const char* path : {"/css/bootstrap.min.css", "/js/bootstrap.min.js"}) {
        const PageEntry* entry = table.find(path);
        ASSERT_NE(entry, nullptr) << path;
        // Searched in the unpacked text, as the packed bytes need not contain it in readable form.
        // A newer Bootstrap in the page set needs this text changed with it.
        EXPECT_NE(decompress(*entry).find("v5.2.3"), std::string::npos) << path;
    }
}

struct BuiltinUrlCase {
    std::string label;
    std::string url;
    std::string entry;
    std::string type;
    friend void PrintTo(const BuiltinUrlCase& c, std::ostream* os) { *os << testing::PrintToString(c.url); }
};

class BuiltinUrl : public testing::TestWithParam<BuiltinUrlCase> {};

// Runs a few of the URL rules against the real page set, where the expected body comes from
// unpacking the named entry. Diagnostics are collected but not compared here.
TEST_P(BuiltinUrl, ResolvesLikeTheShippedProgram) {
    const PageTable table(builtin_entries());
    const PageEntry* entry = table.find(GetParam().entry);
    ASSERT_NE(entry, nullptr);
    std::ostringstream diag;
    const Answer answer = answer_request(GetParam().url, table, {kPageOrigin}, diag);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, decompress(*entry));
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", GetParam().type},
                                                             {"Access-Control-Allow-Origin", kOrigin}};
    // Goes by the entry served, so "/CSS/styles.css", which ends at the start page, expects the
    // policy too. It is appended last because the comparison below depends on the order.
    if (GetParam().entry.ends_with(".html"))
        headers.emplace_back("Content-Security-Policy", "frame-ancestors 'self'");
    EXPECT_EQ(answer.headers, headers);
}

std::string builtin_case_name(const testing::TestParamInfo<BuiltinUrlCase>& info) { return info.param.label; }

// Traced: "/images/brixo%2Epng" is decoded to "/images/brixo.png" before the search and found
// directly, while "/favicon.ico" matches neither a page nor a folder index and so expects
// /index.html with its type.
INSTANTIATE_TEST_SUITE_P(
    PageSet, BuiltinUrl,
    testing::Values(
        BuiltinUrlCase{"BareOrigin", kOrigin, "/index.html", "text/html"},
        BuiltinUrlCase{"Root", kOrigin + "/", "/index.html", "text/html"},
        BuiltinUrlCase{"Form", kOrigin + "/form", "/form.html", "text/html"},
        BuiltinUrlCase{"IndexWithQuery", kOrigin + "/index.html?x=1#top", "/index.html", "text/html"},
        BuiltinUrlCase{"TrailingSlash", kOrigin + "/css/styles.css/", "/css/styles.css", "text/css"},
        BuiltinUrlCase{"EncodedDot", kOrigin + "/images/brixo%2Epng", "/images/brixo.png", "image/png"},
        BuiltinUrlCase{"EmptySegment", kOrigin + "/css//styles.css", "/css/styles.css", "text/css"},
        BuiltinUrlCase{"UpperCase", kOrigin + "/CSS/styles.css", "/index.html", "text/html"},
        BuiltinUrlCase{"Favicon", kOrigin + "/favicon.ico", "/index.html", "text/html"}),
    builtin_case_name);

}  // namespace
}  // namespace ravelin::pages
