#include "platform/gtk/wkg.webview.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include "interfaces/system.hpp"
#include "platform/gtk/wkg.languages.hpp"

namespace ravelin::gtk {
namespace {

Ref<WebKitWebsiteDataManager> profile_in(const std::filesystem::path& folder) {
    const std::string dir = folder.string();
    Ref<WebKitWebsiteDataManager> manager = adopt(
        WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                 dir.c_str(), "base-cache-directory", dir.c_str(), nullptr)));
    // Without this WebKitGTK keeps cookies in memory only, and the reporting service's login would
    // not survive a restart.
    const std::string cookies = (folder / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return manager;
}

void use_user_languages(WebKitWebContext* context) {
    std::vector<std::string_view> names;
    for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name)
        names.emplace_back(*name);
    const std::vector<std::string> tags = language_tags(names);
    if (tags.empty()) return;  // only "C": WebKit's own default
    std::vector<const gchar*> list;
    for (const auto& tag : tags) list.push_back(tag.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context, list.data());
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    GChars scheme{uri != nullptr ? g_uri_parse_scheme(uri) : nullptr};
    // A dropped or linked local file is never opened in the window. Everything else, the reporting
    // service included, takes WebKit's usual way.
    if (scheme && g_ascii_strcasecmp(scheme.get(), "file") == 0) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer view) { return WEBKIT_WEB_VIEW(view); }

struct AutomationTarget {
    WebKitWebView* view;
    const settings::AppSettings* settings;
};

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    const auto& target = *static_cast<AutomationTarget*>(data);
    const ApplicationInfoRef info{webkit_application_info_new()};
    webkit_application_info_set_name(info.get(), target.settings->product_name.c_str());
    webkit_application_info_set_version(info.get(), target.settings->version.major,
                                        target.settings->version.minor, target.settings->version.patch);
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), target.view);
}

}  // namespace

Ref<WebKitWebContext> create_web_context(const settings::AppSettings& settings, bool automation) {
    Ref<WebKitWebContext> context;
    if (auto local = platform::local_data_folder()) {
        Ref<WebKitWebsiteDataManager> profile = profile_in(*local / settings.identifier);
        context = adopt(webkit_web_context_new_with_website_data_manager(profile.get()));
    } else {
        context = adopt(webkit_web_context_new());
    }
    use_user_languages(context.get());
    // The browser arguments the Windows build gives its web view only switch off Edge features that
    // WebKitGTK does not have; nothing corresponds to them here.
    webkit_web_context_set_automation_allowed(context.get(), automation ? TRUE : FALSE);
    return context;
}

WebKitWebView* create_web_view(WebKitWebContext* context, WebKitUserContentManager* content, bool automation,
                               bool developer_tools) {
    GObject* object =
        G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                              "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    if (object == nullptr || !WEBKIT_IS_WEB_VIEW(object)) return nullptr;
    WebKitWebView* view = WEBKIT_WEB_VIEW(object);
    // The inspector ("Inspect Element", Ctrl+Shift+I) reaches the bridge on our pages: development
    // builds only. WebDriver's builds keep it, as before.
    bool developer_extras = developer_tools;
#ifdef RAVELIN_AUTOMATION
    developer_extras = true;
#endif
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view),
                                                developer_extras ? TRUE : FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    return view;
}

void hand_view_to_automation(WebKitWebContext* context, WebKitWebView* view,
                             const settings::AppSettings& settings) {
    // Lives as long as the context, that is the whole run.
    auto* target = new AutomationTarget{view, &settings};
    g_signal_connect_data(
        context, "automation-started", G_CALLBACK(on_automation_started), target,
        [](gpointer data, GClosure*) { delete static_cast<AutomationTarget*>(data); },
        static_cast<GConnectFlags>(0));
}

}  // namespace ravelin::gtk
