#include "update/flow.hpp"

#include <chrono>
#include <exception>
#include <memory>

#include "update/check.hpp"
#include "update/hashing_feed.hpp"
#include "update/http.hpp"
#include "update/installer_log.hpp"
#include "update/request_text.hpp"
#include "update/signature.hpp"
#include "update/unpack.hpp"
#include "update/windows_install.hpp"
#include "util/text.hpp"
#include "util/utf8_path.hpp"

namespace ravelin::update {
namespace {

constexpr std::string_view kError = "ERROR";

platform::Processes& processes_of(const FlowContext& context) {
    return context.processes ? *context.processes : platform::system_processes();
}

platform::Files& files_of(const FlowContext& context) {
    return context.files ? *context.files : platform::system_files();
}

// An installer started by an earlier run may still be working from its folder for a while.
constexpr std::chrono::hours kKeepUpdateFolders{24};

// Each install leaves its folder, installer included, in the temporary folder: the installer runs
// from there after this process has ended, so only a later start can take it away.
void remove_earlier_update_folders(platform::Files& files) {
    files.remove_stale_folders(files.temp_folder(), kFolderPrefix, kKeepUpdateFolders);
}

Result<void> done() { return {}; }

// The package is run by the installer after this process has ended: give it an absolute path.
std::string full_path(const std::filesystem::path& path) {
    return util::utf8_of(std::filesystem::absolute(path));
}

// The elevated update task's name, when the offer asks for the task and it is set up on this system.
std::optional<std::string> ready_elevated_task(platform::Processes& processes, const UpdateOffer& offer,
                                               const std::optional<std::filesystem::path>& own) {
    if (!offer.use_elevated_task || !own) return std::nullopt;
    auto task = elevated_task_name(*own);
    if (!task) return std::nullopt;
    const auto query = processes.run(schtasks_program(processes.system_folder()), {"/QUERY", "/TN", *task},
                                     /*collect_output=*/true);
    if (!query || query->exit_code != 0) return std::nullopt;
    return task;
}

// Why this user cannot install the offer at all, when that can be told before asking: a folder only
// administrators may change, a user who is none, and no elevated update task to do it for them. The
// installer would fail for lack of rights, and the next start would ask again.
std::optional<std::string> cannot_install(const FlowContext& context, const UpdateOffer& offer) {
    platform::Processes& processes = processes_of(context);
    const platform::InstallRights rights = processes.install_rights();
    if (rights.own_folder_writable || rights.administrator) return std::nullopt;
    const std::optional<std::filesystem::path> own = processes.own_executable();
    if (ready_elevated_task(processes, offer, own)) return std::nullopt;
    const std::string folder = own ? util::utf8_of(own->parent_path()) : std::string("the program's folder");
    return context.product_name + " " + offer.version +
           " is available but cannot be installed by this user: " + folder +
           " is not writable, the user is not an administrator, and no elevated update task is set up";
}

// Installs a Windows Installer package, through the elevated update task when the offer asks for it.
Result<void> install_package(const FlowContext& context, const UpdateOffer& offer,
                             std::filesystem::path package, const std::filesystem::path& temp_root) {
    platform::Processes& processes = processes_of(context);
    const std::optional<std::filesystem::path> own = processes.own_executable();
    const std::optional<std::string> system_folder = processes.system_folder();

    if (const auto task = ready_elevated_task(processes, offer, own)) {
        const std::filesystem::path moved = temp_root / moved_package_name(*own);
        auto move = files_of(context).move_file(package, moved);
        if (!move)
            return fail("moving the update package to " + util::utf8_of(moved) + " failed: " + move.error());
        package = moved;
        const auto run =
            processes.run(schtasks_program(system_folder), {"/RUN", "/TN", *task}, /*collect_output=*/false);
        if (!run) return fail("the elevated update task `" + *task + "` could not be run");
        if (run->exit_code == 0) {
            context.host->exit_process(0);
            return done();
        }
        // The task exists but did not run: fall back to PowerShell with the moved package.
    }

    if (!own) return fail("the program's own executable is unknown, so it could not be started again");
    const std::optional<std::string> systemroot = processes.environment("SYSTEMROOT");
    const std::string package_path = full_path(package);
    const InstallMode mode = context.settings.windows_install_mode;
    std::optional<std::string> log_file;
    if (context.installer_log_folder) {
        log_file = util::utf8_of(*context.installer_log_folder / installer_log_name(offer.version));
    }
    if (!processes.start(powershell_program(systemroot, system_folder),
                         powershell_arguments(package_path, mode, util::utf8_of(*own), log_file)) &&
        !processes.start(msiexec_program(systemroot, system_folder),
                         msiexec_arguments(package_path, mode, log_file))) {
        return fail("neither PowerShell nor the Windows Installer could be started for " + package_path);
    }
    context.host->exit_process(0);
    return done();
}

void run_flow(const FlowContext& context) {
    const UpdateSettings& settings = context.settings;
    if (!settings.updater_active || !settings.update_endpoints) return;
    remove_earlier_update_folders(files_of(context));
    UpdateHost& host = *context.host;

    std::vector<std::string> request_texts;
    for (const auto& address : *settings.update_endpoints) {
        request_texts.push_back(request_text(address, context.running_version));
    }

    std::unique_ptr<HttpClient> own_client;
    HttpClient* http = context.http;
    if (!http) {
        own_client = make_http_client();
        http = own_client.get();
    }

    CheckResult checked = check_for_update(*http, request_texts, context.running_version, kPlatformKey);
    if (const auto* failure = std::get_if<CheckFailure>(&checked)) {
        // Up to date counts among the check's failures: announced like them, never asked about.
        host.announce_status(kError, failure->message);
        return;
    }
    const UpdateOffer& offer = std::get<UpdateOffer>(checked);
    if (!offer.newer) return;
    if (const auto reason = cannot_install(context, offer)) {
        host.announce_status(kError, *reason);
        return;
    }
    if (!host.ask(install_question_title(context.product_name),
                  install_question_text(context.product_name, offer))) {
        return;
    }
    // Every install path that succeeds has asked for the end of the process by now.
    auto installed = download_and_install(context, *http, offer);
    if (!installed) host.announce_status(kError, installed.error());
}

}  // namespace

std::string install_question_title(std::string_view product_name) {
    return "A new version of " + std::string(product_name) + " is available! ";
}

std::string install_question_text(std::string_view product_name, const UpdateOffer& offer) {
    std::string text = std::string(product_name) + " " + offer.version + " is now available -- you have " +
                       offer.running_version.to_string() + ".";
    text += "\n\nWould you like to install it now?\n\nRelease Notes:\n";
    if (offer.notes) text += *offer.notes;
    return text;
}

Result<void> download_and_install(const FlowContext& context, HttpClient& http, const UpdateOffer& offer) {
    // A manifest that came over https must not send the archive over an unprotected connection.
    if (text::ascii_istarts_with(offer.manifest_url, "https:") &&
        !text::ascii_istarts_with(offer.download_url, "https:")) {
        return fail("the update archive's address " + offer.download_url +
                    " is not https, though the manifest came over https");
    }
    auto verifier = ArchiveVerifier::make(context.settings.update_public_key, offer.signature);
    if (!verifier) return fail("the update archive's signature does not hold: " + verifier.error());
    // The digest is worked out beside the receiving, so only the Ed25519 checks remain at the end.
    HashingFeed feed(*verifier);

    auto answer = http.get(HttpRequest{
        .url = offer.download_url,
        .headers = {{"accept", "application/octet-stream"}},
        .user_agent = kDownloadUserAgent,
        .limits = kArchiveLimits,
        .observer = &feed,
    });
    if (!answer) return fail("downloading " + offer.download_url + " failed: " + answer.error());
    if (answer->status < 200 || answer->status > 299) {
        return fail("downloading " + offer.download_url + " failed with status " +
                    std::to_string(answer->status));
    }
    const std::span<const std::uint8_t> archive(reinterpret_cast<const std::uint8_t*>(answer->body.data()),
                                                answer->body.size());

    // Nothing touches the disk before the signature holds.
    feed.drain();
    auto verified = verifier->finish(archive);
    if (!verified) return fail("the update archive's signature does not hold: " + verified.error());

    platform::Files& files = files_of(context);
    const std::filesystem::path temp_root = files.temp_folder();
    auto folder = unpack_to_new_temp_folder(archive, temp_root, files);
    if (!folder) return fail("unpacking the update archive failed: " + folder.error());

    const auto listing = files.list_folder(*folder);
    if (!listing) return fail("listing " + util::utf8_of(*folder) + " failed: " + listing.error());
    const std::optional<Installer> installer = choose_installer(*folder, *listing);
    if (!installer) return fail("the update archive holds no installer (.exe or .msi) at its top level");
    if (installer->kind == InstallerKind::exe) {
        const std::string program = full_path(installer->path);
        // An installer asking for administrator rights gets the consent prompt; the user declining
        // there fails the update like any installer that does not start.
        if (!processes_of(context).start_installer(program, {}, context.host->owner_window()))
            return fail("the installer " + program + " could not be started");
        context.host->exit_process(0);
        return done();
    }
    return install_package(context, offer, installer->path, temp_root);
}

void offer_restart(const FlowContext& context) {
    if (!context.host->ask(kRestartQuestionTitle, kRestartQuestionText)) return;
    auto restarted = restart_program(context);
    if (!restarted) context.host->announce_status(kError, restarted.error());
}

Result<void> restart_program(const FlowContext& context) {
    platform::Processes& processes = processes_of(context);
    const std::optional<std::filesystem::path> own = processes.own_executable();
    if (!own) return fail("the program's own executable is unknown, so it cannot be restarted");
    const std::string program = util::utf8_of(*own);
    if (!processes.start(program, processes.current_arguments())) {
        return fail("the program " + program + " could not be started again");
    }
    context.host->exit_process(0);
    return done();
}

bool FlowStarter::request() {
    if (running_.exchange(true)) return false;
    try {
        tasks_.post([this] {
            // Cleared however the flow ends; a flow that ends the process never comes back here.
            struct Done {
                std::atomic<bool>& running;
                ~Done() { running = false; }
            } done{running_};
            run_update_flow(context_);
        });
    } catch (...) {
        running_ = false;
        throw;
    }
    return true;
}

void run_update_flow(const FlowContext& context) {
    try {
        run_flow(context);
    } catch (const std::exception& e) {
        context.host->announce_status(kError, std::string("the update failed: ") + e.what());
    } catch (...) {
        context.host->announce_status(kError, "the update failed");
    }
}

}  // namespace ravelin::update
