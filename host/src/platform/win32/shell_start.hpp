#pragma once
// Starting a program the way the desktop shell opens it.
#include <windows.h>

#include <string>

namespace ravelin::platform::win32 {

// Starts `program` (a file) with `parameters` (its command line after the program name, empty for
// none) through ShellExecuteExW with no verb, so that one asking for administrator rights gets the
// system's consent prompt, owned by `owner` (null: no owner). False when it did not start: the user
// declining at the prompt, a missing file, anything that is not a file (the shell would open a folder
// in a window of its own), a file that is no program.
bool start_through_shell(const std::wstring& program, const std::wstring& parameters, HWND owner);

}  // namespace ravelin::platform::win32
