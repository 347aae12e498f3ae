// A stand-in program for the Windows process tests. It reports whether it got a console window
// (GetConsoleWindow) as "console=<0|1>\n", its own path as "program=<UTF-8 path>\n", then the
// arguments it received (as the Windows rules split its command line), each as
// "<byte count>:<UTF-8 bytes>\n", and exits with the number of arguments. Built as it is, and as installer
// stand-ins whose manifests ask for administrator rights or not.
//
// The report goes to standard output, or, with RAVELIN_RECORD_TO set, to that file (a program
// started without waiting has no pipe to read): written beside it and renamed into place, so it is
// either there whole or not at all. With RAVELIN_RECORD_WAIT_FOR set, the program first waits until
// that file exists, for 30 seconds at most, and the report starts with "waited=released\n" or
// "waited=timeout\n".
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    out.resize(out.size() - 1);  // the terminator
    return out;
}

// A variable of the environment, read wide; empty when it is not set.
std::wstring variable(const wchar_t* name) {
    wchar_t buffer[32768];
    const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
    return length > 0 && length < 32768 ? std::wstring(buffer, length) : std::wstring();
}

bool write_whole(HANDLE file, const std::string& text) {
    DWORD written = 0;
    return WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

}  // namespace

int main() {
    std::string out;
    const std::wstring wait_for = variable(L"RAVELIN_RECORD_WAIT_FOR");
    if (!wait_for.empty()) {
        bool released = false;
        for (int i = 0; i < 3000 && !released; ++i) {
            released = GetFileAttributesW(wait_for.c_str()) != INVALID_FILE_ATTRIBUTES;
            if (!released) Sleep(10);
        }
        out += released ? "waited=released\n" : "waited=timeout\n";
    }
    out += GetConsoleWindow() != nullptr ? "console=1\n" : "console=0\n";
    wchar_t own[32768];
    const DWORD own_length = GetModuleFileNameW(nullptr, own, 32768);
    if (own_length == 0 || own_length >= 32768) return 253;
    out += "program=" + utf8(own) + "\n";

    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr) return 255;
    for (int i = 1; i < count; ++i) {
        const std::string text = utf8(arguments[i]);
        out += std::to_string(text.size()) + ":" + text + "\n";
    }
    LocalFree(arguments);

    const std::wstring record_to = variable(L"RAVELIN_RECORD_TO");
    if (record_to.empty()) {
        const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
        if (output != nullptr && output != INVALID_HANDLE_VALUE) write_whole(output, out);
    } else {
        const std::wstring partial = record_to + L".partial";
        const HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 254;
        const bool written = write_whole(file, out);
        CloseHandle(file);
        if (!written || !MoveFileExW(partial.c_str(), record_to.c_str(), MOVEFILE_REPLACE_EXISTING))
            return 254;
    }
    return count - 1;
}
