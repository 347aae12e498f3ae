#include "navigation/route.hpp"

#include "bridge/page_script.hpp"

namespace ravelin::navigation {
namespace {

bool is_scheme_char(char c, bool first) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The start page is the root of the page origin, with or without "/" or "/index.html".
bool is_start_page(std::string_view uri, std::string_view page_origin) {
    if (!bridge::is_of_origin(uri, page_origin)) return false;
    std::string_view rest = uri.substr(uri.find("//") + 2);
    const std::size_t slash = rest.find_first_of("/?#");
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    rest = rest.substr(0, rest.find_first_of("?#"));
    return rest.empty() || rest == "/" || rest == "/index.html";
}

bool is_web(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

Action route_new_window(const NavigationRequest& r, const Origins& o, const std::string& scheme) {
    if (r.target.empty() || r.target == "about:blank") {
        // window.open() without an address: the opener fills it, so it belongs to the opener's origin.
        return bridge::is_of_origin(r.committed, o.service) ? Action::open_window : Action::refuse;
    }
    if (bridge::is_of_origin(r.target, o.service)) return Action::open_window;
    if (bridge::is_of_origin(r.target, o.page)) return Action::refuse;
    if (is_web(scheme)) return Action::open_in_browser;
    return Action::refuse;  // reached only for schemes handled before
}

}  // namespace

std::string service_origin(std::string_view reporting_host) {
    return "https://" + std::string(reporting_host);
}

std::string_view to_string(Action action) {
    switch (action) {
        case Action::load:
            return "load";
        case Action::load_not_as_page:
            return "load_not_as_page";
        case Action::open_window:
            return "open_window";
        case Action::open_in_browser:
            return "open_in_browser";
        case Action::hand_to_desktop:
            return "hand_to_desktop";
        case Action::refuse:
            return "refuse";
    }
    return "?";
}

std::string scheme_of(std::string_view uri) {
    const std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        if (!is_scheme_char(uri[i], i == 0)) return {};
        const char c = uri[i];
        scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return scheme;
}

bool may_be_top_level_document(std::string_view uri) {
    const std::string scheme = scheme_of(uri);
    return scheme != "data" && scheme != "blob";
}

Action route(const NavigationRequest& r, const Origins& o) {
    const std::string scheme = scheme_of(r.target);
    const std::string page_scheme = scheme_of(o.page);

    if (r.kind == Kind::new_window && r.target.empty()) return route_new_window(r, o, scheme);
    // Never: local files, script addresses, and what has no scheme at all.
    if (scheme.empty() || scheme == "file" || scheme == "javascript") return Action::refuse;
    if (scheme == "data" || scheme == "blob") {
        return r.kind == Kind::new_window ? Action::refuse : Action::load_not_as_page;
    }
    if (scheme == page_scheme) {
        // Only our own origin is served under our scheme; and it is never reached from elsewhere.
        if (r.kind == Kind::new_window || r.window != Window::main) return Action::refuse;
        if (!bridge::is_of_origin(r.target, o.page)) return Action::refuse;
        if (r.history) return Action::load;
        if (bridge::is_of_origin(r.committed, o.page) || r.committed.empty()) return Action::load;
        if (r.from_error_page && r.user_gesture && is_start_page(r.target, o.page)) return Action::load;
        return Action::refuse;
    }
    if (scheme == "about") {
        if (r.kind == Kind::new_window) return route_new_window(r, o, scheme);
        return Action::load;
    }
    if (is_web(scheme)) {
        if (r.kind == Kind::new_window) return route_new_window(r, o, scheme);
        return Action::load;
    }
    // mailto:, tel:, and any other scheme: the desktop knows what to do with it, if the user asked.
    return r.user_gesture ? Action::hand_to_desktop : Action::refuse;
}

}  // namespace ravelin::navigation
