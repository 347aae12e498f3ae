// Drives the window layer's message boxes for the checks under Xvfb + Wine
// (host/tests/tools/windows_gui_tests.sh), which find the boxes on the X server, read their captions
// and answer them with key presses. Prints what the program side saw; exit status 0 when it is as
// it must be.
//
//   ravelin_win32_probe alert       one alert owned by the main window
//   ravelin_win32_probe two-alerts  two alerts at once: the owner stays disabled until both are closed
//   ravelin_win32_probe ask         a Yes/No question from a worker thread; prints the answer
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>

#include "platform/win32/win32.app.hpp"
#include "platform/win32/win32.dialogs.hpp"
#include "platform/win32/win32.window.hpp"
#include "settings/app_settings.hpp"

namespace {

using namespace ravelin;

int g_failures = 0;

void expect(bool ok, const char* what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    std::fflush(stdout);
    if (!ok) ++g_failures;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!win32::start_window_thread()) return 2;

    // Another program's window, behind ours: where Windows would send the activation if the closing
    // box handed it to nobody in particular.
    HWND other = CreateWindowExW(0, L"STATIC", L"another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40,
                                 300, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);

    settings::WindowSettings settings;
    settings.title = "Ravelin";
    win32::WindowEvents events;
    HWND window = win32::create_main_window(settings, &events);
    if (window == nullptr) return 2;
    // A stand-in for the web view's own window, which takes the focus on activation.
    HWND page = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 0, 0, 200, 30, window, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    events.activated = [page] { SetFocus(page); };
    win32::show_main_window(window, settings);
    win32::MessageBoxes boxes(window);

    if (mode == "alert" || mode == "two-alerts") {
        const int count = mode == "alert" ? 1 : 2;
        for (int i = 0; i < count; ++i)
            boxes.alert("Ravelin", "Bitte Anlage und Passwort eingeben " + std::to_string(i + 1));
        expect(!IsWindowEnabled(window), "main window disabled while the alert is open");
        std::printf("boxes open: %d\n", boxes.open_count());
        std::fflush(stdout);
        // The checks close the boxes one by one; the owner must stay disabled until the last is gone.
        int last = boxes.open_count();
        MSG message;
        while (boxes.open_count() > 0) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
            if (boxes.open_count() != last && boxes.open_count() > 0) {
                // Wine's MessageBoxW enables its owner on the way out even when it found it disabled;
                // the layer disables it again from the window thread. Let that arrive, then check.
                const DWORD settle = GetTickCount() + 1000;
                while (IsWindowEnabled(window) && GetTickCount() < settle) {
                    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
                    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
                }
                expect(!IsWindowEnabled(window), "main window still disabled while another box is open");
            }
            last = boxes.open_count();
        }
        expect(IsWindowEnabled(window) != FALSE, "main window enabled again after the last box closed");
        // Whatever the closing box set off has arrived.
        const DWORD until = GetTickCount() + 500;
        while (GetTickCount() < until) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        }
        expect(GetForegroundWindow() == window, "main window active after the last box closed");
        expect(GetFocus() == page, "the page has the keyboard focus after the last box closed");
    } else if (mode == "ask") {
        bool answered = false;
        bool yes = false;
        std::thread worker([&] {
            yes = boxes.ask("A new version of Ravelin is available! ", "Would you like to install it now?");
            answered = true;
            win32::run_on_window_thread([] { PostQuitMessage(0); });
        });
        win32::run_message_loop();
        worker.join();
        std::printf("answer: %s\n", answered ? (yes ? "yes" : "no") : "none");
        expect(IsWindowEnabled(window) != FALSE, "main window enabled again after the question");
    } else {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    DestroyWindow(window);
    if (other != nullptr) DestroyWindow(other);
    return g_failures == 0 ? 0 : 1;
}
