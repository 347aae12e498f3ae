// One running copy per session, driven by host/tests/tools/windows_instance_test.sh under Xvfb + Wine.
// Each start does what ravelin.exe does before its window: it asks the session for a running copy
// and ends with status 0 when there is one; otherwise it opens the main window (with a stand-in for
// the page), minimises it, puts another program's window in front and waits for a second start to
// bring it back.
//
//   ravelin_instance_probe [SECONDS]   how long the first copy waits for that (default 30)
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "interfaces/ui.hpp"
#include "platform/win32/win32.app.hpp"
#include "platform/win32/win32.window.hpp"
#include "settings/app_settings.hpp"

namespace {

using namespace ravelin;

void say(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

void pump(DWORD ms) {
    const ULONGLONG until = GetTickCount64() + ms;
    MSG message;
    do {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    } while (GetTickCount64() < until);
}

}  // namespace

int main(int argc, char** argv) {
    const DWORD wait_s = argc > 1 ? static_cast<DWORD>(std::atoi(argv[1])) : 30;
    if (!win32::start_window_thread()) return 2;

    const ULONGLONG asked = GetTickCount64();
    if (ui::hand_over_to_running_copy("de.mervak.zelk-native")) {
        std::printf("handed over to the running copy after %llu ms\n",
                    static_cast<unsigned long long>(GetTickCount64() - asked));
        return 0;
    }

    settings::WindowSettings settings;
    settings.title = "Ravelin";
    win32::WindowEvents events;
    HWND window = win32::create_main_window(settings, &events);
    if (window == nullptr) return 2;
    // Stands in for the web view's window, which takes the focus on activation.
    HWND page = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 0, 0, 200, 30, window, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    events.activated = [page] { SetFocus(page); };
    win32::show_main_window(window, settings);
    pump(300);
    ShowWindow(window, SW_MINIMIZE);
    HWND other = CreateWindowExW(0, L"STATIC", L"another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40,
                                 300, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetForegroundWindow(other);
    pump(300);
    if (!IsIconic(window) || GetForegroundWindow() == window) {
        say("FAIL the window could not be put behind another one, minimised");
        return 1;
    }
    say("first copy: minimised, another window in front");

    // Done once the window is restored, in front, with the focus in the page.
    const ULONGLONG until = GetTickCount64() + wait_s * 1000ULL;
    while (GetTickCount64() < until) {
        pump(100);
        if (!IsIconic(window) && GetForegroundWindow() == window && GetFocus() == page) {
            say("first copy: restored, in front, focus in the page");
            pump(3000);  // the script counts the windows meanwhile
            DestroyWindow(window);
            DestroyWindow(other);
            return 0;
        }
    }
    std::printf("FAIL first copy: iconic %d, in front %d, focus in the page %d after %lu s\n",
                IsIconic(window) ? 1 : 0, GetForegroundWindow() == window ? 1 : 0, GetFocus() == page ? 1 : 0,
                wait_s);
    return 1;
}
