// Site permissions, zoom steps, the crash loop and the compositing choice.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "browser/compositing.hpp"
#include "browser/crash_loop.hpp"
#include "browser/permission.hpp"
#include "browser/zoom.hpp"

namespace ravelin::browser {
namespace {

// The configured service, with an explicit port, so that rows can differ from it in scheme, host
// or port alone.
constexpr const char* kService = "https://reports.example:8443";

// One question to the policy. An empty remembered means the user has not answered yet, which
// differs from a remembered false.
struct PermissionCase {
    const char* page;
    Permission permission;
    std::optional<bool> remembered;
    PermissionDecision decision;
};

TEST(PermissionDecision, OnlyTheServiceIsAskedAndAnswersAreKept) {
    using enum Permission;
    using D = PermissionDecision;
    // The page's origin is decided first, then the kind of permission, then the remembered answer.
    // Host case, path, query and fragment make no difference, but a remembered yes does not help a
    // page on http. The look-alikes defeat plain text matching: port 84430 has the whole service
    // address as its prefix, and the evil.example row carries it inside the query. A permission of
    // kind "other" is denied even with a remembered yes.
    const PermissionCase cases[] = {
        {"https://reports.example:8443/app", notifications, std::nullopt, D::ask},
        {"https://REPORTS.example:8443/app?x#y", geolocation, std::nullopt, D::ask},
        {"https://reports.example:8443/", camera_and_microphone, std::nullopt, D::ask},
        {"https://reports.example:8443/", clipboard, std::nullopt, D::ask},
        {"https://reports.example:8443/", notifications, true, D::allow},
        {"https://reports.example:8443/", microphone, false, D::deny},
        {"https://reports.example:8443/", other, std::nullopt, D::deny},
        {"https://reports.example:8443/", other, true, D::deny},
        // Not the service: another port, scheme, host, or a look-alike.
        {"https://reports.example/app", notifications, std::nullopt, D::deny},
        {"http://reports.example:8443/app", notifications, true, D::deny},
        {"https://reports.example:84430/", camera, std::nullopt, D::deny},
        {"https://reports.example.evil:8443/", camera, std::nullopt, D::deny},
        {"https://evil.example/?https://reports.example:8443/", geolocation, std::nullopt, D::deny},
        {"ravelin://app.localhost/", notifications, std::nullopt, D::deny},
        {"about:blank", notifications, std::nullopt, D::deny},
        {"", notifications, std::nullopt, D::deny},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decide_permission(c.page, kService, c.permission, c.remembered), c.decision)
            << c.page << " " << static_cast<int>(c.permission);
    }
    // A service configured without https is never trusted with a permission.
    EXPECT_EQ(decide_permission("http://reports.example/", "http://reports.example", Permission::camera,
                                std::nullopt),
              PermissionDecision::deny);
}

// Three states per permission: yes, no and not answered. The camera's false must come back as
// false, not as empty, or the user would be asked again. Answering one permission leaves the
// others empty, and a later answer replaces the earlier one.
TEST(PermissionAnswers, RememberedPerPermission) {
    PermissionAnswers answers;
    EXPECT_EQ(answers.answer(Permission::notifications), std::nullopt);
    answers.remember(Permission::notifications, true);
    answers.remember(Permission::camera, false);
    EXPECT_EQ(answers.answer(Permission::notifications), true);
    EXPECT_EQ(answers.answer(Permission::camera), false);
    EXPECT_EQ(answers.answer(Permission::microphone), std::nullopt);
    answers.remember(Permission::camera, true);
    EXPECT_EQ(answers.answer(Permission::camera), true);
}

TEST(PermissionText, NamesEachPermission) {
    EXPECT_EQ(permission_text(Permission::notifications), "Benachrichtigungen anzeigen");
    EXPECT_EQ(permission_text(Permission::camera_and_microphone), "Ihre Kamera und Ihr Mikrofon verwenden");
}

TEST(Zoom, StepsAndLimits) {
    const struct {
        double current;
        int direction;
        double next;
    } cases[] = {
        {1.0, +1, 1.1},  {1.0, -1, 0.9},  {1.1, -1, 1.0}, {0.3, -1, 0.3}, {5.0, +1, 5.0},
        {1.05, +1, 1.1}, {1.05, -1, 1.0}, {0.1, +1, 0.3}, {9.0, -1, 5.0}, {1.0, 0, 1.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(next_zoom_level(c.current, c.direction), c.next) << c.current << " " << c.direction;
    }
    // From the smallest step to the largest and back visits every step once.
    double level = kZoomLevels.front();
    // The climb stops once a step returns the level it was given, which is how the top is
    // recognised. Going through n levels takes n - 1 moves, so a skipped level gives too small a
    // count, and a level that repeats itself midway ends the loop early.
    int steps = 0;
    while (next_zoom_level(level, +1) != level) level = next_zoom_level(level, +1), ++steps;
    EXPECT_EQ(steps, static_cast<int>(kZoomLevels.size()) - 1);
}

// Feeds sequences of failures to the crash loop and checks the recovery chosen after each one.
// Exits of the renderer and of the browser share one count, while unresponsive reports have their
// own clock and do not add to it.
TEST(CrashLoop, RecoveryForEachFailureAndHistory) {
    using namespace std::chrono_literals;
    using enum EngineFailure;
    using R = Recovery;
    // A fixed start on the loop's own clock type. Times are passed in as arguments, so minutes of
    // history run without waiting and the boundaries are exact.
    const CrashLoop::Clock::time_point t0{};
    // One failure, its time as an offset from the start, and the recovery expected for it.
    struct Step {
        EngineFailure kind;
        std::chrono::milliseconds at;
        Recovery expected;
    };
    // The third exit in quick succession gives the notice, and exits exactly 10 s apart no longer
    // count as quick. A stall gives the bar once, at 60 s after its first report. Where reports
    // come at 15 s and then 45 s, the 30 s break starts a new stall at 45 s, so the bar is due at
    // 45 + 60 = 105 s. In the last row the exit at 40 s clears the stall; without that, the report
    // at 60 s would bring up the bar.
    const struct {
        const char* label;
        std::vector<Step> steps;
    } cases[] = {
        {"one renderer exit", {{content_ended, 0ms, R::reload}}},
        {"one browser exit", {{browser_ended, 0ms, R::recreate}}},
        {"two quick renderer exits", {{content_ended, 0ms, R::reload}, {content_ended, 2s, R::reload}}},
        {"third quick exit stops",
         {{content_ended, 0ms, R::reload}, {content_ended, 2s, R::reload}, {content_ended, 4s, R::notice}}},
        {"fourth crash within ten seconds keeps the notice",
         {{content_ended, 0ms, R::reload},
          {content_ended, 1s, R::reload},
          {content_ended, 2s, R::notice},
          {content_ended, 3s, R::notice}}},
        {"crash long after the last reloads again",
         {{content_ended, 0ms, R::reload},
          {content_ended, 1s, R::reload},
          {content_ended, 2s, R::notice},
          {content_ended, 10min, R::reload}}},
        {"slow exits never stop",
         {{content_ended, 0ms, R::reload},
          {content_ended, 11s, R::reload},
          {content_ended, 22s, R::reload},
          {content_ended, 33s, R::reload}}},
        {"exactly the window apart is not quick",
         {{content_ended, 0ms, R::reload}, {content_ended, 10s, R::reload}, {content_ended, 20s, R::reload}}},
        {"streak after a pause",
         {{content_ended, 0ms, R::reload},
          {content_ended, 20s, R::reload},
          {content_ended, 21s, R::reload},
          {content_ended, 22s, R::notice}}},
        {"browser exits share the limit",
         {{browser_ended, 0ms, R::recreate},
          {browser_ended, 3s, R::recreate},
          {browser_ended, 6s, R::notice}}},
        {"mixed kinds count together",
         {{content_ended, 0ms, R::reload}, {browser_ended, 1s, R::recreate}, {content_ended, 2s, R::notice}}},
        {"unresponsive page is left alone",
         {{content_unresponsive, 0ms, R::leave},
          {content_unresponsive, 5s, R::leave},
          {content_unresponsive, 10s, R::leave}}},
        {"unresponsive reports do not count as crashes",
         {{content_ended, 0ms, R::reload},
          {content_unresponsive, 1s, R::leave},
          {content_unresponsive, 2s, R::leave},
          {content_ended, 3s, R::reload}}},
        {"a long stall offers the bar once",
         {{content_unresponsive, 0ms, R::leave},
          {content_unresponsive, 15s, R::leave},
          {content_unresponsive, 30s, R::leave},
          {content_unresponsive, 45s, R::leave},
          {content_unresponsive, 60s, R::stall_bar},
          {content_unresponsive, 75s, R::leave}}},
        {"a break in the reports starts a new stall",
         {{content_unresponsive, 0ms, R::leave},
          {content_unresponsive, 15s, R::leave},
          {content_unresponsive, 45s, R::leave},
          {content_unresponsive, 60s, R::leave},
          {content_unresponsive, 75s, R::leave},
          {content_unresponsive, 90s, R::leave},
          {content_unresponsive, 105s, R::stall_bar}}},
        {"an exit ends the stall",
         {{content_unresponsive, 0ms, R::leave},
          {content_unresponsive, 15s, R::leave},
          {content_unresponsive, 30s, R::leave},
          {content_ended, 40s, R::reload},
          {content_unresponsive, 45s, R::leave},
          {content_unresponsive, 60s, R::leave}}},
    };
    for (const auto& c : cases) {
        // Each case needs a new loop, since the recovery depends on the failures seen before. The
        // steps inside a case must run in order on the same loop for that reason.
        CrashLoop loop;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(loop.after_failure(c.steps[i].kind, t0 + c.steps[i].at), c.steps[i].expected)
                << c.label << ", step " << i;
        }
    }
}

// The bar above a page that does not answer: what each report, tick of the clock and button does to it.
TEST(CrashLoop, StallBarComesAndGoes) {
    using namespace std::chrono_literals;
    // The events that can touch the bar. The switch below maps each to one call on the loop:
    // report and crash to after_failure with different kinds, tick to stall_ended, wait to
    // keep_waiting and reload to reset.
    enum class Op { report, tick, wait, reload, crash };
    using enum Op;
    const CrashLoop::Clock::time_point t0{};
    // One event and the state expected after it. The last field defaults to false, so a row names
    // it just where a tick is expected to find the stall over.
    struct Step {
        Op op;
        std::chrono::milliseconds at;
        bool bar;            // the bar is up afterwards
        bool ended = false;  // for a tick: the stall was found over just now
    };
    // The minute restarts differently after the two buttons. Waiting at 61 s counts from the press
    // itself: the report at 120 s is 59 s later and gives nothing, the one at 121 s brings the
    // bar. Reloading at 61 s forgets the stall, so counting starts with the next report at 62 s
    // and the bar is due at 122 s. The end is measured from the last report: after one at 60 s the
    // tick at 79 s keeps the bar, and the one at 80 s takes it down.
    const struct {
        const char* label;
        std::vector<Step> steps;
    } cases[] = {
        // Reports 15 s apart: less than the gap, so one stall.
        {"up after a minute of reports, gone twenty seconds after the last",
         {{report, 0ms, false},
          {report, 15s, false},
          {report, 30s, false},
          {report, 45s, false},
          {report, 60s, true},
          {tick, 79s, true},
          {tick, 80s, false, true},
          {tick, 81s, false}}},
        {"reports that go on keep it up",
         {{report, 0ms, false},
          {report, 15s, false},
          {report, 30s, false},
          {report, 45s, false},
          {report, 60s, true},
          {report, 75s, true},
          {tick, 90s, true},
          {report, 90s, true},
          {tick, 109s, true},
          {tick, 110s, false, true}}},
        {"a short break is no end",
         {{report, 0ms, false},
          {report, 15s, false},
          {report, 30s, false},
          {report, 45s, false},
          {report, 60s, true},
          {report, 79s, true},
          {tick, 98s, true}}},
        {"a break of the gap starts a new stall without the bar",
         {{report, 0ms, false},
          {report, 15s, false},
          {report, 30s, false},
          {report, 45s, false},
          {report, 60s, true},
          {report, 80s, false}}},
        {"Warten closes it; a stall that goes on offers it again a minute later",
         {{report, 0ms, false},
          {report, 15s, false},
          {report, 30s, false},
          {report, 45s, false},
          {report, 60s, true},
          {wait, 61s, false},
          {report, 75s, false},
          {report, 90s, false},
          {report, 105s, false},
          {report, 120s, false},
          {report, 121s, true}}},
        {"Warten and then the page answers: nothing comes back",
         {{report, 0ms, false},
          {report, 15s, false},
          {report, 30s, false},
          {report, 45s, false},
          {report, 60s, true},
          {wait, 61s, false},
          {tick, 200s, false},
          {report, 300s, false}}},
        {"Neu laden closes it and counts the stall afresh",
         {{report, 0ms, false},
          {report, 15s, false},
          {report, 30s, false},
          {report, 45s, false},
          {report, 60s, true},
          {reload, 61s, false},
          {report, 62s, false},
          {report, 77s, false},
          {report, 92s, false},
          {report, 107s, false},
          {report, 121s, false},
          {report, 122s, true}}},
        {"a crash ends the stall and its bar",
         {{report, 0ms, false},
          {report, 15s, false},
          {report, 30s, false},
          {report, 45s, false},
          {report, 60s, true},
          {crash, 61s, false}}},
        {"a tick with no stall finds nothing", {{tick, 0ms, false}, {tick, 100s, false}}},
        {"a new stall after the bar left needs its own minute",
         {{report, 0ms, false},
          {report, 15s, false},
          {report, 30s, false},
          {report, 45s, false},
          {report, 60s, true},
          {tick, 80s, false, true},
          {report, 81s, false},
          {report, 96s, false},
          {report, 111s, false},
          {report, 126s, false},
          {report, 140s, false},
          {report, 141s, true}}},
    };
    for (const auto& c : cases) {
        CrashLoop loop;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            const auto now = t0 + step.at;
            // Stays false for every event but a tick, so the check after the switch also proves
            // that no other row expects an end.
            bool ended = false;
            switch (step.op) {
                case report:
                    // The returned recovery is dropped on purpose, because this test reads the bar
                    // from the loop's state; the recoveries themselves are checked in the test
                    // above.
                    loop.after_failure(EngineFailure::content_unresponsive, now);
                    break;
                case tick:
                    // This call changes state as well as answering. It takes the bar down when the
                    // gap has passed and returns true for that one tick: with the last report at
                    // 60 s, the tick at 80 s gives true and the one at 81 s false.
                    ended = loop.stall_ended(now);
                    break;
                case wait:
                    // Needs the current time, since the next offer is counted from the press.
                    loop.keep_waiting(now);
                    break;
                case reload:
                    // Takes no time, as the stall is dropped and the next report sets a new start.
                    // It clears the crash count too, as TryingAgainCountsAfresh shows.
                    loop.reset();
                    break;
                case crash:
                    loop.after_failure(EngineFailure::content_ended, now);
                    break;
            }
            // State is checked after every step, not just at the end, so a bar that comes up too
            // early or leaves too late is reported with its case and step.
            EXPECT_EQ(loop.stall_bar_shown(), step.bar) << c.label << ", step " << i;
            EXPECT_EQ(ended, step.ended) << c.label << ", step " << i;
            // While the bar is up, the next look is due when the reports would have stopped for the gap.
            EXPECT_EQ(loop.stall_check_at().has_value(), step.bar) << c.label << ", step " << i;
        }
    }
}

// Shows that the stall times come from the constructor and not from fixed values, then pins the
// defaults at their exact edges, one second before and at the moment itself.
TEST(CrashLoop, StallTimesAreTheirOwn) {
    using namespace std::chrono_literals;
    const CrashLoop::Clock::time_point t0{};
    // Short times for this loop: the bar is offered 2 s after the first report, and 3 s without a
    // report end the stall. Reports one second apart stay below that gap and form one stall.
    CrashLoop loop(3, 10s, StallTimes{.offer_after = 2s, .gap = 3s});
    EXPECT_EQ(loop.after_failure(EngineFailure::content_unresponsive, t0), Recovery::leave);
    EXPECT_EQ(loop.after_failure(EngineFailure::content_unresponsive, t0 + 1s), Recovery::leave);
    EXPECT_EQ(loop.after_failure(EngineFailure::content_unresponsive, t0 + 2s), Recovery::stall_bar);
    // Must be an ASSERT, because the next line dereferences the optional and an empty one would be
    // undefined behaviour.
    ASSERT_TRUE(loop.stall_check_at());
    // The next look is due at the last report plus the gap: 2 s + 3 s = 5 s. One second earlier
    // the stall still stands, as the next check shows.
    EXPECT_EQ(*loop.stall_check_at(), t0 + 5s);
    EXPECT_FALSE(loop.stall_ended(t0 + 4s));
    EXPECT_TRUE(loop.stall_ended(t0 + 5s));
    // The shipped times.
    CrashLoop shipped;
    // The reports lie at most 15 s apart, below the 20 s gap, so they are one stall that began at
    // 0 s. The one at 59 s is the last second without the bar.
    for (const auto at : {0s, 15s, 30s, 45s, 59s})
        EXPECT_EQ(shipped.after_failure(EngineFailure::content_unresponsive, t0 + at), Recovery::leave);
    EXPECT_EQ(shipped.after_failure(EngineFailure::content_unresponsive, t0 + 60s), Recovery::stall_bar);
    // The last report was at 60 s, so the 20 s gap is full at 80 s. The bar is still up at 79 s,
    // and that earlier question must not disturb the later one.
    EXPECT_FALSE(shipped.stall_ended(t0 + 79s));
    EXPECT_TRUE(shipped.stall_ended(t0 + 80s));
}

TEST(CrashLoop, TryingAgainCountsAfresh) {
    using namespace std::chrono_literals;
    const CrashLoop::Clock::time_point t0{};
    // Run for both kinds of exit, since they share the count and a reset has to clear it whichever
    // kind filled it.
    for (const EngineFailure kind : {EngineFailure::content_ended, EngineFailure::browser_ended}) {
        CrashLoop loop;
        loop.after_failure(kind, t0);
        loop.after_failure(kind, t0 + 1s);
        // The notice must really be up before the reset, or the rest would prove nothing about it;
        // hence the ASSERT.
        ASSERT_EQ(loop.after_failure(kind, t0 + 2s), Recovery::notice);
        loop.reset();  // the notice's button
        // Compared with "not the notice" because the right recovery depends on the kind: reload
        // for a renderer exit, recreate for a browser exit. The six exits lie within 5 s, so
        // without the reset this fourth one would still give the notice.
        EXPECT_NE(loop.after_failure(kind, t0 + 3s), Recovery::notice);
        EXPECT_NE(loop.after_failure(kind, t0 + 4s), Recovery::notice);
        // After the reset the full count applies again: two more recoveries, then the notice on
        // the third exit.
        EXPECT_EQ(loop.after_failure(kind, t0 + 5s), Recovery::notice);
    }
}

TEST(Compositing, OffWithoutARealGpu) {
    // Sets the three facts that these rows vary and leaves any other field of the struct at its
    // default.
    const auto facts = [](bool render_node, bool software_forced, std::optional<std::string> renderer) {
        GraphicsFacts f;
        f.render_node = render_node;
        f.software_forced = software_forced;
        f.gl_renderer = std::move(renderer);
        return f;
    };
    // Any one sign of missing hardware is enough to switch compositing off: no render node, even
    // beside a real GPU's name, software forced by the environment, or a renderer string that
    // names a software rasterizer. An unknown renderer is no such sign: with a render node and
    // nothing forced, the engine keeps its default.
    const struct {
        GraphicsFacts facts;
        Compositing choice;
    } cases[] = {
        {facts(false, false, std::nullopt), Compositing::off},
        {facts(false, false, "Mesa Intel(R) UHD Graphics 620"), Compositing::off},
        {facts(true, true, std::nullopt), Compositing::off},
        {facts(true, false, "llvmpipe (LLVM 15.0.6, 256 bits)"), Compositing::off},
        {facts(true, false, "softpipe"), Compositing::off},
        {facts(true, false, "Software Rasterizer"), Compositing::off},
        {facts(true, false, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"), Compositing::engine_default},
        {facts(true, false, "AMD Radeon RX 6600 (radeonsi, navi23)"), Compositing::engine_default},
        {facts(true, false, std::nullopt), Compositing::engine_default},
    };
    for (const auto& c : cases) {
        // A failing row is named by its renderer; the fallback text is needed because the optional
        // is empty in several rows.
        EXPECT_EQ(choose_compositing(c.facts), c.choice) << c.facts.gl_renderer.value_or("(none)");
    }
}

// The value counts as well as the name. The Mesa switch set to "0" or to nothing does not force
// software, and the driver variable does so for llvmpipe but not for a hardware driver. Variables
// without a bearing on rendering are ignored.
TEST(Compositing, EnvironmentThatForcesSoftware) {
    EXPECT_TRUE(forces_software_rendering("LIBGL_ALWAYS_SOFTWARE", "1"));
    EXPECT_TRUE(forces_software_rendering("LIBGL_ALWAYS_SOFTWARE", "true"));
    EXPECT_FALSE(forces_software_rendering("LIBGL_ALWAYS_SOFTWARE", "0"));
    EXPECT_FALSE(forces_software_rendering("LIBGL_ALWAYS_SOFTWARE", ""));
    EXPECT_TRUE(forces_software_rendering("GALLIUM_DRIVER", "llvmpipe"));
    EXPECT_FALSE(forces_software_rendering("GALLIUM_DRIVER", "radeonsi"));
    EXPECT_FALSE(forces_software_rendering("HOME", "/root"));
}

}  // namespace
}  // namespace ravelin::browser
