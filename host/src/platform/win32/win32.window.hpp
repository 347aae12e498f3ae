#pragma once
// The main window as a Win32 top-level window.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "settings/app_settings.hpp"

namespace ravelin::win32 {

// What the window reports, on the window thread.
struct WindowEvents {
    std::function<void()> resized;    // the client area changed (size, maximise, display scale)
    std::function<void()> activated;  // the window became active: the keyboard focus goes inside
    std::function<void(std::vector<std::string> paths)> files_dropped;  // never opened
    std::function<void()> destroyed;  // the window is gone; the event loop is asked to end
};

// Creates the main window from the settings, hidden: the program icon (resource 32512), the title,
// system placement, and a client area of the settings' size in device-independent pixels at the
// DPI of the display it lands on. `events` must outlive the window. Null on failure (GetLastError).
HWND create_main_window(const settings::WindowSettings& settings, WindowEvents* events);

// Shows the window as the settings say (maximised or not) and gives it the focus when they ask so.
void show_main_window(HWND window, const settings::WindowSettings& settings);

}  // namespace ravelin::win32
