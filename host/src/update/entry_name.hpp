#pragma once
// Where an update archive's entry goes beneath the folder it is unpacked into.
#include <string>
#include <string_view>
#include <unordered_map>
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
// alternate data streams), NUL, invalid UTF-8, a file entry whose last component names no file, and
// on every system the names that Windows reads as something else: device names ("CON", "nul.txt",
// "COM1"...) and names ending in a dot or a blank, which Windows drops.
Result<EntryPath> resolve_entry_name(std::string_view name);

// The entries of one archive met so far, for what no single name shows.
class EntryNames {
  public:
    // Refuses an entry that, or a folder on whose way, differs from one met before only in case
    // (Windows takes them for the same file; the same name again is the same entry and stays
    // allowed), and a top-level folder named like an installer (".exe", ".msi"), which would be
    // chosen as the installer in place of the real one.
    Result<void> add(const EntryPath& path, std::string_view name);

  private:
    std::unordered_map<std::string, std::string> spelling_;  // case-folded path -> as first met
};

}  // namespace ravelin::update
