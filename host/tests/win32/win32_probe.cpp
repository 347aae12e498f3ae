// Drives the window layer's message boxes for the checks under Xvfb + Wine
// (host/tests/tools/windows_gui_tests.sh), which find the boxes on the X server, read their captions
// and answer them with key presses. Prints what the program side saw; exit status 0 when it is as
// it must be.
//
//   ravelin_win32_probe alert       one alert owned by the main window
//   ravelin_win32_probe two-alerts  two alerts asked at once: they open one after the other, in order
//   ravelin_win32_probe alert-ask   an alert, then the update question from a worker: it waits for the alert
//   ravelin_win32_probe ask         a Yes/No question from a worker thread; prints the answer
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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

// Wine gives the activation back to a box's owner only when the owner is enabled as the box goes; with
// Windows' own owner handling (MessageBoxW enables it after its box is gone, from the box's thread) it
// sends the activation elsewhere. Those two checks are reported under Wine, asserted on Windows.
bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

void expect_on_windows(bool ok, const char* what) {
    if (under_wine() && !ok) {
        std::printf("wine %s: not so under Wine (only Windows can show it)\n", what);
        std::fflush(stdout);
        return;
    }
    expect(ok, what);
}

void pump(DWORD milliseconds) {
    const DWORD until = GetTickCount() + milliseconds;
    MSG message;
    do {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    } while (GetTickCount() < until);
}

// The visible boxes (dialog class) that `owner` owns.
std::vector<HWND> boxes_of(HWND owner) {
    struct Search {
        HWND owner;
        std::vector<HWND> found;
    } search{owner, {}};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            wchar_t name[16] = {};
            GetClassNameW(window, name, 16);
            if (std::wstring(name) == L"#32770" && IsWindowVisible(window) &&
                GetWindow(window, GW_OWNER) == s->owner)
                s->found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The box's message: its longest static text.
std::string box_message(HWND box) {
    std::wstring longest;
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t name[16] = {};
        GetClassNameW(child, name, 16);
        if (_wcsicmp(name, L"Static") != 0) continue;
        wchar_t text[256] = {};
        GetWindowTextW(child, text, 256);
        if (std::wstring(text).size() > longest.size()) longest = text;
    }
    std::string narrow;
    for (wchar_t c : longest) narrow += c < 128 ? static_cast<char>(c) : '?';
    return narrow;
}

// Watches the owner's boxes until `finished`: no two at once, the messages in the order they
// opened, and after each closes the owner enabled, active and the focus in the page.
std::vector<std::string> watch_boxes(HWND window, HWND page, const std::function<bool()>& finished) {
    std::vector<std::string> seen;
    HWND current = nullptr;
    std::size_t most = 0;
    const DWORD deadline = GetTickCount() + 60000;
    while (GetTickCount() < deadline) {
        pump(20);
        const std::vector<HWND> open = boxes_of(window);
        most = std::max(most, open.size());
        if (current != nullptr && !(IsWindow(current) && IsWindowVisible(current))) {
            // Whatever the closing box set off has arrived.
            pump(500);
            const std::string after = "after box " + std::to_string(seen.size()) + ": ";
            const bool next_open = !boxes_of(window).empty();
            if (!next_open) {
                expect(IsWindowEnabled(window) != FALSE, (after + "main window enabled").c_str());
                expect_on_windows(GetForegroundWindow() == window, (after + "main window active").c_str());
                expect_on_windows(GetFocus() == page, (after + "the page has the keyboard focus").c_str());
            } else {
                expect(!IsWindowEnabled(window), (after + "main window disabled by the next box").c_str());
            }
            current = nullptr;
            continue;
        }
        if (current == nullptr && !open.empty()) {
            current = open.front();
            seen.push_back(box_message(current));
            std::printf("box %zu: %s\n", seen.size(), seen.back().c_str());
            std::fflush(stdout);
            // The box disables its owner as it opens.
            for (int i = 0; i < 25 && IsWindowEnabled(window); ++i) pump(20);
            expect(!IsWindowEnabled(window), "main window disabled while a box is open");
        }
        if (current == nullptr && finished()) break;
    }
    expect(most == 1, "one box at a time");
    return seen;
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
        std::printf("boxes asked for: %d\n", boxes.open_count());
        std::fflush(stdout);
        const auto seen = watch_boxes(window, page, [&] { return boxes.open_count() == 0; });
        std::vector<std::string> wanted;
        for (int i = 0; i < count; ++i)
            wanted.push_back("Bitte Anlage und Passwort eingeben " + std::to_string(i + 1));
        expect(seen == wanted, "the boxes opened in the order asked");
    } else if (mode == "alert-ask") {
        boxes.alert("Ravelin", "Bitte Anlage und Passwort eingeben");
        std::atomic<bool> answered{false};
        bool yes = false;
        std::thread worker([&] {
            yes = boxes.ask("A new version of Ravelin is available! ", "Would you like to install it now?");
            answered = true;
        });
        const auto seen = watch_boxes(window, page, [&] { return answered.load(); });
        worker.join();
        std::printf("answer: %s\n", answered ? (yes ? "yes" : "no") : "none");
        expect(seen == std::vector<std::string>{"Bitte Anlage und Passwort eingeben",
                                                "Would you like to install it now?"},
               "the question waited for the alert");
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
