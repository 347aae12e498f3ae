/*
 * Surrounds a web view with its find, stall and download bars and a crash panel, and answers the
 * view's signals. Keys and mouse buttons become shortcuts that run() carries out; print, login and
 * permission requests lead to dialogs over the window. Process failures and stalls are reported to
 * crashes_, whose verdict decides between a reload, the stall bar and the crash panel. watch_stall
 * is the one place that brings the bar and its timer in line with that state, so code that changes
 * it calls watch_stall afterwards or sets the bar itself. Everything runs on the window thread.
 */
#include "platform/gtk/gtk.view_frame.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "browser/zoom.hpp"
#include "platform/gtk/gtk.auth_dialog.hpp"
#include "platform/gtk/gtk.permission_dialog.hpp"
#include "platform/gtk/gtk.shortcuts.hpp"
#include "platform/gtk/wkg.compositing.hpp"
#include "util/log.hpp"

namespace ravelin::gtk {
namespace {

// The view carries a plain pointer to its frame under this key: set in the constructor, read by
// of(), cleared in the destructor.
constexpr const char* kFrameKey = "ravelin-view-frame";

const char* termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "terminated by the host";
    }
    return "unknown reason";
}

std::optional<browser::Permission> kind_of(WebKitPermissionRequest* request) {
    using browser::Permission;
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return Permission::notifications;
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return Permission::geolocation;
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return Permission::clipboard;
    // A media request can ask for several devices at once. Screen capture is singled out first so
    // that it is not taken for a camera, and the pair is tested before the single devices, or a
    // request for both would be named as the camera alone.
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_display_device(media)) return Permission::other;
        const bool audio = webkit_user_media_permission_is_for_audio_device(media) != FALSE;
        const bool video = webkit_user_media_permission_is_for_video_device(media) != FALSE;
        if (audio && video) return Permission::camera_and_microphone;
        if (video) return Permission::camera;
        if (audio) return Permission::microphone;
    }
    return Permission::other;
}

GtkWidget* make_crash_panel(GCallback retry, gpointer data) {
    GtkWidget* panel = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_halign(panel, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(panel, GTK_ALIGN_CENTER);
    atk_object_set_name(gtk_widget_get_accessible(panel), "Seite abgestürzt");
    atk_object_set_role(gtk_widget_get_accessible(panel), ATK_ROLE_PANEL);
    GtkWidget* headline = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(headline), "<big><b>Die Seite ist mehrmals abgestürzt.</b></big>");
    GtkWidget* text = gtk_label_new("Ravelin lädt sie nicht mehr von selbst neu.");
    GtkWidget* button = gtk_button_new_with_label("Erneut versuchen");
    gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
    g_signal_connect(button, "clicked", retry, data);
    gtk_box_pack_start(GTK_BOX(panel), headline, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(panel), text, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(panel), button, FALSE, FALSE, 0);
    return panel;
}

}  // namespace

// The callbacks given to the stall bar run on a click, long after the members they use have been
// built.
ViewFrame::ViewFrame(GtkWindow* window, WebKitWebView* view, FrameServices services)
    : window_(window),
      view_(view),
      services_(std::move(services)),
      find_(view),
      stall_bar_(
          [this] {
              log::write("the user waits for the page that does not answer");
              // keep_waiting has to come first: watch_stall takes the bar's visibility from
              // crashes_, and it also keeps the timer going while the page still does not answer.
              crashes_.keep_waiting(browser::CrashLoop::Clock::now());
              watch_stall();
          },
          [this] { reload_stalled(); }),
      crashes_(3, std::chrono::seconds(10), services_.stall_times) {
    apply_compositing(view_, choose_compositing_for(window_));

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(column), find_.widget(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), stall_bar_.widget(), FALSE, FALSE, 0);
    stack_ = gtk_stack_new();
    gtk_stack_add_named(GTK_STACK(stack_), GTK_WIDGET(view_), "page");
    // The crash rule is reset and the page brought back into view before the reload starts, so the
    // next failure is not judged by the old ones.
    crash_panel_ = make_crash_panel(G_CALLBACK(+[](GtkButton*, gpointer self) {
                                        auto* frame = static_cast<ViewFrame*>(self);
                                        frame->crashes_.reset();
                                        frame->show_crash_panel(false);
                                        log::write("reloading after the user asked to try again");
                                        webkit_web_view_reload(frame->view_);
                                    }),
                                    this);
    gtk_stack_add_named(GTK_STACK(stack_), crash_panel_, "crashed");
    gtk_box_pack_start(GTK_BOX(column), stack_, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(column), downloads_.widget(), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_), column);
    // A GtkStack switches only to a child that is itself visible, so the children are shown before
    // the page is chosen. The stall bar stays hidden, as it is exempt from show_all.
    gtk_widget_show_all(column);
    gtk_stack_set_visible_child_name(GTK_STACK(stack_), "page");

    // Belongs to no action map; the context menu's item holds it directly and activating that item
    // ends in print().
    print_action_ = adopt(g_simple_action_new("print", nullptr));
    connections_.push_back(connect(
        print_action_.get(), "activate",
        +[](GSimpleAction*, GVariant*, gpointer self) { static_cast<ViewFrame*>(self)->print(); }, this));

    g_object_set_data(G_OBJECT(view_), kFrameKey, this);
    // Connected to the window, not the view: the handler runs before GtkWindow hands the key to
    // the focused widget, so a shortcut wins over the page and works from the find bar too.
    connections_.push_back(connect(window_, "key-press-event", on_key, this));
    connections_.push_back(connect(view_, "button-press-event", on_button, this));
    connections_.push_back(connect(view_, "context-menu", on_context_menu, this));
    connections_.push_back(connect(view_, "print", on_print, this));
    connections_.push_back(connect(view_, "authenticate", on_authenticate, this));
    connections_.push_back(connect(view_, "permission-request", on_permission, this));
    connections_.push_back(connect(view_, "web-process-terminated", on_terminated, this));
    connections_.push_back(connect(view_, "notify::is-web-process-responsive", on_responsive_changed, this));
}

ViewFrame::~ViewFrame() {
    // Handlers go first, then the timer, since both carry this frame as a bare pointer and must
    // not fire once its members are being destroyed.
    connections_.clear();
    if (stall_tick_ != 0) g_source_remove(stall_tick_);
    if (G_IS_OBJECT(view_)) g_object_set_data(G_OBJECT(view_), kFrameKey, nullptr);
}

// Gives null for a null view and for one that no frame has claimed, so callers need a fallback.
ViewFrame* ViewFrame::of(WebKitWebView* view) {
    return view == nullptr ? nullptr : static_cast<ViewFrame*>(g_object_get_data(G_OBJECT(view), kFrameKey));
}

void ViewFrame::print() {
    // One operation at a time; it lives until the next one or the frame's end.
    printing_ = adopt(webkit_print_operation_new(view_));
    webkit_print_operation_run_dialog(printing_.get(), window_);
}

// Direction 0 returns to exactly 1.0; +1 and -1 step from the view's present level, which is read
// anew each time and not kept here.
void ViewFrame::zoom(int direction) {
    const double level =
        direction == 0 ? 1.0 : browser::next_zoom_level(webkit_web_view_get_zoom_level(view_), direction);
    webkit_web_view_set_zoom_level(view_, level);
}

// The result says whether the event is used up. Back and forward return true even with no history
// to move in, so the key press does not fall through to the page.
bool ViewFrame::run(Shortcut shortcut) {
    switch (shortcut) {
        case Shortcut::none:
            return false;
        case Shortcut::reload:
            webkit_web_view_reload(view_);
            return true;
        case Shortcut::reload_from_server:
            webkit_web_view_reload_bypass_cache(view_);
            return true;
        case Shortcut::back:
            if (webkit_web_view_can_go_back(view_)) webkit_web_view_go_back(view_);
            return true;
        case Shortcut::forward:
            if (webkit_web_view_can_go_forward(view_)) webkit_web_view_go_forward(view_);
            return true;
        case Shortcut::zoom_in:
            zoom(+1);
            return true;
        case Shortcut::zoom_out:
            zoom(-1);
            return true;
        case Shortcut::zoom_reset:
            zoom(0);
            return true;
        case Shortcut::find:
            find_.open();
            return true;
        case Shortcut::print:
            print();
            return true;
    }
    return false;
}

gboolean ViewFrame::on_key(GtkWidget*, GdkEventKey* event, gpointer self) {
    return static_cast<ViewFrame*>(self)->run(shortcut_for_key(*event)) ? TRUE : FALSE;
}

gboolean ViewFrame::on_button(GtkWidget*, GdkEventButton* event, gpointer self) {
    return static_cast<ViewFrame*>(self)->run(shortcut_for_button(*event)) ? TRUE : FALSE;
}

gboolean ViewFrame::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                    WebKitHitTestResult* hit, gpointer self) {
    // "Drucken…" where a browser offers it: on the page itself, not on a link, picture or field.
    if (webkit_hit_test_result_get_context(hit) == WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT) {
        auto* frame = static_cast<ViewFrame*>(self);
        webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
        webkit_context_menu_append(menu, webkit_context_menu_item_new_from_gaction(
                                             G_ACTION(frame->print_action_.get()), "Drucken\u2026", nullptr));
    }
    // FALSE lets WebKit show the menu with what was added; TRUE would suppress it.
    return FALSE;
}

gboolean ViewFrame::on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer self) {
    // The page's window.print(): the same dialog as Ctrl+P, owned by this window.
    auto* frame = static_cast<ViewFrame*>(self);
    log::write("printing asked by the page");
    webkit_print_operation_run_dialog(operation, frame->window_);
    // TRUE marks the request as handled, so WebKit does not open a second dialog of its own.
    return TRUE;
}

gboolean ViewFrame::on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer self) {
    ask_for_credentials(static_cast<ViewFrame*>(self)->window_, request);
    // TRUE takes the request over, which keeps WebKit's own login dialog away.
    return TRUE;
}

gboolean ViewFrame::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer self) {
    return static_cast<ViewFrame*>(self)->permission_requested(request) ? TRUE : FALSE;
}

// Returns true on each path, as the request is either answered at once or held until the dialog
// is. The answer remembered for this kind goes into the decision, so the user need not be asked
// every time.
bool ViewFrame::permission_requested(WebKitPermissionRequest* request) {
    const browser::Permission kind = kind_of(request).value_or(browser::Permission::other);
    const gchar* uri = webkit_web_view_get_uri(view_);
    const std::string page = uri != nullptr ? uri : "";
    browser::PermissionAnswers& answers = *services_.answers;
    switch (browser::decide_permission(page, services_.trusted_origin, kind, answers.answer(kind))) {
        case browser::PermissionDecision::allow:
            webkit_permission_request_allow(request);
            return true;
        case browser::PermissionDecision::deny:
            log::write("permission refused without asking: ", browser::permission_text(kind), " for ", page);
            webkit_permission_request_deny(request);
            return true;
        case browser::PermissionDecision::ask:
            break;
    }
    const std::string site = services_.trusted_origin.substr(services_.trusted_origin.find("//") + 2);
    ask_permission(
        window_, site, kind,
        [held = std::shared_ptr<WebKitPermissionRequest>(retain(request).release(), GObjectUnref{}), kind,
         &answers, context = services_.context,
         origin = services_.trusted_origin](std::optional<bool> allowed) {
            // Only a pressed button is remembered. A dialog that went away gives nullopt, which
            // denies this one request and stores nothing.
            if (allowed) answers.remember(kind, *allowed);
            if (allowed.value_or(false)) {
                webkit_permission_request_allow(held.get());
                if (kind == browser::Permission::notifications) {
                    // So that Notification.permission says "granted" on later pages too.
                    WebKitSecurityOrigin* security = webkit_security_origin_new_for_uri(origin.c_str());
                    GList* allowed_origins = g_list_append(nullptr, security);
                    webkit_web_context_initialize_notification_permissions(context, allowed_origins, nullptr);
                    g_list_free(allowed_origins);
                    webkit_security_origin_unref(security);
                }
            } else {
                webkit_permission_request_deny(held.get());
            }
        });
    return true;
}

void ViewFrame::show_crash_panel(bool shown) {
    // Both names must match those the constructor gave to gtk_stack_add_named.
    gtk_stack_set_visible_child_name(GTK_STACK(stack_), shown ? "crashed" : "page");
}

void ViewFrame::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    static_cast<ViewFrame*>(self)->content_process_ended(reason);
}

void ViewFrame::on_responsive_changed(GObject*, GParamSpec*, gpointer self) {
    // The signal comes only when the state changes; the timer that watch_stall starts supplies the
    // repeated reports in between.
    static_cast<ViewFrame*>(self)->watch_stall();
}

gboolean ViewFrame::on_stall_tick(gpointer self) {
    auto* frame = static_cast<ViewFrame*>(self);
    // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first. Otherwise
    // watch_stall would take the timer for a running one and start no successor, or try to remove
    // the source it is being called from.
    frame->stall_tick_ = 0;
    frame->watch_stall();
    return G_SOURCE_REMOVE;
}

// WebKit tells a state (the content process answers or not) where the rule counts reports: while the
// page does not answer, each tick is a report; while the bar is up, each tick looks for its end.
void ViewFrame::watch_stall() {
    const auto now = browser::CrashLoop::Clock::now();
    const bool responsive = webkit_web_view_get_is_web_process_responsive(view_) != FALSE;
    const gchar* uri = webkit_web_view_get_uri(view_);
    const char* shown = uri != nullptr ? uri : "";
    if (!responsive) {
        if (crashes_.after_failure(browser::EngineFailure::content_unresponsive, now) ==
            browser::Recovery::stall_bar) {
            log::write("the page has not answered for a while; offering to reload ", shown);
        }
    } else if (crashes_.stall_ended(now)) {
        log::write("the page answers again: ", shown);
    }
    stall_bar_.set_shown(crashes_.stall_bar_shown());
    const bool watching = !responsive || crashes_.stall_bar_shown();
    if (watching && stall_tick_ == 0) {
        const auto& times = services_.stall_times;
        // A quarter of the shorter time, kept between 100 and 1000 ms. Times of 2000 and 1200 ms
        // give a tick of 300 ms; two of 200 ms would give 50 and are raised to 100.
        const auto tick = std::clamp(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::min(times.offer_after, times.gap) / 4),
            std::chrono::milliseconds(100), std::chrono::milliseconds(1000));
        stall_tick_ = g_timeout_add(static_cast<guint>(tick.count()), on_stall_tick, this);
    } else if (!watching && stall_tick_ != 0) {
        g_source_remove(stall_tick_);
        stall_tick_ = 0;
    }
}

// Ends in a reload by one of two ways: directly when the page answers by now, or through
// on_terminated and content_process_ended once its process has been ended.
void ViewFrame::reload_stalled() {
    crashes_.reset();
    stall_bar_.set_shown(false);
    log::write("reloading after the user asked to try again");
    if (webkit_web_view_get_is_web_process_responsive(view_) != FALSE) {
        webkit_web_view_reload(view_);
        return;
    }
    // A page caught in its own script would take the reload request only when it is done: its
    // content process ends, and the page is loaded again in a new one.
    ending_stalled_page_ = true;
    webkit_web_view_terminate_web_process(view_);
}

void ViewFrame::content_process_ended(WebKitWebProcessTerminationReason reason) {
    const gchar* uri = webkit_web_view_get_uri(view_);
    const char* shown = uri != nullptr ? uri : "";
    // The exchange comes first in the condition, so the flag is cleared whatever the reason was
    // and cannot colour a later failure. An end we asked for returns before after_failure and does
    // not count as a crash; a real crash in that moment takes the usual path below.
    if (std::exchange(ending_stalled_page_, false) && reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
        log::write("web content process ended (", termination_text(reason), "); reloading ", shown);
        webkit_web_view_reload(view_);
        watch_stall();
        return;
    }
    // WebKitGTK's one process failure is a content process that ended; the view itself lives on.
    if (crashes_.after_failure(browser::EngineFailure::content_ended, browser::CrashLoop::Clock::now()) ==
        browser::Recovery::reload) {
        log::write("web content process ended (", termination_text(reason), "); reloading ", shown);
        webkit_web_view_reload(view_);
        watch_stall();
        return;
    }
    log::write("web content process ended (", termination_text(reason), ") again soon after; not reloading ",
               shown);
    // Brings the stall bar and its timer up to date before the panel takes the page's place. From
    // here the panel's button offers the way back.
    watch_stall();
    show_crash_panel(true);
}

}  // namespace ravelin::gtk
