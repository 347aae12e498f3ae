// The web view's life: each state met by each event, late, twice and after the close.
#include "browser/view_life.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace ravelin::browser {
namespace {

using namespace std::chrono_literals;
using Kind = ViewEvent::Kind;
using Act = ViewAction::Kind;
using Phase = ViewPhase;

// Where a case starts from, reached through the events the engine would send.
enum class From {
    environment_no_window,  // environment asked for, the window not made yet
    environment,            // environment asked for, the window there
    controller_no_window,   // environment made, the window not yet
    controller,             // controller asked for
    // The controller is made, its set-up not yet confirmed by attached.
    attaching,
    pausing,  // a refused creation waits for its retry
    // Reached through one undisturbed first round.
    showing,
    notice_with_view,     // the page crashed too often; the view is still there
    notice_without_view,  // the browser process ended too often
    anew_environment,     // after a browser exit: the new environment asked for
    // The second round's controller is made, but not yet attached.
    anew_attaching,
    // Closed right after the start, before a window was reported.
    closed,
};

// Labels for failure messages. The switch has no default, so a compiler that warns about unhandled
// enumerators points here when a state is added; the "?" below serves values outside the enum.
const char* name(From from) {
    switch (from) {
        case From::environment_no_window:
            return "environment, no window";
        case From::environment:
            return "environment";
        case From::controller_no_window:
            return "controller, no window";
        case From::controller:
            return "controller";
        case From::attaching:
            return "attaching";
        case From::pausing:
            return "pausing";
        case From::showing:
            return "showing";
        case From::notice_with_view:
            return "notice with view";
        case From::notice_without_view:
            return "notice without view";
        case From::anew_environment:
            return "anew: environment";
        case From::anew_attaching:
            return "anew: attaching";
        case From::closed:
            return "closed";
    }
    return "?";
}

const char* name(Kind kind) {
    switch (kind) {
        case Kind::window_ready:
            return "window_ready";
        case Kind::environment_created:
            return "environment_created";
        case Kind::environment_failed:
            return "environment_failed";
        case Kind::controller_created:
            return "controller_created";
        case Kind::controller_failed:
            return "controller_failed";
        case Kind::attached:
            return "attached";
        case Kind::attach_failed:
            return "attach_failed";
        case Kind::process_failed:
            return "process_failed";
        case Kind::retry_timer:
            return "retry_timer";
        case Kind::deadline_timer:
            return "deadline_timer";
        case Kind::try_again:
            return "try_again";
        case Kind::close:
            return "close";
        case Kind::end_session:
            return "end_session";
    }
    return "?";
}

// The events that belong to one attempt and therefore can come late. The other four, window_ready,
// try_again, close and end_session, are left out and are fed with the current generation instead.
constexpr Kind kAnswers[] = {Kind::environment_created, Kind::environment_failed, Kind::controller_created,
                             Kind::controller_failed,   Kind::attached,           Kind::attach_failed,
                             Kind::process_failed,      Kind::retry_timer,        Kind::deadline_timer};

// Every starting point except closed. The list is kept by hand: a new enumerator of From that is
// not added here is skipped by the tests that loop over it.
constexpr From kLiving[] = {From::environment_no_window,
                            From::environment,
                            From::controller_no_window,
                            From::controller,
                            From::attaching,
                            From::pausing,
                            From::showing,
                            From::notice_with_view,
                            From::notice_without_view,
                            From::anew_environment,
                            From::anew_attaching};

// The state machine under test with a clock moved by hand. Nothing sleeps and no timer runs: time
// passes only where a test adds to now, and a timer fires only when a test feeds its event.
struct Machine {
    // The tables below count on these values: 4999 ms is still within a limit, 5000 ms is not.
    ViewLife life{ViewTiming{.retry_budget = 5000ms, .retry_pause = 500ms, .step_limit = 5000ms}};
    // A day past the clock's zero, so a default time point inside the machine cannot pass for the
    // present.
    ViewLife::Clock::time_point now = ViewLife::Clock::time_point{} + 24h;
    // The actions of the latest feed() or reach(). A direct call of life.start() does not update
    // it.
    ViewLife::Actions last;

    // Sends one event stamped with the present time. The generation is a parameter so that a test
    // can send an answer of another attempt. The cause is the same for every event, which lets the
    // retry test recognise it in the fatal report.
    ViewLife::Actions feed(Kind kind, Generation generation,
                           EngineFailure failure = EngineFailure::content_ended, bool missing = false) {
        last = life.handle(ViewEvent{.kind = kind,
                                     .generation = generation,
                                     .now = now,
                                     .failure = failure,
                                     .missing = missing,
                                     .cause = "refused (0x80070005)"});
        return last;
    }
    // Reads the generation at the time of the call, so a sequence of these calls follows the
    // machine into a new attempt by itself.
    ViewLife::Actions feed(Kind kind) { return feed(kind, life.generation()); }

    // Drives a fresh machine to the wanted state. Call it once per Machine, as a second start
    // gives no actions. The clock stands still throughout, so the deadline and the retry budget
    // are still untouched when it returns, and repeated failures all fall on the same instant.
    void reach(From from) {
        last = life.start(now);
        switch (from) {
            // These cases must leave before window_ready is fed below.
            case From::environment_no_window:
                return;
            case From::controller_no_window:
                feed(Kind::environment_created);
                return;
            case From::closed:
                feed(Kind::close);
                return;
            default:
                break;
        }
        feed(Kind::window_ready);
        if (from == From::environment) return;
        feed(Kind::environment_created);
        if (from == From::controller) return;
        // A refused controller leads to the pause here; a refused environment would as well.
        if (from == From::pausing) {
            feed(Kind::controller_failed);
            return;
        }
        feed(Kind::controller_created);
        if (from == From::attaching) return;
        feed(Kind::attached);
        if (from == From::showing) return;
        if (from == From::notice_with_view) {
            // Repeated ends of the page at one instant exhaust the reloads and leave the notice
            // above a view that still exists. An end that arrives when the notice is already up
            // changes nothing.
            for (int i = 0; i < 3; ++i)
                feed(Kind::process_failed, life.generation(), EngineFailure::content_ended);
            return;
        }
        if (from == From::notice_without_view) {
            // Each end that is still forgiven needs a whole new attempt before the next can count.
            // The first two are made good; the third leaves the phase at notice, and the break
            // keeps the recovery events away from it. The window is not reported again because it
            // outlives the view.
            for (int i = 0; i < 3; ++i) {
                feed(Kind::process_failed, life.generation(), EngineFailure::browser_ended);
                if (life.phase() != Phase::pausing) break;
                feed(Kind::retry_timer);
                feed(Kind::environment_created);
                feed(Kind::controller_created);
                feed(Kind::attached);
            }
            return;
        }
        // One end of the browser starts the second round, whose environment is requested when the
        // retry timer fires.
        feed(Kind::process_failed, life.generation(), EngineFailure::browser_ended);
        feed(Kind::retry_timer);
        if (from == From::anew_environment) return;
        feed(Kind::environment_created);
        feed(Kind::controller_created);
    }
};

// Reduces the actions to their kinds and keeps their order, so comparing the result also checks
// the sequence.
std::vector<Act> kinds(const ViewLife::Actions& actions) {
    std::vector<Act> out;
    for (const auto& a : actions) out.push_back(a.kind);
    return out;
}

// For failure messages: each action as its kind's number, its generation and, if there is one, its
// text. Kind 2 of generation 1 with the text "x" prints as "2/g1(x)".
std::string describe(const ViewLife::Actions& actions) {
    std::string out;
    for (const auto& a : actions) {
        out += std::to_string(static_cast<int>(a.kind)) + "/g" + std::to_string(a.generation);
        if (!a.text.empty()) out += "(" + a.text + ")";
        out += " ";
    }
    return out;
}

bool has(const ViewLife::Actions& actions, Act kind) {
    for (const auto& a : actions) {
        if (a.kind == kind) return true;
    }
    return false;
}

// Gives the first action of that kind, or nullptr. The pointer leads into the given list, so the
// list must outlive it; callers keep theirs in a variable and do not pass a temporary.
const ViewAction* find(const ViewLife::Actions& actions, Act kind) {
    for (const auto& a : actions) {
        if (a.kind == kind) return &a;
    }
    return nullptr;
}

// Checks reach() itself. The other tests trust its starting points, so if this one fails, look
// here before reading their failures.
TEST(ViewLife, TheSetUpPhasesAreReachedAsTheCasesNameThem) {
    const struct {
        From from;
        Phase phase;
        // True after a browser exit. Crashes of the page alone do not set it, which is why the
        // notice with a view has false here.
        bool anew;
        // True once the controller has arrived, before it is attached, and false again after the
        // view is closed.
        bool view;
    } cases[] = {
        {From::environment_no_window, Phase::creating_environment, false, false},
        {From::environment, Phase::creating_environment, false, false},
        {From::controller_no_window, Phase::creating_controller, false, false},
        {From::controller, Phase::creating_controller, false, false},
        {From::attaching, Phase::attaching, false, true},
        {From::pausing, Phase::pausing, false, false},
        {From::showing, Phase::showing, false, true},
        {From::notice_with_view, Phase::notice, false, true},
        {From::notice_without_view, Phase::notice, true, false},
        {From::anew_environment, Phase::creating_environment, true, false},
        {From::anew_attaching, Phase::attaching, true, true},
        {From::closed, Phase::closed, false, false},
    };
    for (const auto& c : cases) {
        Machine m;
        m.reach(c.from);
        EXPECT_EQ(m.life.phase(), c.phase) << name(c.from) << ": " << phase_name(m.life.phase());
        EXPECT_EQ(m.life.anew(), c.anew) << name(c.from);
        EXPECT_EQ(m.life.has_view(), c.view) << name(c.from);
    }
}

TEST(ViewLife, TheEnvironmentStartsAtOnceAndTheControllerWaitsForTheWindowToo) {
    Machine m;
    const auto started = m.life.start(m.now);
    ASSERT_EQ(kinds(started), (std::vector<Act>{Act::create_environment, Act::set_deadline_timer}));
    // The number of the first attempt. The controller requested further down must carry it too,
    // because a generation spans a whole attempt and not a single step.
    const Generation first = started[0].generation;
    EXPECT_EQ(started[1].generation, first) << "the deadline belongs to the same attempt";
    EXPECT_EQ(started[1].delay, 5000ms);
    EXPECT_TRUE(m.life.start(m.now).empty()) << "started once";

    // The environment first, then the window: the controller is asked for once both are there.
    const auto made = m.feed(Kind::environment_created, first);
    // The phase moves on although no controller was requested: with the environment made, the
    // machine waits in creating_controller for the window.
    EXPECT_FALSE(has(made, Act::create_controller)) << describe(made);
    EXPECT_EQ(m.life.phase(), Phase::creating_controller);
    const auto window = m.feed(Kind::window_ready);
    EXPECT_EQ(kinds(window), (std::vector<Act>{Act::create_controller, Act::set_deadline_timer}));
    EXPECT_EQ(window[0].generation, first);
    EXPECT_TRUE(m.feed(Kind::window_ready).empty()) << "one window, one controller";

    // The window first, then the environment.
    Machine w;
    w.life.start(w.now);
    EXPECT_TRUE(w.feed(Kind::window_ready).empty()) << "nothing to make yet";
    // The same pair of actions as in the other order, this time triggered by the environment.
    EXPECT_EQ(kinds(w.feed(Kind::environment_created)),
              (std::vector<Act>{Act::create_controller, Act::set_deadline_timer}));
}

// One row of the transition table: the start, the event, and the phase and exact sequence of
// actions expected. The failure has a meaning for process_failed alone.
struct Step {
    From from;
    Kind event;
    EngineFailure failure;
    Phase after;
    std::vector<Act> actions;
};

// Each state with the events that move it on, from the current generation.
TEST(ViewLife, StatesTimesEvents) {
    using F = EngineFailure;
    // Fills the failure column for events that do not use it; it equals the default of feed().
    const F none = F::content_ended;
    // The same event can end differently by phase. A browser exit leads to the notice while
    // attaching, to a new attempt while showing, removes the view silently when the notice is
    // already up, and does nothing when no view is left. In the same way try_again reloads a view
    // that still exists and otherwise starts with a new environment. Where an attempt failed,
    // close_view stands before set_retry_timer, so the old view is given up before the next
    // attempt is scheduled.
    const Step steps[] = {
        {From::controller,
         Kind::controller_created,
         none,
         Phase::attaching,
         {Act::attach, Act::set_deadline_timer}},
        {From::controller,
         Kind::controller_failed,
         none,
         Phase::pausing,
         {Act::log, Act::close_view, Act::set_retry_timer}},
        {From::environment,
         Kind::environment_failed,
         none,
         Phase::pausing,
         {Act::log, Act::close_view, Act::set_retry_timer}},
        {From::attaching, Kind::attached, none, Phase::showing, {Act::reveal, Act::navigate_start}},
        {From::attaching,
         Kind::attach_failed,
         none,
         Phase::pausing,
         {Act::log, Act::close_view, Act::set_retry_timer}},
        // A browser that ends while we attach: the notice, not a blank window.
        {From::attaching,
         Kind::process_failed,
         F::browser_ended,
         Phase::notice,
         {Act::log, Act::close_view, Act::show_notice}},
        {From::attaching, Kind::process_failed, F::content_ended, Phase::attaching, {}},
        {From::pausing,
         Kind::retry_timer,
         none,
         Phase::creating_environment,
         {Act::create_environment, Act::set_deadline_timer}},
        {From::showing, Kind::process_failed, F::content_ended, Phase::showing, {Act::log, Act::reload}},
        {From::showing, Kind::process_failed, F::content_unresponsive, Phase::showing, {Act::log}},
        {From::showing,
         Kind::process_failed,
         F::browser_ended,
         Phase::pausing,
         {Act::log, Act::close_view, Act::set_retry_timer}},
        {From::showing, Kind::try_again, none, Phase::showing, {}},
        {From::notice_with_view,
         Kind::try_again,
         none,
         Phase::showing,
         {Act::log, Act::hide_notice, Act::reveal, Act::reload}},
        {From::notice_without_view,
         Kind::try_again,
         none,
         Phase::creating_environment,
         {Act::log, Act::hide_notice, Act::create_environment, Act::set_deadline_timer}},
        {From::notice_with_view,
         Kind::process_failed,
         F::browser_ended,
         Phase::notice,
         {Act::log, Act::close_view}},
        {From::notice_with_view, Kind::process_failed, F::content_ended, Phase::notice, {}},
        {From::notice_without_view, Kind::process_failed, F::browser_ended, Phase::notice, {}},
        {From::anew_environment,
         Kind::environment_created,
         none,
         Phase::creating_controller,
         {Act::create_controller, Act::set_deadline_timer}},
        {From::anew_attaching, Kind::attached, none, Phase::showing, {Act::reveal, Act::navigate_start}},
        // A step's deadline timer that fires early does nothing.
        {From::environment, Kind::deadline_timer, none, Phase::creating_environment, {}},
        {From::attaching, Kind::deadline_timer, none, Phase::attaching, {}},
        {From::showing, Kind::deadline_timer, none, Phase::showing, {}},
        {From::showing, Kind::retry_timer, none, Phase::showing, {}},
    };
    for (const auto& s : steps) {
        Machine m;
        m.reach(s.from);
        // No time has passed since reach(), so the deadline rows test a timer that fires early,
        // with the right generation.
        const auto actions = m.feed(s.event, m.life.generation(), s.failure);
        // Built after the event so that the message shows the actions received.
        const std::string label =
            std::string(name(s.from)) + " + " + name(s.event) + ": " + describe(actions);
        EXPECT_EQ(m.life.phase(), s.after) << label << " -> " << phase_name(m.life.phase());
        EXPECT_EQ(kinds(actions), s.actions) << label;
    }
}

TEST(ViewLife, ClosingInEveryStateClosesTheViewAndSaysWhatWasPending) {
    // The line names the step that was under way. In the first round it says that the view is not
    // made, in a later one that it is not made again; a shown page or notice has nothing pending.
    const struct {
        From from;
        const char* line;
    } cases[] = {
        {From::environment_no_window, "the WebView2 environment was being created; the web view is not made"},
        {From::environment, "the WebView2 environment was being created; the web view is not made"},
        {From::controller_no_window, "the WebView2 controller was being created; the web view is not made"},
        {From::controller, "the WebView2 controller was being created; the web view is not made"},
        {From::attaching, "the web view was being set up; the web view is not made"},
        {From::pausing, "the web view waited to be made again; the web view is not made"},
        {From::showing, "the page was shown"},
        {From::notice_with_view, "the notice was shown"},
        {From::notice_without_view, "the notice was shown"},
        {From::anew_environment, "the WebView2 environment was being created anew; it is not made again"},
        {From::anew_attaching, "the web view was being set up anew; it is not made again"},
    };
    // Both ways of closing must act alike; the logged lead is the one difference.
    for (const Kind kind : {Kind::close, Kind::end_session}) {
        for (const auto& c : cases) {
            Machine m;
            m.reach(c.from);
            const auto actions = m.feed(kind);
            const std::string lead =
                kind == Kind::close ? "the window closed while " : "the session ends while ";
            // close_view is expected in every state, even where has_view() is false, so whoever
            // carries it out must cope with having no view.
            EXPECT_EQ(kinds(actions), (std::vector<Act>{Act::log, Act::close_view})) << name(c.from);
            // Guards the access to the first action below.
            ASSERT_FALSE(actions.empty());
            EXPECT_EQ(actions[0].text, lead + c.line) << name(c.from);
            EXPECT_EQ(m.life.phase(), Phase::closed) << name(c.from);
            EXPECT_FALSE(m.life.has_view()) << name(c.from);
            EXPECT_TRUE(m.feed(Kind::close).empty()) << name(c.from) << ": closed once";
            EXPECT_TRUE(m.feed(Kind::end_session).empty()) << name(c.from) << ": closed once";
        }
    }
}

// After the close nothing happens, whatever arrives; a controller that still arrives is closed.
TEST(ViewLife, EveryEventAfterTheCloseDoesNothing) {
    for (const From from : kLiving) {
        for (const Kind kind : kAnswers) {
            for (const EngineFailure failure :
                 {EngineFailure::content_ended, EngineFailure::content_unresponsive,
                  EngineFailure::browser_ended}) {
                Machine m;
                m.reach(from);
                // Taken before the close, as a real answer carries the generation under which it
                // was requested.
                const Generation generation = m.life.generation();
                m.feed(Kind::close);
                const auto actions = m.feed(kind, generation, failure);
                const std::string label = std::string(name(from)) + " + close + " + name(kind);
                // The one late answer that cannot be dropped: it brings a live controller that
                // somebody has to close. The action repeats the event's generation, which tells
                // which controller is meant.
                if (kind == Kind::controller_created) {
                    ASSERT_EQ(kinds(actions), std::vector<Act>{Act::discard_controller}) << label;
                    EXPECT_EQ(actions[0].generation, generation) << label;
                } else {
                    EXPECT_TRUE(actions.empty()) << label << ": " << describe(actions);
                }
                EXPECT_EQ(m.life.phase(), Phase::closed) << label;
            }
        }
        // The events that belong to no attempt, fed in a row to one closed machine; each must
        // leave it as it was.
        Machine m;
        m.reach(from);
        m.feed(Kind::close);
        for (const Kind kind : {Kind::window_ready, Kind::try_again, Kind::close, Kind::end_session}) {
            EXPECT_TRUE(m.feed(kind).empty()) << name(from) << " + close + " << name(kind);
        }
    }
}

// An answer or timer of an earlier attempt (generation) does nothing in any state.
TEST(ViewLife, EveryLateEventDoesNothing) {
    for (const From from : kLiving) {
        for (const Kind kind : kAnswers) {
            for (const EngineFailure failure :
                 {EngineFailure::content_ended, EngineFailure::content_unresponsive,
                  EngineFailure::browser_ended}) {
                Machine m;
                m.reach(from);
                // Far past every deadline and budget, so that only the generation can stop it.
                m.now += 1h;
                const Phase before = m.life.phase();
                const bool view = m.life.has_view();
                // Zero, the attempt before and the one after. The last shows that the generation
                // must match exactly; being newer is not enough. One machine serves all three,
                // since none of them may change it.
                for (const Generation late :
                     {Generation{0}, m.life.generation() - 1, m.life.generation() + 1}) {
                    const auto actions = m.feed(kind, late, failure);
                    const std::string label =
                        std::string(name(from)) + " + late " + name(kind) + " g" + std::to_string(late);
                    if (kind == Kind::controller_created) {
                        EXPECT_EQ(kinds(actions), std::vector<Act>{Act::discard_controller}) << label;
                    } else {
                        EXPECT_TRUE(actions.empty()) << label << ": " << describe(actions);
                    }
                    // An empty list of actions would not reveal a silent change of state, so the
                    // phase and the view are compared too.
                    EXPECT_EQ(m.life.phase(), before) << label;
                    EXPECT_EQ(m.life.has_view(), view) << label;
                }
            }
        }
    }
}

// The answer that moved a state on, sent again, does nothing more.
TEST(ViewLife, EveryAnswerArrivingTwiceCountsOnce) {
    // Each row is an event that does cause actions the first time; the test insists on it, as
    // otherwise the repeat would prove nothing.
    const struct {
        From from;
        Kind kind;
        EngineFailure failure;
    } cases[] = {
        {From::environment, Kind::environment_created, EngineFailure::content_ended},
        {From::environment, Kind::environment_failed, EngineFailure::content_ended},
        {From::controller, Kind::controller_created, EngineFailure::content_ended},
        {From::controller, Kind::controller_failed, EngineFailure::content_ended},
        {From::attaching, Kind::attached, EngineFailure::content_ended},
        {From::attaching, Kind::attach_failed, EngineFailure::content_ended},
        {From::attaching, Kind::process_failed, EngineFailure::browser_ended},
        {From::pausing, Kind::retry_timer, EngineFailure::content_ended},
        {From::anew_environment, Kind::environment_created, EngineFailure::content_ended},
        {From::notice_with_view, Kind::try_again, EngineFailure::content_ended},
    };
    for (const auto& c : cases) {
        Machine m;
        m.reach(c.from);
        // Kept for both sends, so the second is a true duplicate. After the retry timer, for
        // example, the machine is one generation further and the repeat is stale.
        const Generation generation = m.life.generation();
        const auto first = m.feed(c.kind, generation, c.failure);
        ASSERT_FALSE(first.empty()) << name(c.from) << " + " << name(c.kind);
        const Phase after = m.life.phase();
        const auto again = m.feed(c.kind, generation, c.failure);
        // A second controller is an object of its own and must be closed, while the first one
        // stays in use.
        if (c.kind == Kind::controller_created) {
            EXPECT_EQ(kinds(again), std::vector<Act>{Act::discard_controller}) << name(c.from);
        } else {
            EXPECT_TRUE(again.empty())
                << name(c.from) << " + " << name(c.kind) << " twice: " << describe(again);
        }
        EXPECT_EQ(m.life.phase(), after) << name(c.from) << " + " << name(c.kind) << " twice";
    }
}

// Refused creations are tried again until the budget is spent; a missing runtime at once ends it. The
// first round ends with the fatal report, a later one at the notice.
TEST(ViewLife, RetriesAreTimersWithinTheBudget) {
    // The rows around the limit show that it is exclusive: a refusal after 4999 ms is tried again,
    // one after exactly 5000 ms is not. A missing runtime ends the round at 0 ms, with the whole
    // budget left.
    const struct {
        const char* label;
        From from;
        Kind failure;
        bool missing;
        std::chrono::milliseconds after;  // since the round started
        Phase phase;
        Act outcome;
    } cases[] = {
        {"refused environment", From::environment, Kind::environment_failed, false, 100ms, Phase::pausing,
         Act::set_retry_timer},
        {"refused controller", From::controller, Kind::controller_failed, false, 4999ms, Phase::pausing,
         Act::set_retry_timer},
        {"refused after the budget", From::environment, Kind::environment_failed, false, 5000ms,
         Phase::closed, Act::report_fatal},
        {"failed attach after the budget", From::attaching, Kind::attach_failed, false, 6s, Phase::closed,
         Act::report_fatal},
        {"runtime missing", From::environment, Kind::environment_failed, true, 0ms, Phase::closed,
         Act::report_fatal},
        {"runtime missing for the controller", From::controller, Kind::controller_failed, true, 0ms,
         Phase::closed, Act::report_fatal},
        {"anew: refused", From::anew_environment, Kind::environment_failed, false, 100ms, Phase::pausing,
         Act::set_retry_timer},
        {"anew: after the budget", From::anew_environment, Kind::environment_failed, false, 5000ms,
         Phase::notice, Act::show_notice},
        {"anew: runtime missing", From::anew_environment, Kind::environment_failed, true, 0ms, Phase::notice,
         Act::show_notice},
    };
    for (const auto& c : cases) {
        Machine m;
        m.reach(c.from);
        // As reach() takes no time, this is also the time since the round started, for the first
        // round and for the later one.
        m.now += c.after;
        const auto actions = m.feed(c.failure, m.life.generation(), EngineFailure::content_ended, c.missing);
        EXPECT_EQ(m.life.phase(), c.phase) << c.label << ": " << describe(actions);
        const ViewAction* outcome = find(actions, c.outcome);
        ASSERT_NE(outcome, nullptr) << c.label << ": " << describe(actions);
        // Whatever follows, retry, notice or fatal report, the remains of the failed attempt are
        // closed.
        EXPECT_TRUE(has(actions, Act::close_view)) << c.label;
        if (c.outcome == Act::set_retry_timer) {
            EXPECT_EQ(outcome->delay, 500ms) << c.label;
            // The timer carries the generation of the failed attempt, which is still the current
            // one; its event would otherwise be ignored as late.
            EXPECT_EQ(outcome->generation, m.life.generation()) << c.label;
        }
        if (c.outcome == Act::report_fatal) {
            // The cause from feed(), passed on word for word.
            EXPECT_EQ(outcome->text, "refused (0x80070005)") << c.label;
        }
        // The two endings exclude each other: a fatal report comes without a notice, and the other
        // outcomes come without a fatal report.
        EXPECT_FALSE(has(actions, c.outcome == Act::report_fatal ? Act::show_notice : Act::report_fatal))
            << c.label;
    }
}

TEST(ViewLife, EachRetryIsANewGenerationAndTheRoundKeepsItsBudget) {
    Machine m;
    m.reach(From::environment);
    int attempts = 1;
    // The bound of 100 keeps a machine that never gives up from hanging the test.
    while (m.life.phase() != Phase::closed && attempts < 100) {
        m.now += 100ms;
        m.feed(Kind::environment_failed);
        // The last failure ends the round, so there is no retry timer left to feed.
        if (m.life.phase() != Phase::pausing) break;
        const Generation before = m.life.generation();
        m.now += 500ms;
        const auto next = m.feed(Kind::retry_timer);
        ASSERT_EQ(kinds(next), (std::vector<Act>{Act::create_environment, Act::set_deadline_timer}));
        // The number rises when the timer fires and the new attempt starts, by exactly one.
        EXPECT_EQ(next[0].generation, before + 1);
        ++attempts;
    }
    EXPECT_EQ(m.life.phase(), Phase::closed);
    // The loop ended right after a failure was fed, so this still holds that failure's actions.
    EXPECT_TRUE(has(m.last, Act::report_fatal));
    // Failures at 0.1 s, 0.7 s, ... 4.9 s are tried again; the one at 5.5 s is past the 5 s budget.
    EXPECT_EQ(attempts, 10);
}

// A step that gets no answer ends at its deadline: the fatal report in the first round, the notice
// later. The deadline is per step: a slow environment does not shorten the controller's.
TEST(ViewLife, EveryWaitingStateHasADeadline) {
    // The phases that wait for an answer of the engine, in both rounds. Pausing, showing and the
    // notice are absent because no such answer is due there.
    const struct {
        From from;
        Act outcome;
        Phase phase;
    } cases[] = {
        {From::environment_no_window, Act::report_fatal, Phase::closed},
        {From::environment, Act::report_fatal, Phase::closed},
        {From::controller_no_window, Act::report_fatal, Phase::closed},
        {From::controller, Act::report_fatal, Phase::closed},
        {From::attaching, Act::report_fatal, Phase::closed},
        {From::anew_environment, Act::show_notice, Phase::notice},
        {From::anew_attaching, Act::show_notice, Phase::notice},
    };
    for (const auto& c : cases) {
        Machine m;
        m.reach(c.from);
        // One millisecond short of the step's limit the timer does nothing; at exactly 5000 ms the
        // step has failed.
        m.now += 4999ms;
        EXPECT_TRUE(m.feed(Kind::deadline_timer).empty()) << name(c.from) << ": before the deadline";
        m.now += 1ms;
        const auto actions = m.feed(Kind::deadline_timer);
        EXPECT_EQ(m.life.phase(), c.phase) << name(c.from) << ": " << describe(actions);
        const ViewAction* outcome = find(actions, c.outcome);
        ASSERT_NE(outcome, nullptr) << name(c.from) << ": " << describe(actions);
        EXPECT_TRUE(has(actions, Act::close_view)) << name(c.from);
        // The reason stands in the fatal report itself; with the notice it is found in the log
        // action instead.
        const ViewAction* said = c.outcome == Act::report_fatal ? outcome : find(actions, Act::log);
        ASSERT_NE(said, nullptr);
        EXPECT_NE(said->text.find("no answer within 5000 ms"), std::string::npos) << said->text;
    }

    // The environment takes 4 s, so the controller's own deadline is at 9 s. The environment's
    // timer fires at 5 s with the same generation, and so the time alone tells that it is too
    // early. At 9 s the step fails. The 5 s retry budget does not cut a step short that is still
    // waiting.
    Machine m;
    m.reach(From::environment);
    m.now += 4s;
    const auto moved = m.feed(Kind::environment_created);
    ASSERT_TRUE(has(moved, Act::set_deadline_timer));
    m.now += 1s;
    EXPECT_TRUE(m.feed(Kind::deadline_timer).empty())
        << "the environment's timer finds the controller in time";
    EXPECT_EQ(m.life.phase(), Phase::creating_controller);
    m.now += 4s;
    EXPECT_TRUE(has(m.feed(Kind::deadline_timer), Act::report_fatal));
}

// The engine's failures while the page is shown follow the crash loop; the browser's end is made good
// in a new attempt, and the limit ends at the notice.
TEST(ViewLife, ProcessFailuresWhileShowing) {
    Machine m;
    m.reach(From::showing);
    // Kept so that failures of the first view can be sent again after it has been replaced.
    const Generation shown = m.life.generation();
    auto actions = m.feed(Kind::process_failed, shown, EngineFailure::browser_ended);
    ASSERT_EQ(kinds(actions), (std::vector<Act>{Act::log, Act::close_view, Act::set_retry_timer}));
    EXPECT_EQ(actions[2].delay, 0ms) << "from the loop, not from inside the engine's event";
    EXPECT_TRUE(m.life.anew());
    EXPECT_TRUE(m.feed(Kind::process_failed, shown, EngineFailure::content_ended).empty())
        << "the closed view's failures are over";
    actions = m.feed(Kind::retry_timer);
    ASSERT_EQ(kinds(actions), (std::vector<Act>{Act::create_environment, Act::set_deadline_timer}));
    EXPECT_EQ(actions[0].generation, shown + 1);
    m.feed(Kind::environment_created);
    // The window is known from the first round; reporting it once more must not disturb the
    // attempt.
    m.feed(Kind::window_ready);
    m.feed(Kind::controller_created);
    m.feed(Kind::attached);
    EXPECT_EQ(m.life.phase(), Phase::showing);
    // Even a browser exit, the gravest failure, is ignored when it carries the generation of a
    // view that is already gone.
    EXPECT_TRUE(m.feed(Kind::process_failed, shown, EngineFailure::browser_ended).empty())
        << "the first view's late failure does not end the second";

    // Two more quick ends: the third stops at the notice; the button then makes the view anew.
    m.feed(Kind::process_failed, m.life.generation(), EngineFailure::browser_ended);
    m.feed(Kind::retry_timer);
    m.feed(Kind::environment_created);
    m.feed(Kind::controller_created);
    m.feed(Kind::attached);
    // The third exit on an unmoved clock. Instead of a retry timer the list ends with the notice,
    // so no further attempt starts by itself.
    actions = m.feed(Kind::process_failed, m.life.generation(), EngineFailure::browser_ended);
    EXPECT_EQ(kinds(actions), (std::vector<Act>{Act::log, Act::close_view, Act::show_notice}));
    EXPECT_EQ(actions.back().notice, ViewNotice::crash);
    EXPECT_EQ(m.life.phase(), Phase::notice);
    EXPECT_TRUE(has(m.feed(Kind::try_again), Act::create_environment));

    // A page that stays unresponsive for a minute gets the bar above it; the page stays.
    Machine stall;
    stall.reach(From::showing);
    // Seven reports, at 0, 10 and so on up to 60 s. Each pass overwrites actions, so the check
    // below sees the one at 60 s, where the minute is full.
    for (int i = 0; i <= 6; ++i) {
        actions =
            stall.feed(Kind::process_failed, stall.life.generation(), EngineFailure::content_unresponsive);
        stall.now += 10s;
    }
    ASSERT_EQ(kinds(actions), (std::vector<Act>{Act::log, Act::show_stall_bar}));
    EXPECT_EQ(stall.life.phase(), Phase::showing);
    // The bar is recorded in the crash state and is not a phase of its own, so the view goes on as
    // showing.
    EXPECT_TRUE(stall.life.crashes().stall_bar_shown());
    EXPECT_TRUE(stall.life.has_view()) << "the busy page stays";
}

}  // namespace
}  // namespace ravelin::browser
