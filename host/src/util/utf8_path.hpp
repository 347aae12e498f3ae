#pragma once
// UTF-8 text and file-system paths, converted explicitly in both directions. A path made from a plain
// std::string, or read back with string(), goes through the narrow encoding of the C runtime on
// Windows, which follows the active code page: a folder such as "C:\Users\Jürgen Müller" would turn
// into another path wherever that is not UTF-8. The char8_t forms are UTF-8 on every system.
#include <filesystem>
#include <string>
#include <string_view>

namespace ravelin::util {

// `utf8` must be UTF-8 (on Windows a path cannot hold anything else: std::filesystem_error).
inline std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The path as UTF-8 (on POSIX its bytes as they are). On Windows a name holding an unpaired
// surrogate has no UTF-8 form: std::filesystem_error.
inline std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace ravelin::util
