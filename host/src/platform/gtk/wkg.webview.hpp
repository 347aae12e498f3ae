#pragma once
// The web context (profile folder, languages, page scheme) and the main window's web view.
#include <webkit2/webkit2.h>

#include "platform/gtk/gtk.handle.hpp"
#include "settings/app_settings.hpp"

namespace ravelin::gtk {

// A context whose profile (cache, cookies, storage) lives in <local data folder>/<identifier>, or in
// WebKit's default place when the local data folder cannot be resolved; with the user's languages
// and the page scheme. With `automation`, WebDriver sessions may attach to it.
Ref<WebKitWebContext> create_web_context(const settings::AppSettings& settings, bool automation);

// A web view of `context` using `content` for its page scripts. Navigations to local files are
// refused. (What happens when its content process dies is the window's: see ViewFrame.)
// `automation` must match the context's: a WebDriver session can only drive a view made for it.
// `developer_tools` turns the web inspector on (second windows share the view's settings).
WebKitWebView* create_web_view(WebKitWebContext* context, WebKitUserContentManager* content, bool automation,
                               bool developer_tools);

// Every WebDriver session that starts on `context` drives `view` (the main window's), the only one.
void hand_view_to_automation(WebKitWebContext* context, WebKitWebView* view,
                             const settings::AppSettings& settings);

}  // namespace ravelin::gtk
