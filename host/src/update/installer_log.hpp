#pragma once
// What a Windows Installer log (msiexec /l*v) says about how the installation ended.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "interfaces/files.hpp"

namespace ravelin::update {

// The log file of the installation of `version`: "msiexec-<version>.log".
std::string installer_log_name(std::string_view version);

struct InstallerOutcome {
    bool succeeded = false;
    std::optional<int> status;  // "Installation success or error status: N"; 0 is success
    std::string line;  // the installer's closing words, e.g. "Product: Ravelin -- Installation failed."
};

// The text of a log file: UTF-16LE (what Windows Installer writes; with or without its byte-order
// mark) as UTF-8. Broken UTF-16 becomes U+FFFD. Text without the mark and without any zero byte
// (an 8-bit log, e.g. written with /l*v but a non-Unicode logging policy) is taken as it is.
std::string installer_log_text(std::string_view bytes);

// The outcome the log ends with: its last status line and its last "-- Installation completed
// successfully." / "-- Installation failed." line. nullopt when the log holds neither, as when the
// installer was ended before it finished.
std::optional<InstallerOutcome> installer_outcome(std::string_view text);

// One log line for the start after an installation: the outcome and where the log lies.
std::string installer_outcome_report(const std::optional<InstallerOutcome>& outcome,
                                     std::string_view log_path);

// At start: the installer log of the newest version in `folder` (installer_log_name) is reported
// once, as installer_outcome_report says, and marked reported by an empty "<log>.reported" beside it.
// Logs the line and returns it; nullopt when there is no log or it was reported before.
std::optional<std::string> report_last_installation(platform::Files& files,
                                                    const std::filesystem::path& folder);

// Keeps the installer logs (and their markers) of the `keep` newest versions in `folder`, removes the rest.
void remove_old_installer_logs(platform::Files& files, const std::filesystem::path& folder,
                               std::size_t keep = 3);

}  // namespace ravelin::update
