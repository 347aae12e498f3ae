#include "browser/download_name.hpp"

#include <array>
#include <cstdint>

#include "util/text.hpp"

namespace ravelin::browser {
namespace {

constexpr std::string_view kFallbackName = "download";

// Multi-part extensions that stay together when a number goes in.
constexpr std::array<std::string_view, 6> kDoubleExtensions = {".tar.gz",  ".tar.bz2", ".tar.xz",
                                                               ".tar.zst", ".tar.lz",  ".tar.Z"};

// Length of the UTF-8 sequence starting with `lead` (the text is valid UTF-8 here).
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    return 2;
}

std::uint32_t code_point(std::string_view s) {
    const auto b = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i]));
    };
    switch (s.size()) {
        case 1:
            return b(0);
        case 2:
            return ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
        case 3:
            return ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
        default:
            return ((b(0) & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
    }
}

bool replaced(std::uint32_t c) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return true;  // C0, DEL, C1
    if (c == '/' || c == '\\') return true;
    // Bidirectional embeddings, overrides and isolates make "cod.exe" look like "exe.doc".
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F;
}

bool is_blank(char c) { return c == ' '; }

std::size_t extension_start(std::string_view name) {
    for (std::string_view ext : kDoubleExtensions) {
        if (name.size() > ext.size() && name.ends_with(ext)) return name.size() - ext.size();
    }
    const std::size_t dot = name.rfind('.');
    // A dot at the very start is no extension (safe names never start with one anyway).
    if (dot == std::string_view::npos || dot == 0) return name.size();
    return dot;
}

// Cuts `text` to at most `bytes` bytes without splitting a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t next = end + sequence_length(static_cast<unsigned char>(text[end]));
        if (next > bytes) break;
        end = next;
    }
    return text.substr(0, end);
}

}  // namespace

std::string safe_file_name(std::string_view suggested) {
    const std::string valid = text::utf8_lossy(suggested);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        const std::size_t n = sequence_length(static_cast<unsigned char>(valid[i]));
        const std::string_view seq = std::string_view(valid).substr(i, n);
        if (replaced(code_point(seq))) {
            out += '_';
        } else {
            out += seq;
        }
        i += n;
    }

    // Leading dots would hide the file (and name things like ".bashrc"); trailing dots and blanks
    // are lost or refused by other file systems the file may be copied to.
    std::size_t first = 0;
    while (first < out.size() && (out[first] == '.' || is_blank(out[first]))) ++first;
    std::size_t last = out.size();
    while (last > first && (out[last - 1] == '.' || is_blank(out[last - 1]))) --last;
    out = out.substr(first, last - first);
    if (out.empty()) return std::string(kFallbackName);

    if (out.size() > kMaxNameBytes) {
        const std::size_t ext_at = extension_start(out);
        std::string_view ext = std::string_view(out).substr(ext_at);
        if (ext.size() > kMaxNameBytes / 4) ext = {};  // no real extension is that long
        const std::string_view stem = utf8_prefix(
            std::string_view(out).substr(0, ext.empty() ? out.size() : ext_at), kMaxNameBytes - ext.size());
        out = std::string(stem) + std::string(ext);
    }
    return out;
}

std::string numbered_name(std::string_view name, int n) {
    if (n <= 0) return std::string(name);
    const std::size_t ext_at = extension_start(name);
    return std::string(name.substr(0, ext_at)) + " (" + std::to_string(n) + ")" +
           std::string(name.substr(ext_at));
}

}  // namespace ravelin::browser
