/*
 * Decides for a guarded web view which navigations load, which open a second window, which go to
 * the desktop and which are refused, and puts up an error page when a load fails. guard_navigation
 * attaches one Guard to the view and connects the signal handlers that share it. The policy and
 * "create" handlers describe a request to navigation::route and carry out its answer.
 * on_load_changed records what was really committed, and later questions are judged by that
 * record. page_origin_request_allowed reads the same Guard to decide on requests for the page
 * origin.
 */
#include "platform/gtk/wkg.navigation.hpp"

#include <memory>
#include <string>

#include "bridge/page_script.hpp"
#include "navigation/error_page.hpp"
#include "pages/page_origin.hpp"
#include "pages/serve.hpp"
#include "platform/gtk/gtk.desktop.hpp"
#include "platform/gtk/gtk.popup_window.hpp"
#include "util/log.hpp"

namespace ravelin::gtk {
namespace {

using navigation::Action;

// The start page: the root of the page origin.
std::string start_page() { return std::string(pages::kPageOrigin) + "/"; }

// Per view, freed with it.
struct Guard {
    navigation::Window window;
    const settings::AppSettings* settings;
    std::string service;
    // Empty until the first commit. Under an error page it is the address that failed, because the
    // page is loaded in that address's name.
    std::string committed;  // the address the view last committed
    std::string approved;   // a navigation to our origin that the rules let through, until it commits
    bool error_page_pending = false;  // our error page is being loaded
    bool showing_error_page = false;  // the committed document is our error page

    navigation::Origins origins() const { return {pages::kPageOrigin, service}; }
};

// Null for a view that guard_navigation has not been called on. The key has to match the one used
// there.
Guard* guard_of(WebKitWebView* view) {
    return static_cast<Guard*>(g_object_get_data(G_OBJECT(view), "ravelin-navigation"));
}

navigation::NavigationRequest request_for(const Guard& guard, navigation::Kind kind,
                                          WebKitNavigationAction* action, const char* target) {
    const WebKitNavigationType type = webkit_navigation_action_get_navigation_type(action);
    // A null target becomes an empty address, and a reload counts as history just like back and
    // forward. `committed` still names the old document, since the navigation in question has not
    // happened yet.
    return {.kind = kind,
            .window = guard.window,
            .target = target != nullptr ? target : "",
            .committed = guard.committed,
            .history = type == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD || type == WEBKIT_NAVIGATION_TYPE_RELOAD,
            .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
            .from_error_page = guard.showing_error_page};
}

// The string is borrowed from the action's request, so it must be copied to be kept, as `approved`
// does.
const char* target_of(WebKitNavigationAction* action) {
    return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

// Addresses go to the log without their query: the reporting service's login address carries the
// password there.
void log_refusal(const Guard& guard, const char* what, const char* target) {
    log::write("refused ", what, " to ", target != nullptr ? target : "", " from ",
               guard.committed.empty() ? std::string("(nothing)") : guard.committed);
}

// Hands the address over for the two actions that leave the program; true when that was the answer.
bool hand_over(Action action, const char* target, WebKitWebView* view) {
    // Other actions are left to the caller; on_create uses the result to tell an address handed
    // over from a refused one.
    if (action != Action::open_in_browser && action != Action::hand_to_desktop) return false;
    open_with_desktop(target, GTK_WIDGET(view));
    return true;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    Guard& guard = *static_cast<Guard*>(data);
    // TRUE from this handler means the decision is settled here; FALSE leaves it to the next
    // handler or to WebKit's default. Responses are treated apart because their decision carries
    // no navigation action.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        // data: and blob: may arrive as downloads, never as the window's document.
        if (uri != nullptr && !navigation::may_be_top_level_document(uri) &&
            webkit_response_policy_decision_is_mime_type_supported(response)) {
            // Only a type that WebKit could display gets here. An unsupported one falls through to
            // FALSE, so it can still become a download.
            log_refusal(guard, "a document", uri);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* target = target_of(action);
    const Action answer = navigation::route(
        request_for(guard, new_window ? navigation::Kind::new_window : navigation::Kind::navigation, action,
                    target),
        guard.origins());
    // Noted for page_origin_request_allowed, since the request for the page can arrive before the
    // commit. A new window is not a navigation of this view, and load_not_as_page goes ahead below
    // without an approval.
    if (answer == Action::load && !new_window && target != nullptr &&
        bridge::is_of_origin(target, pages::kPageOrigin)) {
        guard.approved = target;
    }
    switch (answer) {
        case Action::load:
        case Action::load_not_as_page:
        case Action::open_window:  // "create" follows and makes the window
            return FALSE;
        case Action::open_in_browser:
        case Action::hand_to_desktop:
            // The result is not needed, as these two cases are exactly those hand_over acts on.
            // The decision is then ignored so that the view itself stays where it is.
            hand_over(answer, target, view);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case Action::refuse:
            break;
    }
    log_refusal(guard, new_window ? "a new window" : "a navigation", target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// window.open and the targets that reach here without a policy question first.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    const Guard& guard = *static_cast<Guard*>(data);
    const char* target = target_of(action);
    // For a window that on_decide_policy already let through, this puts the same question again;
    // both use request_for, so the answers rest on the same facts.
    const Action answer =
        navigation::route(request_for(guard, navigation::Kind::new_window, action, target), guard.origins());
    if (answer == Action::open_window) {
        WebKitWebView* popup = open_popup_window(view, *guard.settings);
        // Done before the view is returned to WebKit, so the rules are in place before the new
        // window's page loads. Being a popup, it gets no answers from the page origin.
        guard_navigation(popup, navigation::Window::popup, *guard.settings);
        return GTK_WIDGET(popup);
    }
    if (!hand_over(answer, target, view)) log_refusal(guard, "a new window", target);
    return nullptr;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& guard = *static_cast<Guard*>(data);
    // Earlier events still concern a load that may fail, so until the commit the old document
    // stays the one that requests are judged by.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const gchar* uri = webkit_web_view_get_uri(view);
    guard.committed = uri != nullptr ? uri : "";
    // An approval lasts until the next commit, whichever address that is; from then on `committed`
    // speaks for the view.
    guard.approved.clear();
    // After a failed load the pending flag is true, so the error page's commit sets
    // showing_error_page and resets the flag. The next ordinary commit finds it false and ends the
    // error state.
    guard.showing_error_page = guard.error_page_pending;
    guard.error_page_pending = false;
}

// What the page shows, decompressed once from the page table.
const navigation::ErrorPageLook& error_page_look(const settings::AppSettings& settings) {
    struct Look {
        std::string bootstrap, styles, logo, header;
    };
    // Filled on the first call from that caller's settings; later calls ignore their argument. The
    // strings are never freed, so they stay valid until the program ends. The contents are fetched
    // here because the error page is committed under the failed address, for which
    // page_origin_request_allowed would refuse them.
    static const Look* look = [&settings] {
        const auto body = [&settings](std::string_view path) {
            return pages::answer_request(std::string(pages::kPageOrigin) + std::string(path),
                                         settings.page_table, {pages::kPageOrigin}, log::LineStream().flush())
                .body;
        };
        return new Look{body("/css/bootstrap.min.css"), body("/css/styles.css"), body("/images/brixo.png"),
                        body("/images/login_header.jpg")};
    }();
    static const navigation::ErrorPageLook view{look->bootstrap, look->styles, look->logo, look->header};
    return view;
}

void show_error_page(WebKitWebView* view, Guard& guard, navigation::LoadFailure failure, const char* uri) {
    // The start page is offered in the main window only, since a popup would be refused the page
    // origin.
    const std::string html =
        navigation::error_page_html({.failure = failure,
                                     .address = uri,
                                     .start_page = start_page(),
                                     .offer_start_page = guard.window == navigation::Window::main},
                                    error_page_look(*guard.settings));
    // Set before the load begins, because on_load_changed reads it at the commit to know that this
    // document is the error page.
    guard.error_page_pending = true;
    // Bound to the failed address: reloading retries it, and the history keeps the page before it.
    webkit_web_view_load_alternate_html(view, html.c_str(), uri, nullptr);
}

navigation::LoadFailure failure_of(const GError* error) {
    using navigation::LoadFailure;
    // `error` must not be null. Codes mean something only within their domain, so the domain is
    // compared first: a G_IO_ERROR with G_IO_ERROR_TIMED_OUT gives timed_out, while
    // G_IO_ERROR_HOST_NOT_FOUND and every G_RESOLVER_ERROR give name_not_resolved.
    if (error->domain == G_TLS_ERROR) return LoadFailure::tls;
    if (error->domain == G_RESOLVER_ERROR) return LoadFailure::name_not_resolved;
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_CONNECTION_REFUSED:
                return LoadFailure::refused;
            case G_IO_ERROR_HOST_UNREACHABLE:
            case G_IO_ERROR_NETWORK_UNREACHABLE:
                return LoadFailure::unreachable;
            case G_IO_ERROR_TIMED_OUT:
                return LoadFailure::timed_out;
            case G_IO_ERROR_HOST_NOT_FOUND:
                return LoadFailure::name_not_resolved;
            default:
                break;
        }
    }
    return LoadFailure::other;
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto& guard = *static_cast<Guard*>(data);
    if (uri == nullptr || error == nullptr) return FALSE;
    log::write("load of ", uri, " failed: ", g_quark_to_string(error->domain), " ", error->code, " ",
               error->message);
    // Not failures of the address: a stop, a navigation that replaced this one, a download, a refusal of
    // ours.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR ||
        error->domain == WEBKIT_PLUGIN_ERROR) {
        return FALSE;
    }
    // The error page is for web addresses; a failure under another scheme, our page scheme
    // included, is left to WebKit.
    const std::string scheme = navigation::scheme_of(uri);
    if (scheme != "http" && scheme != "https") return FALSE;
    show_error_page(view, guard, failure_of(error), uri);
    return TRUE;
}

gboolean on_load_failed_with_tls_errors(WebKitWebView* view, gchar* uri, GTlsCertificate*,
                                        GTlsCertificateFlags flags, gpointer data) {
    auto& guard = *static_cast<Guard*>(data);
    log::write("load of ", uri != nullptr ? uri : "", " failed: certificate not accepted (flags ",
               static_cast<unsigned>(flags), ")");
    // No exception is ever offered or made for the certificate.
    if (uri != nullptr) show_error_page(view, guard, navigation::LoadFailure::tls, uri);
    // TRUE also when there is no address to show: the failure counts as handled and goes to no
    // further handler.
    return TRUE;
}

}  // namespace

void guard_navigation(WebKitWebView* view, navigation::Window window, const settings::AppSettings& settings) {
    // The service origin is worked out once here, so a later change of reporting_host would not
    // reach this view.
    auto* guard = new Guard{.window = window,
                            .settings = &settings,
                            .service = navigation::service_origin(settings.reporting_host),
                            .committed = {},
                            .approved = {},
                            .error_page_pending = false,
                            .showing_error_page = false};
    // The view owns the guard, and the handlers below hold only its bare address. Call this once
    // per view: a second call would replace the data and delete a guard that the first handlers
    // still use.
    g_object_set_data_full(G_OBJECT(view), "ravelin-navigation", guard,
                           [](gpointer data) { delete static_cast<Guard*>(data); });
    // On a view from create_web_view the handler that ignores file: addresses was connected
    // earlier, so it sees a decision first, and its TRUE keeps the decision from coming here.
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), guard);
    g_signal_connect(view, "create", G_CALLBACK(on_create), guard);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), guard);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), guard);
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors), guard);
}

bool page_origin_request_allowed(WebKitWebView* view, const char* request_uri) {
    if (view == nullptr) return false;
    const Guard* guard = guard_of(view);
    // A view without a guard and a second window are refused whatever they show.
    if (guard == nullptr || guard->window != navigation::Window::main) return false;
    // Our page asks (for its own pictures, scripts or frames), or the rules let a navigation to our
    // origin through (the start page, the history, the error page's button): its request may come
    // before the view's address changes.
    if (bridge::is_of_origin(guard->committed, pages::kPageOrigin)) return true;
    // The whole address has to match. With the start page approved, a request for
    // "/css/styles.css" does not pass here; it passes by the check above once the start page has
    // committed.
    if (request_uri != nullptr && !guard->approved.empty() && guard->approved == request_uri) return true;
    // The view's own address can already be ours while `committed` still names the previous
    // document.
    const gchar* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && bridge::is_of_origin(uri, pages::kPageOrigin);
}

}  // namespace ravelin::gtk
