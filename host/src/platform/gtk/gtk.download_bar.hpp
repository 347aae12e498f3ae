#pragma once
// The bar at the bottom of a window that lists its downloads: one line each with progress, then the
// outcome with "Öffnen" / "Ordner öffnen", or the failure. It closes by itself a while after the
// last download ended, or by its close button.
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <string>

namespace ravelin::gtk {

class DownloadBar {
  public:
    // One download's line. The download keeps it; once the bar has dropped the line (closed), updates
    // to it are ignored.
    class Line {
      public:
        void progress(const std::string& text, double fraction);  // fraction < 0: size unknown
        void saved(const std::string& text, const std::filesystem::path& file);
        void failed(const std::string& text);

      private:
        friend class DownloadBar;
        DownloadBar* bar_ = nullptr;  // null once dropped
        GtkWidget* row_ = nullptr;
        GtkWidget* label_ = nullptr;
        GtkWidget* progress_ = nullptr;
        GtkWidget* buttons_ = nullptr;
        std::function<void()> cancel_;
        std::filesystem::path file_;
        bool running_ = true;
    };

    DownloadBar();
    ~DownloadBar();
    DownloadBar(const DownloadBar&) = delete;
    DownloadBar& operator=(const DownloadBar&) = delete;

    // The bar's widget (hidden while it has no lines); the bar owns a reference.
    GtkWidget* widget() const { return box_; }

    // Shows the bar with a new running line; `cancel` stops the download ("Abbrechen").
    std::shared_ptr<Line> add(const std::string& text, std::function<void()> cancel);

    // Hides the bar and drops every line that has ended.
    void close();

  private:
    void ended();  // a line has ended: arm the closing timer when none runs any more
    void disarm();
    static gboolean on_close_timer(gpointer self);

    GtkWidget* box_ = nullptr;
    GtkWidget* lines_ = nullptr;
    std::list<std::shared_ptr<Line>> entries_;
    guint timer_ = 0;
};

// Seconds the bar stays after the last download ended.
inline constexpr guint kDownloadBarLingerSeconds = 20;

}  // namespace ravelin::gtk
