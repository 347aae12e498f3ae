#include "platform/gtk/gtk.dialogs.hpp"

#include <chrono>
#include <deque>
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

// The boxes of one owner window: one open at a time, the others waiting in the order asked. Each
// waiting box is a function that shows it for the owner and returns it, or settles it without a box
// when given no owner (the owner went first).
using ShowBox = std::function<GtkWidget*(GtkWindow* owner)>;
struct BoxTurns {
    bool open = false;
    std::deque<ShowBox> waiting;
};
constexpr char kTurnsKey[] = "ravelin-box-turns";

void next_box(GtkWindow* owner);

void on_owner_destroyed(GtkWidget* owner, gpointer) {
    auto* turns = static_cast<BoxTurns*>(g_object_get_data(G_OBJECT(owner), kTurnsKey));
    if (turns == nullptr) return;
    std::deque<ShowBox> dropped;
    dropped.swap(turns->waiting);
    for (ShowBox& show : dropped) show(nullptr);
}

BoxTurns& turns_of(GtkWindow* owner) {
    auto* turns = static_cast<BoxTurns*>(g_object_get_data(G_OBJECT(owner), kTurnsKey));
    if (turns == nullptr) {
        turns = new BoxTurns;
        g_object_set_data_full(G_OBJECT(owner), kTurnsKey, turns,
                               [](gpointer data) { delete static_cast<BoxTurns*>(data); });
        g_signal_connect(owner, "destroy", G_CALLBACK(on_owner_destroyed), nullptr);
    }
    return *turns;
}

void on_box_gone(GtkWidget*, gpointer owner) {
    turns_of(GTK_WINDOW(owner)).open = false;
    // The next box opens from the main loop, once this one is gone and the owner has the focus back.
    g_idle_add(
        +[](gpointer data) -> gboolean {
            auto* window = GTK_WINDOW(data);
            if (gtk_widget_in_destruction(GTK_WIDGET(window)) == FALSE) next_box(window);
            g_object_unref(window);
            return G_SOURCE_REMOVE;
        },
        g_object_ref(owner));
}

void next_box(GtkWindow* owner) {
    BoxTurns& turns = turns_of(owner);
    while (!turns.open && !turns.waiting.empty()) {
        ShowBox show = std::move(turns.waiting.front());
        turns.waiting.pop_front();
        GtkWidget* dialog = show(owner);
        if (dialog == nullptr) continue;
        turns.open = true;
        g_signal_connect(dialog, "destroy", G_CALLBACK(on_box_gone), owner);
    }
}

// Window thread: shows the box when no other box of `owner` is open, else once the open ones closed.
void in_turn(GtkWindow* owner, ShowBox show) {
    turns_of(owner).waiting.push_back(std::move(show));
    next_box(owner);
}

}  // namespace

void show_message(GtkWindow* owner, const std::string& caption, const std::string& text) {
    auto box = [caption, text](GtkWindow* parent) -> GtkWidget* {
        GtkWidget* dialog = message_dialog(parent, GTK_BUTTONS_OK, caption, text);
        // Not gtk_dialog_run: that would spin a nested loop inside the page's message handler.
        g_signal_connect_swapped(dialog, "response", G_CALLBACK(gtk_widget_destroy), dialog);
        gtk_widget_show(dialog);
        return dialog;
    };
    if (owner == nullptr) {
        box(nullptr);  // a box of its own, waiting for no other
        return;
    }
    in_turn(owner,
            [box](GtkWindow* parent) -> GtkWidget* { return parent != nullptr ? box(parent) : nullptr; });
}

bool ask_yes_no(std::function<GtkWindow*()> owner, const std::string& title, const std::string& text) {
    auto question = std::make_unique<Question>();
    std::future<bool> answer = question->answer.get_future();
    auto show = [owner = std::move(owner), title, text, q = question.release()]() {
        auto box = [title, text, q](GtkWindow* parent) -> GtkWidget* {
            if (parent == nullptr) {
                q->settle(false);
                delete q;
                return nullptr;
            }
            GtkWidget* dialog = message_dialog(parent, GTK_BUTTONS_YES_NO, title, text);
            g_signal_connect(dialog, "response", G_CALLBACK(on_question_response), q);
            g_signal_connect(dialog, "destroy", G_CALLBACK(on_question_destroyed), q);
            gtk_widget_show(dialog);
            return dialog;
        };
        GtkWindow* parent = owner ? owner() : nullptr;
        if (parent == nullptr) {
            box(nullptr);
        } else {
            in_turn(parent, std::move(box));
        }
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
