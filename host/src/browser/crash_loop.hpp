#pragma once
// When the web content process keeps dying: reload after a crash, but not for ever.
#include <chrono>

namespace ravelin::browser {

class CrashLoop {
  public:
    using Clock = std::chrono::steady_clock;

    // `limit` crashes in a row, each less than `window` after the one before, stop the reloading.
    explicit CrashLoop(int limit = 3, Clock::duration window = std::chrono::seconds(10))
        : limit_(limit), window_(window) {}

    // Records a crash at `now`; true when the page should be loaded again, false when the crashes
    // come too fast and the user should decide.
    bool reload_after_crash(Clock::time_point now) {
        streak_ = (streak_ > 0 && now - last_ < window_) ? streak_ + 1 : 1;
        last_ = now;
        return streak_ < limit_;
    }

    // The user asked to try again: start counting afresh.
    void reset() { streak_ = 0; }

  private:
    int limit_;
    Clock::duration window_;
    int streak_ = 0;
    Clock::time_point last_{};
};

}  // namespace ravelin::browser
