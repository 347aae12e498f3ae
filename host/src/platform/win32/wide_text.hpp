#pragma once
// UTF-8 inside the program, UTF-16 only at the Windows call: the one conversion pair of the Win32 layer.
#include <optional>
#include <string>
#include <string_view>

namespace ravelin::platform::win32 {

// Nullopt when `text` is not valid UTF-8 (an unpaired surrogate encoded in UTF-8 included).
std::optional<std::wstring> widen(std::string_view text);
// Nullopt when `text` is not valid UTF-16 (an unpaired surrogate).
std::optional<std::string> narrow(std::wstring_view text);

}  // namespace ravelin::platform::win32
