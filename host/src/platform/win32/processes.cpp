// Windows side of interfaces/processes.hpp.
//
// Programs start with CreateProcessW. Windows hands a program one command line, not an argument
// vector, so the program name and the arguments are quoted by the core's windows_command_line, which
// the receiving runtime (CommandLineToArgvW rules) splits back into exactly these arguments. No
// application name is passed, so a bare name is looked up as Windows does for command lines; the
// core names system programs by their full path (system_folder) so that nothing planted beside us
// or in the current folder is found first.
// Every start carries CREATE_NO_WINDOW: a console program (PowerShell, schtasks) started from this
// GUI process would otherwise flash a console window of its own; GUI programs ignore the flag.
// When output is collected, only the pipe's write end is inherited (an explicit handle list), so no
// other handle of this process leaks into the child.
// An installer that CreateProcessW refuses for want of administrator rights (ERROR_ELEVATION_REQUIRED)
// starts through ShellExecuteExW instead, which asks the user for consent. Both calls go through
// process_calls(), which tests replace.
#include "interfaces/processes.hpp"

#include <windows.h>
// After windows.h:
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "interfaces/system.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/process_calls.hpp"
#include "platform/win32/shell_start.hpp"
#include "platform/win32/wide_text.hpp"
#include "update/windows_install.hpp"

namespace ravelin::platform {
namespace {

using win32::Handle;

struct Started {
    Handle process;
};

std::optional<std::wstring> command_line(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> all;
    all.reserve(args.size() + 1);
    all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    return win32::widen(update::windows_command_line(all));
}

// Starts the program; `output`, when given, becomes its standard output and the only handle it inherits.
std::optional<Started> create(const std::string& program, const std::vector<std::string>& args,
                              HANDLE output) {
    if (program.empty()) return std::nullopt;
    auto line = command_line(program, args);
    if (!line) return std::nullopt;

    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof info;
    DWORD flags = CREATE_NO_WINDOW;
    std::unique_ptr<char[]> attribute_memory;
    struct AttributeListDelete {
        void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const { DeleteProcThreadAttributeList(list); }
    };
    std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, AttributeListDelete> attributes;
    HANDLE inherited[1] = {output};
    if (output != nullptr) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attribute_memory = std::make_unique<char[]>(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_memory.get());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return std::nullopt;
        attributes.reset(list);
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                       sizeof inherited, nullptr, nullptr)) {
            return std::nullopt;
        }
        info.lpAttributeList = list;
        info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        info.StartupInfo.hStdOutput = output;
        info.StartupInfo.hStdInput = nullptr;
        info.StartupInfo.hStdError = nullptr;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    PROCESS_INFORMATION process{};
    if (!win32::process_calls().create_process(nullptr, line->data(), nullptr, nullptr,
                                               output != nullptr ? TRUE : FALSE, flags, nullptr, nullptr,
                                               &info.StartupInfo, &process)) {
        // Kept for the caller past the clean-up below, which may set its own.
        const DWORD error = GetLastError();
        attributes.reset();
        SetLastError(error);
        return std::nullopt;
    }
    CloseHandle(process.hThread);
    return Started{Handle(process.hProcess)};
}

// ERROR_ELEVATION_REQUIRED, which MinGW's headers do not name.
constexpr DWORD kElevationRequired = 740;

// COM on this thread for as long as the shell may need it (it can hand a start to shell extensions).
class ComForThisThread {
  public:
    ComForThisThread()
        : initialized_(
              SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComForThisThread() {
        if (initialized_) CoUninitialize();
    }
    ComForThisThread(const ComForThisThread&) = delete;
    ComForThisThread& operator=(const ComForThisThread&) = delete;

  private:
    bool initialized_;
};

// A test file made and dropped at once: whether this user can write into `folder`. Only a refusal
// counts as "no"; any other failure cannot tell.
bool can_write_into(const std::wstring& folder) {
    const std::wstring probe = folder + L"\\.ravelin-write-test-" + std::to_wstring(GetCurrentProcessId()) +
                               L"-" + std::to_wstring(GetTickCount64());
    Handle file(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE,
                            nullptr));
    if (file.get() != INVALID_HANDLE_VALUE) return true;
    const DWORD error = GetLastError();
    return error != ERROR_ACCESS_DENIED && error != ERROR_WRITE_PROTECT;
}

// An administrator: elevated now, or able to be (UAC's split token), or a member of the
// Administrators group where UAC is off. True where the token cannot be read.
bool is_administrator() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return true;
    Handle token(raw);
    TOKEN_ELEVATION_TYPE type{};
    DWORD size = 0;
    if (GetTokenInformation(token.get(), TokenElevationType, &type, sizeof type, &size) &&
        (type == TokenElevationTypeFull || type == TokenElevationTypeLimited)) {
        return true;
    }
    SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&nt_authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                  0, 0, 0, 0, 0, &administrators)) {
        return true;
    }
    BOOL member = TRUE;
    if (!CheckTokenMembership(nullptr, administrators, &member)) member = TRUE;
    FreeSid(administrators);
    return member != FALSE;
}

}  // namespace

namespace win32 {

ProcessCalls& process_calls() {
    static ProcessCalls calls;
    return calls;
}

bool start_through_shell(const std::wstring& program, const std::wstring& parameters, HWND owner) {
    // The shell would open a folder in a window of its own and report success.
    const DWORD attributes = GetFileAttributesW(program.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    ComForThisThread com;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No verb: the program's default, which brings up the consent prompt where the program asks for
    // administrator rights. The shell may show its UI: SEE_MASK_FLAG_NO_UI would also hold back
    // that prompt. Owned by the main window, the prompt comes up in front of it; without an owner,
    // Windows may show it only as a flashing taskbar button.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.hwnd = owner;
    info.lpVerb = nullptr;
    info.lpFile = program.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    // The user declining at the prompt fails with ERROR_CANCELLED: the installer did not start.
    if (!process_calls().shell_execute(&info)) return false;
    Handle process(info.hProcess);
    return true;
}

}  // namespace win32

namespace {

class Win32Processes final : public Processes {
  public:
    bool start(const std::string& program, const std::vector<std::string>& args) override {
        return create(program, args, nullptr).has_value();
    }

    bool start_installer(const std::string& program, const std::vector<std::string>& args,
                         WindowHandle owner) override {
        const auto wide = win32::widen(program);
        if (!wide || wide->empty()) return false;
        // Started directly, an installer gets no console window; one that asks for administrator
        // rights (by its manifest, or by Windows' installer detection) is refused that way and goes
        // to the shell, which asks the user for consent.
        if (create(program, args, nullptr)) return true;
        if (GetLastError() != kElevationRequired) return false;
        const auto parameters = win32::widen(update::windows_command_line(args));
        if (!parameters) return false;
        return win32::start_through_shell(*wide, *parameters, static_cast<HWND>(owner));
    }

    std::optional<ProcessResult> run(const std::string& program, const std::vector<std::string>& args,
                                     bool collect_output) override {
        Handle read_end, write_end;
        if (collect_output) {
            SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
            HANDLE r = nullptr, w = nullptr;
            if (!CreatePipe(&r, &w, &inheritable, 0)) return std::nullopt;
            read_end.reset(r);
            write_end.reset(w);
            if (!SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0)) return std::nullopt;
        }
        auto started = create(program, args, write_end.get());
        // The child holds its own copy now; ours must go so that reading ends when the child does.
        write_end.reset();
        if (!started) return std::nullopt;

        ProcessResult result;
        if (read_end) {
            // Drained before waiting: a child writing more than the pipe holds would otherwise block.
            char buffer[16384];
            DWORD got = 0;
            while (ReadFile(read_end.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
                result.output.append(buffer, got);
            }
        }
        WaitForSingleObject(started->process.get(), INFINITE);
        DWORD code = 0;
        if (!GetExitCodeProcess(started->process.get(), &code)) return std::nullopt;
        result.exit_code = static_cast<int>(code);
        return result;
    }

    std::optional<std::string> environment(const char* name) override { return platform::environment(name); }
    std::optional<std::filesystem::path> own_executable() override { return platform::own_executable(); }
    std::vector<std::string> current_arguments() override { return platform::current_arguments(); }

    std::optional<std::string> system_folder() override {
        std::wstring buffer(MAX_PATH, L'\0');
        UINT length = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
        if (length >= buffer.size()) {
            buffer.assign(length, L'\0');
            length = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
        }
        if (length == 0 || length >= buffer.size()) return std::nullopt;
        buffer.resize(length);
        return win32::narrow(buffer);
    }

    InstallRights install_rights() override {
        InstallRights rights;
        if (const auto own = platform::own_executable()) {
            rights.own_folder_writable = can_write_into(own->parent_path().wstring());
        }
        rights.administrator = is_administrator();
        return rights;
    }
};

}  // namespace

Processes& system_processes() {
    static Win32Processes processes;
    return processes;
}

void exit_process(int code) {
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::fflush(nullptr);
    // Ends at once, like _exit: no exit handlers, no DLL detach, no waiting for worker threads.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    ExitProcess(static_cast<UINT>(code));
}

}  // namespace ravelin::platform
