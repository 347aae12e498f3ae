// Stands in for ravelin.exe in the end-to-end update under Wine (host/tests/tools/release_tests.sh),
// which has no WebView2 Runtime: the program's start-up, its Win32 main window
// (win32.main_window.cpp) as the update flow's host with its message boxes, and the real update flow
// with the system's HTTP client, files and processes. Only the web view does nothing here. The
// settings are the build's (version, update key, install mode); the update address comes from the
// command line, since the test's loopback server gets its port when it starts.
//
//   ravelin_update_stand_in UPDATE_ADDRESS
//
// Standard output gets one JSON line for each question the flow asks (before it is shown) and its
// answer, for each page event (the update status announcement), and for the end of the process that
// the flow asks for.
#include <windows.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/dispatch.hpp"
#include "interfaces/processes.hpp"
#include "interfaces/system.hpp"
#include "interfaces/ui.hpp"
#include "platform/win32/win32.web_view.hpp"
#include "settings/app_settings.hpp"
#include "update/flow.hpp"
#include "util/task_runner.hpp"

namespace {

using namespace ravelin;

void report(const nlohmann::json& line) {
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
}

// What the program's pages would get.
class SilentWebView final : public win32::WindowWebView {
  public:
    explicit SilentWebView(std::function<void()> shown) : shown_(std::move(shown)) {}
    // Ready at once: the window shows as soon as it exists.
    void set_window(HWND) override {
        if (shown_) shown_();
    }
    void close(bool) override {}
    void fit() override {}
    void focus() override {}
    void moved() override {}
    void set_shown(bool) override {}
    void dispatch_event(std::string_view event, const nlohmann::json& detail) override {
        report({{"event", event}, {"detail", detail}});
    }

  private:
    std::function<void()> shown_;
};

// The main window's own update host, with each call written down first.
class ReportingHost final : public update::UpdateHost {
  public:
    explicit ReportingHost(update::UpdateHost& window) : window_(window) {}
    bool ask(std::string_view title, std::string_view text) override {
        report({{"question", title}, {"text", text}});
        const bool yes = window_.ask(title, text);
        report({{"answer", yes ? "yes" : "no"}});
        return yes;
    }
    void announce_status(std::string_view status, std::string_view error) override {
        window_.announce_status(status, error);
    }
    void exit_process(int code) override {
        report({{"exit", code}});
        window_.exit_process(code);
    }
    platform::WindowHandle owner_window() override { return window_.owner_window(); }

  private:
    update::UpdateHost& window_;
};

[[noreturn]] void stop(const std::string& what) {
    std::fprintf(stderr, "update stand-in: %s\n", what.c_str());
    platform::exit_process(2);
}

}  // namespace

namespace ravelin::win32 {

Result<std::unique_ptr<WindowWebView>> create_web_view(WebViewRequest request) {
    return std::unique_ptr<WindowWebView>(std::make_unique<SilentWebView>(std::move(request.shown)));
}

}  // namespace ravelin::win32

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ravelin_update_stand_in UPDATE_ADDRESS\n");
        return 2;
    }
    platform::remember_arguments(argc, argv);
    auto assembled = settings::assemble(settings::build_values(), {});
    if (!assembled) stop(assembled.error());
    settings::AppSettings app = std::move(assembled).value();
    app.update.update_endpoints = std::vector<std::string>{argv[1]};
    report({{"version", app.version.to_string()}});

    if (auto started = ui::start_toolkit(app.identifier, app.product_name); !started) stop(started.error());
    bridge::CommandTable commands;
    util::TaskRunner tasks;
    update::FlowContext flow{
        .product_name = app.product_name,
        .running_version = app.version,
        .settings = app.update,
        .host = nullptr,
        .processes = &platform::system_processes(),
    };
    update::FlowStarter update_flows(tasks, flow);
    auto window = ui::open_main_window({
        .settings = &app,
        .commands = &commands,
        .page_token = "stand-in",
        .automation = false,
        .on_update_check = [&update_flows] { update_flows.request(); },
    });
    if (!window) stop(window.error());
    ReportingHost host((*window)->update_host());
    flow.host = &host;

    update_flows.request();
    ui::run_event_loop();
    report({{"closed", true}});
    platform::exit_process(0);
}
