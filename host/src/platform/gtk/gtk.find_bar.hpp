#pragma once
// The small find bar above the page (Ctrl+F): searches as the user types, Enter and Shift+Enter go to
// the next and previous match, Escape closes it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <vector>

#include "platform/gtk/gtk.handle.hpp"

namespace ravelin::gtk {

class FindBar {
  public:
    explicit FindBar(WebKitWebView* view);
    ~FindBar();
    FindBar(const FindBar&) = delete;
    FindBar& operator=(const FindBar&) = delete;

    GtkWidget* widget() const { return box_; }

    // Shows the bar (or, when shown, selects its text) and puts the focus into it.
    void open();
    void close();
    void next();
    void previous();

  private:
    void search();
    static void on_counted(WebKitFindController*, guint count, gpointer self);
    static void on_not_found(WebKitFindController*, gpointer self);
    static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);

    WebKitWebView* view_;
    WebKitFindController* finder_;  // the view's
    GtkWidget* box_ = nullptr;
    GtkWidget* entry_ = nullptr;
    GtkWidget* status_ = nullptr;
    std::vector<SignalConnection> connections_;
};

}  // namespace ravelin::gtk
