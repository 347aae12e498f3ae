#include "platform/gtk/gtk.window.hpp"

#include <cmath>
#include <utility>

#include "browser/window_fit.hpp"
#include "platform/gtk/gtk.handle.hpp"

namespace ravelin::gtk {
namespace {

constexpr int kIconSize = 32;

GdkPixbuf* icon_pixbuf(const settings::WindowIcon& icon) {
    // The icon is static data of the program, so GdkPixbuf may point into it without a copy.
    GBytesRef bytes{g_bytes_new_static(icon.data(), icon.size())};
    return gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, /*has_alpha=*/TRUE, 8, kIconSize,
                                     kIconSize, kIconSize * 4);
}

void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer user_data) {
    const auto& handler = *static_cast<FilesDropped*>(user_data);
    std::vector<std::string> paths;
    const GStrv uris{gtk_selection_data_get_uris(data)};
    for (gchar** uri = uris.get(); uri != nullptr && *uri != nullptr; ++uri) {
        if (GChars path{g_filename_from_uri(*uri, nullptr, nullptr)}) paths.emplace_back(path.get());
    }
    if (handler) handler(std::move(paths));
}

void delete_handler(gpointer data) { delete static_cast<FilesDropped*>(data); }

browser::Rect work_area_of(GdkMonitor* monitor) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return {area.x, area.y, area.width, area.height};
}

// Before the window exists: the monitor a new window most likely opens on. The frame is not known yet;
// the fit after mapping corrects for it.
void prefit_default_size(GtkWindow* window, int width, int height) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return;
    const browser::Rect work = work_area_of(monitor);
    const browser::WindowFit fit = browser::fit_to_work_area({work.x, work.y, width, height}, {}, work);
    gtk_window_set_default_size(window, fit.client_width, fit.client_height);
}

// Once the window manager has framed and placed the window: shrink it to the work area of the monitor
// it is on and move it whole onto that area. A window that fits is left alone.
gboolean fit_to_monitor(gpointer data) {
    GtkWindow* window = GTK_WINDOW(data);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk != nullptr && !gtk_window_is_maximized(window)) {
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
        if (monitor != nullptr) {
            browser::Rect client{0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk)};
            gdk_window_get_origin(gdk, &client.x, &client.y);
            GdkRectangle outer{};
            gdk_window_get_frame_extents(gdk, &outer);
            const browser::FrameExtents frame{
                .left = client.x - outer.x,
                .top = client.y - outer.y,
                .right = outer.x + outer.width - client.x - client.width,
                .bottom = outer.y + outer.height - client.y - client.height,
            };
            const browser::WindowFit fit = browser::fit_to_work_area(client, frame, work_area_of(monitor));
            if (fit.resize) gtk_window_resize(window, fit.client_width, fit.client_height);
            // With the default gravity the position is that of the frame's top-left corner.
            if (fit.move) gtk_window_move(window, fit.frame.x, fit.frame.y);
        }
    }
    g_object_unref(window);
    return G_SOURCE_REMOVE;
}

gboolean on_first_map(GtkWidget* widget, GdkEvent*, gpointer) {
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_map), nullptr);
    // After this event: the frame the window manager adds is known by then.
    g_idle_add(fit_to_monitor, g_object_ref(widget));
    return FALSE;
}

}  // namespace

GtkWindow* create_main_window(const settings::WindowSettings& s, const settings::WindowIcon* icon,
                              FilesDropped on_files_dropped) {
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, s.title.c_str());
    gtk_widget_set_name(GTK_WIDGET(window), s.label.c_str());
    // The content (client) size in device-independent pixels; GTK multiplies by the display's scale.
    // A smaller screen gets a smaller window that lies whole on it.
    prefit_default_size(window, static_cast<int>(std::lround(s.width)),
                        static_cast<int>(std::lround(s.height)));
    if (!s.maximized && !s.fullscreen)
        g_signal_connect(window, "map-event", G_CALLBACK(on_first_map), nullptr);
    gtk_window_set_resizable(window, s.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(window, s.decorations ? TRUE : FALSE);
    gtk_window_set_keep_above(window, s.always_on_top ? TRUE : FALSE);
    gtk_window_set_skip_taskbar_hint(window, s.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_focus_on_map(window, s.focus ? TRUE : FALSE);
    // No position: the window manager places it like any new window. No theme: the system's applies.
    if (s.maximized) gtk_window_maximize(window);
    if (s.fullscreen) gtk_window_fullscreen(window);
    if (icon != nullptr) {
        Ref<GdkPixbuf> pixbuf = adopt(icon_pixbuf(*icon));
        gtk_window_set_icon(window, pixbuf.get());
    }
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    if (s.file_drop) {
        static const GtkTargetEntry kUriList{const_cast<gchar*>("text/uri-list"), 0, 0};
        gtk_drag_dest_set(GTK_WIDGET(window), GTK_DEST_DEFAULT_ALL, &kUriList, 1, GDK_ACTION_COPY);
        auto* handler = new FilesDropped(std::move(on_files_dropped));
        g_object_set_data_full(G_OBJECT(window), "ravelin-files-dropped", handler, delete_handler);
        g_signal_connect(window, "drag-data-received", G_CALLBACK(on_drag_data_received), handler);
    }
    return window;
}

void take_file_drops(GtkWidget* child) { gtk_drag_dest_unset(child); }

}  // namespace ravelin::gtk
