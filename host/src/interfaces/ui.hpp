#pragma once
// The window layer as start-up sees it: no toolkit types. The GTK 3 + WebKitGTK implementation is in
// platform/gtk; a Win32 + WebView2 one would sit beside it and implement the same functions.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/dispatch.hpp"
#include "settings/app_settings.hpp"
#include "update/flow.hpp"
#include "util/result.hpp"

namespace ravelin::ui {

// Connects to the window system, without reading any command-line option. Fails with the reason
// when there is none to connect to (no display). The application id names the program to the desktop
// (its menu entry and icon carry the same name); the product name is what people read.
Result<void> start_toolkit(std::string_view application_id, std::string_view product_name);

// One running copy per user session; asked right after start_toolkit, before anything else starts.
// True when a copy of the program already runs in this session: it has been asked to bring its window
// to the front, and the caller ends with status 0. False for the first copy, and wherever the session
// offers no way to tell: the program then runs as usual and never refuses to start.
bool hand_over_to_running_copy(std::string_view application_id);

struct MainWindowSetup {
    const settings::AppSettings* settings = nullptr;  // lives for the whole run
    const bridge::CommandTable* commands = nullptr;   // lives for the whole run
    std::string page_token;                           // secret of this run's page script
    bool automation = false;                          // accept a WebDriver session (test builds)
    std::function<void()> on_update_check;            // a page asked for an update check; window thread
};

class MainWindow {
  public:
    virtual ~MainWindow() = default;
    // The update flow's dialogs, page announcements and process end. Callable from any thread.
    virtual update::UpdateHost& update_host() = 0;
};

// Creates and shows the main window with its web view, the page scripts and the page origin's
// request handler in place, and sends it to the start page.
Result<std::unique_ptr<MainWindow>> open_main_window(MainWindowSetup setup);

// Runs the event loop on the calling thread until the main window is closed.
void run_event_loop();

}  // namespace ravelin::ui
