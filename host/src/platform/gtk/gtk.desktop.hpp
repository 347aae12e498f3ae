#pragma once
// Handing an address to the desktop: its default browser for web addresses, its handler for other
// schemes (mail, telephone, ...), as GIO's default application for the URI.
#include <gtk/gtk.h>

#include <string>

namespace ravelin::gtk {

// Window thread. Starts the desktop's default application for `uri` on the display of `near`
// (may be null). False, with the reason on stderr, when there is none or it cannot be started.
bool open_with_desktop(const std::string& uri, GtkWidget* near);

}  // namespace ravelin::gtk
