/*
 * Turns the log that Windows Installer leaves behind into one line about how the last update
 * ended, and clears away old logs. At start the folder is listed, the log of the newest version is
 * decoded to UTF-8, scanned for its outcome, and the resulting line is logged. An empty marker
 * file beside the log is the only state kept between runs. File names carry the version, so both
 * reporting and removal order the logs by parsing those names.
 */
#include "update/installer_log.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>
#include <vector>

#include "update/version.hpp"
#include "util/log.hpp"
#include "util/utf8_path.hpp"

namespace ravelin::update {
namespace {

// Encodes one code point in one to four bytes: U+FFFD becomes EF BF BD. Surrogates are not checked
// for here; the caller replaces unpaired ones first.
void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

constexpr std::uint32_t kReplacement = 0xFFFD;

// Lines are split at '\n' alone, so the '\r' of a Windows line end is still there to remove.
std::string_view trimmed(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    return line;
}

}  // namespace

std::string installer_log_name(std::string_view version) {
    // installer_logs() takes this name apart again by the same prefix and suffix, so the two must
    // change together.
    return "msiexec-" + std::string(version) + ".log";
}

std::string installer_log_text(std::string_view bytes) {
    const bool marked = bytes.starts_with("\xFF\xFE");
    // Latin letters in UTF-16 have a zero high byte, so a zero byte reveals UTF-16 even without
    // the mark.
    if (!marked && bytes.find('\0') == std::string_view::npos) return std::string(bytes);
    if (marked) bytes.remove_prefix(2);
    std::string out;
    out.reserve(bytes.size() / 2);
    const auto unit = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    std::size_t at = 0;
    for (; at + 1 < bytes.size(); at += 2) {
        const std::uint32_t first = unit(at);
        if (first >= 0xD800 && first < 0xDC00) {
            // A pair needs four bytes from here. When fewer are left, 0 stands in, which is no low
            // surrogate, so the lone half is replaced.
            const std::uint32_t second = at + 3 < bytes.size() ? unit(at + 2) : 0;
            if (second >= 0xDC00 && second < 0xE000) {
                // Each half gives ten bits: D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
                append_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
                at += 2;
            } else {
                // The second unit is not consumed, so the next round decodes it in its own right.
                append_utf8(out, kReplacement);
            }
        } else if (first >= 0xDC00 && first < 0xE000) {
            append_utf8(out, kReplacement);
        } else {
            append_utf8(out, first);
        }
    }
    if (at < bytes.size()) append_utf8(out, kReplacement);  // an odd last byte
    return out;
}

std::optional<InstallerOutcome> installer_outcome(std::string_view text) {
    constexpr std::string_view kStatus = "Installation success or error status: ";
    constexpr std::string_view kSucceeded = "-- Installation completed successfully.";
    constexpr std::string_view kFailed = "-- Installation failed.";
    std::optional<int> status;
    std::optional<std::string> closing;
    bool closing_succeeded = false;
    // Later matches overwrite earlier ones, so one pass ends with the last status and the last
    // closing line.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        // A last line without '\n' uses up the rest of the text, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        if (const std::size_t at = line.find(kStatus); at != std::string_view::npos) {
            const std::string_view digits = line.substr(at + kStatus.size());
            int value = 0;
            const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            // Digits that are missing or overflow an int leave the status found earlier in place.
            // Text after the number is ignored.
            if (error == std::errc() && stop != digits.data()) status = value;
        }
        for (const auto& [words, succeeded] : {std::pair{kSucceeded, true}, std::pair{kFailed, false}}) {
            const std::size_t at = line.find(words);
            if (at == std::string_view::npos) continue;
            // From the product's name on: "MSI (s) (1C:20) [12:00:01:234]: " before it says nothing.
            const std::size_t product = line.rfind("Product: ", at);
            // The length runs from the chosen start to the end of the matched words, dropping what
            // follows. In "Product: Ravelin -- Installation failed." the words begin 17 characters
            // after "Product: " starts and are 23 long, so 40 are kept.
            closing = std::string(
                line.substr(product == std::string_view::npos ? at : product,
                            at + words.size() - (product == std::string_view::npos ? at : product)));
            closing_succeeded = succeeded;
        }
    }
    if (!status && !closing) return std::nullopt;
    InstallerOutcome outcome;
    outcome.status = status;
    // The status decides where both are there: it is what msiexec returned.
    outcome.succeeded = status ? *status == 0 : closing_succeeded;
    outcome.line =
        closing.value_or(outcome.succeeded ? "Installation completed successfully." : "Installation failed.");
    return outcome;
}

std::string installer_outcome_report(const std::optional<InstallerOutcome>& outcome,
                                     std::string_view log_path) {
    const std::string where = " (installer log: " + std::string(log_path) + ")";
    if (!outcome) return "The last update's installer ended without an outcome in its log" + where;
    std::string line =
        outcome->succeeded ? "The last update was installed: " : "The last update failed to install: ";
    line += outcome->line;
    // With status 1603 the line reads "The last update failed to install: Product: Ravelin --
    // Installation failed. (status 1603)", followed by where the log lies.
    if (outcome->status) line += " (status " + std::to_string(*outcome->status) + ")";
    return line + where;
}

namespace {

// The installer logs among `listing`, newest version first.
std::vector<std::pair<Version, std::string>> installer_logs(const std::vector<std::string>& listing) {
    constexpr std::string_view kPrefix = "msiexec-";
    constexpr std::string_view kSuffix = ".log";
    std::vector<std::pair<Version, std::string>> logs;
    for (const auto& name : listing) {
        const std::string_view view = name;
        // Marker files end in ".reported" and so fail the suffix test. The size test keeps the
        // length computed below from wrapping around.
        if (!view.starts_with(kPrefix) || !view.ends_with(kSuffix) ||
            view.size() < kPrefix.size() + kSuffix.size()) {
            continue;
        }
        auto version =
            Version::parse(view.substr(kPrefix.size(), view.size() - kPrefix.size() - kSuffix.size()));
        if (version) logs.emplace_back(std::move(version).value(), name);
    }
    // The order comes from comparing parsed versions, not names or file times.
    std::sort(logs.begin(), logs.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    return logs;
}

}  // namespace

void remove_old_installer_logs(platform::Files& files, const std::filesystem::path& folder,
                               std::size_t keep) {
    auto listing = files.list_folder(folder);
    if (!listing) return;
    const auto logs = installer_logs(*listing);
    // With five logs and a keep of 3, the logs at 3 and 4 go, which are the two oldest versions.
    // Files whose names do not parse as a version are not in the list and stay.
    for (std::size_t at = keep; at < logs.size(); ++at) {
        files.remove_file(folder / util::path_from_utf8(logs[at].second));
        // The removal is tried whether or not a marker exists, and the results of both removals
        // are ignored.
        files.remove_file(folder / util::path_from_utf8(logs[at].second + ".reported"));
    }
}

std::optional<std::string> report_last_installation(platform::Files& files,
                                                    const std::filesystem::path& folder) {
    // Far above any verbose log of our package; a larger file is not read into memory.
    constexpr std::size_t kMaxLogSize = 64u << 20;
    auto listing = files.list_folder(folder);
    if (!listing) return std::nullopt;
    const auto logs = installer_logs(*listing);
    // Only the newest version counts: once its marker exists, an older log is not reported, even
    // if it has no marker itself.
    if (logs.empty()) return std::nullopt;
    const std::string& newest_name = logs.front().second;
    const std::string marker = newest_name + ".reported";
    for (const auto& name : *listing) {
        if (name == marker) return std::nullopt;
    }
    const std::filesystem::path log_path = folder / util::path_from_utf8(newest_name);
    std::optional<InstallerOutcome> outcome;
    // A log that cannot be read leaves the outcome empty, so it is reported as having none and is
    // marked like the others.
    if (auto bytes = files.read_file(log_path, kMaxLogSize))
        outcome = installer_outcome(installer_log_text(*bytes));
    std::string line = installer_outcome_report(outcome, util::utf8_of(log_path));
    log::write(line);
    // Without the marker the same outcome would come again at the next start: say so once, then go on.
    if (!files.replace_file(folder / util::path_from_utf8(marker), "")) {
        log::write("The installer log could not be marked as reported: ", util::utf8_of(log_path));
    }
    return line;
}

}  // namespace ravelin::update
