// The window thread, the main window and its boxes on Wine's real user32 (no display needed).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32.app.hpp"
#include "platform/win32/win32.dialogs.hpp"
#include "platform/win32/win32.dpi.hpp"
#include "platform/win32/win32.window.hpp"
#include "settings/app_settings.hpp"

namespace {

using namespace ravelin;

// SetUp runs before each test on the same thread, so start_window_thread must also succeed when
// that thread has been set up before.
class WindowThread : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(win32::start_window_thread().ok()); }

    // Runs the window thread's messages until `done` or a time-out.
    static bool pump_until(const std::atomic<bool>& done) {
        // The steady clock keeps the time-out right when the system time is changed during a run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        MSG message;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            // Waits at most 50 ms at a time, so the flag and the deadline are looked at even when
            // no message arrives.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        }
        // Returns the flag and not the reason the loop ended, so work that finishes right at the
        // deadline still counts as done.
        return done;
    }

    // Width and height keep their defaults, which the tests below expect to be 1200 x 800.
    static settings::WindowSettings window_settings() {
        settings::WindowSettings window;
        window.title = "Ravelin";
        return window;
    }
};

TEST_F(WindowThread, WorkersPostInOrderAndTheWorkRunsOnTheWindowThread) {
    EXPECT_TRUE(win32::on_window_thread());
    std::vector<int> order;
    std::atomic<bool> done{false};
    bool all_on_window_thread = true;
    std::thread worker([&] {
        EXPECT_FALSE(win32::on_window_thread());
        for (int i = 0; i < 50; ++i) {
            // `i` is captured by value because the loop has moved on by the time the work runs.
            // The other locals are captured by reference and must live until the fiftieth piece of
            // work has run, which pump_until waits for.
            win32::run_on_window_thread([&, i] {
                all_on_window_thread = all_on_window_thread && win32::on_window_thread();
                order.push_back(i);
                if (i == 49) done = true;
            });
        }
    });
    // Joining before any message is pumped is part of the check: if posting waited for the work to
    // run, both threads would wait for each other here.
    worker.join();  // the worker never waits for the window thread
    ASSERT_TRUE(pump_until(done));
    EXPECT_TRUE(all_on_window_thread);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);

    bool ran_at_once = false;
    // No message is pumped between this call and the check, so the flag can be set only if the
    // work ran inside the call.
    win32::run_on_window_thread([&] { ran_at_once = true; });
    EXPECT_TRUE(ran_at_once) << "on the window thread the work runs at once";
}

TEST_F(WindowThread, MainWindowHasTitleIconAndClientSize) {
    win32::WindowEvents events;
    bool destroyed = false;
    events.destroyed = [&] { destroyed = true; };
    const settings::WindowSettings settings = window_settings();
    HWND window = win32::create_main_window(settings, &events);
    ASSERT_NE(window, nullptr) << win32::system_message(GetLastError());

    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    EXPECT_STREQ(title, L"Ravelin");
    EXPECT_FALSE(IsWindowVisible(window)) << "created hidden until the web view is there";

    RECT client{};
    GetClientRect(window, &client);
    // The expected size follows the DPI the window really has: 1200 x 800 at 96, 1500 x 1000 at
    // 120.
    const UINT dpi = win32::window_dpi(window);
    EXPECT_EQ(client.right - client.left, static_cast<LONG>(1200 * dpi / 96));
    EXPECT_EQ(client.bottom - client.top, static_cast<LONG>(800 * dpi / 96));

    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    EXPECT_TRUE(style & WS_THICKFRAME) << "resizable";
    EXPECT_TRUE(style & WS_MAXIMIZEBOX);
    EXPECT_TRUE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) << "takes file drops";

    // DestroyWindow delivers WM_DESTROY before it returns, so the flag can be read on the next
    // line without pumping.
    DestroyWindow(window);
    EXPECT_TRUE(destroyed);
    // The window's end asks the loop to end.
    MSG quit;
    // Removing the message matters as well as finding it, since a WM_QUIT left in the queue would
    // reach whatever reads this thread's messages next.
    EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST_F(WindowThread, BoxesWithoutAnOwnerAnswerNoAndShowNothing) {
    win32::MessageBoxes boxes(nullptr);
    // -1 is neither "no button" (0) nor a button's id, so reading 0 below proves that the callback
    // ran, and ran before open() returned.
    int answer = -1;
    boxes.open("Ravelin", "text", win32::kAlertStyle, [&](int result) { answer = result; });
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(boxes.open_count(), 0);

    std::atomic<bool> done{false};
    // Starts as true so that the No below has to come from ask().
    bool yes = true;
    std::thread worker([&] {
        yes = boxes.ask("A new version of Ravelin is available! ", "text");
        done = true;
    });
    // The messages are pumped before the join because the worker's question may need the window
    // thread; joining first could leave both waiting.
    EXPECT_TRUE(pump_until(done));
    worker.join();
    EXPECT_FALSE(yes);
}

// For failure messages: {100, 50, 1316, 889} reads "1216 x 839 at 100, 50".
std::string text_of(const RECT& r) {
    return std::to_string(r.right - r.left) + " x " + std::to_string(r.bottom - r.top) + " at " +
           std::to_string(r.left) + ", " + std::to_string(r.top);
}

// The real main window, shown on the screen it opens on. The unit run's screen is larger than the
// window: the client area is exactly 1200 x 800. windows_gui_tests.sh runs this test once more on a
// 1024 x 700 screen with RAVELIN_TEST_SCREEN=small: the whole window, frame included, lies in the
// monitor's work area.
TEST_F(WindowThread, TheShownMainWindowFitsItsScreen) {
    // Without the variable, or with another value, the run counts as the one on the large screen.
    const char* screen = std::getenv("RAVELIN_TEST_SCREEN");
    const bool small = screen != nullptr && std::string(screen) == "small";
    win32::WindowEvents events;
    const settings::WindowSettings settings = window_settings();
    HWND window = win32::create_main_window(settings, &events);
    ASSERT_NE(window, nullptr) << win32::system_message(GetLastError());
    ShowWindow(window, SW_SHOWNOACTIVATE);
    UpdateWindow(window);

    const UINT dpi = win32::window_dpi(window);
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
    // Worked out from the window's actual styles, because the frame around the client area depends
    // on them.
    const SIZE whole = win32::window_size_for_client(settings.width, settings.height, dpi, style, ex_style);
    MONITORINFO monitor{};
    // GetMonitorInfoW fails unless the size is filled in first.
    monitor.cbSize = sizeof(monitor);
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor));
    const RECT work = monitor.rcWork;
    // Both directions have to fit. A window of 1216 x 839 has no room on a 1024 x 700 screen,
    // whatever the taskbar takes.
    const bool room = whole.cx <= work.right - work.left && whole.cy <= work.bottom - work.top;
    // Stops a run on the wrong screen here, where the checks below could pass without having
    // tested the case they are for.
    ASSERT_EQ(room, !small) << "the screen is not the one this run is for: work area " << text_of(work)
                            << ", the whole window needs " << whole.cx << " x " << whole.cy;

    RECT frame{}, client{};
    GetWindowRect(window, &frame);
    GetClientRect(window, &client);
    EXPECT_TRUE(frame.left >= work.left && frame.top >= work.top && frame.right <= work.right &&
                frame.bottom <= work.bottom)
        << "window " << text_of(frame) << ", work area " << text_of(work);
    // On the small screen the window is shrunk, so its client area has no fixed size to compare
    // with.
    if (!small) {
        EXPECT_EQ(client.right - client.left, static_cast<LONG>(1200 * dpi / 96));
        EXPECT_EQ(client.bottom - client.top, static_cast<LONG>(800 * dpi / 96));
    }
    DestroyWindow(window);
    MSG quit;
    // Takes out the WM_QUIT that the window's end posted, so that it does not reach a later test.
    while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
}

// The main window on its monitor's work area (screen coordinates; the taskbar takes the bottom).
TEST(ScreenFit, TheWholeWindowLiesOnTheWorkArea) {
    // Size comes first, then position. The 600 x 400 window ending at 1500, 900 keeps its size and
    // moves to 1366 - 600 = 766 and 728 - 400 = 328. The laptop window is 839 high, so it is cut
    // to 728 and starts at 0, while its width of 1216 fits and its left edge stays at 26. Left of
    // the main monitor the coordinates are negative, and only the top moves, from 0 to 40.
    const struct {
        const char* label;
        RECT window, work, expected;
    } cases[] = {
        {"large screen: unchanged", {100, 50, 1316, 889}, {0, 0, 2560, 1400}, {100, 50, 1316, 889}},
        {"1366 x 768 laptop: shrunk to the work area",
         {26, 26, 1242, 865},
         {0, 0, 1366, 728},
         {26, 0, 1242, 728}},
        {"1280 x 1024 at 125 %: too wide and too high",
         {0, 0, 1516, 1049},
         {0, 0, 1280, 984},
         {0, 0, 1280, 984}},
        {"fits but hangs off the right and bottom: moved back",
         {900, 500, 1500, 900},
         {0, 0, 1366, 728},
         {766, 328, 1366, 728}},
        {"second monitor to the left, work area starting below a top taskbar",
         {-1500, 0, -300, 800},
         {-1920, 40, 0, 1080},
         {-1500, 40, -300, 840}},
        {"placed before the work area's start", {-50, -20, 950, 680}, {0, 0, 1366, 728}, {0, 0, 1000, 700}},
    };
    for (const auto& c : cases) {
        const RECT got = win32::fit_into_work_area(c.window, c.work);
        EXPECT_EQ(got.left, c.expected.left) << c.label;
        EXPECT_EQ(got.top, c.expected.top) << c.label;
        EXPECT_EQ(got.right, c.expected.right) << c.label;
        EXPECT_EQ(got.bottom, c.expected.bottom) << c.label;
    }
}

TEST(BoxStyles, AreTheDocumentedValues) {
    EXPECT_EQ(win32::kAlertStyle, 0x40u);     // MB_ICONINFORMATION | MB_OK
    EXPECT_EQ(win32::kQuestionStyle, 0x44u);  // MB_ICONINFORMATION | MB_YESNO
}

}  // namespace
