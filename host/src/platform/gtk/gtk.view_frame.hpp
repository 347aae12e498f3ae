#pragma once
// What a window around a web view adds to it, as a desktop browser does: the find bar above the
// page, the download bar below it, the browser keys and mouse buttons, printing (Ctrl+P and the
// context menu), HTTP authentication and permission questions, the content process's crashes
// (reload, but stop and ask after several quick ones in a row) and stalls (a bar above the page).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "browser/crash_loop.hpp"
#include "browser/permission.hpp"
#include "platform/gtk/gtk.download_bar.hpp"
#include "platform/gtk/gtk.find_bar.hpp"
#include "platform/gtk/gtk.handle.hpp"
#include "platform/gtk/gtk.shortcuts.hpp"
#include "platform/gtk/gtk.stall_bar.hpp"

namespace ravelin::gtk {

struct FrameServices {
    WebKitWebContext* context = nullptr;            // the run's; outlives the frame
    std::string trusted_origin;                     // the reporting service's "https://host[:port]"
    browser::PermissionAnswers* answers = nullptr;  // shared by the run's windows; outlives the frame
    browser::StallTimes stall_times;                // when the bar above a page that does not answer shows
};

class ViewFrame {
  public:
    // Puts `view` into `window` (which must be empty) with the bars around it. Before the view loads
    // anything: it also sets the view's compositing policy.
    ViewFrame(GtkWindow* window, WebKitWebView* view, FrameServices services);
    ~ViewFrame();
    ViewFrame(const ViewFrame&) = delete;
    ViewFrame& operator=(const ViewFrame&) = delete;

    // The frame that `view` sits in, if any.
    static ViewFrame* of(WebKitWebView* view);

    DownloadBar& download_bar() { return downloads_; }

    void print();

  private:
    bool run(Shortcut shortcut);
    void zoom(int direction);
    void content_process_ended(WebKitWebProcessTerminationReason reason);
    void show_crash_panel(bool shown);
    void watch_stall();
    void reload_stalled();
    bool permission_requested(WebKitPermissionRequest* request);

    static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                    WebKitHitTestResult* hit, gpointer self);
    static gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer self);
    static gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer self);
    static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
    static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static void on_responsive_changed(GObject*, GParamSpec*, gpointer self);
    static gboolean on_stall_tick(gpointer self);

    GtkWindow* window_;
    WebKitWebView* view_;
    FrameServices services_;
    FindBar find_;
    DownloadBar downloads_;
    StallBar stall_bar_;
    guint stall_tick_ = 0;              // while the page does not answer or the bar is up
    bool ending_stalled_page_ = false;  // "Neu laden" ended the content process: reload, no crash
    GtkWidget* stack_ = nullptr;
    GtkWidget* crash_panel_ = nullptr;
    Ref<GSimpleAction> print_action_;
    Ref<WebKitPrintOperation> printing_;
    browser::CrashLoop crashes_;
    std::vector<SignalConnection> connections_;
};

}  // namespace ravelin::gtk
