#pragma once
// What the window does when its web engine fails: reload after a crash, but not for ever; and when
// the page stops answering, offer a bar above the page that leaves by itself once it answers again.
// One rule for both window layers.
#include <chrono>
#include <optional>

namespace ravelin::browser {

enum class EngineFailure {
    content_ended,         // the page's content (renderer) process exited or was killed
    content_unresponsive,  // the page has not answered for a while; repeated while it stays so
    browser_ended,         // the engine's browser process exited: the view itself is gone
};

enum class Recovery {
    reload,     // load the page again in the same view
    recreate,   // make the view anew in the same window and show the start page
    leave,      // do nothing
    notice,     // stop trying; show our notice in place of the page, whose button tries again
    stall_bar,  // show the bar above the page ("Warten" / "Neu laden"); the page stays as it is
};

// How long a page may go on not answering before the bar is offered, and how long the reports must
// have stopped before the stall counts as over.
struct StallTimes {
    std::chrono::steady_clock::duration offer_after = std::chrono::seconds(60);
    std::chrono::steady_clock::duration gap = std::chrono::seconds(20);
};

class CrashLoop {
  public:
    using Clock = std::chrono::steady_clock;

    // `limit` failures in a row, each less than `window` after the one before, stop the reloading.
    // An unresponsive page is left alone (what the user typed stays) until it has been reported
    // unresponsive without a break of `stall.gap` for `stall.offer_after`; then the bar is offered.
    explicit CrashLoop(int limit = 3, Clock::duration window = std::chrono::seconds(10),
                       StallTimes stall = {})
        : limit_(limit), window_(window), stall_(stall) {}

    // Records a failure at `now` and says what to do about it.
    Recovery after_failure(EngineFailure kind, Clock::time_point now) {
        if (kind == EngineFailure::content_unresponsive) {
            if (!stalled_ || now - last_unresponsive_ >= stall_.gap) {
                stalled_ = true;
                bar_ = false;
                stall_since_ = now;
            }
            last_unresponsive_ = now;
            if (!bar_ && now - stall_since_ >= stall_.offer_after) {
                bar_ = true;
                return Recovery::stall_bar;
            }
            return Recovery::leave;
        }
        // A process that ended is no longer stalled: its bar goes.
        stalled_ = false;
        bar_ = false;
        streak_ = (streak_ > 0 && now - last_ < window_) ? streak_ + 1 : 1;
        last_ = now;
        if (streak_ >= limit_) return Recovery::notice;
        return kind == EngineFailure::browser_ended ? Recovery::recreate : Recovery::reload;
    }

    // Whether the stall bar should be up: offered and neither over, closed nor reloaded since.
    bool stall_bar_shown() const { return bar_; }

    // When to call `stall_ended` next while the bar is up (the reports stop for the gap); none when
    // the bar is down.
    std::optional<Clock::time_point> stall_check_at() const {
        if (!bar_) return std::nullopt;
        return last_unresponsive_ + stall_.gap;
    }

    // True once, when the bar is up and no report came for the gap: the page answers again and the
    // bar goes by itself.
    bool stall_ended(Clock::time_point now) {
        if (!bar_ || now - last_unresponsive_ < stall_.gap) return false;
        bar_ = false;
        stalled_ = false;
        return true;
    }

    // "Warten": the bar closes; if the page goes on not answering, it is offered again after another
    // full `offer_after`.
    void keep_waiting(Clock::time_point now) {
        bar_ = false;
        stall_since_ = now;
    }

    // The user asked to try again (the notice's button, the bar's "Neu laden"): start counting afresh.
    void reset() {
        streak_ = 0;
        stalled_ = false;
        bar_ = false;
    }

  private:
    int limit_;
    Clock::duration window_;
    StallTimes stall_;
    int streak_ = 0;
    Clock::time_point last_{};
    bool stalled_ = false;
    bool bar_ = false;
    Clock::time_point stall_since_{};
    Clock::time_point last_unresponsive_{};
};

}  // namespace ravelin::browser
