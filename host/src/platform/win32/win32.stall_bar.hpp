#pragma once
// The bar above a page that has stopped answering (the GTK layer's bar): the page stays visible
// below it, "Warten" closes the bar and "Neu laden" loads the page again. Whether it shows is the
// crash loop's to say; the bar follows it and looks again when the stall may be over.
#include <windows.h>

#include <functional>

#include "browser/crash_loop.hpp"

namespace ravelin::win32 {

inline constexpr char kStallWaitLabel[] = "Warten";
inline constexpr char kStallReloadLabel[] = "Neu laden";

class StallBar {
  public:
    // A hidden bar along the top of `parent`'s client area. `crashes` outlives the bar. `reload` runs
    // for "Neu laden"; `resized` whenever the bar shows or goes, so that the page is laid out anew.
    StallBar(HWND parent, browser::CrashLoop& crashes, std::function<void()> reload,
             std::function<void()> resized);
    ~StallBar();
    StallBar(const StallBar&) = delete;
    StallBar& operator=(const StallBar&) = delete;

    // Shows or hides the bar as the crash loop says; while it shows, looks again when the reports
    // may have stopped for the gap.
    void update();
    bool shown() const { return shown_; }
    // The height the bar takes from the top of the client area: 0 while hidden.
    int height() const;
    void fit();  // after the parent's client area changed

  private:
    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void command(int id);

    HWND parent_;
    browser::CrashLoop& crashes_;
    std::function<void()> reload_;
    std::function<void()> resized_;
    HWND bar_ = nullptr;
    HWND headline_ = nullptr;
    HWND wait_ = nullptr;
    HWND reload_button_ = nullptr;
    bool shown_ = false;
};

}  // namespace ravelin::win32
