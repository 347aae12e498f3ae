#include "update/entry_name.hpp"

#include <array>
#include <string>

#include "util/text.hpp"

namespace ravelin::update {
namespace {

bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

char ascii_lower(char c) { return ascii_upper(c) ? static_cast<char>(c + ('a' - 'A')) : c; }

// A name that Windows opens as a device whatever folder it is in, with any extension: the part
// before the first dot, blanks at its end dropped, compared without regard to case.
bool is_device_name(std::string_view component) {
    std::string_view base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    std::string lower;
    for (const char c : base) lower += ascii_lower(c);
    static constexpr std::array<std::string_view, 6> kPlain = {"con", "prn",    "aux",
                                                               "nul", "conin$", "conout$"};
    for (const auto device : kPlain)
        if (lower == device) return true;
    if (lower.size() < 4 || (!lower.starts_with("com") && !lower.starts_with("lpt"))) return false;
    const std::string_view digit = std::string_view(lower).substr(3);
    // COM0-COM9, LPT0-LPT9, and the superscript digits ¹ ² ³ that Windows counts as well.
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
           digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// The simple lower-case mapping of the letters that NTFS compares without regard to case and that
// German, the other Latin alphabets of Europe, Greek and Cyrillic use; other characters stay as
// they are, which can only let a clash through, never invent one.
char32_t fold(char32_t c) {
    if (c < 0x80) return static_cast<char32_t>(ascii_lower(static_cast<char>(c)));
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    if (c == 0x178) return 0xFF;
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c + ((c & 1) ? 1 : 0);
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

// `text` (valid UTF-8) with each character folded; only two-byte characters can change besides ASCII.
std::string folded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out += ascii_lower(text[i]);
            ++i;
        } else if ((byte & 0xE0) == 0xC0 && i + 1 < text.size()) {
            const char32_t c =
                fold(((byte & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu));
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
            i += 2;
        } else {
            out += text[i];
            ++i;
        }
    }
    return out;
}

}  // namespace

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
    // What Windows would make of these is another file than the name says: it drops a trailing dot
    // or blank ("setup.exe." is "setup.exe"), and a device name opens the device.
    for (const std::string_view part : path.components) {
        if (part.back() == '.' || part.back() == ' ') return refuse("ends in a dot or a blank");
        if (is_device_name(part)) return refuse("is a Windows device name");
    }
    return path;
}

Result<void> EntryNames::add(const EntryPath& path, std::string_view name) {
    const std::size_t folders = path.directory ? path.components.size() : path.components.size() - 1;
    if (folders > 0) {
        const std::string_view top = path.components.front();
        if (top.ends_with(".exe") || top.ends_with(".msi"))
            return fail("entry name makes a folder named like an installer: " + std::string(name));
    }
    std::string exact;
    for (const std::string_view part : path.components) {
        if (!exact.empty()) exact += '/';
        exact += part;
        const auto [seen, added] = spelling_.emplace(folded(exact), exact);
        if (!added && seen->second != exact) {
            return fail("entry name differs only in case from " + seen->second + ": " + std::string(name));
        }
    }
    return {};
}

}  // namespace ravelin::update
