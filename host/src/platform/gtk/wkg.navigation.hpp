#pragma once
// Where the pages of a web view may go: the routing of navigations and new windows by origin, the
// second windows, the protection of our page origin, and our page for failed loads.
#include <webkit2/webkit2.h>

#include "navigation/route.hpp"
#include "settings/app_settings.hpp"

namespace ravelin::gtk {

// Window thread. Puts the rules on `view` (the main window's, or a second window's) for its whole
// life. `settings` must outlive the view.
void guard_navigation(WebKitWebView* view, navigation::Window window, const settings::AppSettings& settings);

// Whether a request of `view` for `request_uri` of the page origin may be answered: only while the
// view's top-level document is, or is about to become, one of our pages. A page of another origin (and any
// frame or picture in it) gets nothing from our origin.
bool page_origin_request_allowed(WebKitWebView* view, const char* request_uri);

}  // namespace ravelin::gtk
