#pragma once
// Turning an update address into the text that is requested, and the URL test shared with the manifest.
#include <string>
#include <string_view>

#include "update/version.hpp"
#include "util/result.hpp"

namespace ravelin::update {

inline constexpr std::string_view kTarget = "windows";
inline constexpr std::string_view kArch = "x86_64";
inline constexpr std::string_view kPlatformKey = "windows-x86_64";

// Percent-decodes `address` (byte sequences that are not UTF-8 become U+FFFD), then replaces every
// "{{current_version}}", then every "{{target}}", then every "{{arch}}".
std::string request_text(std::string_view address, const Version& running_version);

// Parses an absolute URL ("scheme://..." with any scheme) with libcurl's URL parser and returns its
// normalised text: blanks and non-ASCII bytes percent-encoded, scheme and host as libcurl prints them.
Result<std::string> parse_absolute_url(std::string_view text);

}  // namespace ravelin::update
