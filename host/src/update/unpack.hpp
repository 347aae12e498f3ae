#pragma once
// Unpacking a verified update archive (ZIP, held in memory) into a new folder of its own.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "interfaces/files.hpp"
#include "util/result.hpp"

namespace ravelin::update {

inline constexpr std::string_view kFolderPrefix = "ravelin-update-";

// Creates a new, uniquely named private folder directly under `temp_root` through `files` and
// unpacks `zip` into it. Returns the new folder. Every entry name must be valid UTF-8 and lead to a place
// beneath the folder (resolve_entry_name); symbolic-link entries are refused; file modes keep at
// most the 0755 bits. On failure whatever was written stays where it is, and the error text names the folder
// once it exists.
Result<std::filesystem::path> unpack_to_new_temp_folder(std::span<const std::uint8_t> zip,
                                                        const std::filesystem::path& temp_root,
                                                        platform::Files& files = platform::system_files());

}  // namespace ravelin::update
