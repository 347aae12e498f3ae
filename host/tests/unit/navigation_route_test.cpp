/*
 * Checks the decision about what happens when a view wants to go to an address. A row of the table
 * is turned into a NavigationRequest, handed to route together with the page origin and the
 * service origin, and the returned action is compared with the expected one. The result depends on
 * the target along with the committed page, the kind of request and the flags, so rows often
 * differ in a single input and are best read next to their neighbours. Smaller tests cover how the
 * service origin is built and which addresses may be a top-level document.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "navigation/route.hpp"

namespace ravelin::navigation {
namespace {

// Both origins are written without a trailing slash, whereas the start page below is this origin
// plus "/". The look-alike row continues the host name right after this text, so comparing a bare
// prefix would let it through.
constexpr std::string_view kPage = "ravelin://app.localhost";
constexpr std::string_view kService = "https://ravelin.mervak.de";
constexpr const char* kStart = "ravelin://app.localhost/";
constexpr const char* kServicePage = "https://ravelin.mervak.de/reporting/list";

// Each value is a bit of its own, so a row can combine them: gesture | error_page is 1 | 4 = 5.
// The enum is unscoped because the combined value has to convert to the plain unsigned field of
// the case.
enum Flags : unsigned { none = 0, gesture = 1, history = 2, error_page = 4, popup = 8 };

struct RouteCase {
    // Used unchanged as the test name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    Kind kind;
    // Empty before the first load, when no page has been committed yet.
    const char* committed;  // what the view shows
    const char* target;
    // Any combination of Flags; what is not set is passed to route as false, or as the main window
    // in the case of popup.
    unsigned flags;
    Action expected;
};

void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.name; }

class Routing : public testing::TestWithParam<RouteCase> {};

TEST_P(Routing, WhichOriginGoesWhere) {
    const RouteCase& c = GetParam();
    // Unpacks the flags into the separate fields of the request. The two pointers refer to string
    // literals in the table, so they outlive the request.
    const NavigationRequest request{.kind = c.kind,
                                    .window = (c.flags & popup) ? Window::popup : Window::main,
                                    .target = c.target,
                                    .committed = c.committed,
                                    .history = (c.flags & history) != 0,
                                    .user_gesture = (c.flags & gesture) != 0,
                                    .from_error_page = (c.flags & error_page) != 0};
    // The order of the origins matters: the page origin comes first, then the service origin.
    const Action got = route(request, {kPage, kService});
    // Compares the names of the actions, so that a failure shows readable words instead of raw
    // enum values.
    EXPECT_EQ(to_string(got), to_string(c.expected)) << c.target << " from " << c.committed;
}

// Short names that keep the table rows narrow: a navigation within a window, and a request to open
// a new one.
constexpr Kind nav = Kind::navigation;
constexpr Kind win = Kind::new_window;

// For the start page as target, a click on a service page is refused, while going back through the
// history loads it. From an error page it takes both the click and the error_page flag, and then
// the start page and index.html are allowed but form.html is not. A popup refuses our origin even
// with the history flag set. For new windows the whole origin counts: the service's host over http
// or on port 8443 goes to the browser. An empty or blank target is judged by the page that asks.
// Upper-case schemes are treated like lower-case ones.
INSTANTIATE_TEST_SUITE_P(
    Table, Routing,
    testing::Values(
        // Our own pages.
        RouteCase{"first_load_of_the_start_page", nav, "", kStart, none, Action::load},
        RouteCase{"own_page_to_form", nav, kStart, "ravelin://app.localhost/form.html", gesture,
                  Action::load},
        RouteCase{"own_page_script_navigation", nav, "ravelin://app.localhost/form.html",
                  "ravelin://app.localhost/index.html", none, Action::load},
        RouteCase{"own_page_to_service", nav, kStart,
                  "https://ravelin.mervak.de/reporting/login?anlage=a&passwort=b", gesture, Action::load},
        // Other origins cannot reach ours, except through the history and our error page's button.
        RouteCase{"service_link_to_our_origin", nav, kServicePage, kStart, gesture, Action::refuse},
        RouteCase{"service_script_to_our_form", nav, kServicePage, "ravelin://app.localhost/form.html", none,
                  Action::refuse},
        RouteCase{"foreign_frame_or_redirect_to_our_origin", nav, "http://127.0.0.1:8080/x",
                  "ravelin://app.localhost/js/main.js", none, Action::refuse},
        RouteCase{"back_to_the_start_page", nav, kServicePage, kStart, history, Action::load},
        RouteCase{"error_page_button_to_start_page", nav, "https://127.0.0.1:9/", kStart,
                  gesture | error_page, Action::load},
        RouteCase{"error_page_button_index_html", nav, "https://127.0.0.1:9/",
                  "ravelin://app.localhost/index.html", gesture | error_page, Action::load},
        RouteCase{"error_page_without_click", nav, "https://127.0.0.1:9/", kStart, error_page,
                  Action::refuse},
        RouteCase{"error_page_to_another_own_page", nav, "https://127.0.0.1:9/",
                  "ravelin://app.localhost/form.html", gesture | error_page, Action::refuse},
        RouteCase{"look_alike_of_our_origin", nav, kStart, "ravelin://app.localhost.evil/", gesture,
                  Action::refuse},
        RouteCase{"our_scheme_other_host", nav, kStart, "ravelin://other/", gesture, Action::refuse},
        RouteCase{"our_origin_in_a_popup", nav, kServicePage, kStart, gesture | history | popup,
                  Action::refuse},
        RouteCase{"new_window_of_our_origin_from_service", win, kServicePage, kStart, gesture,
                  Action::refuse},
        RouteCase{"new_window_of_our_origin_from_own_page", win, kStart, "ravelin://app.localhost/form.html",
                  gesture, Action::refuse},
        // http(s) stays in the window, whatever the origin: sign-in redirects pass through others.
        RouteCase{"service_to_service", nav, kServicePage, "https://ravelin.mervak.de/reporting/x", gesture,
                  Action::load},
        RouteCase{"service_to_sign_in_provider", nav, kServicePage, "https://login.example.net/authorize?x=1",
                  none, Action::load},
        RouteCase{"plain_http_elsewhere", nav, kServicePage, "http://intranet.example/", gesture,
                  Action::load},
        RouteCase{"popup_navigates_within_service", nav, kServicePage, "https://ravelin.mervak.de/y", popup,
                  Action::load},
        RouteCase{"about_blank_frame", nav, kServicePage, "about:blank", none, Action::load},
        // New windows.
        RouteCase{"new_window_same_origin", win, kServicePage,
                  "https://ravelin.mervak.de/reporting/print?id=4", gesture, Action::open_window},
        RouteCase{"new_window_blank_from_service", win, kServicePage, "about:blank", gesture,
                  Action::open_window},
        RouteCase{"new_window_empty_from_service", win, kServicePage, "", gesture, Action::open_window},
        RouteCase{"new_window_blank_from_elsewhere", win, "https://other.example/", "", gesture,
                  Action::refuse},
        RouteCase{"new_window_other_origin", win, kServicePage, "https://www.example.org/help", gesture,
                  Action::open_in_browser},
        RouteCase{"new_window_service_over_http", win, kServicePage, "http://ravelin.mervak.de/x", gesture,
                  Action::open_in_browser},
        RouteCase{"new_window_service_other_port", win, kServicePage, "https://ravelin.mervak.de:8443/x",
                  gesture, Action::open_in_browser},
        RouteCase{"new_window_from_popup", win, kServicePage, "https://ravelin.mervak.de/z", gesture | popup,
                  Action::open_window},
        // Other schemes go to the desktop, when the user asked for them.
        RouteCase{"mailto_link", nav, kServicePage, "mailto:team@mervak.de?subject=Bericht", gesture,
                  Action::hand_to_desktop},
        RouteCase{"tel_link", nav, kServicePage, "tel:+49301234567", gesture, Action::hand_to_desktop},
        RouteCase{"mailto_in_new_window", win, kServicePage, "mailto:team@mervak.de", gesture,
                  Action::hand_to_desktop},
        RouteCase{"upper_case_scheme", nav, kServicePage, "MAILTO:team@mervak.de", gesture,
                  Action::hand_to_desktop},
        RouteCase{"scheme_without_click", nav, kServicePage, "mailto:team@mervak.de", none, Action::refuse},
        RouteCase{"custom_scheme_without_click", nav, kServicePage, "ms-word:ofe|u|https://x/y.docx", none,
                  Action::refuse},
        // Never.
        RouteCase{"file_link", nav, kServicePage, "file:///etc/passwd", gesture, Action::refuse},
        RouteCase{"file_from_own_page", nav, kStart, "FILE:///home/user/x.html", gesture, Action::refuse},
        RouteCase{"file_in_new_window", win, kServicePage, "file:///tmp/x", gesture, Action::refuse},
        RouteCase{"javascript_address", nav, kServicePage, "javascript:alert(1)", gesture, Action::refuse},
        RouteCase{"no_scheme", nav, kServicePage, "//evil.example/x", gesture, Action::refuse},
        RouteCase{"data_document", nav, kServicePage, "data:text/html,<script>x</script>", gesture,
                  Action::load_not_as_page},
        RouteCase{"blob_export", nav, kServicePage, "blob:https://ravelin.mervak.de/4f1c", gesture,
                  Action::load_not_as_page},
        RouteCase{"data_in_new_window", win, kServicePage, "data:text/html,x", gesture, Action::refuse},
        RouteCase{"blob_in_new_window", win, kServicePage, "blob:https://ravelin.mervak.de/4f1c", gesture,
                  Action::refuse}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Runs in a suite called plain Routing, while the table above runs as Table/Routing, so a test
// filter for one does not select the other.
TEST(Routing, ServiceOriginIsHttpsOfTheHost) {
    EXPECT_EQ(service_origin("ravelin.mervak.de"), "https://ravelin.mervak.de");
    // A port given with the host stays part of the origin, so a service on another port counts as
    // a different origin.
    EXPECT_EQ(service_origin("127.0.0.1:48443"), "https://127.0.0.1:48443");
}

// Has no printer and its table no name function, so the tests are numbered; the streamed address
// is what identifies a failing case.
struct DocumentCase {
    const char* uri;
    bool may;
};

class TopLevelDocument : public testing::TestWithParam<DocumentCase> {};

// The check looks at the address alone, without the page it came from or how it was requested.
TEST_P(TopLevelDocument, NeverDataNorBlob) {
    EXPECT_EQ(may_be_top_level_document(GetParam().uri), GetParam().may) << GetParam().uri;
}

// The scheme has to be recognised at the start and regardless of case: "DATA:" is refused like
// "data:", but an https address with "data:" in its path is allowed.
INSTANTIATE_TEST_SUITE_P(
    Uris, TopLevelDocument,
    testing::Values(DocumentCase{"data:text/html,x", false}, DocumentCase{"DATA:text/html,x", false},
                    DocumentCase{"blob:https://a/b", false}, DocumentCase{"https://a/data:x", true},
                    DocumentCase{"ravelin://app.localhost/", true}, DocumentCase{"about:blank", true}));

}  // namespace
}  // namespace ravelin::navigation
