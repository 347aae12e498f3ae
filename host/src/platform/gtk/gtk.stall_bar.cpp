/*
 * Builds a hidden row with a warning and two buttons, and turns their clicks into the callbacks
 * given to the constructor. The bar keeps no timing and does not hide itself on a click; its owner
 * does that through set_shown.
 */
#include "platform/gtk/gtk.stall_bar.hpp"

#include <utility>

namespace ravelin::gtk {
namespace {

GtkWidget* button(const char* label, void (*pressed)(GtkButton*, gpointer), gpointer data) {
    GtkWidget* widget = gtk_button_new_with_label(label);
    gtk_widget_set_valign(widget, GTK_ALIGN_CENTER);
    g_signal_connect(widget, "clicked", G_CALLBACK(pressed), data);
    return widget;
}

}  // namespace

StallBar::StallBar(std::function<void()> wait, std::function<void()> reload)
    : wait_(std::move(wait)), reload_(std::move(reload)) {
    box_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    // Turns the floating reference into one of our own, so that box_ stays valid even when the
    // container around it is destroyed first.
    g_object_ref_sink(box_);
    gtk_widget_set_name(box_, "stall-bar");
    gtk_container_set_border_width(GTK_CONTAINER(box_), 6);
    AtkObject* accessible = gtk_widget_get_accessible(box_);
    atk_object_set_name(accessible, kStallHeadline);
    atk_object_set_role(accessible, ATK_ROLE_PANEL);

    GtkWidget* icon = gtk_image_new_from_icon_name("dialog-warning-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_box_pack_start(GTK_BOX(box_), icon, FALSE, FALSE, 0);
    GtkWidget* headline = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(headline), "<b>Die Seite reagiert nicht mehr.</b>");
    gtk_label_set_xalign(GTK_LABEL(headline), 0.0f);
    gtk_box_pack_start(GTK_BOX(box_), headline, TRUE, TRUE, 0);
    // Packed from the end, so the button packed first sits outermost and the wait button comes
    // before it.
    gtk_box_pack_end(GTK_BOX(box_),
                     button(
                         kStallReloadLabel,
                         +[](GtkButton*, gpointer self) {
                             // A copy: reloading may change the bar.
                             auto run = static_cast<StallBar*>(self)->reload_;
                             run();
                         },
                         this),
                     FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(box_),
                     button(
                         kStallWaitLabel,
                         +[](GtkButton*, gpointer self) {
                             auto run = static_cast<StallBar*>(self)->wait_;
                             run();
                         },
                         this),
                     FALSE, FALSE, 0);
    // The children are shown first and the box is then kept out of show_all: a later show_all on
    // the window leaves it hidden, while showing the box alone brings up all of it.
    gtk_widget_show_all(box_);
    gtk_widget_set_no_show_all(box_, TRUE);
    gtk_widget_hide(box_);
}

StallBar::~StallBar() {
    // Destroying the box takes its buttons along, so no click can reach this object afterwards;
    // the unref then gives up the constructor's reference.
    gtk_widget_destroy(box_);
    g_object_unref(box_);
}

void StallBar::set_shown(bool shown) {
    if (shown == this->shown()) return;
    if (shown) {
        gtk_widget_show(box_);
    } else {
        gtk_widget_hide(box_);
    }
}

bool StallBar::shown() const { return gtk_widget_get_visible(box_) != FALSE; }

}  // namespace ravelin::gtk
