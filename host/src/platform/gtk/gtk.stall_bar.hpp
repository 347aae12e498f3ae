#pragma once
// The bar above a page that has stopped answering: the page stays visible behind it, "Warten" closes
// the bar and "Neu laden" loads the page again. When it shows is decided by browser::CrashLoop.
#include <gtk/gtk.h>

#include <functional>

namespace ravelin::gtk {

inline constexpr char kStallHeadline[] = "Die Seite reagiert nicht mehr.";
inline constexpr char kStallWaitLabel[] = "Warten";
inline constexpr char kStallReloadLabel[] = "Neu laden";

class StallBar {
  public:
    // `wait` and `reload` run when their button is pressed.
    StallBar(std::function<void()> wait, std::function<void()> reload);
    ~StallBar();
    StallBar(const StallBar&) = delete;
    StallBar& operator=(const StallBar&) = delete;

    GtkWidget* widget() const { return box_; }

    void set_shown(bool shown);
    bool shown() const;

  private:
    std::function<void()> wait_;
    std::function<void()> reload_;
    GtkWidget* box_ = nullptr;
};

}  // namespace ravelin::gtk
