// Windows side of platform/processes.hpp.
//
// Programs start with CreateProcessW. Windows hands a program one command line, not an argument
// vector, so the program name and the arguments are quoted by the core's windows_command_line, which
// the receiving runtime (CommandLineToArgvW rules) splits back into exactly these arguments. No
// application name is passed, so a bare name is looked up as Windows does for command lines.
// When output is collected, only the pipe's write end is inherited (an explicit handle list), so no
// other handle of this process leaks into the child.
#include "platform/processes.hpp"

#include <windows.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "platform/system.hpp"
#include "platform/win32/wide_text.hpp"
#include "update/windows_install.hpp"

namespace ravelin::platform {
namespace {

struct HandleClose {
    void operator()(HANDLE handle) const {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};
using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleClose>;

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
    DWORD flags = 0;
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
        // A console program would otherwise open a console window of its own from our GUI process.
        flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW;
    }

    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line->data(), nullptr, nullptr, output != nullptr ? TRUE : FALSE, flags,
                        nullptr, nullptr, &info.StartupInfo, &process)) {
        return std::nullopt;
    }
    CloseHandle(process.hThread);
    return Started{Handle(process.hProcess)};
}

class Win32Processes final : public Processes {
  public:
    bool start(const std::string& program, const std::vector<std::string>& args) override {
        return create(program, args, nullptr).has_value();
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
