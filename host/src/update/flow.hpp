#pragma once
// The self-update flow: check, ask, download, verify, unpack, install, restart.
// It runs on a worker thread and reaches the GUI only through UpdateHost.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/files.hpp"
#include "interfaces/processes.hpp"
#include "update/version.hpp"
#include "util/result.hpp"
#include "util/task_runner.hpp"

namespace ravelin::update {

enum class InstallMode { basic_ui, quiet, passive };

struct UpdateSettings {
    bool updater_active = true;
    std::optional<std::vector<std::string>> update_endpoints;
    std::string update_public_key;  // Base64 of a minisign public-key file
    InstallMode windows_install_mode = InstallMode::passive;
};

// The flow's view of the program around it. Implemented by the GTK layer (dialogs on the main
// thread, owned by the main window) and by recording fakes in tests.
class UpdateHost {
  public:
    virtual ~UpdateHost() = default;
    // Modal Yes/No question with the information icon, owned by the main window. Blocks the calling
    // worker until answered. False for No, and when the question cannot be shown.
    virtual bool ask(std::string_view title, std::string_view text) = 0;
    // The update status announcement towards the pages ("ERROR" and the failure's text).
    virtual void announce_status(std::string_view status, std::string_view error) = 0;
    // Ends the process with `code`. Production never returns; tests record and return.
    virtual void exit_process(int code) = 0;
    // The main window, owner of the system's consent prompt for an installer; null when there is
    // none. Called on the worker.
    virtual platform::WindowHandle owner_window() = 0;
};

class HttpClient;
struct UpdateOffer;

struct FlowContext {
    std::string product_name;  // "Ravelin"
    Version running_version;
    UpdateSettings settings;
    UpdateHost* host = nullptr;
    platform::Processes* processes = nullptr;  // null: platform::system_processes()
    platform::Files* files = nullptr;          // null: platform::system_files()
    HttpClient* http = nullptr;  // null: the system's client (make_http_client), made for this flow
    // Where the Windows Installer writes its log of an update (installer_log_name); none: no log.
    std::optional<std::filesystem::path> installer_log_folder{};
};

// Runs one whole update flow on the calling (worker) thread: nothing when the updater is inactive.
// The host itself asks and installs; the pages take no part. Failures are announced through the
// host, never thrown.
void run_update_flow(const FlowContext& context);

// Starts update flows on a task runner, one at a time: a request while a flow still checks, asks,
// downloads or installs is ignored, so two checks or two downloads never run side by side.
class FlowStarter {
  public:
    // Both must outlive the starter and every flow it starts.
    FlowStarter(util::TaskRunner& tasks, const FlowContext& context) : tasks_(tasks), context_(context) {}
    // True when a new flow was posted; false while one runs.
    bool request();

  private:
    util::TaskRunner& tasks_;
    const FlowContext& context_;
    std::atomic<bool> running_{false};
};

// The install question.
std::string install_question_title(std::string_view product_name);
std::string install_question_text(std::string_view product_name, const UpdateOffer& offer);

inline constexpr std::string_view kRestartQuestionTitle = "Ready to Restart";
inline constexpr std::string_view kRestartQuestionText =
    "The installation was successful, do you want to restart the application now?";

// Download, verify, unpack and start the installer. Success means an installer was started and the
// end of the process was requested through the host.
Result<void> download_and_install(const FlowContext& context, HttpClient& http, const UpdateOffer& offer);

// The restart question; Yes restarts the program. A restart that fails is announced.
void offer_restart(const FlowContext& context);
// Starts the own executable with the current arguments, then ends the process with exit code 0.
// Fails, keeping the process, when the executable is unknown or cannot be started.
Result<void> restart_program(const FlowContext& context);

}  // namespace ravelin::update
