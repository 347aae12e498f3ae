#pragma once
// Windows only. Puts its own process calls in for as long as it lives: CreateProcessW refused with a
// chosen error, and ShellExecuteExW written down with what it was asked, then refused or passed on to
// the real call. So the branches that only Windows takes (an installer that needs administrator
// rights, a consent prompt that the user declines) run under Wine too.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/process_calls.hpp"

namespace ravelin::testing_win32 {

// What the shell was asked.
struct ShellCall {
    std::wstring file;
    std::wstring parameters;
    bool parameters_given = false;  // lpParameters not null
    bool verb_given = false;        // lpVerb not null
    HWND owner = nullptr;
    ULONG mask = 0;
    int show = 0;
};

class ProcessCallsRecorder {
  public:
    // 0 for either error: that call is the real one.
    ProcessCallsRecorder(DWORD create_error, DWORD shell_error) : saved_(platform::win32::process_calls()) {
        state() = State{create_error, shell_error, {}, 0};
        platform::win32::process_calls().create_process = &create;
        platform::win32::process_calls().shell_execute = &shell;
    }
    ~ProcessCallsRecorder() { platform::win32::process_calls() = saved_; }
    ProcessCallsRecorder(const ProcessCallsRecorder&) = delete;
    ProcessCallsRecorder& operator=(const ProcessCallsRecorder&) = delete;

    const std::vector<ShellCall>& shell_calls() const { return state().shell_calls; }
    int create_calls() const { return state().create_calls; }

  private:
    struct State {
        DWORD create_error = 0;
        DWORD shell_error = 0;
        std::vector<ShellCall> shell_calls;
        int create_calls = 0;
    };
    static State& state() {
        static State current;
        return current;
    }

    static BOOL WINAPI create(LPCWSTR application, LPWSTR line, LPSECURITY_ATTRIBUTES process_attributes,
                              LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit, DWORD flags,
                              LPVOID environment, LPCWSTR folder, LPSTARTUPINFOW startup,
                              LPPROCESS_INFORMATION information) {
        ++state().create_calls;
        if (state().create_error != 0) {
            SetLastError(state().create_error);
            return FALSE;
        }
        return CreateProcessW(application, line, process_attributes, thread_attributes, inherit, flags,
                              environment, folder, startup, information);
    }

    static BOOL WINAPI shell(SHELLEXECUTEINFOW* info) {
        ShellCall call;
        if (info->lpFile != nullptr) call.file = info->lpFile;
        call.parameters_given = info->lpParameters != nullptr;
        if (call.parameters_given) call.parameters = info->lpParameters;
        call.verb_given = info->lpVerb != nullptr;
        call.owner = info->hwnd;
        call.mask = info->fMask;
        call.show = info->nShow;
        state().shell_calls.push_back(call);
        if (state().shell_error != 0) {
            SetLastError(state().shell_error);
            return FALSE;
        }
        return ShellExecuteExW(info);
    }

    platform::win32::ProcessCalls saved_;
};

}  // namespace ravelin::testing_win32
