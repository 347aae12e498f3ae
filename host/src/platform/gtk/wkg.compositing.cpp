/*
 * Decides once per process whether web views may use accelerated compositing, and applies that to
 * a view. Facts about the render node, the environment and the GL renderer go to
 * browser::choose_compositing, whose verdict is logged and kept. apply_compositing acts only on a
 * verdict of off.
 */
#include "platform/gtk/wkg.compositing.hpp"

#include <epoxy/gl.h>

#include <optional>
#include <string>

#include "platform/gtk/gtk.handle.hpp"
#include "util/log.hpp"

namespace ravelin::gtk {
namespace {

// An entry such as renderD128 counts, card0 does not; a directory that cannot be opened means no
// render node.
bool has_render_node() {
    GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
    if (dir == nullptr) return false;
    bool found = false;
    while (const gchar* name = g_dir_read_name(dir)) {
        if (g_str_has_prefix(name, "renderD")) {
            found = true;
            break;
        }
    }
    g_dir_close(dir);
    return found;
}

bool software_forced() {
    for (const char* name : {"LIBGL_ALWAYS_SOFTWARE", "GALLIUM_DRIVER"}) {
        const gchar* value = g_getenv(name);
        if (value != nullptr && browser::forces_software_rendering(name, value)) return true;
    }
    return false;
}

// Realizing gives the window its GdkWindow, which the GL context needs, without showing it. Any
// failure yields nullopt.
std::optional<std::string> gl_renderer(GtkWindow* window) {
    gtk_widget_realize(GTK_WIDGET(window));
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface == nullptr) return std::nullopt;
    GError* raw = nullptr;
    Ref<GdkGLContext> context = adopt(gdk_window_create_gl_context(surface, &raw));
    GErrorRef error{raw};
    if (!context || !gdk_gl_context_realize(context.get(), nullptr)) return std::nullopt;
    gdk_gl_context_make_current(context.get());
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    std::optional<std::string> result;
    // Copied into a std::string while the context is still current, because GL owns the returned
    // text.
    if (renderer != nullptr) result = renderer;
    gdk_gl_context_clear_current();
    return result;
}

}  // namespace

browser::Compositing choose_compositing_for(GtkWindow* window) {
    // Only the first call runs the lambda, so only its window is ever probed; later calls get the
    // stored choice whatever window they pass.
    static const browser::Compositing choice = [window] {
        browser::GraphicsFacts facts;
        facts.render_node = has_render_node();
        facts.software_forced = software_forced();
        // Only a machine that may have a GPU pays for a probe context.
        if (facts.render_node && !facts.software_forced) facts.gl_renderer = gl_renderer(window);
        const browser::Compositing chosen = browser::choose_compositing(facts);
        // Without a render node gl_renderer stays empty and the log says "not probed"; a probe
        // that failed reads the same.
        log::write("compositing: ",
                   chosen == browser::Compositing::off ? "off (software rendering)" : "engine default (GPU)",
                   "; render node ", facts.render_node ? "yes" : "no", ", renderer ",
                   facts.gl_renderer.value_or("not probed"));
        return chosen;
    }();
    return choice;
}

void apply_compositing(WebKitWebView* view, browser::Compositing choice) {
    if (choice != browser::Compositing::off) return;
    // WebKitGTK 2.50 never answers WebDriver's screenshot command without accelerated compositing; a
    // view driven by a test session keeps the engine's default so that its screenshots come out.
    if (webkit_web_view_is_controlled_by_automation(view)) return;
    // This changes the view's settings object, so other views sharing that object are affected
    // too.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace ravelin::gtk
