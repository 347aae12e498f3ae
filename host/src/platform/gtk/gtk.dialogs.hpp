#pragma once
// Native message boxes owned by the main window, one at a time: a box asked for while another of the
// same owner is open waits until that one is closed, in the order asked.
#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace ravelin::gtk {

// Window thread. Shows an information box with one OK button, modal for `owner`, and returns at
// once; the box closes itself when answered.
void show_message(GtkWindow* owner, const std::string& caption, const std::string& text);

// Any thread but the window thread's event handlers. Asks a Yes/No question with the information
// icon on the window thread, modal for the window that `owner` gives there, and blocks until it is
// answered. False for No, when the box is closed otherwise, and when there is no owner any more.
bool ask_yes_no(std::function<GtkWindow*()> owner, const std::string& title, const std::string& text);

}  // namespace ravelin::gtk
