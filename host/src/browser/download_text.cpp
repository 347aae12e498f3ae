/*
 * Builds the German texts for a download's size, progress and outcome; the progress text takes
 * both of its sizes from size_text, so they are rounded alike.
 */
#include "browser/download_text.hpp"

namespace ravelin::browser {
namespace {

std::string quoted(std::string_view name) { return "\u201E" + std::string(name) + "\u201C"; }

}  // namespace

std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = kKiB * 1024;
    constexpr std::uint64_t kGiB = kMiB * 1024;
    if (bytes < kKiB) return std::to_string(bytes) + " Bytes";
    // Adding half a unit rounds to the nearest KB: 1536 bytes give (1536 + 512) / 1024 = 2.
    if (bytes < kMiB) return std::to_string((bytes + kKiB / 2) / kKiB) + " KB";
    const std::uint64_t unit = bytes < kGiB ? kMiB : kGiB;
    // Counts in tenths of the unit to stay in whole numbers: 1300000 bytes give 13524288 / 1048576
    // = 12, shown as "1,2 MB".
    const std::uint64_t tenths = (bytes * 10 + unit / 2) / unit;
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + (unit == kMiB ? " MB" : " GB");
}

std::string progress_text(std::string_view name, std::uint64_t received, std::optional<std::uint64_t> total) {
    std::string text = std::string(name) + " \u2013 " + size_text(received);
    // A total of zero is treated like an unknown one, which also keeps the division below from
    // dividing by zero.
    if (total && *total > 0) {
        // Caps the percentage at 100 when more arrives than was announced.
        const std::uint64_t shown = received < *total ? received : *total;
        text += " von " + size_text(*total) + " (" + std::to_string(shown * 100 / *total) + " %)";
    }
    return text;
}

std::string saved_text(std::string_view name) { return quoted(name) + " gespeichert"; }

std::string failed_text(std::string_view name, DownloadFailure failure) {
    switch (failure) {
        case DownloadFailure::network:
            return quoted(name) + " konnte nicht heruntergeladen werden: Die Verbindung wurde unterbrochen.";
        case DownloadFailure::cancelled:
            return "Download von " + quoted(name) + " abgebrochen.";
        case DownloadFailure::destination:
            return quoted(name) + " konnte nicht im Download-Ordner abgelegt werden.";
        case DownloadFailure::other:
            break;
    }
    return quoted(name) + " konnte nicht heruntergeladen werden.";
}

}  // namespace ravelin::browser
