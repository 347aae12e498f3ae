#pragma once
// The life of an embedded web view whose engine answers asynchronously (WebView2): making the
// engine's environment, then its controller inside the window, attaching our scripts and handlers,
// showing the page, the notice when it keeps failing, making it anew after its browser process ended,
// and the end when the window closes. A pure state machine: the window layer turns the engine's
// completion handlers and its own timers into events, and the actions it gets back into calls.
//
// Every wait belongs to one attempt, numbered by its generation; completion handlers and timers carry
// the generation they were made for, and an event of an older generation, a second answer to the same
// request, or anything after the close does nothing.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "browser/crash_loop.hpp"

namespace ravelin::browser {

using Generation = std::uint64_t;

enum class ViewPhase {
    creating_environment,  // the engine's environment is being made
    creating_controller,   // the environment is there; the controller waits for the window, or is being made
    attaching,             // settings, scripts, request filters and handlers go in
    pausing,               // between two attempts: the previous view is closed, a timer starts the next
    showing,               // the page is shown
    notice,                // our notice stands in place of the page; its button tries again
    closed,                // the window is gone: nothing more happens
};

enum class ViewNotice { crash };

struct ViewEvent {
    enum class Kind {
        window_ready,  // the window the controller goes into exists
        environment_created,
        environment_failed,  // `missing`: no runtime installed, which no retry mends
        controller_created,
        controller_failed,
        attached,  // the page script is confirmed: the view is ready for the start page
        attach_failed,
        process_failed,  // `failure` says which process
        retry_timer,
        deadline_timer,
        try_again,    // the notice's button
        close,        // the window is being destroyed
        end_session,  // the session ends (log-off, an installer's restart manager)
    };
    Kind kind = Kind::close;
    Generation generation = 0;  // the attempt the answer or timer belongs to (unused for the last four)
    CrashLoop::Clock::time_point now{};
    EngineFailure failure = EngineFailure::content_ended;  // process_failed
    bool missing = false;                                  // environment_failed, controller_failed
    std::string cause{};                                   // *_failed: the reason in words
};

struct ViewAction {
    enum class Kind {
        create_environment,  // generation: handed to the completion handler
        create_controller,   // generation: handed to the completion handler
        attach,              // generation: the handlers (ProcessFailed first) and the script's completion
        navigate_start,      // send the view to the start page
        reveal,              // make the view visible (and the window shown, the first time)
        reload,
        show_notice,     // notice: which headline
        show_stall_bar,  // the bar above a page that does not answer; the page stays
        hide_notice,
        close_view,          // close the controller and let go of environment, controller and view
        discard_controller,  // the controller just reported is not wanted (late): close it
        set_retry_timer,     // generation, delay
        set_deadline_timer,  // generation, delay
        report_fatal,        // text: the cause; the program ends with the fatal start-up report
        log,                 // text
    };
    Kind kind;
    Generation generation = 0;
    std::chrono::milliseconds delay{0};
    ViewNotice notice = ViewNotice::crash;
    std::string text;

    bool operator==(const ViewAction&) const = default;
};

struct ViewTiming {
    // A refused creation is tried again every `retry_pause` while less than `retry_budget` has passed
    // since the first attempt of the round (after an update's restart the old instance may still hold
    // the data folder for a moment). A missing runtime is not tried again.
    std::chrono::milliseconds retry_budget{5000};
    std::chrono::milliseconds retry_pause{500};
    // How long any one step (environment, controller, attaching) may go unanswered.
    std::chrono::milliseconds step_limit{5000};
};

class ViewLife {
  public:
    using Clock = CrashLoop::Clock;
    using Actions = std::vector<ViewAction>;

    explicit ViewLife(ViewTiming timing = {}, CrashLoop crashes = CrashLoop())
        : timing_(timing), crashes_(crashes) {}

    // The first round: the environment is made at once, before the window exists.
    Actions start(Clock::time_point now);
    Actions handle(const ViewEvent& event);

    ViewPhase phase() const { return phase_; }
    // Whether this round makes the view anew (after it had been made, or failed, once): a round that
    // cannot finish then ends at the notice instead of the fatal start-up report.
    bool anew() const { return anew_; }
    Generation generation() const { return generation_; }
    // Whether a controller is open (made and not yet closed).
    bool has_view() const { return has_view_; }
    // The recovery rule's state, for the bar above a page that does not answer ("Warten", "Neu laden"
    // and the bar's own look at whether the stall is over).
    CrashLoop& crashes() { return crashes_; }

  private:
    Actions begin_attempt(Clock::time_point now);
    Actions enter(ViewPhase phase, Clock::time_point now);
    Actions creation_failed(const ViewEvent& event);
    Actions give_up(std::string cause);
    Actions process_failed(const ViewEvent& event);
    Actions closing(const ViewEvent& event);
    bool creating() const;

    ViewTiming timing_;
    CrashLoop crashes_;
    ViewPhase phase_ = ViewPhase::creating_environment;
    bool started_ = false;
    bool anew_ = false;
    bool window_ = false;
    bool controller_asked_ = false;
    bool has_view_ = false;
    Generation generation_ = 0;
    Clock::time_point round_start_{};
    Clock::time_point phase_since_{};
};

const char* phase_name(ViewPhase phase);

}  // namespace ravelin::browser
