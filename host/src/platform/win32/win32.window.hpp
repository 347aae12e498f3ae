#pragma once
// The main window as a Win32 top-level window.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "settings/app_settings.hpp"

namespace ravelin::win32 {

// The main window's class, by which a second start in the session finds the running copy's window.
inline constexpr wchar_t kMainWindowClass[] = L"RavelinMainWindow";

// The message (registered by name, so the same in every copy) by which a second start asks the
// running copy's main window to come to the front. 0 if Windows could not register it.
UINT show_request_message();

// What the window reports, on the window thread.
struct WindowEvents {
    std::function<void()> resized;  // the client area changed (size, maximise, display scale)
    // The window became active or got the keyboard focus: the focus goes inside. When set, the
    // window does not take the focus back itself.
    std::function<void()> activated;
    std::function<void()> moved;                                        // the window moved on the screen
    std::function<void(bool shown)> minimized;                          // false: minimised; true: shown again
    std::function<void(std::vector<std::string> paths)> files_dropped;  // never opened
    std::function<void()> session_ending;  // the session ends: the window is destroyed right after
    std::function<void()> destroyed;       // the window is gone; the event loop is asked to end
};

// Creates the main window from the settings, hidden: the program icon (resource 32512), the title,
// system placement, and a client area of the settings' size in device-independent pixels at the
// DPI of the display it lands on. `events` must outlive the window. Null on failure (GetLastError).
HWND create_main_window(const settings::WindowSettings& settings, WindowEvents* events);

// `window` (screen coordinates) made to fit `work` (a monitor's work area): no larger, and moved
// so that it lies whole within it. A window that already fits is left as it is.
RECT fit_into_work_area(RECT window, RECT work);

// Shows the window as the settings say (maximised or not) and gives it the focus when they ask so.
void show_main_window(HWND window, const settings::WindowSettings& settings);

}  // namespace ravelin::win32
