#pragma once
// A second top-level window of ours for a page that asked for a new window.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "settings/app_settings.hpp"

namespace ravelin::gtk {

// Window thread. A web view related to `opener` (same web context, profile and page scripts, and
// the opener kept for `window.opener`) inside a new top-level window titled and sized like the main
// window. The window appears when the view is ready to show; it closes with its close button or the
// page's window.close(). Closing it leaves every other window alone; it never ends the event loop.
// The view belongs to the window.
WebKitWebView* open_popup_window(WebKitWebView* opener, const settings::AppSettings& settings);

}  // namespace ravelin::gtk
