#pragma once
// The user's languages as the web view wants them. Plain C++ (no toolkit), so unit tests can use it.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace ravelin::gtk {

// Turns POSIX locale names in the user's order ("de_DE.UTF-8", "de_DE@euro", "de", "C") into language
// tags ("de-DE", "de"): codeset and modifier dropped, "_" written as "-", "C" and "POSIX" left out,
// each tag once, first place kept.
inline std::vector<std::string> language_tags(const std::vector<std::string_view>& locale_names) {
    std::vector<std::string> tags;
    for (std::string_view name : locale_names) {
        name = name.substr(0, name.find_first_of(".@"));
        if (name.empty() || name == "C" || name == "POSIX") continue;
        std::string tag(name);
        std::replace(tag.begin(), tag.end(), '_', '-');
        if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
    }
    return tags;
}

}  // namespace ravelin::gtk
