#pragma once
// Every download of the web context: saved into the user's download folder under a safe name that
// never replaces a file, written under a temporary name first, shown in the bar of its window.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "platform/gtk/gtk.download_bar.hpp"
#include "platform/gtk/gtk.handle.hpp"

namespace ravelin::gtk {

// $XDG_DOWNLOAD_DIR as the user's folder settings name it, else ~/Downloads.
std::filesystem::path download_folder();

class Downloads {
  public:
    // `bar_for` gives the bar of the window that shows `view` (which may be null for a download that
    // no view started), or null when there is none any more.
    Downloads(WebKitWebContext* context, std::function<DownloadBar*(WebKitWebView* view)> bar_for);
    ~Downloads();
    Downloads(const Downloads&) = delete;
    Downloads& operator=(const Downloads&) = delete;

    // The program ends: running downloads stop and leave no partial file behind.
    void abandon_all();

  private:
    struct Item;
    static void on_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
    static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer item);
    static void on_received_data(WebKitDownload* download, guint64 length, gpointer item);
    static void on_failed(WebKitDownload* download, GError* error, gpointer item);
    static void on_finished(WebKitDownload* download, gpointer item);

    std::function<DownloadBar*(WebKitWebView*)> bar_for_;
    std::map<WebKitDownload*, std::unique_ptr<Item>> items_;
    SignalConnection started_;
};

}  // namespace ravelin::gtk
