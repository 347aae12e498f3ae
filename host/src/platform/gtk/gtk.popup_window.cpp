#include "platform/gtk/gtk.popup_window.hpp"

#include <cmath>

#include "browser/crash_loop.hpp"
#include "platform/gtk/gtk.handle.hpp"
#include "util/log.hpp"

namespace ravelin::gtk {
namespace {

constexpr int kIconSize = 32;

void on_ready_to_show(WebKitWebView* view, gpointer window) {
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_widget_grab_focus(GTK_WIDGET(view));
}

// window.close() of the page in it.
void on_view_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

// A second window has no notice of its own: past the crash-loop limit it stays as it is (the user
// closes it or reloads it with F5), rather than reloading for ever.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer loop) {
    const gchar* uri = webkit_web_view_get_uri(view);
    const char* shown = uri != nullptr ? uri : "";
    auto* crashes = static_cast<browser::CrashLoop*>(loop);
    if (crashes->after_failure(browser::EngineFailure::content_ended, browser::CrashLoop::Clock::now()) ==
        browser::Recovery::reload) {
        log::write("web content process of a second window ended; reloading ", shown);
        webkit_web_view_reload(view);
        return;
    }
    log::write("web content process of a second window ended again soon after; not reloading ", shown);
}

}  // namespace

WebKitWebView* open_popup_window(WebKitWebView* opener, const settings::AppSettings& settings) {
    const settings::WindowSettings& s = settings.window;
    // Related to the opener: one content process, the same context (profile, cookies, page scheme),
    // settings and content manager (automation control included), so that the page keeps its
    // session and window.opener.
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(opener));

    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, s.title.c_str());
    gtk_widget_set_name(GTK_WIDGET(window), "popup");
    gtk_window_set_default_size(window, static_cast<gint>(std::lround(s.width)),
                                static_cast<gint>(std::lround(s.height)));
    gtk_window_set_resizable(window, s.resizable ? TRUE : FALSE);
    if (settings.window_icon != nullptr) {
        GBytes* bytes = g_bytes_new_static(settings.window_icon->data(), settings.window_icon->size());
        Ref<GdkPixbuf> icon = adopt(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kIconSize,
                                                              kIconSize, kIconSize * 4));
        g_bytes_unref(bytes);
        gtk_window_set_icon(window, icon.get());
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready_to_show), window);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), window);
    // The window's own crash history lives as long as its view.
    g_signal_connect_data(
        view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), new browser::CrashLoop(),
        [](gpointer loop, GClosure*) { delete static_cast<browser::CrashLoop*>(loop); },
        static_cast<GConnectFlags>(0));
    return view;
}

}  // namespace ravelin::gtk
