#pragma once
// The two system calls that start programs, kept in a table: tests put their own in for a while to
// see what Windows is asked and to make it answer as only Windows does (an installer refused for want
// of administrator rights, a consent prompt declined); Wine starts every program directly.
#include <windows.h>
// After windows.h:
#include <shellapi.h>

namespace ravelin::platform::win32 {

struct ProcessCalls {
    decltype(&CreateProcessW) create_process = &CreateProcessW;
    decltype(&ShellExecuteExW) shell_execute = &ShellExecuteExW;
};

// The calls in use, shared by every thread; replaced only by tests, while no program is started.
ProcessCalls& process_calls();

}  // namespace ravelin::platform::win32
