// Toolkit start, the event loop, and the hand-over of work to the window thread.
#include "platform/gtk/gtk.app.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "interfaces/ui.hpp"
#include "util/log.hpp"

namespace ravelin::gtk {
namespace {

std::thread::id g_window_thread;
GtkApplication* g_application = nullptr;  // lives for the whole run once registered
std::function<void()> g_present;          // window thread only

// The running copy is asked to show itself (a second start in this session).
void on_activate(GApplication*, gpointer) {
    if (g_present) g_present();
}

gboolean run_queued(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void free_queued(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool on_window_thread() { return std::this_thread::get_id() == g_window_thread; }

void run_on_window_thread(std::function<void()> work) {
    if (on_window_thread()) {
        work();
        return;
    }
    // Not g_main_context_invoke: from a thread that is not the owner it may run the work right there
    // when the loop is not iterating at that moment, which would call GTK from a worker.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_queued, new std::function<void()>(std::move(work)), free_queued);
}

void present_on_activation(std::function<void()> present) { g_present = std::move(present); }

}  // namespace ravelin::gtk

namespace ravelin::ui {

Result<void> start_toolkit(std::string_view application_id, std::string_view product_name) {
    gtk::g_window_thread = std::this_thread::get_id();
    const std::string id(application_id);
    // The program name becomes the Wayland app id and the instance part of the X11 WM_CLASS; desktop
    // shells match both against the desktop entry's name to group the window with its menu entry and
    // give it that entry's icon.
    g_set_prgname(id.c_str());
    g_set_application_name(std::string(product_name).c_str());
    // No argc/argv: the program takes no command-line options, GTK's own included.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        const char* wayland = g_getenv("WAYLAND_DISPLAY");
        std::string reason = "cannot open the display";
        if (display != nullptr && *display != '\0') {
            reason += std::string(" \"") + display + "\"";
        } else if (wayland != nullptr && *wayland != '\0') {
            reason += std::string(" \"") + wayland + "\"";
        } else {
            reason += " (neither DISPLAY nor WAYLAND_DISPLAY is set)";
        }
        return fail(reason);
    }
    // The class part of WM_CLASS, which the desktop entry names as StartupWMClass. GDK's default would
    // be the program name with a capital first letter, which names no desktop entry.
    gdk_set_program_class(id.c_str());
    return {};
}

bool hand_over_to_running_copy(std::string_view application_id) {
    const std::string id(application_id);
    if (!g_application_id_is_valid(id.c_str())) return false;
    // Registered on the session bus under the application id: the first copy owns the name and
    // answers "activate" from its event loop; a later one finds it taken. Without a session bus GLib
    // registers the program as a copy of its own, so it runs as usual.
    gtk::g_application = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    // Only the one-copy check: WebKit reads the default application and changes how it works for one
    // (a refused certificate then ends as a cancelled load instead of the certificate failure).
    g_application_set_default(nullptr);
    g_signal_connect(gtk::g_application, "activate", G_CALLBACK(gtk::on_activate), nullptr);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(gtk::g_application), nullptr, &error)) {
        log::write("the session bus could not register this copy (", error != nullptr ? error->message : "",
                   "): running without the one-copy check");
        g_clear_error(&error);
        return false;
    }
    if (!g_application_get_is_remote(G_APPLICATION(gtk::g_application))) return false;
    // Sent to the running copy, which brings its window to the front. The call only queues the
    // message: it must be out before this copy ends.
    g_application_activate(G_APPLICATION(gtk::g_application));
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(gtk::g_application)))
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    return true;
}

void run_event_loop() { gtk_main(); }

}  // namespace ravelin::ui
