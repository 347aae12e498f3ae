/*
 * Puts the engine's authentication request to the user in a modal dialog and passes the answer
 * back. ask_for_credentials turns away unsupported schemes, builds the dialog and returns; from
 * then on the signal handlers share one heap-allocated CredentialQuestion. A question ends by a
 * response, by the dialog being destroyed without one, or by the engine withdrawing the request.
 * All three paths lead to "destroy", where the question is freed, and `settled` keeps a request
 * from being answered twice.
 */
#include "platform/gtk/gtk.auth_dialog.hpp"

#include <string>

#include "platform/gtk/gtk.handle.hpp"

namespace ravelin::gtk {
namespace {

// One open question. It settles once: by the answer, or as cancelled when the dialog goes away or
// the engine withdraws the request (the load was stopped). "destroy" comes once and frees it.
struct CredentialQuestion {
    // Kept for as long as the question is open, because the handlers answer it after
    // ask_for_credentials has returned.
    Ref<WebKitAuthenticationRequest> request;
    // Both entries belong to the dialog, so they can be read only until it is destroyed.
    GtkWidget* user = nullptr;
    GtkWidget* password = nullptr;
    SignalConnection withdrawn;
    bool settled = false;
};

bool asks_for_password(WebKitAuthenticationScheme scheme) {
    switch (scheme) {
        case WEBKIT_AUTHENTICATION_SCHEME_DEFAULT:
        case WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC:
        case WEBKIT_AUTHENTICATION_SCHEME_HTTP_DIGEST:
        case WEBKIT_AUTHENTICATION_SCHEME_HTML_FORM:
        case WEBKIT_AUTHENTICATION_SCHEME_NTLM:
        case WEBKIT_AUTHENTICATION_SCHEME_NEGOTIATE:
            return true;
        default:
            return false;  // client certificates and their PINs: we offer none
    }
}

// The host as shown in the dialog. Ports 80 and 443 are left out whatever the scheme, and so is 0:
// "::1" with port 8443 gives "[::1]:8443", "example.org" with port 443 stays "example.org".
std::string host_text(WebKitAuthenticationRequest* request) {
    std::string host = webkit_authentication_request_get_host(request);
    if (host.find(':') != std::string::npos) host = "[" + host + "]";  // IPv6
    const guint port = webkit_authentication_request_get_port(request);
    if (port != 0 && port != 80 && port != 443) host += ":" + std::to_string(port);
    return host;
}

// Closing the dialog by its frame or with Escape also arrives here, as GTK_RESPONSE_DELETE_EVENT,
// and is handled like "Abbrechen".
void on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* q = static_cast<CredentialQuestion*>(data);
    if (!q->settled) {
        q->settled = true;
        if (response == GTK_RESPONSE_OK) {
            WebKitCredential* credential = webkit_credential_new(gtk_entry_get_text(GTK_ENTRY(q->user)),
                                                                 gtk_entry_get_text(GTK_ENTRY(q->password)),
                                                                 WEBKIT_CREDENTIAL_PERSISTENCE_NONE);
            webkit_authentication_request_authenticate(q->request.get(), credential);
            webkit_credential_free(credential);
        } else {
            // Going on without credentials shows the server's own answer (its 401 page); cancelling
            // would stop the load and leave the previous page with no word.
            webkit_authentication_request_authenticate(q->request.get(), nullptr);
        }
    }
    // Runs on_destroyed, which deletes `q`, so nothing may use `q` after this call.
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_destroyed(GtkWidget*, gpointer data) {
    auto* q = static_cast<CredentialQuestion*>(data);
    // Still unsettled when the dialog went without a response, for example together with its owner
    // window. The request needs an answer even then, or the load would be left waiting.
    if (!q->settled) webkit_authentication_request_cancel(q->request.get());
    delete q;
}

void on_withdrawn(WebKitAuthenticationRequest*, gpointer dialog) {
    auto* q = static_cast<CredentialQuestion*>(g_object_get_data(G_OBJECT(dialog), "ravelin-question"));
    // Set before the dialog is destroyed, so that on_destroyed does not cancel a request that is
    // already withdrawn.
    if (q != nullptr) q->settled = true;
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Fills one grid row, label in column 0 and entry in column 1, and returns the entry. The label's
// underlined letter moves the focus to the entry.
GtkWidget* labelled_entry(GtkGrid* grid, int row, const char* label_text, bool secret) {
    GtkWidget* label = gtk_label_new_with_mnemonic(label_text);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(entry), secret ? FALSE : TRUE);
    // Enter in the entry presses the dialog's default button, which ask_for_credentials sets to
    // "A_nmelden".
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_widget_set_hexpand(entry, TRUE);
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
    gtk_grid_attach(grid, label, 0, row, 1, 1);
    gtk_grid_attach(grid, entry, 1, row, 1, 1);
    return entry;
}

}  // namespace

void ask_for_credentials(GtkWindow* owner, WebKitAuthenticationRequest* request) {
    if (!asks_for_password(webkit_authentication_request_get_scheme(request))) {
        webkit_authentication_request_cancel(request);
        return;
    }
    auto* q = new CredentialQuestion;
    q->request = retain(request);

    GtkWidget* dialog = gtk_dialog_new_with_buttons(
        "Anmeldung", owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        "_Abbrechen", GTK_RESPONSE_CANCEL, "A_nmelden", GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);

    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    gtk_container_set_border_width(GTK_CONTAINER(grid), 12);

    const bool proxy = webkit_authentication_request_is_for_proxy(request) != FALSE;
    const std::string intro = std::string(proxy ? "Der Proxy-Server" : "Der Server") + " \u201E" +
                              host_text(request) + "\u201C verlangt eine Anmeldung.";
    GtkWidget* text = gtk_label_new(intro.c_str());
    gtk_label_set_xalign(GTK_LABEL(text), 0);
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    gtk_grid_attach(GTK_GRID(grid), text, 0, 0, 2, 1);
    int row = 1;
    // The notice takes row 1 and moves the entries to rows 2 and 3; on a first attempt they are in
    // rows 1 and 2.
    if (webkit_authentication_request_is_retry(request)) {
        GtkWidget* retry = gtk_label_new("Benutzername oder Passwort waren nicht richtig.");
        gtk_label_set_xalign(GTK_LABEL(retry), 0);
        gtk_grid_attach(GTK_GRID(grid), retry, 0, row++, 2, 1);
    }
    q->user = labelled_entry(GTK_GRID(grid), row++, "_Benutzername", false);
    q->password = labelled_entry(GTK_GRID(grid), row++, "_Passwort", true);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), grid, TRUE, TRUE, 0);

    // Attached for on_withdrawn, whose handler data is the dialog. No destroy function is given,
    // as on_destroyed does the deleting.
    g_object_set_data(G_OBJECT(dialog), "ravelin-question", q);
    q->withdrawn = connect(request, "cancelled", on_withdrawn, dialog);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), q);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroyed), q);
    gtk_widget_show_all(dialog);
    gtk_widget_grab_focus(q->user);
}

}  // namespace ravelin::gtk
