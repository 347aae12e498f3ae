// A stand-in program for the Windows process tests: writes the arguments it received (as the
// Windows rules split its command line) to standard output, each as "<byte count>:<UTF-8 bytes>\n",
// and exits with the number of arguments.
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <string>

int main() {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr) return 255;
    std::string out;
    for (int i = 1; i < count; ++i) {
        const int length = WideCharToMultiByte(CP_UTF8, 0, arguments[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
        WideCharToMultiByte(CP_UTF8, 0, arguments[i], -1, text.data(), length, nullptr, nullptr);
        text.resize(text.size() - 1);  // the terminator
        out += std::to_string(text.size()) + ":" + text + "\n";
    }
    LocalFree(arguments);
    DWORD written = 0;
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output != nullptr && output != INVALID_HANDLE_VALUE) {
        WriteFile(output, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
    }
    return count - 1;
}
