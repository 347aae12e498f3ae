#pragma once
// The self-update flow: check, ask, download, verify, unpack, install, restart.
// It runs on a worker thread and reaches the GUI only through UpdateHost.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.hpp"
#include "update/version.hpp"

namespace ravelin::update {

enum class InstallMode { basic_ui, quiet, passive };

struct UpdateSettings {
    bool updater_active = true;
    bool updater_dialog = true;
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
};

struct FlowContext {
    std::string product_name;  // "Ravelin"
    Version running_version;
    UpdateSettings settings;
    UpdateHost* host = nullptr;
    platform::ProcessLauncher* processes = nullptr;
};

// Runs one whole update flow on the calling (worker) thread.
void run_update_flow(const FlowContext& context);

}  // namespace ravelin::update
