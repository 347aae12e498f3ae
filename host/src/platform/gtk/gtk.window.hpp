#pragma once
// The main window as a GTK top-level.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "settings/app_settings.hpp"

namespace ravelin::gtk {

using FilesDropped = std::function<void(std::vector<std::string> paths)>;

// A top-level window from the window settings, not yet shown. Its destruction quits the event loop.
// Files dropped anywhere on it, the web view included once `take_file_drops` has run, are handed to
// `on_files_dropped` (local paths; other URIs are left out) and are never opened.
GtkWindow* create_main_window(const settings::WindowSettings& settings, const settings::WindowIcon* icon,
                              FilesDropped on_files_dropped);

// Stops `child` (the web view) from taking drops itself, so that they reach the window.
void take_file_drops(GtkWidget* child);

}  // namespace ravelin::gtk
