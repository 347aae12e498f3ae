#pragma once
#include <string_view>

namespace ravelin::pages {

// The program's own origin. On Windows this is an https origin under ".localhost"; WebKitGTK cannot
// serve https from memory, so here it is a custom scheme that the web view treats as secure and
// CORS-enabled. This is the only place that names it.
inline constexpr std::string_view kPageOrigin = "ravelin://app.localhost";
inline constexpr std::string_view kPageScheme = kPageOrigin.substr(0, kPageOrigin.find(':'));

}  // namespace ravelin::pages
