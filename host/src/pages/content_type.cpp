/*
 * Picks the Content-Type of an answer from the requested name and the decompressed bytes.
 * content_type asks in a fixed order, and the first hit wins: the SVG suffix, the JPEG and PNG
 * signatures, the HTML patterns, then the suffix table, which ends in text/html.
 */
#include <algorithm>
#include <array>
#include <cstdint>

#include "pages/serve.hpp"
#include "util/text.hpp"

namespace ravelin::pages {
namespace {

bool starts_with_bytes(std::string_view content, std::initializer_list<std::uint8_t> signature) {
    if (content.size() < signature.size()) return false;
    // The cast matters where char is signed: a content byte 0xFF would otherwise compare as -1 and
    // not match 255.
    return std::equal(signature.begin(), signature.end(), content.begin(),
                      [](std::uint8_t s, char c) { return s == static_cast<std::uint8_t>(c); });
}

// The HTML patterns of the WHATWG MIME sniffing rules: after white space, one of these
// (any letter case) followed by a tag-terminating byte, a blank or ">".
bool looks_like_html(std::string_view content) {
    static constexpr std::array<std::string_view, 17> kPatterns{
        "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
        "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
    const std::size_t start = content.find_first_not_of("\t\n\f\r ");
    if (start == std::string_view::npos) return false;
    const std::string_view rest = content.substr(start);
    for (const std::string_view pattern : kPatterns) {
        // The content must be longer than the pattern, since the byte behind it is read below.
        // With "<br>", the pattern "<B" fails on the "r" and "<BR" matches on the ">".
        if (rest.size() <= pattern.size()) continue;
        const bool same = text::ascii_istarts_with(rest, pattern);
        const char after = rest[pattern.size()];
        if (same && (after == ' ' || after == '>')) return true;
    }
    return false;
}

std::string_view by_suffix(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // A name without a dot is looked up whole. The comparison is case-sensitive, and no match
    // means text/html, which suits page names asked for without their suffix.
    const std::string_view suffix = dot == std::string_view::npos ? name : name.substr(dot + 1);
    struct Row {
        std::string_view suffix;
        std::string_view type;
    };
    static constexpr std::array<Row, 12> kTypes{{
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"csv", "text/csv"},
        {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"bin", "application/octet-stream"},
        {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},
        {"mp4", "video/mp4"},
    }};
    for (const Row& row : kTypes) {
        if (row.suffix == suffix) return row.type;
    }
    return "text/html";
}

}  // namespace

std::string_view content_type(std::string_view name, std::string_view content) {
    // Must come before the HTML check: an SVG that opens with a comment would match "<!--" and be
    // sent as text/html.
    if (name.ends_with(".svg")) return by_suffix(name);
    if (starts_with_bytes(content, {0xFF, 0xD8, 0xFF})) return "image/jpeg";
    if (starts_with_bytes(content, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A})) return "image/png";
    if (looks_like_html(content)) return "text/html";
    return by_suffix(name);
}

}  // namespace ravelin::pages
