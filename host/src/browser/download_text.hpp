#pragma once
// The download bar's German texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ravelin::browser {

enum class DownloadFailure {
    network,      // the connection broke off or the server answered with an error
    cancelled,    // the user (or the program's end) stopped it
    destination,  // the download folder or the file in it could not be written
    other,
};

// "1 KB", "2,5 MB": binary units, one decimal place from MB on, German decimal comma.
std::string size_text(std::uint64_t bytes);

// "export.csv – 1,2 MB von 3,4 MB (35 %)", or "export.csv – 1,2 MB" when the size is not known.
std::string progress_text(std::string_view name, std::uint64_t received, std::optional<std::uint64_t> total);

// "„export.csv“ gespeichert"
std::string saved_text(std::string_view name);

// Names the file and says what went wrong; never says "gespeichert".
std::string failed_text(std::string_view name, DownloadFailure failure);

}  // namespace ravelin::browser
