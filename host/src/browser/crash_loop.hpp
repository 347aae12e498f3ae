#pragma once
// What the window does when its web engine fails: reload after a crash, but not for ever. One rule
// for both window layers.
#include <chrono>

namespace ravelin::browser {

enum class EngineFailure {
    content_ended,         // the page's content (renderer) process exited or was killed
    content_unresponsive,  // the page has not answered for a while; repeated while it stays so
    browser_ended,         // the engine's browser process exited: the view itself is gone
};

enum class Recovery {
    reload,    // load the page again in the same view
    recreate,  // make the view anew in the same window and show the start page
    leave,     // do nothing
    notice,    // stop trying; show our notice, whose button tries again
};

class CrashLoop {
  public:
    using Clock = std::chrono::steady_clock;

    // `limit` failures in a row, each less than `window` after the one before, stop the reloading.
    // An unresponsive page is left alone (what the user typed stays) until it has been reported
    // unresponsive without a break of `stall_gap` for `stall`; then the notice is offered once.
    explicit CrashLoop(int limit = 3, Clock::duration window = std::chrono::seconds(10),
                       Clock::duration stall = std::chrono::seconds(60),
                       Clock::duration stall_gap = std::chrono::seconds(20))
        : limit_(limit), window_(window), stall_(stall), stall_gap_(stall_gap) {}

    // Records a failure at `now` and says what to do about it.
    Recovery after_failure(EngineFailure kind, Clock::time_point now) {
        if (kind == EngineFailure::content_unresponsive) {
            if (!stalled_ || now - last_unresponsive_ >= stall_gap_) {
                stalled_ = true;
                stall_offered_ = false;
                stall_since_ = now;
            }
            last_unresponsive_ = now;
            if (!stall_offered_ && now - stall_since_ >= stall_) {
                stall_offered_ = true;
                return Recovery::notice;
            }
            return Recovery::leave;
        }
        // A process that ended is no longer stalled.
        stalled_ = false;
        streak_ = (streak_ > 0 && now - last_ < window_) ? streak_ + 1 : 1;
        last_ = now;
        if (streak_ >= limit_) return Recovery::notice;
        return kind == EngineFailure::browser_ended ? Recovery::recreate : Recovery::reload;
    }

    // The user asked to try again: start counting afresh.
    void reset() {
        streak_ = 0;
        stalled_ = false;
    }

  private:
    int limit_;
    Clock::duration window_;
    Clock::duration stall_;
    Clock::duration stall_gap_;
    int streak_ = 0;
    Clock::time_point last_{};
    bool stalled_ = false;
    bool stall_offered_ = false;
    Clock::time_point stall_since_{};
    Clock::time_point last_unresponsive_{};
};

}  // namespace ravelin::browser
