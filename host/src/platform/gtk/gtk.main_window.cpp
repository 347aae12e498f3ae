// The main window with its web view: the GTK + WebKitGTK side of ui.hpp, and the update flow's host.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "bridge/page_script.hpp"
#include "browser/permission.hpp"
#include "interfaces/system.hpp"
#include "interfaces/ui.hpp"
#include "pages/page_origin.hpp"
#include "platform/gtk/gtk.app.hpp"
#include "platform/gtk/gtk.dialogs.hpp"
#include "platform/gtk/gtk.handle.hpp"
#include "platform/gtk/gtk.view_frame.hpp"
#include "platform/gtk/gtk.window.hpp"
#include "platform/gtk/wkg.bridge.hpp"
#include "platform/gtk/wkg.downloads.hpp"
#include "platform/gtk/wkg.navigation.hpp"
#include "platform/gtk/wkg.scheme.hpp"
#include "platform/gtk/wkg.webview.hpp"
#include "util/log.hpp"

namespace ravelin::gtk {
namespace {

// The start page "index.html" is the root of the page origin itself.
std::string start_address(const std::string& start_page) {
    std::string address(pages::kPageOrigin);
    address += '/';
    if (start_page != "index.html") address += start_page;
    return address;
}

// When the bar above a page that does not answer shows. The test build lets the end-to-end cases
// shorten both times ("OFFER_MS,GAP_MS"); every other build keeps the shipped ones.
browser::StallTimes stall_times() {
    browser::StallTimes times;
#ifdef RAVELIN_AUTOMATION
    if (const char* text = std::getenv("RAVELIN_TEST_STALL_MS")) {
        long offer = 0;
        long gap = 0;
        if (std::sscanf(text, "%ld,%ld", &offer, &gap) == 2 && offer > 0 && gap > 0) {
            times.offer_after = std::chrono::milliseconds(offer);
            times.gap = std::chrono::milliseconds(gap);
        }
    }
#endif
    return times;
}

class GtkMainWindow final : public ui::MainWindow, public update::UpdateHost {
  public:
    explicit GtkMainWindow(ui::MainWindowSetup setup) : setup_(std::move(setup)) {}

    Result<void> open();

    update::UpdateHost& update_host() override { return *this; }

    // Worker thread: the question is shown and answered on the window thread.
    bool ask(std::string_view title, std::string_view text) override {
        return ask_yes_no([this] { return window_; }, std::string(title), std::string(text));
    }

    // Worker thread. The pages of this program ignore the announcement; the log keeps the reason.
    void announce_status(std::string_view status, std::string_view error) override {
        log::write("update: ", status, ": ", error);
        run_on_window_thread([this, detail = nlohmann::json{{"status", status}, {"error", error}}] {
            if (window_ != nullptr) bridge_->dispatch_event(bridge::kUpdateStatusEvent, detail);
        });
    }

    void exit_process(int code) override { platform::exit_process(code); }
    // An installer here starts like any program, with no prompt of the system's to own.
    platform::WindowHandle owner_window() override { return nullptr; }

  private:
    static void on_window_destroyed(GtkWidget*, gpointer self) {
        auto* main = static_cast<GtkMainWindow*>(self);
        main->window_ = nullptr;
        present_on_activation(nullptr);
        // The process ends next: running downloads leave no partial files.
        if (main->downloads_) main->downloads_->abandon_all();
    }
    static gboolean on_automation_close(WebKitWebView*, gpointer self) {
        if (auto* window = static_cast<GtkMainWindow*>(self)->window_) gtk_widget_destroy(GTK_WIDGET(window));
        return TRUE;
    }

    ui::MainWindowSetup setup_;
    GtkWindow* window_ = nullptr;  // window thread only; null once the window is destroyed
    Ref<WebKitWebContext> context_;
    Ref<WebKitUserContentManager> content_;
    WebKitWebView* view_ = nullptr;  // owned by the window
    std::unique_ptr<PageBridge> bridge_;
    browser::PermissionAnswers permission_answers_;  // the run's, for every window
    std::unique_ptr<ViewFrame> frame_;
    std::unique_ptr<Downloads> downloads_;
    std::vector<SignalConnection> connections_;  // handlers that carry `this`
};

Result<void> GtkMainWindow::open() {
    const settings::AppSettings& settings = *setup_.settings;

    window_ =
        create_main_window(settings.window, settings.window_icon, [this](std::vector<std::string> paths) {
            bridge_->dispatch_event(bridge::kDragDropEvent, nlohmann::json{{"paths", std::move(paths)}});
        });
    if (window_ == nullptr) return fail("the main window could not be created");
    connections_.push_back(connect(window_, "destroy", on_window_destroyed, this));

    context_ = create_web_context(settings, setup_.automation);
    if (!context_) return fail("the web view's context could not be created");
    register_page_scheme(context_.get(), settings);
    content_ = adopt(webkit_user_content_manager_new());
    view_ = create_web_view(context_.get(), content_.get(), setup_.automation, settings.developer_tools);
    if (view_ == nullptr) return fail("the web view could not be created");

    // Page scripts and the bridge's handler go in before anything is loaded.
    bridge_ = std::make_unique<PageBridge>(
        view_, *setup_.commands, setup_.page_token,
        PageEvents{.alert =
                       [this](const std::string& text) {
                           if (window_ != nullptr) show_message(window_, setup_.settings->product_name, text);
                       },
                   .update_check = setup_.on_update_check});

    if (setup_.automation) {
        hand_view_to_automation(context_.get(), view_, settings);
        // A WebDriver session ends by closing its browsing context: that is closing the window.
        connections_.push_back(connect(view_, "close", on_automation_close, this));
    }
    if (settings.window.file_drop) take_file_drops(GTK_WIDGET(view_));
    guard_navigation(view_, navigation::Window::main, settings);

    frame_ = std::make_unique<ViewFrame>(window_, view_,
                                         FrameServices{.context = context_.get(),
                                                       .trusted_origin = "https://" + settings.reporting_host,
                                                       .answers = &permission_answers_,
                                                       .stall_times = stall_times()});
    downloads_ = std::make_unique<Downloads>(context_.get(), [this](WebKitWebView* view) -> DownloadBar* {
        if (ViewFrame* frame = ViewFrame::of(view)) return &frame->download_bar();
        return frame_ ? &frame_->download_bar() : nullptr;
    });
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    if (settings.window.visible) gtk_widget_show_all(GTK_WIDGET(window_));
    // A second start in this session: this window comes to the front (restored when minimised) with
    // the keyboard focus in the page.
    present_on_activation([this] {
        if (window_ == nullptr || !gtk_widget_get_visible(GTK_WIDGET(window_))) return;
        gtk_window_deiconify(window_);
        gtk_window_present(window_);
        gtk_widget_grab_focus(GTK_WIDGET(view_));
    });

    const std::string start = start_address(settings.window.start_page);
    webkit_web_view_load_uri(view_, start.c_str());
    return {};
}

}  // namespace
}  // namespace ravelin::gtk

namespace ravelin::ui {

Result<std::unique_ptr<MainWindow>> open_main_window(MainWindowSetup setup) {
    auto window = std::make_unique<gtk::GtkMainWindow>(std::move(setup));
    if (auto opened = window->open(); !opened) return fail(opened.error());
    return std::unique_ptr<MainWindow>(std::move(window));
}

}  // namespace ravelin::ui
