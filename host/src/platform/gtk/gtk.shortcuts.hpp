#pragma once
// The browser keys of a window that shows a web view, and its mouse's back and forward buttons.
#include <gdk/gdk.h>

namespace ravelin::gtk {

enum class Shortcut {
    none,
    reload,
    reload_from_server,
    back,
    forward,
    zoom_in,
    zoom_out,
    zoom_reset,
    find,
    print
};

// F5 / Ctrl+R reload (with Shift: bypassing the cache); Alt+Left / Alt+Right and the keyboard's
// Back / Forward keys move in the history; Ctrl+plus / Ctrl+minus / Ctrl+0 zoom (keypad keys too,
// and Ctrl+= for keyboards where plus needs Shift); Ctrl+F finds; Ctrl+P prints.
Shortcut shortcut_for_key(const GdkEventKey& event);

// Mouse buttons 8 and 9: back and forward.
Shortcut shortcut_for_button(const GdkEventButton& event);

}  // namespace ravelin::gtk
