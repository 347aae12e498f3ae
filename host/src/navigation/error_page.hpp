#pragma once
// Our own page for a failed top-level load, in the look of the start page. Plain C++: the web view
// layer maps its error to a LoadFailure and shows the HTML bound to the failed address.
#include <string>
#include <string_view>

namespace ravelin::navigation {

enum class LoadFailure {
    refused,            // nothing listens at the address (connection refused)
    unreachable,        // no route to the host or the network
    name_not_resolved,  // the host name is unknown
    timed_out,          // no answer in time
    tls,                // the server's certificate is not accepted
    other,              // any other failure of the load
};

struct ErrorPageText {
    std::string_view headline;
    std::string_view cause;  // one sentence
};

ErrorPageText error_page_text(LoadFailure failure);

// What the page needs from the page table, since it cannot load anything itself: it is bound to the
// failed address, whose origin is not ours.
struct ErrorPageLook {
    std::string_view bootstrap_css;
    std::string_view styles_css;
    std::string_view logo_png;
    std::string_view header_jpg;
};

struct ErrorPageOptions {
    LoadFailure failure = LoadFailure::other;
    std::string_view address;      // the failed address
    std::string_view start_page;   // our start page's address, the target of "Zur Startseite"
    bool offer_start_page = true;  // popups have no start page to go back to
};

// The whole page. It runs no script and loads nothing (its pictures and styles are inline), so it
// needs no bridge and no access to our origin; "Erneut versuchen" is a link to the failed address
// (only for http and https), "Zur Startseite" one to the start page. The address is shown without its
// query and fragment (the reporting service's login address carries the password there).
std::string error_page_html(const ErrorPageOptions& options, const ErrorPageLook& look);

// The address as the page shows it: without user information, query and fragment.
std::string shown_address(std::string_view address);

}  // namespace ravelin::navigation
