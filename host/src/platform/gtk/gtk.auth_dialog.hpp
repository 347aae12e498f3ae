#pragma once
// HTTP authentication asked in a dialog of ours: user name and password for the host that asks,
// "Anmelden" / "Abbrechen". Nothing is stored beyond the engine's session.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace ravelin::gtk {

// Window thread; the handler of the view's "authenticate" signal. Answers at once (cancels) what is
// not a user-name-and-password request, else shows the dialog, modal for `owner`, and returns. Cancelling
// lets the server's own answer page show.
void ask_for_credentials(GtkWindow* owner, WebKitAuthenticationRequest* request);

}  // namespace ravelin::gtk
