#pragma once
// The notice shown in place of the web view when its engine keeps failing: a headline, a line of
// text and a button that tries again (the GTK layer's panel).
#include <windows.h>

#include <functional>
#include <string>

namespace ravelin::win32 {

inline constexpr char kCrashHeadline[] = "Die Seite ist mehrmals abgestürzt.";
inline constexpr char kStallHeadline[] = "Die Seite reagiert nicht mehr.";
inline constexpr char kCrashText[] = "Ravelin lädt sie nicht mehr von selbst neu.";
inline constexpr char kRetryLabel[] = "Erneut versuchen";

class CrashNotice {
  public:
    // A hidden panel over the client area of `parent`; `retry` runs on the window thread when the
    // button is pressed.
    CrashNotice(HWND parent, std::function<void()> retry);
    ~CrashNotice();
    CrashNotice(const CrashNotice&) = delete;
    CrashNotice& operator=(const CrashNotice&) = delete;

    void show(const std::string& headline);
    void hide();
    bool shown() const { return shown_; }
    void fit();    // after the parent's client area changed
    void focus();  // the keyboard focus goes to the button
    HWND button() const { return button_; }

  private:
    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void lay_out();

    HWND parent_;
    std::function<void()> retry_;
    HWND panel_ = nullptr;
    HWND headline_ = nullptr;
    HWND text_ = nullptr;
    HWND button_ = nullptr;
    bool shown_ = false;
};

}  // namespace ravelin::win32
