#pragma once
// The web view's hardware-acceleration policy, chosen from what the machine offers.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "browser/compositing.hpp"

namespace ravelin::gtk {

// Looks at the machine once per run (render nodes, the environment, and, when a GPU seems present,
// the GL renderer of a probe context on `window`, which is realized for it) and returns the choice.
browser::Compositing choose_compositing_for(GtkWindow* window);

// Sets the view's policy; call before it loads anything.
void apply_compositing(WebKitWebView* view, browser::Compositing choice);

}  // namespace ravelin::gtk
