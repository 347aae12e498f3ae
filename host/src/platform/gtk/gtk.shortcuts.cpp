/*
 * Maps a GDK key or button event to a browser command without carrying it out. Whatever matches
 * nothing gives Shortcut::none, so that the caller can let the event pass on.
 */
#include "platform/gtk/gtk.shortcuts.hpp"

namespace ravelin::gtk {

Shortcut shortcut_for_key(const GdkEventKey& event) {
    // Lock keys are masked out: Ctrl+F with Num Lock on still counts as plain Ctrl. The
    // comparisons below are exact, so Ctrl+Alt+F is neither ctrl nor alt and gives none.
    const guint modifiers =
        event.state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK | GDK_SUPER_MASK | GDK_META_MASK);
    const bool ctrl = modifiers == GDK_CONTROL_MASK;
    const bool ctrl_shift = modifiers == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    const bool alt = modifiers == GDK_MOD1_MASK;
    // With Shift or Caps Lock the key arrives as R; lowering it lets one case cover both.
    const guint key = gdk_keyval_to_lower(event.keyval);

    switch (key) {
        case GDK_KEY_F5:
            if (modifiers == 0) return Shortcut::reload;
            if (modifiers == GDK_SHIFT_MASK || ctrl) return Shortcut::reload_from_server;
            return Shortcut::none;
        case GDK_KEY_r:
            return ctrl ? Shortcut::reload : ctrl_shift ? Shortcut::reload_from_server : Shortcut::none;
        case GDK_KEY_Left:
        case GDK_KEY_KP_Left:
            return alt ? Shortcut::back : Shortcut::none;
        case GDK_KEY_Right:
        case GDK_KEY_KP_Right:
            return alt ? Shortcut::forward : Shortcut::none;
        // The dedicated keys count whatever modifiers are held.
        case GDK_KEY_Back:
            return Shortcut::back;
        case GDK_KEY_Forward:
            return Shortcut::forward;
        case GDK_KEY_plus:
        case GDK_KEY_equal:
        case GDK_KEY_KP_Add:
            // Plus is Shift+= on many layouts, so Shift may come along.
            return ctrl || ctrl_shift ? Shortcut::zoom_in : Shortcut::none;
        case GDK_KEY_minus:
        case GDK_KEY_KP_Subtract:
            return ctrl ? Shortcut::zoom_out : Shortcut::none;
        case GDK_KEY_0:
        case GDK_KEY_KP_0:
        // The keypad's 0 arrives as KP_Insert while Num Lock is off.
        case GDK_KEY_KP_Insert:
            return ctrl ? Shortcut::zoom_reset : Shortcut::none;
        case GDK_KEY_f:
            return ctrl ? Shortcut::find : Shortcut::none;
        case GDK_KEY_p:
            return ctrl ? Shortcut::print : Shortcut::none;
        default:
            return Shortcut::none;
    }
}

Shortcut shortcut_for_button(const GdkEventButton& event) {
    // A double click sends two presses and then a GDK_2BUTTON_PRESS; counting that as well would
    // move three steps for two clicks.
    if (event.type != GDK_BUTTON_PRESS) return Shortcut::none;
    if (event.button == 8) return Shortcut::back;
    if (event.button == 9) return Shortcut::forward;
    return Shortcut::none;
}

}  // namespace ravelin::gtk
