#include "update/entry_name.hpp"

#include <string>

#include "util/text.hpp"

namespace ravelin::update {

Result<EntryPath> resolve_entry_name(std::string_view name) {
    const auto refuse = [&](std::string_view why) {
        return fail("entry name " + std::string(why) + ": " + std::string(name));
    };
    if (name.empty()) return fail("entry name is empty");
    if (name.find('\0') != std::string_view::npos) return fail("entry name holds a NUL byte");
    if (!text::is_valid_utf8(name)) return fail("entry name is not UTF-8");
    if (name.front() == '/') return refuse("is absolute");
    if (name.find('\\') != std::string_view::npos) return refuse("holds a backslash");
    if (name.find(':') != std::string_view::npos) return refuse("holds a colon");

    EntryPath path;
    path.directory = name.back() == '/';
    std::string_view last;
    std::string_view rest = name;
    while (true) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        last = part;
        if (part == "..") {
            if (path.components.empty()) return refuse("leads outside the folder");
            path.components.pop_back();
        } else if (!part.empty() && part != ".") {
            path.components.push_back(part);
        }
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    // "a/.." or "." as a file would mean a folder, not a file to write.
    if (!path.directory && (last == "." || last == ".." || path.components.empty()))
        return refuse("names no file");
    return path;
}

}  // namespace ravelin::update
