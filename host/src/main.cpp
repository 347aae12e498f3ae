// Ravelin's entry point: built-in settings, the command bridge, the main window and the update flow.
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "account/account_store.hpp"
#include "bridge/dispatch.hpp"
#include "bridge/page_script.hpp"
#include "interfaces/code_signing.hpp"
#include "interfaces/system.hpp"
#include "interfaces/ui.hpp"
#include "pages/page_table.hpp"
#include "platform/log_file.hpp"
#include "settings/app_settings.hpp"
#include "update/elevated_install.hpp"
#include "update/flow.hpp"
#include "update/installer_log.hpp"
#include "update/policy.hpp"
#include "util/fatal_report.hpp"
#include "util/log.hpp"
#include "util/task_runner.hpp"

namespace {

using namespace ravelin;

// Nothing is shown: the report goes to the standard error stream and the log file.
[[noreturn]] void fatal(std::string_view cause) {
    log::write(util::fatal_report(cause));
    platform::exit_process(1);
}

// First of all, so that even a failed start leaves its report in the file. Without a usable folder
// the program goes on with the standard error stream alone. The folder in use is returned.
std::optional<std::filesystem::path> open_log_file() {
    auto folder = platform::log_folder(settings::build_values().identifier);
    if (!folder || !platform::start_log_file(*folder)) return std::nullopt;
    // How the last update's installer ended, while nobody watched: once, from its own log.
    update::report_last_installation(platform::system_files(), *folder);
    update::remove_old_installer_logs(platform::system_files(), *folder);
    return folder;
}

// The program takes no command-line options but the elevated update task's on Windows. A build made for
// WebDriver tests accepts one.
bool automation_requested([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef RAVELIN_AUTOMATION
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") return true;
    }
#endif
    return false;
}

[[noreturn]] void run(int argc, char** argv) {
    // The installer writes its log beside ours, only into a folder known to be there: Windows Installer
    // fails an installation whose log it cannot create.
    const std::optional<std::filesystem::path> log_folder = open_log_file();
    platform::remember_arguments(argc, argv);
    const bool automation = automation_requested(argc, argv);

    auto assembled = settings::assemble(settings::build_values(), pages::builtin_entries());
    if (!assembled) fatal(assembled.error());
    // Read-only from here on, and shared without locks by the window thread and the workers.
    const settings::AppSettings& app = *assembled;

#ifdef _WIN32
    // Started by the elevated update task: install the moved package, then end without a window.
    if (argc == 2 && std::string_view(argv[1]) == update::kInstallUpdateOption) {
        platform::exit_process(update::install_moved_package({
            .processes = platform::system_processes(),
            .files = platform::system_files(),
            .signing = platform::system_code_signing(),
            .mode = app.update.windows_install_mode,
            .installer_log_folder = log_folder,
        }));
    }
#endif

    bridge::CommandTable commands;
    account::register_account_commands(commands, [&app] {
        return account::StoreLocation{platform::roaming_data_folder(), app.account_key_text};
    });

    auto token = bridge::make_page_token();
    if (!token) fatal(token.error());

    if (auto started = ui::start_toolkit(app.identifier, app.product_name); !started) fatal(started.error());
    // A second start shows the running window and ends, before it checks for updates or touches the
    // account file.
    if (ui::hand_over_to_running_copy(app.identifier)) {
        log::write("another copy runs in this session: its window was brought to the front");
        platform::exit_process(0);
    }

    // Never joined: the process ends with _exit, also while a worker still waits on the network.
    util::TaskRunner tasks;
    // Read once: a policy changed while the program runs applies from its next start.
    const update::UpdateSettings update_settings =
        update::apply_update_policy(app.update, platform::policy_dword);
    update::FlowContext flow{
        .product_name = app.product_name,
        .running_version = app.version,
        .settings = update_settings,
        .host = nullptr,
        .processes = &platform::system_processes(),
        .files = nullptr,
        .http = nullptr,
        .installer_log_folder = log_folder,
    };
    // A check requested by a page while a flow still runs is ignored rather than run beside it.
    update::FlowStarter update_flows(tasks, flow);
    const auto start_update_flow = [&update_flows] { update_flows.request(); };

    auto window = ui::open_main_window({
        .settings = &app,
        .commands = &commands,
        .page_token = std::move(token).value(),
        .automation = automation,
        .on_update_check =
            [&update_settings, &start_update_flow] {
                if (update_settings.updater_active) start_update_flow();
            },
    });
    if (!window) fatal(window.error());
    flow.host = &(*window)->update_host();

    if (update_settings.updater_active) start_update_flow();
    ui::run_event_loop();
    // The main window is closed: end now, without waiting for a flow that may still be downloading.
    platform::exit_process(0);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        run(argc, argv);
    } catch (const std::exception& e) {
        fatal(e.what());
    } catch (...) {
        fatal("unknown failure");
    }
}
