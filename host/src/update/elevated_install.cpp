#include "update/elevated_install.hpp"

#include <string>

#include "update/installer_log.hpp"
#include "update/version.hpp"
#include "update/windows_install.hpp"
#include "util/log.hpp"
#include "util/utf8_path.hpp"

namespace ravelin::update {
namespace {

constexpr std::string_view kWhat = "elevated update: ";
constexpr std::string_view kRefused = "elevated update, nothing installed: ";
constexpr int kNothingInstalled = 1;

int refuse(std::string_view why) {
    log::write(kRefused, why);
    return kNothingInstalled;
}

// The log file's name carries the package's own version, so that the next start reports this
// installation; a package without a readable version still gets a log.
std::string log_version(platform::CodeSigning& signing, const std::filesystem::path& package) {
    const std::optional<std::string> version = signing.package_version(package);
    return version && Version::parse(*version) ? *version : "unknown";
}

}  // namespace

int install_moved_package(const ElevatedInstallContext& context) {
    platform::Processes& processes = context.processes;
    const std::optional<std::filesystem::path> own = processes.own_executable();
    if (!own) return refuse("the program's own executable is unknown");

    // Without a signer of our own there is nothing to compare a package with: an unsigned build
    // installs nothing this way.
    auto own_signer = context.signing.signer(*own);
    if (!own_signer) {
        return refuse(util::utf8_of(*own) + " has no valid signature (" + own_signer.error() +
                      "), so no package can be checked against it");
    }

    const std::filesystem::path moved = context.files.temp_folder() / moved_package_name(*own);
    if (!context.files.file_size(moved))
        return refuse("there is no update package at " + util::utf8_of(moved));

    auto copy = context.signing.protected_copy(moved);
    // Taken away whatever is found: a package that was refused is not offered to the task again.
    context.files.remove_file(moved);
    if (!copy)
        return refuse("the update package could not be copied from " + util::utf8_of(moved) + ": " +
                      copy.error());
    const std::filesystem::path& package = (*copy)->path();

    auto signer = context.signing.signer(package);
    if (!signer) {
        return refuse("the update package from " + util::utf8_of(moved) + " is refused: " + signer.error());
    }
    if (signer->subject != own_signer->subject) {
        return refuse("the update package from " + util::utf8_of(moved) + " is refused: it is signed by \"" +
                      signer->subject + "\", this program by \"" + own_signer->subject + "\"");
    }

    std::optional<std::string> log_file;
    if (context.installer_log_folder) {
        log_file = util::utf8_of(*context.installer_log_folder /
                                 installer_log_name(log_version(context.signing, package)));
    }
    if (!processes.start(msiexec_program(processes.environment("SYSTEMROOT"), processes.system_folder()),
                         msiexec_arguments(util::utf8_of(package), context.mode, log_file))) {
        return refuse("the Windows Installer could not be started");
    }
    (*copy)->keep();
    log::write(kWhat, "the Windows Installer was started on ", util::utf8_of(package), ", signed by \"",
               signer->subject, "\"", log_file ? "; its log: " + *log_file : std::string());
    return 0;
}

}  // namespace ravelin::update
