#include "platform/gtk/gtk.dialogs.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <utility>

#include "platform/gtk/gtk.app.hpp"

namespace ravelin::gtk {
namespace {

// Texts from pages and from the update manifest go in through "%s", never as the format itself.
GtkWidget* message_dialog(GtkWindow* owner, GtkButtonsType buttons, const std::string& title,
                          const std::string& text) {
    GtkWidget* dialog = gtk_message_dialog_new(
        owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_INFO, buttons, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    return dialog;
}

// One pending question. It settles exactly once: by the answer, or as No when the box goes away
// without one (its owner was destroyed). "destroy" comes exactly once, so it also frees it.
struct Question {
    std::promise<bool> answer;
    bool settled = false;

    void settle(bool yes) {
        if (settled) return;
        settled = true;
        answer.set_value(yes);
    }
};

void on_question_response(GtkDialog* dialog, gint response, gpointer data) {
    static_cast<Question*>(data)->settle(response == GTK_RESPONSE_YES);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_question_destroyed(GtkWidget*, gpointer data) {
    auto* question = static_cast<Question*>(data);
    question->settle(false);
    delete question;
}

}  // namespace

void show_message(GtkWindow* owner, const std::string& caption, const std::string& text) {
    GtkWidget* dialog = message_dialog(owner, GTK_BUTTONS_OK, caption, text);
    // Not gtk_dialog_run: that would spin a nested loop inside the page's message handler.
    g_signal_connect_swapped(dialog, "response", G_CALLBACK(gtk_widget_destroy), dialog);
    gtk_widget_show(dialog);
}

bool ask_yes_no(std::function<GtkWindow*()> owner, const std::string& title, const std::string& text) {
    auto question = std::make_unique<Question>();
    std::future<bool> answer = question->answer.get_future();
    auto show = [owner = std::move(owner), title, text, q = question.release()]() {
        GtkWindow* parent = owner ? owner() : nullptr;
        if (parent == nullptr) {
            q->settle(false);
            delete q;
            return;
        }
        GtkWidget* dialog = message_dialog(parent, GTK_BUTTONS_YES_NO, title, text);
        g_signal_connect(dialog, "response", G_CALLBACK(on_question_response), q);
        g_signal_connect(dialog, "destroy", G_CALLBACK(on_question_destroyed), q);
        gtk_widget_show(dialog);
    };
    if (on_window_thread()) {
        // Only reachable if a flow ever ran on the window thread: answer from a nested loop rather
        // than wait for a loop that this very wait would block.
        show();
        while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) gtk_main_iteration();
        return answer.get();
    }
    run_on_window_thread(std::move(show));
    return answer.get();
}

}  // namespace ravelin::gtk
