#pragma once
// The one line a failed start-up leaves on the standard error stream; nothing is shown to the user.
#include <string>
#include <string_view>

namespace ravelin::util {

inline std::string fatal_report(std::string_view cause) {
    return "error while running the application: " + std::string(cause);
}

}  // namespace ravelin::util
