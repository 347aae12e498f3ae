/*
 * Keeps one row of widgets per download and hides the bar again some time after the last one
 * ended. add() creates a Line that the bar and the download share; the download reports through it
 * until saved() or failed() ends it, and that calls ended(). Once no line is running, ended()
 * starts a single timer, whose handler calls close() or, with the pointer over the bar, starts the
 * wait anew. A line's `bar_` becomes null when the bar lets go of it, which turns later reports
 * into no-ops.
 */
#include "platform/gtk/gtk.download_bar.hpp"

#include <utility>

#include "platform/gtk/gtk.dialogs.hpp"
#include "platform/gtk/gtk.handle.hpp"
#include "util/log.hpp"

namespace ravelin::gtk {
namespace {

void set_accessible_name(GtkWidget* widget, const char* name) {
    atk_object_set_name(gtk_widget_get_accessible(widget), name);
}

// Hands `uri` to the desktop's default application for it.
void open_with_desktop(GtkWidget* from, const std::string& uri, const std::string& what) {
    // The launch context comes from the display of the clicked widget, so the application opens on
    // the same display as the bar.
    GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gtk_widget_get_display(from));
    GError* raw = nullptr;
    const gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), G_APP_LAUNCH_CONTEXT(launch), &raw);
    const GErrorRef error{raw};
    g_object_unref(launch);
    if (ok) return;
    log::write("cannot open ", uri, ": ", error ? error->message : "?");
    // For a widget that is in no window this returns the topmost widget it has, hence the
    // GTK_IS_WINDOW check; the message box then has no owner.
    GtkWidget* top = gtk_widget_get_toplevel(from);
    show_message(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, "Ravelin",
                 what + " kann nicht geöffnet werden: Es ist keine passende Anwendung eingerichtet.");
}

// Gives an empty string when the path cannot be turned into a URI, for example because it is not
// absolute.
std::string file_uri(const std::filesystem::path& path) {
    GChars uri{g_filename_to_uri(path.c_str(), nullptr, nullptr)};
    return uri ? uri.get() : std::string();
}

GtkWidget* button(const char* label, GCallback handler, gpointer data) {
    GtkWidget* b = gtk_button_new_with_label(label);
    g_signal_connect(b, "clicked", handler, data);
    return b;
}

// The list is a copy made by GTK, so destroying the children does not disturb the walk; only the
// list itself is left to free.
void clear_buttons(GtkWidget* box) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    for (GList* c = children; c != nullptr; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
    g_list_free(children);
}

}  // namespace

// Ignored after the line has ended or been dropped. A fraction of -1 moves the bar back and forth
// by one step per call, 0.4 fills it to 40 percent, and 1.3 is cut to 1.
void DownloadBar::Line::progress(const std::string& text, double fraction) {
    if (bar_ == nullptr || !running_) return;
    gtk_label_set_text(GTK_LABEL(label_), text.c_str());
    if (fraction < 0) {
        gtk_progress_bar_pulse(GTK_PROGRESS_BAR(progress_));
    } else {
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), fraction > 1 ? 1 : fraction);
    }
}

// Ends the line with success: the progress bar goes, and the cancel button gives way to the two
// that open the file or its folder.
void DownloadBar::Line::saved(const std::string& text, const std::filesystem::path& file) {
    if (bar_ == nullptr || !running_) return;
    running_ = false;
    file_ = file;
    gtk_label_set_text(GTK_LABEL(label_), text.c_str());
    gtk_widget_hide(progress_);
    clear_buttons(buttons_);
    // The line's widgets go with the line's row; the handlers read the row's file from `this`, which the
    // bar keeps alive as long as the row.
    gtk_box_pack_start(GTK_BOX(buttons_),
                       button("Öffnen", G_CALLBACK(+[](GtkButton* b, gpointer self) {
                                  auto* line = static_cast<Line*>(self);
                                  open_with_desktop(GTK_WIDGET(b), file_uri(line->file_),
                                                    "\u201E" + line->file_.filename().string() + "\u201C");
                              }),
                              this),
                       FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(buttons_),
                       button("Ordner öffnen", G_CALLBACK(+[](GtkButton* b, gpointer self) {
                                  auto* line = static_cast<Line*>(self);
                                  open_with_desktop(GTK_WIDGET(b), file_uri(line->file_.parent_path()),
                                                    "Der Ordner");
                              }),
                              this),
                       FALSE, FALSE, 0);
    gtk_widget_show_all(buttons_);
    // Comes after `running_` was cleared; otherwise ended() would count this line as still running
    // and start no timer.
    bar_->ended();
}

// Ends the line without any button, leaving just the text. As in saved(), only the first ending
// counts.
void DownloadBar::Line::failed(const std::string& text) {
    if (bar_ == nullptr || !running_) return;
    running_ = false;
    gtk_label_set_text(GTK_LABEL(label_), text.c_str());
    gtk_widget_hide(progress_);
    clear_buttons(buttons_);
    bar_->ended();
}

DownloadBar::DownloadBar() {
    box_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    // Turns the new widget's floating reference into one the bar owns, so `box_` stays valid even
    // when the window that contains it is destroyed first.
    g_object_ref_sink(box_);
    gtk_widget_set_name(box_, "download-bar");
    gtk_container_set_border_width(GTK_CONTAINER(box_), 6);
    set_accessible_name(box_, "Downloads");
    atk_object_set_role(gtk_widget_get_accessible(box_), ATK_ROLE_PANEL);

    lines_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_box_pack_start(GTK_BOX(box_), lines_, TRUE, TRUE, 0);

    GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_button_set_relief(GTK_BUTTON(close), GTK_RELIEF_NONE);
    gtk_widget_set_valign(close, GTK_ALIGN_START);
    gtk_widget_set_tooltip_text(close, "Downloadleiste schließen");
    set_accessible_name(close, "Downloadleiste schließen");
    g_signal_connect(close, "clicked",
                     G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<DownloadBar*>(self)->close(); }),
                     this);
    gtk_box_pack_end(GTK_BOX(box_), close, FALSE, FALSE, 0);
    gtk_widget_show_all(box_);
    // The children have been shown by now; from here on a gtk_widget_show_all on the window leaves
    // the bar hidden until add() shows it.
    gtk_widget_set_no_show_all(box_, TRUE);
    gtk_widget_hide(box_);
}

// Downloads may hold their lines longer than the bar lives, so each line is cut loose first. The
// widgets go while `entries_` still keeps the lines alive, because the buttons carry plain
// pointers to them.
DownloadBar::~DownloadBar() {
    disarm();
    for (auto& line : entries_) line->bar_ = nullptr;
    gtk_widget_destroy(box_);
    g_object_unref(box_);
}

// Stops a pending close, so that a new download does not lose the bar to the timer of an earlier
// one.
std::shared_ptr<DownloadBar::Line> DownloadBar::add(const std::string& text, std::function<void()> cancel) {
    disarm();
    auto line = std::make_shared<Line>();
    line->bar_ = this;
    line->cancel_ = std::move(cancel);
    line->row_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    line->label_ = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(line->label_), 0);
    gtk_label_set_ellipsize(GTK_LABEL(line->label_), PANGO_ELLIPSIZE_MIDDLE);
    gtk_box_pack_start(GTK_BOX(line->row_), line->label_, TRUE, TRUE, 0);
    line->progress_ = gtk_progress_bar_new();
    gtk_widget_set_size_request(line->progress_, 160, -1);
    gtk_widget_set_valign(line->progress_, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(line->row_), line->progress_, FALSE, FALSE, 0);
    line->buttons_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_box_pack_start(GTK_BOX(line->buttons_),
                       button("Abbrechen", G_CALLBACK(+[](GtkButton*, gpointer self) {
                                  auto* l = static_cast<Line*>(self);
                                  // Does not end the line itself: it stays running until the
                                  // download reports through saved() or failed().
                                  if (l->running_ && l->cancel_) l->cancel_();
                              }),
                              line.get()),
                       FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(line->row_), line->buttons_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(lines_), line->row_, FALSE, FALSE, 0);
    gtk_widget_show_all(line->row_);
    entries_.push_back(line);
    gtk_widget_show(box_);
    return line;
}

void DownloadBar::close() {
    disarm();
    for (auto it = entries_.begin(); it != entries_.end();) {
        if ((*it)->running_) {
            ++it;
            continue;
        }
        (*it)->bar_ = nullptr;
        // The row goes before the entry is erased, since erasing may free the line that the row's
        // buttons point to.
        gtk_widget_destroy((*it)->row_);
        it = entries_.erase(it);
    }
    // Running downloads go on; their lines come back with the bar when another download starts.
    gtk_widget_hide(box_);
}

// A line that ends while the bar is hidden also starts the timer; the close() that follows then
// drops it from the list. The bar is not shown for it.
void DownloadBar::ended() {
    for (const auto& line : entries_) {
        if (line->running_) return;
    }
    disarm();
    // Started after disarm(), so at most one timer is pending and the wait counts from the latest
    // ending.
    timer_ = g_timeout_add_seconds(kDownloadBarLingerSeconds, on_close_timer, this);
}

void DownloadBar::disarm() {
    if (timer_ != 0) g_source_remove(timer_);
    timer_ = 0;
}

gboolean DownloadBar::on_close_timer(gpointer self) {
    auto* bar = static_cast<DownloadBar*>(self);
    // This timer is used up. Clearing its id keeps the disarm() inside ended() and close() from
    // removing the source that is being dispatched.
    bar->timer_ = 0;
    // Not while the pointer rests on the bar: the user is about to press one of its buttons.
    if (GdkWindow* window = gtk_widget_get_window(bar->box_);
        window != nullptr && gtk_widget_get_visible(bar->box_)) {
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
        GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
        // A GtkBox has no window of its own, so `window` is the one it is drawn in, and both the
        // allocation and the pointer position are relative to that. With y 560 and height 40 the
        // bar covers 560 to 599.
        GtkAllocation area;
        gtk_widget_get_allocation(bar->box_, &area);
        // Stays at -1 when there is no pointer device, which counts as outside the bar.
        gint x = -1, y = -1;
        if (pointer != nullptr) gdk_window_get_device_position(window, pointer, &x, &y, nullptr);
        if (x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height) {
            // Starts a fresh timer of the full length; the value returned next removes only the
            // old one.
            bar->ended();
            return G_SOURCE_REMOVE;
        }
    }
    bar->close();
    return G_SOURCE_REMOVE;
}

}  // namespace ravelin::gtk
