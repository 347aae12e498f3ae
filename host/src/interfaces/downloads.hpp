#pragma once
// Where finished downloads go, outside any GUI toolkit. The POSIX implementation lives in
// platform/posix.
#include <filesystem>
#include <string_view>

#include "util/result.hpp"

namespace ravelin::platform {

// Gives the finished download `partial` (a file in `folder`) its final name: `name`, or the first of
// "name (1)", "name (2)", ... that does not exist yet. Never replaces a file, even one that appears
// meanwhile. The file keeps no executable or set-id bit and gets the user's usual mode
// (0666 less the umask). Returns the final path; on failure `partial` is left for the caller.
Result<std::filesystem::path> publish_download(const std::filesystem::path& partial,
                                               const std::filesystem::path& folder, std::string_view name);

}  // namespace ravelin::platform
