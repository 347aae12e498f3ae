#pragma once
// Starting a program the way the desktop shell opens it.
#include <string>

namespace ravelin::platform::win32 {

// Starts `program` (a file, no arguments) with ShellExecuteExW and no verb, so that one asking for
// administrator rights gets the system's consent prompt. False when it did not start: the user
// declining at the prompt, a missing file, anything that is not a file (the shell would open a
// folder in a window of its own), a file that is no program.
bool start_through_shell(const std::wstring& program);

}  // namespace ravelin::platform::win32
