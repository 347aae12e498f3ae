/*
 * Puts a question to the user without blocking: the dialog is built and shown, and the answer
 * comes later from its signals. The state its two handlers share lives on the heap, passes on one
 * answer at most, and is deleted when the dialog is destroyed.
 */
#include "platform/gtk/gtk.permission_dialog.hpp"

#include <utility>

namespace ravelin::gtk {
namespace {

struct PermissionQuestion {
    std::function<void(std::optional<bool>)> answer;
    bool settled = false;

    // Marked settled before the callback runs, so that destroying the dialog after a button press
    // does not answer again with nullopt.
    void settle(std::optional<bool> value) {
        if (settled) return;
        settled = true;
        answer(value);
    }
};

}  // namespace

void ask_permission(GtkWindow* owner, const std::string& site, browser::Permission permission,
                    std::function<void(std::optional<bool>)> answer) {
    auto* q = new PermissionQuestion;
    q->answer = std::move(answer);
    const std::string text =
        "\u201E" + site + "\u201C m\u00F6chte " + std::string(browser::permission_text(permission)) + ".";
    // The text goes in through %s, since a percent sign in it would otherwise be read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(
        owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Berechtigung");
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Ablehnen", GTK_RESPONSE_REJECT, "_Erlauben",
                           GTK_RESPONSE_ACCEPT, nullptr);
    // Nothing is granted by a stray Enter.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         auto* question = static_cast<PermissionQuestion*>(data);
                         // Escape or the close button matches neither response and leaves the
                         // nullopt to the destroy handler.
                         if (response == GTK_RESPONSE_ACCEPT) {
                             question->settle(true);
                         } else if (response == GTK_RESPONSE_REJECT) {
                             question->settle(false);
                         }
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     q);
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* question = static_cast<PermissionQuestion*>(data);
                         question->settle(std::nullopt);
                         // Destroy comes after any response, so this is the last use of the
                         // question.
                         delete question;
                     }),
                     q);
    gtk_widget_show_all(dialog);
}

}  // namespace ravelin::gtk
