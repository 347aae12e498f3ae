/*
 * Searches the page of one web view through WebKit's find controller. Typing, the arrow buttons
 * and the keys all end in search(), next(), previous() or close(), which read the text from the
 * entry each time instead of storing it. Results come back later as controller signals, and
 * on_counted and on_not_found write them to the status label. The bar is built once and then shown
 * and hidden by open() and close().
 */
#include "platform/gtk/gtk.find_bar.hpp"

#include <string>

namespace ravelin::gtk {
namespace {

// Shared by counting and searching, so that the number shown fits the matches that next() and
// previous() step through.
constexpr guint kFindOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

GtkWidget* icon_button(const char* icon, const char* name, GCallback handler, gpointer data) {
    GtkWidget* b = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_button_set_relief(GTK_BUTTON(b), GTK_RELIEF_NONE);
    gtk_widget_set_tooltip_text(b, name);
    atk_object_set_name(gtk_widget_get_accessible(b), name);
    g_signal_connect(b, "clicked", handler, data);
    return b;
}

}  // namespace

// The bar takes its own reference to the box, and the destructor gives it back.
FindBar::FindBar(WebKitWebView* view) : view_(view), finder_(webkit_web_view_get_find_controller(view)) {
    box_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    g_object_ref_sink(box_);
    gtk_widget_set_name(box_, "find-bar");
    gtk_container_set_border_width(GTK_CONTAINER(box_), 4);
    atk_object_set_name(gtk_widget_get_accessible(box_), "Suchleiste");
    atk_object_set_role(gtk_widget_get_accessible(box_), ATK_ROLE_PANEL);

    entry_ = gtk_search_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), "Auf der Seite suchen");
    atk_object_set_name(gtk_widget_get_accessible(entry_), "Suchen");
    gtk_widget_set_size_request(entry_, 280, -1);
    gtk_box_pack_start(GTK_BOX(box_), entry_, FALSE, FALSE, 0);
    gtk_box_pack_start(
        GTK_BOX(box_),
        icon_button("go-up-symbolic", "Vorheriger Treffer",
                    G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<FindBar*>(self)->previous(); }),
                    this),
        FALSE, FALSE, 0);
    gtk_box_pack_start(
        GTK_BOX(box_),
        icon_button("go-down-symbolic", "Nächster Treffer",
                    G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<FindBar*>(self)->next(); }),
                    this),
        FALSE, FALSE, 0);
    status_ = gtk_label_new("");
    gtk_box_pack_start(GTK_BOX(box_), status_, FALSE, FALSE, 6);
    gtk_box_pack_end(
        GTK_BOX(box_),
        icon_button("window-close-symbolic", "Suchleiste schließen",
                    G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<FindBar*>(self)->close(); }),
                    this),
        FALSE, FALSE, 0);

    // The entry's own signals carry `this` too, but die with the entry, which dies with the bar.
    g_signal_connect(
        entry_, "search-changed",
        G_CALLBACK(+[](GtkSearchEntry*, gpointer self) { static_cast<FindBar*>(self)->search(); }), this);
    // Runs before the entry's own key handling, so the keys that on_key consumes never reach it.
    g_signal_connect(entry_, "key-press-event", G_CALLBACK(on_key), this);
    g_signal_connect(
        entry_, "stop-search",
        G_CALLBACK(+[](GtkSearchEntry*, gpointer self) { static_cast<FindBar*>(self)->close(); }), this);
    g_signal_connect(entry_, "next-match",
                     G_CALLBACK(+[](GtkSearchEntry*, gpointer self) { static_cast<FindBar*>(self)->next(); }),
                     this);
    g_signal_connect(
        entry_, "previous-match",
        G_CALLBACK(+[](GtkSearchEntry*, gpointer self) { static_cast<FindBar*>(self)->previous(); }), this);
    // The controller belongs to the view, which may outlive the bar.
    connections_.push_back(connect(finder_, "counted-matches", on_counted, this));
    connections_.push_back(connect(finder_, "failed-to-find-text", on_not_found, this));

    gtk_widget_show_all(box_);
    // Keeps a later gtk_widget_show_all on the window from revealing the bar; open() shows it
    // explicitly.
    gtk_widget_set_no_show_all(box_, TRUE);
    gtk_widget_hide(box_);
}

// The controller's connections go first, so that no result arrives for a bar whose label is
// already destroyed.
FindBar::~FindBar() {
    connections_.clear();
    gtk_widget_destroy(box_);
    g_object_unref(box_);
}

// Selects the text of the last search, so typing replaces it while Enter goes on with it.
void FindBar::open() {
    gtk_widget_show(box_);
    gtk_widget_grab_focus(entry_);
    gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
    // close() ended the search but left the text in the entry, so the highlights and the count
    // have to be requested again.
    if (gtk_entry_get_text_length(GTK_ENTRY(entry_)) > 0) search();
}

// Ending the search removes the highlights from the page. The focus returns to the view, so the
// keyboard works on the page again.
void FindBar::close() {
    webkit_find_controller_search_finish(finder_);
    gtk_label_set_text(GTK_LABEL(status_), "");
    gtk_widget_hide(box_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
}

// Runs on each change the entry reports. An empty entry ends the search and clears the count,
// which would otherwise still describe the previous text.
void FindBar::search() {
    const gchar* text = gtk_entry_get_text(GTK_ENTRY(entry_));
    if (text == nullptr || *text == '\0') {
        webkit_find_controller_search_finish(finder_);
        gtk_label_set_text(GTK_LABEL(status_), "");
        return;
    }
    // Two separate requests: this one only yields the number for on_counted, the next one
    // highlights the matches and selects one. G_MAXUINT sets no practical limit for either.
    webkit_find_controller_count_matches(finder_, text, kFindOptions, G_MAXUINT);
    webkit_find_controller_search(finder_, text, kFindOptions, G_MAXUINT);
}

// Steps on from the current match and wraps at the end of the page through kFindOptions. With an
// empty entry there is no search to continue, so nothing happens.
void FindBar::next() {
    if (gtk_entry_get_text_length(GTK_ENTRY(entry_)) > 0) webkit_find_controller_search_next(finder_);
}

void FindBar::previous() {
    if (gtk_entry_get_text_length(GTK_ENTRY(entry_)) > 0) webkit_find_controller_search_previous(finder_);
}

// Picks the wording by number: 0 gives "Keine Treffer", 1 gives "1 Treffer", 12 gives "12
// Treffer".
void FindBar::on_counted(WebKitFindController*, guint count, gpointer self) {
    auto* bar = static_cast<FindBar*>(self);
    const std::string text = count == 0   ? "Keine Treffer"
                             : count == 1 ? "1 Treffer"
                                          : std::to_string(count) + " Treffer";
    gtk_label_set_text(GTK_LABEL(bar->status_), text.c_str());
}

// The answer can come after the user has emptied the entry; the length check keeps it from filling
// the status that search() has just cleared.
void FindBar::on_not_found(WebKitFindController*, gpointer self) {
    auto* bar = static_cast<FindBar*>(self);
    if (gtk_entry_get_text_length(GTK_ENTRY(bar->entry_)) > 0)
        gtk_label_set_text(GTK_LABEL(bar->status_), "Keine Treffer");
}

// Enter goes to the next match, Shift+Enter to the previous one, on the main keys as well as the
// keypad. TRUE stops the event here; other keys return FALSE and go on to the entry as typing.
gboolean FindBar::on_key(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* bar = static_cast<FindBar*>(self);
    if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter ||
        event->keyval == GDK_KEY_ISO_Enter) {
        if ((event->state & GDK_SHIFT_MASK) != 0) {
            bar->previous();
        } else {
            bar->next();
        }
        return TRUE;
    }
    // Consumed here, so the entry does not also send "stop-search" and close the bar a second time
    // for the same key press.
    if (event->keyval == GDK_KEY_Escape) {
        bar->close();
        return TRUE;
    }
    return FALSE;
}

}  // namespace ravelin::gtk
