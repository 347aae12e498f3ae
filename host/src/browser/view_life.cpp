/*
 * Runs the life of a web view as a state machine: it calls no engine function itself but answers
 * each event with a list of actions to carry out. After start, handle moves from environment to
 * controller to attaching to showing. Every attempt has its own generation number, by which late
 * answers and timers of an earlier attempt are told apart. Failures lead to a pause and a new
 * attempt, to a notice with a way back, or to a fatal report when the first creation fails. Once
 * closed, the machine does not start again.
 */
#include "browser/view_life.hpp"

#include <utility>

namespace ravelin::browser {
namespace {

using Kind = ViewEvent::Kind;
using Act = ViewAction::Kind;

ViewAction make(Act kind, Generation generation, std::chrono::milliseconds delay, ViewNotice which,
                std::string text) {
    ViewAction action;
    action.kind = kind;
    action.generation = generation;
    action.delay = delay;
    action.notice = which;
    action.text = std::move(text);
    return action;
}

ViewAction act(Act kind, Generation generation = 0) {
    return make(kind, generation, std::chrono::milliseconds(0), ViewNotice::crash, {});
}

ViewAction log_line(std::string text) {
    return make(Act::log, 0, std::chrono::milliseconds(0), ViewNotice::crash, std::move(text));
}

ViewAction timer(Act kind, Generation generation, std::chrono::milliseconds delay) {
    return make(kind, generation, delay, ViewNotice::crash, {});
}

ViewAction notice(ViewNotice which) {
    return make(Act::show_notice, 0, std::chrono::milliseconds(0), which, {});
}

// What the view was doing when the window went away, for the log.
const char* doing(ViewPhase phase) {
    switch (phase) {
        case ViewPhase::creating_environment:
            return "the WebView2 environment was being created";
        case ViewPhase::creating_controller:
            return "the WebView2 controller was being created";
        case ViewPhase::attaching:
            return "the web view was being set up";
        case ViewPhase::pausing:
            return "the web view waited to be made again";
        case ViewPhase::showing:
            return "the page was shown";
        case ViewPhase::notice:
            return "the notice was shown";
        case ViewPhase::closed:
            break;
    }
    return "the web view was closed";
}

}  // namespace

const char* phase_name(ViewPhase phase) {
    switch (phase) {
        case ViewPhase::creating_environment:
            return "creating_environment";
        case ViewPhase::creating_controller:
            return "creating_controller";
        case ViewPhase::attaching:
            return "attaching";
        case ViewPhase::pausing:
            return "pausing";
        case ViewPhase::showing:
            return "showing";
        case ViewPhase::notice:
            return "notice";
        case ViewPhase::closed:
            return "closed";
    }
    return "?";
}

// The phases that wait for the engine and so fall under the step deadline. Pausing is not one of
// them: it waits for the retry timer.
bool ViewLife::creating() const {
    return phase_ == ViewPhase::creating_environment || phase_ == ViewPhase::creating_controller ||
           phase_ == ViewPhase::attaching;
}

ViewLife::Actions ViewLife::start(Clock::time_point now) {
    if (started_) return {};
    started_ = true;
    // Starts the retry budget. begin_attempt leaves this time alone, so all attempts of one round
    // share the same budget.
    round_start_ = now;
    return begin_attempt(now);
}

ViewLife::Actions ViewLife::begin_attempt(Clock::time_point now) {
    // Raised before the actions are built, so that they carry the new number and anything still
    // under way for the previous attempt no longer counts as current.
    ++generation_;
    controller_asked_ = false;
    Actions actions{act(Act::create_environment, generation_)};
    for (auto& a : enter(ViewPhase::creating_environment, now)) actions.push_back(std::move(a));
    return actions;
}

// Restarts the step's clock and returns the timer to go with it. Phases that wait for no engine
// answer are set by assigning phase_ directly.
ViewLife::Actions ViewLife::enter(ViewPhase phase, Clock::time_point now) {
    phase_ = phase;
    phase_since_ = now;
    // Every step that waits for the engine has a deadline; its timer only looks at the clock, so a
    // timer of an earlier step of the same attempt finds the deadline not yet reached.
    if (creating()) return {timer(Act::set_deadline_timer, generation_, timing_.step_limit)};
    return {};
}

ViewLife::Actions ViewLife::handle(const ViewEvent& event) {
    // Checked by the cases for engine answers and timers; closing, window_ready and try_again are
    // handled whatever their generation.
    const bool current = event.generation == generation_;
    if (!started_ || phase_ == ViewPhase::closed) {
        // A controller that arrives after the end is closed at once: no engine window stays behind.
        if (event.kind == Kind::controller_created) return {act(Act::discard_controller, event.generation)};
        return {};
    }
    switch (event.kind) {
        case Kind::close:
        case Kind::end_session:
            return closing(event);

        // The controller needs both the window and the environment, which may come in either
        // order; whichever comes second asks for it. If the environment was first, the phase is
        // already creating_controller, and entering it again gives the controller a full step
        // limit from now.
        case Kind::window_ready: {
            if (window_) return {};
            window_ = true;
            if (phase_ != ViewPhase::creating_controller || controller_asked_) return {};
            controller_asked_ = true;
            Actions actions{act(Act::create_controller, generation_)};
            for (auto& a : enter(ViewPhase::creating_controller, event.now)) actions.push_back(std::move(a));
            return actions;
        }

        case Kind::try_again: {
            // A second press finds another phase and does nothing.
            if (phase_ != ViewPhase::notice) return {};
            crashes_.reset();
            Actions actions{log_line("trying again after the user asked"), act(Act::hide_notice)};
            // After repeated content crashes the view still exists behind the notice, so a reload
            // is enough. Without a view a whole new attempt is made.
            if (has_view_) {
                phase_ = ViewPhase::showing;
                actions.push_back(act(Act::reveal));
                actions.push_back(act(Act::reload));
                return actions;
            }
            // Needed here too: a browser process that ended behind the notice clears has_view_ but
            // leaves anew_ as it was. With it set, a failure of this attempt returns to the notice
            // instead of ending in the fatal report.
            anew_ = true;
            round_start_ = event.now;
            for (auto& a : begin_attempt(event.now)) actions.push_back(std::move(a));
            return actions;
        }

        case Kind::environment_created: {
            if (!current || phase_ != ViewPhase::creating_environment) return {};
            Actions actions;
            // Without a window the phase still moves on, but no controller is asked for until
            // window_ready.
            if (window_) {
                controller_asked_ = true;
                actions.push_back(act(Act::create_controller, generation_));
            }
            for (auto& a : enter(ViewPhase::creating_controller, event.now)) actions.push_back(std::move(a));
            return actions;
        }

        case Kind::controller_created: {
            // An unexpected controller is discarded, not just ignored, because it already exists
            // and would otherwise stay behind. The action names the event's own generation, not
            // the current one.
            if (!current || phase_ != ViewPhase::creating_controller || !controller_asked_)
                return {act(Act::discard_controller, event.generation)};
            has_view_ = true;
            Actions actions{act(Act::attach, generation_)};
            for (auto& a : enter(ViewPhase::attaching, event.now)) actions.push_back(std::move(a));
            return actions;
        }

        case Kind::attached:
            if (!current || phase_ != ViewPhase::attaching) return {};
            // From here creating() is false, so deadline timers still running do nothing.
            phase_ = ViewPhase::showing;
            return {act(Act::reveal), act(Act::navigate_start)};

        case Kind::environment_failed:
            if (!current || phase_ != ViewPhase::creating_environment) return {};
            return creation_failed(event);
        case Kind::controller_failed:
            if (!current || phase_ != ViewPhase::creating_controller || !controller_asked_) return {};
            return creation_failed(event);
        case Kind::attach_failed:
            if (!current || phase_ != ViewPhase::attaching) return {};
            return creation_failed(event);

        case Kind::process_failed:
            // The end of an earlier attempt's process must not count against the present view.
            if (!current) return {};
            return process_failed(event);

        case Kind::retry_timer:
            if (!current || phase_ != ViewPhase::pausing) return {};
            return begin_attempt(event.now);

        case Kind::deadline_timer:
            // With a limit of 10 s, say, and the controller step entered at 4 s, the environment
            // step's timer fires at 10 s, finds only 6 s gone and does nothing; the controller
            // step's own timer decides at 14 s.
            if (!current || !creating() || event.now - phase_since_ < timing_.step_limit) return {};
            return give_up(std::string(doing(phase_)) + " and got no answer within " +
                           std::to_string(timing_.step_limit.count()) + " ms");
    }
    return {};
}

ViewLife::Actions ViewLife::creation_failed(const ViewEvent& event) {
    // Only a creation that the engine refused is tried again; a missing runtime stays missing.
    if (event.missing || event.now - round_start_ >= timing_.retry_budget) return give_up(event.cause);
    has_view_ = false;
    phase_ = ViewPhase::pausing;
    phase_since_ = event.now;
    // The timer carries the present generation, which stays current until begin_attempt raises it.
    // A controller that still arrives during the pause is discarded, since the phase no longer
    // fits.
    return {log_line("web view creation failed, trying again: " + event.cause), act(Act::close_view),
            timer(Act::set_retry_timer, generation_, timing_.retry_pause)};
}

ViewLife::Actions ViewLife::give_up(std::string cause) {
    has_view_ = false;
    if (!anew_) {
        // Nothing was shown yet: start-up ends with the fatal report.
        phase_ = ViewPhase::closed;
        return {act(Act::close_view), make(Act::report_fatal, 0, std::chrono::milliseconds(0),
                                           ViewNotice::crash, std::move(cause))};
    }
    // has_view_ is false by now, so try_again from this notice starts a new attempt rather than a
    // reload.
    phase_ = ViewPhase::notice;
    return {log_line("the web view could not be made again: " + cause), act(Act::close_view),
            notice(ViewNotice::crash)};
}

// What a failure leads to depends on the phase. Only failures while the page is shown reach
// crashes_, so those during set-up or behind the notice do not add to its streak.
ViewLife::Actions ViewLife::process_failed(const ViewEvent& event) {
    const bool browser_gone = event.failure == EngineFailure::browser_ended;
    if (phase_ == ViewPhase::attaching) {
        // ProcessFailed is handled from the start of attaching: a browser that ends before the page is
        // shown leaves no blank window behind.
        if (!browser_gone) return {};
        has_view_ = false;
        anew_ = true;
        phase_ = ViewPhase::notice;
        return {log_line("the WebView2 browser process ended while the web view was being set up"),
                act(Act::close_view), notice(ViewNotice::crash)};
    }
    if (phase_ == ViewPhase::notice) {
        // Dropping the view here makes try_again build a new one instead of reloading one whose
        // browser is gone. The has_view_ check keeps a repeated report from closing it twice.
        if (!browser_gone || !has_view_) return {};
        has_view_ = false;
        return {log_line("the WebView2 browser process ended behind the notice"), act(Act::close_view)};
    }
    if (phase_ != ViewPhase::showing) return {};

    // With CrashLoop's default limit of 3 and window of 10 s, content crashes at 0 s, 5 s and 12 s
    // give reload, reload and notice.
    switch (crashes_.after_failure(event.failure, event.now)) {
        case Recovery::reload:
            return {log_line("web content process ended; reloading the page"), act(Act::reload)};
        case Recovery::recreate:
            has_view_ = false;
            anew_ = true;
            // The remake gets a retry budget of its own, counted from this failure.
            round_start_ = event.now;
            phase_ = ViewPhase::pausing;
            phase_since_ = event.now;
            // Not from inside the engine's own event: the next attempt starts from the loop.
            return {log_line("the WebView2 browser process ended; making the web view again"),
                    act(Act::close_view),
                    timer(Act::set_retry_timer, generation_, std::chrono::milliseconds(0))};
        case Recovery::leave:
            return {log_line("the page does not answer; leaving it to finish")};
        case Recovery::stall_bar:
            return {log_line("the page has not answered for a while; offering to reload it"),
                    act(Act::show_stall_bar)};
        case Recovery::notice: {
            Actions actions{log_line("the web view failed again soon after; not reloading")};
            // If only the content process ended, the view is kept behind the notice for a later
            // reload.
            if (browser_gone) {
                has_view_ = false;
                anew_ = true;
                actions.push_back(act(Act::close_view));
            }
            phase_ = ViewPhase::notice;
            actions.push_back(notice(ViewNotice::crash));
            return actions;
        }
    }
    return {};
}

ViewLife::Actions ViewLife::closing(const ViewEvent& event) {
    const ViewPhase was = phase_;
    // Worked out before phase_ is overwritten, because creating() reads it.
    const bool making = creating() || was == ViewPhase::pausing;
    phase_ = ViewPhase::closed;
    has_view_ = false;
    std::string line =
        event.kind == Kind::end_session ? "the session ends while " : "the window closed while ";
    line += doing(was);
    if (making) line += anew_ ? " anew; it is not made again" : "; the web view is not made";
    // close_view is returned in whatever phase the end comes, even before a controller exists, so
    // carrying it out must cope with having no view.
    return {log_line(std::move(line)), act(Act::close_view)};
}

}  // namespace ravelin::browser
