/*
 * Launches the default application for a URI, passing the display's launch context when there is a
 * display and none otherwise; a failed launch is logged with GLib's message, the error is freed
 * and the caller gets false.
 */
#include "platform/gtk/gtk.desktop.hpp"

#include "platform/gtk/gtk.handle.hpp"
#include "util/log.hpp"

namespace ravelin::gtk {

bool open_with_desktop(const std::string& uri, GtkWidget* near) {
    GdkDisplay* display = near != nullptr ? gtk_widget_get_display(near) : gdk_display_get_default();
    Ref<GdkAppLaunchContext> context =
        adopt(display != nullptr ? gdk_display_get_app_launch_context(display) : nullptr);
    GError* error = nullptr;
    const gboolean started = g_app_info_launch_default_for_uri(
        uri.c_str(), context ? G_APP_LAUNCH_CONTEXT(context.get()) : nullptr, &error);
    if (!started) {
        log::write("no desktop application opened ", uri, ": ", error != nullptr ? error->message : "");
        g_clear_error(&error);
        return false;
    }
    return true;
}

}  // namespace ravelin::gtk
