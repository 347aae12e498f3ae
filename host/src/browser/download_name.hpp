#pragma once
// Names of downloaded files: what a server or page suggests, made safe to create in the user's
// download folder, and the numbered variants that keep an earlier file of the same name.
#include <string>
#include <string_view>

namespace ravelin::browser {

// The suggested name made safe as one file name: invalid UTF-8 repaired, path separators and control
// characters (and the bidirectional overrides that disguise an extension) replaced by "_", leading
// dots and surrounding blanks removed, trailing dots removed, at most kMaxNameBytes bytes with the
// extension kept. A name that leaves nothing becomes "download".
std::string safe_file_name(std::string_view suggested);

// `name` for n == 0, else the number before the extension: "export.csv", 2 -> "export (2).csv";
// "archive.tar.gz" keeps ".tar.gz" together; "README", 1 -> "README (1)".
std::string numbered_name(std::string_view name, int n);

// Room left below the file system's 255 bytes for " (NNNN)" and the temporary suffix.
inline constexpr std::size_t kMaxNameBytes = 200;

}  // namespace ravelin::browser
