#pragma once
// Where a navigation or a new window that a page asks for goes. Plain C++, no web view types: the
// web view layers translate their policy requests into a NavigationRequest and act on the answer.
#include <string>
#include <string_view>

namespace ravelin::navigation {

struct Origins {
    std::string_view page;     // our own pages, "ravelin://app.localhost"
    std::string_view service;  // the reporting service, "https://" + its host
};

// The reporting service's origin for a host setting such as "ravelin.mervak.de" or "127.0.0.1:48443".
std::string service_origin(std::string_view reporting_host);

enum class Kind {
    navigation,  // a document in the window (top level or a frame) is to show another address
    new_window,  // a page asks for a new window (link target, window.open, form target)
};

enum class Window { main, popup };

struct NavigationRequest {
    Kind kind = Kind::navigation;
    Window window = Window::main;
    std::string_view target;       // the address asked for
    std::string_view committed;    // the view's committed top-level address ("" before the first commit)
    bool history = false;          // back, forward or reload
    bool user_gesture = false;     // the user clicked or typed for it
    bool from_error_page = false;  // the view shows our load-failure page (bound to `committed`)
};

enum class Action {
    load,              // let the web view load it where it was asked for
    load_not_as_page,  // may load, but only as a download: never as the top-level document
    open_window,       // open it in a new window of ours (same profile, opener kept)
    open_in_browser,   // give it to the desktop's default web browser
    hand_to_desktop,   // give it to the desktop's handler for its scheme (mail, telephone, ...)
    refuse,            // do nothing
};

std::string_view to_string(Action action);

// The decision:
// - our page origin is shown only in the main window and only when the view already shows one of our
//   pages, moves through its history, or when our own load-failure page leads back to the start page;
//   other origins can neither navigate to it nor open it in a window;
// - new windows: the reporting service (and a blank window of it) opens in a window of ours, other
//   http(s) addresses in the desktop's browser;
// - http(s) navigations stay in the window whatever their origin (sign-in redirects leave the service);
// - other schemes (mailto:, tel:, ...) go to the desktop's handler when the user asked for them;
// - file: and unknown forms are refused; data: and blob: never become the top-level document.
Action route(const NavigationRequest& request, const Origins& origins);

// Whether a response for `uri` may become the top-level document (the second half of
// Action::load_not_as_page).
bool may_be_top_level_document(std::string_view uri);

// The scheme of `uri` in lower case, or "" when it has none.
std::string scheme_of(std::string_view uri);

}  // namespace ravelin::navigation
