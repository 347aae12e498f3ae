#include "platform/gtk/gtk.window.hpp"

#include <cmath>
#include <utility>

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

}  // namespace

GtkWindow* create_main_window(const settings::WindowSettings& s, const settings::WindowIcon* icon,
                              FilesDropped on_files_dropped) {
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, s.title.c_str());
    gtk_widget_set_name(GTK_WIDGET(window), s.label.c_str());
    // The content (client) size in device-independent pixels; GTK multiplies by the display's scale.
    gtk_window_set_default_size(window, static_cast<gint>(std::lround(s.width)),
                                static_cast<gint>(std::lround(s.height)));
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
