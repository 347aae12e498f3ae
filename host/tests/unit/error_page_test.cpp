#include "navigation/error_page.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace ravelin::navigation {
namespace {

struct TextCase {
    const char* name;
    LoadFailure failure;
    const char* headline;
    const char* cause;
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class ErrorPageTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(ErrorPageTextTest, OneHeadlineAndOneSentencePerKind) {
    const ErrorPageText text = error_page_text(GetParam().failure);
    EXPECT_EQ(text.headline, GetParam().headline);
    EXPECT_EQ(text.cause, GetParam().cause);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ErrorPageTextTest,
    testing::Values(TextCase{"refused", LoadFailure::refused, "Die Seite ist nicht erreichbar",
                             "Der Server ist nicht erreichbar."},
                    TextCase{"unreachable", LoadFailure::unreachable, "Die Seite ist nicht erreichbar",
                             "Das Netzwerk oder der Server ist nicht erreichbar."},
                    TextCase{"name_not_resolved", LoadFailure::name_not_resolved,
                             "Die Seite ist nicht erreichbar", "Der Name des Servers ist unbekannt."},
                    TextCase{"timed_out", LoadFailure::timed_out, "Die Seite ist nicht erreichbar",
                             "Der Server hat nicht rechtzeitig geantwortet."},
                    TextCase{
                        "tls", LoadFailure::tls, "Die Verbindung ist nicht sicher",
                        "Die Verbindung ist nicht sicher: das Zertifikat des Servers wird nicht anerkannt."},
                    TextCase{"other", LoadFailure::other, "Die Seite kann nicht geladen werden",
                             "Beim Laden der Seite ist ein Fehler aufgetreten."}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

const ErrorPageLook kLook{".card{color:red}", ".login-header{x:1}", "PNGDATA", "JPGDATA"};
constexpr std::string_view kStart = "ravelin://app.localhost/";

std::size_t count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(ErrorPageHtml, CarriesTextAddressButtonsAndTheLookInline) {
    const std::string page = error_page_html(
        {.failure = LoadFailure::refused, .address = "https://127.0.0.1:9/reporting/x", .start_page = kStart},
        kLook);
    EXPECT_NE(page.find("<h5 id=\"headline\" class=\"card-title\">Die Seite ist nicht erreichbar</h5>"),
              std::string::npos);
    EXPECT_NE(page.find(">Der Server ist nicht erreichbar.</p>"), std::string::npos);
    EXPECT_NE(page.find(">https://127.0.0.1:9/reporting/x</p>"), std::string::npos);
    EXPECT_NE(page.find("href=\"https://127.0.0.1:9/reporting/x\">Erneut versuchen</a>"), std::string::npos);
    EXPECT_NE(page.find("href=\"ravelin://app.localhost/\">Zur Startseite</a>"), std::string::npos);
    EXPECT_NE(page.find(".card{color:red}"), std::string::npos);
    EXPECT_NE(page.find("data:image/png;base64,UE5HREFUQQ=="), std::string::npos);
    EXPECT_NE(page.find("data:image/jpeg;base64,SlBHREFUQQ=="), std::string::npos);
    EXPECT_NE(page.find("class=\"card\" style=\"width: 500px\""), std::string::npos);
    // Nothing runs, nothing is fetched from our origin or elsewhere.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(count(page, "src=\""), 1u);  // the logo, inline
    EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
}

TEST(ErrorPageHtml, TlsFailureOffersNoWayPastTheCheck) {
    const std::string page = error_page_html(
        {.failure = LoadFailure::tls, .address = "https://127.0.0.1:9/", .start_page = kStart}, kLook);
    EXPECT_NE(page.find("das Zertifikat des Servers wird nicht anerkannt."), std::string::npos);
    EXPECT_EQ(count(page, "<a "), 2u);  // "Erneut versuchen" (the same check again) and "Zur Startseite"
    EXPECT_EQ(count(page, "<button"), 0u);
    EXPECT_EQ(count(page, "<form"), 0u);
}

TEST(ErrorPageHtml, AddressIsShownWithoutQueryAndUserInformation) {
    const std::string address =
        "https://user:pw@ravelin.mervak.de/reporting/login?anlage=A&passwort=geheim#x";
    const std::string page =
        error_page_html({.failure = LoadFailure::timed_out, .address = address, .start_page = kStart}, kLook);
    EXPECT_NE(page.find(">https://ravelin.mervak.de/reporting/login</p>"), std::string::npos);
    // The retry link keeps the whole address (the page is bound to it anyway).
    EXPECT_NE(
        page.find(
            "href=\"https://user:pw@ravelin.mervak.de/reporting/login?anlage=A&amp;passwort=geheim#x\""),
        std::string::npos);
    EXPECT_EQ(count(page, "geheim"), 1u);
}

TEST(ErrorPageHtml, HostileAddressStaysText) {
    const std::string address = "https://x.example/\"><script>alert(1)</script><a href='";
    const std::string page =
        error_page_html({.failure = LoadFailure::other, .address = address, .start_page = kStart}, kLook);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(page.find("'><"), std::string::npos);
}

TEST(ErrorPageHtml, StyleTextCannotCloseItsElement) {
    const ErrorPageLook hostile{"a{}</style><script>x()</script>", "b{}</STYLE >", "", ""};
    const std::string page = error_page_html(
        {.failure = LoadFailure::other, .address = "https://a/", .start_page = kStart}, hostile);
    // Only our own elements end: what the style text holds stays style text.
    std::size_t ends = 0;
    for (const char* tag :
         {"</style>", "</a>", "</h5>", "</p>", "</div>", "</head>", "</body>", "</html>", "</title>"})
        ends += count(page, tag);
    EXPECT_EQ(count(page, "</"), ends);
    EXPECT_EQ(count(page, "</style>"), 2u);
}

TEST(ErrorPageHtml, NoRetryForOtherSchemesAndNoStartPageInPopups) {
    const std::string page = error_page_html({.failure = LoadFailure::other,
                                              .address = "javascript:alert(1)",
                                              .start_page = kStart,
                                              .offer_start_page = false},
                                             kLook);
    EXPECT_EQ(page.find("Erneut versuchen"), std::string::npos);
    EXPECT_EQ(page.find("Zur Startseite"), std::string::npos);
    EXPECT_EQ(page.find("href=\"javascript"), std::string::npos);
}

TEST(ErrorPageHtml, ShownAddress) {
    EXPECT_EQ(shown_address("https://a.example/x?y#z"), "https://a.example/x");
    EXPECT_EQ(shown_address("https://u@a.example"), "https://a.example");
    EXPECT_EQ(shown_address("https://a.example/p@q"), "https://a.example/p@q");
    EXPECT_EQ(shown_address("http://127.0.0.1:9"), "http://127.0.0.1:9");
}

}  // namespace
}  // namespace ravelin::navigation
