#pragma once
#include <string_view>

namespace ravelin::pages {

// The program's own origin. WebKitGTK cannot serve https from memory, so the GTK layer uses a custom
// scheme that the web view treats as secure and CORS-enabled. The core's serving and origin checks
// take the origin as a parameter; these are the only places that name it.
inline constexpr std::string_view kPageOrigin = "ravelin://app.localhost";
inline constexpr std::string_view kPageScheme = kPageOrigin.substr(0, kPageOrigin.find(':'));

// WebView2 intercepts requests of any origin, so on Windows the page origin is the real https one,
// on a host under the reserved name "localhost" that never reaches the network.
inline constexpr std::string_view kHttpsPageOrigin = "https://app.localhost";

}  // namespace ravelin::pages
