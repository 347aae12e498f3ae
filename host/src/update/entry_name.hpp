#pragma once
// Where an update archive's entry goes beneath the folder it is unpacked into.
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace ravelin::update {

struct EntryPath {
    // Folder names, then for a file its name; none for a directory entry naming the folder itself.
    std::vector<std::string_view> components;  // views into the name given
    bool directory = false;                    // the name ends with "/"
};

// Resolves a stored entry name: empty and "." components are dropped and ".." takes back the
// component before it, so "./setup.msi", "a//b" and "a/../b" stay inside the folder. Refused:
// names that leave the folder, absolute names, "\" (a separator on Windows), ":" (drive forms,
// alternate data streams), NUL, invalid UTF-8, and a file entry whose last component names no file.
Result<EntryPath> resolve_entry_name(std::string_view name);

}  // namespace ravelin::update
