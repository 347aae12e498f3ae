// One running copy per user session: a second start hands over to the running copy's window.
#include <windows.h>

#include <string>

#include "interfaces/ui.hpp"
#include "platform/win32/wide_text.hpp"
#include "platform/win32/win32.app.hpp"
#include "platform/win32/win32.window.hpp"
#include "util/log.hpp"

namespace ravelin::ui {
namespace {

// Held until the process ends; Windows releases it then, also after a crash.
HANDLE g_session_copy = nullptr;

// The first copy makes its main window early (hidden until the web view is there); a second start in
// that moment waits for it this long at most.
constexpr DWORD kWindowWaitMs = 5000;

}  // namespace

bool hand_over_to_running_copy(std::string_view application_id) {
    // Local\ is the namespace of this log-on session: two users on one terminal server each get their
    // own copy, while the same user's second start finds the first.
    const auto name = platform::win32::widen("Local\\" + std::string(application_id));
    if (!name) return false;
    g_session_copy = CreateMutexW(nullptr, FALSE, name->c_str());
    const DWORD created = GetLastError();
    // ERROR_ACCESS_DENIED: another account's program of the same name holds it in this session (a
    // "run as" start); it is not ours to show, so this copy runs.
    if (g_session_copy == nullptr || created != ERROR_ALREADY_EXISTS) return false;

    HWND running = nullptr;
    const ULONGLONG until = GetTickCount64() + kWindowWaitMs;
    while ((running = FindWindowW(win32::kMainWindowClass, nullptr)) == nullptr && GetTickCount64() < until)
        Sleep(50);
    if (running == nullptr) {
        log::write("another copy holds this session but shows no window yet; this start ends");
        return true;
    }
    // Windows lets a program take the front only while the user works with it: this one was just
    // started by the user, and passes that right on.
    DWORD process = 0;
    GetWindowThreadProcessId(running, &process);
    if (process != 0) AllowSetForegroundWindow(process);
    const UINT message = win32::show_request_message();
    DWORD_PTR ignored = 0;
    if (message == 0 ||
        SendMessageTimeoutW(running, message, 0, 0, SMTO_ABORTIFHUNG | SMTO_NORMAL, 1000, &ignored) == 0)
        log::write("the running copy did not answer the request to show its window: ",
                   win32::system_message(GetLastError()));
    return true;
}

}  // namespace ravelin::ui
