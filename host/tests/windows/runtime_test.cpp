// The WebView2 layer's whole path under Wine: the real loading code finds the stand-in runtime
// (WebView2Loader.dll beside this program, stand_in_runtime.cpp), and the real main window and
// `WebView` run against it: start page, bridge, developer tools, process failures, creation retries,
// frames, focus and the window's duties.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge/dispatch.hpp"
#include "pages/page_origin.hpp"
#include "pages/serve.hpp"
#include "platform/webview2/wv2.errors.hpp"
#include "platform/webview2/wv2.loader.hpp"
#include "platform/webview2/wv2.webview.hpp"
#include "platform/win32/win32.app.hpp"
#include "platform/win32/win32.dialogs.hpp"
#include "platform/win32/win32.window.hpp"
#include "settings/app_settings.hpp"
#include "stand_in_runtime.hpp"
#include "util/log.hpp"

namespace ravelin::webview2 {
namespace {

using namespace std::chrono_literals;
using testing::StandInLog;
using testing::StandInRuntime;

// The token that make() hands to the view. A message carrying another one gets no reply.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Builds the message a page posts to call the command registered in SetUp. The id comes back in
// the reply, which is how a test recognises the answer to its own call.
std::wstring call(std::string_view token, std::string_view id = "k3x:1") {
    bridge::Json message = {
        {"token", token}, {"cmd", "load_account_data"}, {"args", bridge::Json::object()}, {"id", id}};
    return widen(message.dump());
}

// Runs the thread's messages until `done` or `limit`; true if `done`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    // The condition is looked at before the clock, so one that already holds returns true without
    // a message being handled, even with a limit of 0.
    const auto until = std::chrono::steady_clock::now() + limit;
    MSG message;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        // A wait of at most 20 ms, so that a condition which changes without any message to this
        // thread is still noticed soon.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return true;
}

void pump_for(std::chrono::milliseconds time) {
    // The condition never holds, so the messages run for the whole time and the result says
    // nothing.
    pump_until([] { return false; }, time);
}

// Runs the thread's messages until `done`; past the deadline, fails with what `seen` then describes.
::testing::AssertionResult wait_for(const std::function<bool()>& done,
                                    const std::function<std::string()>& seen,
                                    std::chrono::milliseconds limit = 5000ms) {
    // `seen` is called only after the deadline, so it describes the state the wait gave up on, not
    // the one it began with.
    if (pump_until(done, limit)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not within " << limit.count() << " ms; last seen: " << seen();
}

class OnStandInRuntime : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(win32::start_window_thread());
        auto folder = program_folder();
        ASSERT_TRUE(folder) << folder.error();
        // The module is not freed again here, so the runtime pointer taken from it stays valid
        // from test to test.
        HMODULE module = LoadLibraryW((*folder / kLoaderDll).c_str());
        ASSERT_NE(module, nullptr) << "the stand-in runtime is built beside this program";
        // The detour through void* avoids the compiler's warning about a cast between unrelated
        // function types.
        auto get = reinterpret_cast<testing::StandInRuntimeFn>(
            reinterpret_cast<void*>(GetProcAddress(module, testing::kStandInRuntimeExport)));
        ASSERT_NE(get, nullptr) << "the WebView2Loader.dll beside this program is not the stand-in";
        runtime_ = get();
        // The runtime lives in the loaded module and outlasts a test, so its counters have to be
        // set back before each one.
        runtime_->reset();

        auto assembled = settings::assemble(settings::build_values(), pages::builtin_entries());
        ASSERT_TRUE(assembled) << assembled.error();
        app_ = std::make_unique<settings::AppSettings>(std::move(assembled).value());
        // The fixed answer lets the bridge tests look for "K-17" in a reply.
        commands_.add("load_account_data", [](const bridge::Arguments&) {
            return bridge::Outcome::fulfil(bridge::Json::array({"K-17", "geheim"}));
        });

        // Wired as the main window wires them (win32.main_window.cpp).
        events_.resized = [this] {
            if (view_) view_->fit();
        };
        events_.activated = [this] {
            if (view_) view_->focus();
        };
        events_.moved = [this] {
            if (view_) view_->moved();
        };
        // The flag says whether the view is to be shown, not whether the window is minimised:
        // minimising passes false and restoring passes true.
        events_.minimized = [this](bool shown) {
            if (view_) view_->set_shown(shown);
        };
        // Closing with true marks the end of the session, which the log then words as "the session
        // ends while ..." in place of "the window closed while ...".
        events_.session_ending = [this] {
            if (view_) view_->close(true);
        };
        // The view is closed explicitly before it is dropped, and window_ is cleared last so that
        // TearDown does not destroy the same window twice.
        events_.destroyed = [this] {
            if (boxes_ != nullptr) boxes_->owner_destroyed();
            if (view_) view_->close();
            view_.reset();
            window_ = nullptr;
        };
        window_ = win32::create_main_window(app_->window, &events_);
        ASSERT_NE(window_, nullptr);
        // Set after the window is made, so lines_ starts with what happens in the test itself.
        log::set_sink([this](std::string_view line) { lines_.emplace_back(line); });
    }

    void TearDown() override {
        // The sink writes into this fixture, so it is taken away before anything else is torn
        // down.
        log::set_sink(nullptr);
        // The view goes before its window, so the destroyed handler finds no view and has nothing
        // left to close.
        view_.reset();
        if (window_ != nullptr) DestroyWindow(window_);
        if (other_ != nullptr) DestroyWindow(other_);
        // The main window's end asks the loop to end; the next test starts afresh.
        pump_for(50ms);
        MSG quit;
        while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
    }

    // Starts making the view; the window is given to it at once unless `with_window` is false.
    void make(std::chrono::milliseconds retry = 0ms, bool with_window = true,
              std::chrono::milliseconds step_limit = 5000ms, std::chrono::milliseconds pause = 20ms,
              browser::StallTimes stall_times = {}) {
        // A test may call make() several times, so the reports of the view before must not be
        // taken for those of the new one.
        failure_.reset();
        shown_ = 0;
        auto made =
            WebView::create(WebViewSetup{.settings = app_.get(),
                                         .commands = &commands_,
                                         .page_token = std::string(kToken),
                                         .events = {},
                                         .local_app_data = std::filesystem::path(L"C:\\data"),
                                         .create_environment = nullptr,
                                         .shown = [this] { ++shown_; },
                                         .failed = [this](const std::string& cause) { failure_ = cause; },
                                         .creation_retry = retry,
                                         .retry_pause = pause,
                                         .step_limit = step_limit,
                                         .stall_times = stall_times});
        // An error here is one that create() returns at once. Failures of the later steps arrive
        // through the `failed` callback while messages are pumped, and end up in failure_.
        ASSERT_TRUE(made) << made.error();
        view_ = std::move(made).value();
        // Without this call the view gets as far as its environment and then waits, since a
        // controller needs a window to live in.
        if (with_window) view_->set_window(window_);
    }

    // Makes the view and waits for the start page.
    void open(browser::StallTimes stall_times = {}) {
        // A retry time of 0 allows a single attempt, so a refusal shows as a failure at once and
        // is not hidden by a second try.
        make(0ms, true, 5000ms, 20ms, stall_times);
        ASSERT_TRUE(pump_until([this] { return log().completed >= 1; })) << "the start page never completed";
        EXPECT_EQ(shown_, 1) << "the window shows once the view is ready";
    }

    bool logged(std::string_view text) const {
        for (const auto& line : lines_) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

    std::string all_lines() const {
        std::string out;
        for (const auto& line : lines_) out += "\n    " + line;
        return out;
    }

    StandInLog& log() { return runtime_->log(); }

    // What a failed wait reports.
    std::string seen() {
        // Covers the counters that the waits in these tests depend on, so a time-out tells which
        // step was not reached.
        std::ostringstream text;
        text << "reloads " << log().reloads << ", completed " << log().completed << ", environments "
             << log().environments << ", controllers " << log().controllers << ", closed " << log().closed
             << ", notice " << (view_ && view_->notice_shown() ? "shown" : "not shown") << ", page "
             << (log().visible ? "visible" : "hidden") << ", position notifications "
             << log().position_notifications;
        return text.str();
    }

    // Counts the requests answered with status 200 by one environment. Environments are numbered
    // from 1, so served_in(2) is above zero only once a second one has served a page.
    int served_in(int environment) {
        int served = 0;
        for (const auto& request : log().requests)
            served += request.environment == environment && request.status == 200;
        return served;
    }

    // Gives null both when the notice does not exist and when it exists but is hidden, so a test
    // can treat the two alike.
    HWND notice_button() {
        HWND panel = FindWindowExW(window_, nullptr, L"RavelinCrashNotice", nullptr);
        // Shown by itself (the main window stays hidden in most of these tests).
        const bool shown = panel != nullptr && (GetWindowLongPtrW(panel, GWL_STYLE) & WS_VISIBLE) != 0;
        return shown ? FindWindowExW(panel, nullptr, L"BUTTON", nullptr) : nullptr;
    }

    // The bar above a page that does not answer, when it shows.
    HWND stall_bar() {
        HWND bar = FindWindowExW(window_, nullptr, L"RavelinStallBar", nullptr);
        // Reads the bar's own style bit. IsWindowVisible would say no for as long as the main
        // window around it is hidden, whatever the state of the bar.
        return bar != nullptr && (GetWindowLongPtrW(bar, GWL_STYLE) & WS_VISIBLE) != 0 ? bar : nullptr;
    }

    // Looks at direct children and wants the whole text to match, so a label that merely contains
    // the words is not taken.
    static HWND child_with_text(HWND parent, const wchar_t* text) {
        for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr;
             child = GetWindow(child, GW_HWNDNEXT)) {
            wchar_t found[128] = {};
            GetWindowTextW(child, found, 128);
            if (std::wstring_view(found) == text) return child;
        }
        return nullptr;
    }

    // The page's top edge inside the main window's client area.
    int page_top() {
        // GetWindowRect gives screen coordinates, so the corner is converted before it is
        // compared. The result is 0 when the page fills the client area and the height of the bar
        // when the bar is above it.
        RECT page{};
        GetWindowRect(runtime_->page_window(), &page);
        POINT corner{page.left, page.top};
        ScreenToClient(window_, &corner);
        return corner.y;
    }

    static std::wstring text_of(HWND window) {
        wchar_t text[256] = {};
        GetWindowTextW(window, text, 256);
        return text;
    }

    StandInRuntime* runtime_ = nullptr;
    // The view receives a plain pointer to these settings, so they must stay in place for as long
    // as a view exists.
    std::unique_ptr<settings::AppSettings> app_;
    bridge::CommandTable commands_;
    win32::WindowEvents events_;
    // Null once the window has been destroyed, by a test or by the window itself; the destroyed
    // handler clears it.
    HWND window_ = nullptr;
    HWND other_ = nullptr;
    // Declared after app_ and commands_, which it points to, so it would be destroyed before them
    // even without TearDown.
    std::unique_ptr<WebView> view_;
    // Points to an object on a test's stack, so the test has to set it back to null before that
    // object ends.
    win32::MessageBoxes* boxes_ = nullptr;  // told when the window goes, as the main window tells its own
    std::optional<std::string> failure_;    // the fatal start-up report's cause, once reported
    int shown_ = 0;
    std::vector<std::string> lines_;  // the log
};

TEST_F(OnStandInRuntime, TheStartPageIsServedFromThePageTable) {
    open();
    EXPECT_EQ(log().environments, 1);
    EXPECT_EQ(log().controllers, 1);
    // The data folder is the given local folder plus the program's identifier.
    EXPECT_EQ(log().data_folder, L"C:\\data\\" + widen(app_->identifier));
    EXPECT_TRUE(log().script_before_navigation) << "the page script goes in before the first navigation";
    ASSERT_EQ(log().navigations.size(), 1u);
    EXPECT_EQ(log().navigations[0], L"https://app.localhost/");
    ASSERT_EQ(log().requests.size(), 1u);
    const auto& request = log().requests[0];
    EXPECT_EQ(request.status, 200);
    std::ostringstream ignored;
    // The expected body is worked out by the same function from the same page table, so the test
    // holds whatever the start page contains.
    EXPECT_EQ(request.body, pages::answer_request("https://app.localhost/", app_->page_table,
                                                  {pages::kHttpsPageOrigin}, ignored)
                                .body);
    EXPECT_NE(request.headers.find(L"Content-Security-Policy: frame-ancestors 'self'"), std::wstring::npos)
        << narrow(request.headers);
    EXPECT_TRUE(log().visible);
}

TEST_F(OnStandInRuntime, DeveloperToolsFollowTheBuildOptionAndTheContextMenuStays) {
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        runtime_->reset();
        // The view reads this through its pointer to the settings, so it has to be set before
        // open() makes the view.
        app_->developer_tools = on;
        view_.reset();
        open();
        EXPECT_EQ(log().dev_tools, on ? TRUE : FALSE) << "set explicitly, never left to WebView2's default";
        EXPECT_EQ(log().context_menus, TRUE) << "copy, paste and print stay";
    }
}

TEST_F(OnStandInRuntime, TheBridgeAnswersOurPagesWithTheTokenOnly) {
    open();
    // A reply needs both a page of our own origin and the right token. Each rejected row breaks
    // exactly one of the two, so neither check can stand in for the other, and frames are held to
    // the same rule as the page.
    const struct {
        const char* label;
        const wchar_t* source;
        std::string_view token;
        bool from_frame;
        bool answered;
    } cases[] = {
        {"our page, with the token", L"https://app.localhost/", kToken, false, true},
        {"our page, another token", L"https://app.localhost/", "wrong", false, false},
        {"a document of another origin", L"https://evil.example/", kToken, false, false},
        {"a frame of our origin", L"https://app.localhost/form.html", kToken, true, true},
        {"a frame of our origin, another token", L"https://app.localhost/form.html", "wrong", true, false},
        {"a frame of another origin", L"https://evil.example/frame.html", kToken, true, false},
    };
    for (const auto& c : cases) {
        // The log is not reset between rows, so each row compares with the counts it started from.
        const std::size_t page_scripts = log().scripts.size();
        const std::size_t frame_scripts = log().frame_scripts.size();
        if (c.from_frame) {
            runtime_->post_frame_message(c.source, call(c.token).c_str());
        } else {
            runtime_->post_message(c.source, call(c.token).c_str());
        }
        const auto& replies = c.from_frame ? log().frame_scripts : log().scripts;
        const std::size_t before = c.from_frame ? frame_scripts : page_scripts;
        // Nothing is pumped after the message is posted, so the reply has to be there when the
        // call returns, and for a rejected row the count has to be unchanged.
        ASSERT_EQ(replies.size(), before + (c.answered ? 1 : 0)) << c.label;
        if (c.answered) {
            EXPECT_NE(replies.back().find(L"k3x:1"), std::wstring::npos) << c.label;
            EXPECT_NE(replies.back().find(L"K-17"), std::wstring::npos) << c.label;
        }
        // A reply goes where the message came from only.
        EXPECT_EQ((c.from_frame ? log().scripts : log().frame_scripts).size(),
                  c.from_frame ? page_scripts : frame_scripts)
            << c.label;
    }
}

TEST_F(OnStandInRuntime, ARendererThatEndsIsReloadedAndAnUnresponsiveOneLeftAlone) {
    open();
    runtime_->fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
    // Gives a reload the time to show up; checking at once would prove little.
    pump_for(100ms);
    EXPECT_EQ(log().reloads, 0) << "a busy page keeps what the user typed";
    runtime_->fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    ASSERT_TRUE(pump_until([this] { return log().completed >= 2; }));
    EXPECT_EQ(log().reloads, 1);
    // Both requests went to environment 1, one from open() and one from the reload: the end of a
    // renderer does not need a new environment.
    EXPECT_EQ(served_in(1), 2) << "the start page is served again";
    EXPECT_FALSE(view_->notice_shown());
}

// A page that stops answering keeps its place and what was typed into it; the bar above it goes when
// the reports stop, with "Warten", or with "Neu laden", which alone loads the page again.
TEST_F(OnStandInRuntime, APageThatStopsAnsweringGetsTheBarAboveIt) {
    enum class Then { reports_stop, wait, reload };
    const struct {
        const char* label;
        Then then;
        bool reloaded;
    } cases[] = {
        {"the reports stop", Then::reports_stop, false},
        {"Warten", Then::wait, false},
        {"Neu laden", Then::reload, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        runtime_->reset();
        view_.reset();
        // Times short enough for a test: the bar is due after 400 ms without an answer and goes
        // 600 ms after the last report.
        open(browser::StallTimes{.offer_after = 400ms, .gap = 600ms});
        HWND page = runtime_->page_window();
        ASSERT_NE(page, nullptr);
        // Stands for what the user has typed. A reload empties it, so the text at the end shows
        // whether the page was loaded again.
        SetWindowTextW(page, L"K-17, halb getippt");
        ASSERT_EQ(page_top(), 0);

        // Reported again and again, as WebView2 does while the page stays busy.
        for (int i = 0; i < 6 && stall_bar() == nullptr; ++i) {
            runtime_->fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
            pump_for(100ms);
        }
        HWND bar = stall_bar();
        ASSERT_NE(bar, nullptr) << "no bar after the page did not answer for longer than the offer time";
        EXPECT_TRUE(view_->stall_bar_shown());
        EXPECT_NE(child_with_text(bar, L"Die Seite reagiert nicht mehr."), nullptr);
        HWND wait = child_with_text(bar, L"Warten");
        HWND reload = child_with_text(bar, L"Neu laden");
        ASSERT_NE(wait, nullptr);
        ASSERT_NE(reload, nullptr);
        EXPECT_FALSE(view_->notice_shown()) << "the bar, not the notice";
        EXPECT_TRUE(log().visible) << "the page stays visible";
        RECT bar_rect{};
        GetClientRect(bar, &bar_rect);
        EXPECT_GT(bar_rect.bottom, 0);
        // The page's top edge equals the bar's height, so the two neither overlap nor leave a
        // strip between them.
        EXPECT_EQ(page_top(), bar_rect.bottom) << "the page sits below the bar, not under it";
        EXPECT_EQ(log().reloads, 0);
        EXPECT_EQ(text_of(page), L"K-17, halb getippt");

        switch (c.then) {
            case Then::reports_stop:
                // 200 ms without a report is less than the gap of 600 ms, so the bar must still be
                // there; it then has up to 3 s to go.
                pump_for(200ms);
                EXPECT_NE(stall_bar(), nullptr) << "the bar waits for the gap";
                EXPECT_TRUE(pump_until([this] { return stall_bar() == nullptr; }, 3000ms))
                    << "the bar stays after the reports stopped";
                break;
            case Then::wait:
                // SendMessageW returns after the click has been handled, so the bar can be checked
                // without pumping.
                SendMessageW(wait, BM_CLICK, 0, 0);
                EXPECT_EQ(stall_bar(), nullptr) << "Warten closes the bar at once";
                break;
            case Then::reload:
                SendMessageW(reload, BM_CLICK, 0, 0);
                EXPECT_EQ(stall_bar(), nullptr);
                EXPECT_TRUE(pump_until([this] { return log().completed >= 2; }))
                    << "the page was not loaded again";
                break;
        }
        pump_for(50ms);
        EXPECT_FALSE(view_->stall_bar_shown());
        EXPECT_EQ(page_top(), 0) << "the page has the whole client area again";
        EXPECT_TRUE(log().visible);
        // The reload button alone leads to a reload. Closing the bar in either of the other two
        // ways leaves the counter at 0.
        EXPECT_EQ(log().reloads, c.reloaded ? 1 : 0);
        EXPECT_EQ(text_of(page), c.reloaded ? L"" : L"K-17, halb getippt");
    }
}

TEST_F(OnStandInRuntime, QuickRendererExitsStopAtTheNoticeWhoseButtonTriesAgain) {
    open();
    // Exit 1 leads to 1 reload and 2 completed pages, exit 2 to 2 and 3, and exit 3 to the notice.
    // Waiting for the completed page, and not just for the reload, makes sure that the next exit
    // meets a page that is there.
    for (int i = 1; i <= 3; ++i) {
        runtime_->fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
        // Reloaded (and the page there again) after the first two exits, the notice after the third.
        ASSERT_TRUE(wait_for(
            [&] { return i < 3 ? log().reloads == i && log().completed == i + 1 : view_->notice_shown(); },
            [this] { return seen(); }))
            << "after exit " << i;
    }
    // Still 2: the third exit brought up the notice without a reload of its own.
    EXPECT_EQ(log().reloads, 2);
    ASSERT_TRUE(view_->notice_shown());
    EXPECT_FALSE(log().visible) << "the notice stands in place of the page";
    HWND button = notice_button();
    ASSERT_NE(button, nullptr);
    wchar_t label[64] = {};
    GetWindowTextW(button, label, 64);
    EXPECT_STREQ(label, L"Erneut versuchen");

    SendMessageW(button, BM_CLICK, 0, 0);
    // The third reload comes from the button and not from an exit.
    ASSERT_TRUE(pump_until([this] { return log().reloads == 3; }));
    EXPECT_FALSE(view_->notice_shown());
    EXPECT_TRUE(log().visible);
    // Counted afresh: the next exit reloads again.
    runtime_->fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    // Without a fresh count this exit would be the fourth in a short time and would bring the
    // notice straight back.
    EXPECT_TRUE(wait_for([this] { return log().reloads == 4; }, [this] { return seen(); }));
    EXPECT_FALSE(view_->notice_shown());
}

TEST_F(OnStandInRuntime, ABrowserProcessExitMakesASecondEnvironmentThatServesThePagesAgain) {
    open();
    runtime_->fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    // A reload cannot help when the browser process itself is gone, so success is measured by a
    // page served from environment 2.
    ASSERT_TRUE(pump_until([this] { return served_in(2) >= 1; }))
        << "no second environment served the start page";
    EXPECT_EQ(log().environments, 2);
    EXPECT_EQ(log().controllers, 2);
    EXPECT_EQ(log().closed, 1) << "the old controller is closed";
    EXPECT_EQ(log().data_folder, L"C:\\data\\" + widen(app_->identifier)) << "same data folder";
    EXPECT_EQ(log().navigations.back(), L"https://app.localhost/");
    // The settings have to be applied to the new view as well, since they do not carry over from
    // the closed one.
    EXPECT_EQ(log().dev_tools, FALSE);
    EXPECT_FALSE(view_->notice_shown());
    // The new view has the bridge again.
    const std::size_t scripts = log().scripts.size();
    // The call is answered with exactly one script, as in the first view.
    runtime_->post_message(L"https://app.localhost/", call(kToken).c_str());
    EXPECT_EQ(log().scripts.size(), scripts + 1);
}

TEST_F(OnStandInRuntime, RepeatedBrowserExitsStopAtTheNotice) {
    open();
    for (int round = 1; round <= 3; ++round) {
        runtime_->fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
        // Made anew, serving the start page from the next environment, after the first two exits;
        // the notice after the third.
        ASSERT_TRUE(wait_for([&] { return round < 3 ? served_in(round + 1) >= 1 : view_->notice_shown(); },
                             [this] { return seen(); }))
            << "after browser exit " << round;
    }
    EXPECT_EQ(log().environments, 3) << "made again twice, then the limit";
    ASSERT_TRUE(view_->notice_shown());
    HWND button = notice_button();
    ASSERT_NE(button, nullptr);
    SendMessageW(button, BM_CLICK, 0, 0);
    // The fourth environment comes from the button, so the limit stops the automatic attempts but
    // not the user's.
    ASSERT_TRUE(pump_until([this] { return served_in(4) >= 1; })) << "trying again makes the view anew";
    EXPECT_FALSE(view_->notice_shown());
}

TEST_F(OnStandInRuntime, CreationIsTriedAgainUnlessTheRuntimeIsMissing) {
    // `failures` is how many attempts the runtime refuses before it lets one through. In the first
    // row 2 refusals and 1 success make 3 environments. In the rows with 1 failure a second
    // attempt would succeed, so a count of 1 proves that none was made. A thousand refusals cannot
    // be used up in 200 ms with pauses of 20 ms, so there the retry time ends the attempts.
    const struct {
        const char* label;
        int failures;
        HRESULT hr;
        std::chrono::milliseconds retry;
        bool made;
        int environments;  // 0: more than one, exact count not fixed
    } cases[] = {
        {"two refusals, then it works", 2, E_ACCESSDENIED, 5000ms, true, 3},
        {"missing runtime: reported at once", 1, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 5000ms, false, 1},
        {"refused for longer than the retry time", 1000, E_ACCESSDENIED, 200ms, false, 0},
        {"no retry time: one attempt", 1, E_ACCESSDENIED, 0ms, false, 1},
    };
    for (const auto& c : cases) {
        // The old view ends before the log is reset, so that its closing is not counted in the
        // next row.
        view_.reset();
        runtime_->reset();
        runtime_->fail_environments(c.failures, c.hr);
        make(c.retry);
        // Waits for either outcome, so a row that ends the wrong way fails on the check below and
        // not on a time-out.
        ASSERT_TRUE(pump_until([this] { return failure_ || log().completed >= 1; })) << c.label;
        EXPECT_EQ(!failure_, c.made) << c.label << ": " << failure_.value_or("");
        if (c.environments > 0) {
            EXPECT_EQ(log().environments, c.environments) << c.label;
        } else {
            EXPECT_GT(log().environments, 1) << c.label;
        }
        if (failure_) {
            // The report names the step and the error code the runtime gave, built by the same
            // function the program uses.
            EXPECT_EQ(*failure_, creation_failure("creating the WebView2 environment", c.hr)) << c.label;
            EXPECT_EQ(shown_, 0) << c.label << ": nothing shows when start-up fails";
            EXPECT_EQ(view_->phase(), browser::ViewPhase::closed) << c.label;
        }
    }
}

// The environment is made without a window; the controller waits for both.
TEST_F(OnStandInRuntime, TheEnvironmentStartsBeforeTheWindowIsThere) {
    make(0ms, /*with_window=*/false);
    // Waits for the environment's answer, since from then on the window is the one thing missing.
    ASSERT_TRUE(pump_until([this] { return log().environments_answered == 1; }));
    pump_for(100ms);
    EXPECT_EQ(log().controllers, 0) << "no controller without the window";
    // The phase has moved on although no controller exists yet: it names the step the view is
    // waiting to take.
    EXPECT_EQ(view_->phase(), browser::ViewPhase::creating_controller);
    // Handing over the window is what lets the waiting step go on; no second environment is made
    // for it.
    view_->set_window(window_);
    ASSERT_TRUE(pump_until([this] { return log().completed >= 1; })) << "the start page never completed";
    EXPECT_EQ(log().environments, 1);
    EXPECT_EQ(log().controllers, 1);
}

// A step that never answers ends at its deadline with the fatal report; the late answer changes nothing.
TEST_F(OnStandInRuntime, AStepWithoutAnAnswerEndsAtItsDeadline) {
    // Each row holds back one step for 1500 ms against a limit of 300 ms, so the report has to
    // come long before the answer. `answered` reads the counter that shows when the late answer
    // did arrive.
    const struct {
        const char* label;
        testing::StandInSteps steps;
        const char* cause;
        std::function<int(const StandInLog&)> answered;
    } cases[] = {
        {"environment",
         {.environment_delay = 1500},
         "the WebView2 environment was being created",
         [](const StandInLog& l) { return l.environments_answered; }},
        {"controller",
         {.controller_delay = 1500},
         "the WebView2 controller was being created",
         [](const StandInLog& l) { return l.controllers_answered; }},
        {"page script",
         {.script_delay = 1500},
         "the web view was being set up",
         [](const StandInLog& l) { return l.scripts_answered; }},
    };
    for (const auto& c : cases) {
        view_.reset();
        runtime_->reset();
        runtime_->set_steps(c.steps);
        // The retry time of 5000 ms does not help here: a step without an answer is reported at
        // its deadline and not tried again.
        make(5000ms, true, /*step_limit=*/300ms);
        ASSERT_TRUE(pump_until([this] { return failure_.has_value(); })) << c.label << ": no deadline";
        EXPECT_EQ(*failure_, std::string(c.cause) + " and got no answer within 300 ms") << c.label;
        // Shows that the deadline caused the report and not the answer.
        EXPECT_EQ(c.answered(log()), 0) << c.label << ": the report came before the answer";
        ASSERT_TRUE(pump_until([&] { return c.answered(log()) == 1; })) << c.label;
        pump_for(100ms);
        EXPECT_TRUE(log().navigations.empty()) << c.label << ": the late answer starts nothing";
        // Holds for each row in its own way: with a late environment no controller is made and
        // both are 0, while a late controller is closed on arrival.
        EXPECT_EQ(log().closed, log().controllers) << c.label << ": every controller made is closed";
        EXPECT_EQ(shown_, 0) << c.label;
    }
}

// The window closes (the user's X, or the session ends) in each state of the view's life: the view
// stops there, says so in the log, and the answers still under way change nothing.
TEST_F(OnStandInRuntime, TheWindowClosedInEachStateEndsQuietly) {
    using testing::StandInSteps;
    using Phase = browser::ViewPhase;
    // Each row holds one answer back for 800 ms, so that the window can be closed while the view
    // is in the wanted state. `reached` recognises that state, and `answered` stays 0 until the
    // answer that was held back has come in.
    const struct {
        const char* label;
        StandInSteps steps;
        bool open_first;   // the start page is shown before (then the browser process ends)
        bool end_session;  // WM_ENDSESSION instead of WM_CLOSE
        std::function<bool(WebView&, const StandInLog&)> reached;
        const char* line;
        std::function<int(const StandInLog&)> answered;  // the answer still under way when the window closed
    } cases[] = {
        {"environment pending",
         {.environment_delay = 800},
         false,
         false,
         [](WebView& v, const StandInLog&) { return v.phase() == Phase::creating_environment; },
         "the window closed while the WebView2 environment was being created; the web view is not made",
         [](const StandInLog& l) { return l.environments_answered; }},
        {"controller pending",
         {.controller_delay = 800},
         false,
         false,
         [](WebView& v, const StandInLog& l) {
             // With the environment's answer in, the controller's is the one still under way.
             return v.phase() == Phase::creating_controller && l.environments_answered == 1;
         },
         "the window closed while the WebView2 controller was being created; the web view is not made",
         [](const StandInLog& l) { return l.controllers_answered; }},
        {"attach pending",
         {.script_delay = 800},
         false,
         false,
         [](WebView& v, const StandInLog&) { return v.phase() == Phase::attaching; },
         "the window closed while the web view was being set up; the web view is not made",
         [](const StandInLog& l) { return l.scripts_answered; }},
        {"making anew",
         {.environment_delay = 800, .delay_later_environments_only = true},
         true,
         false,
         [](WebView& v, const StandInLog& l) {
             // The count of 2 tells this creation from the first, which went through the same
             // phase. The first environment is not delayed, and its answer is the one subtracted
             // below, so the value is 0 while the second is pending.
             return v.phase() == Phase::creating_environment && l.environments == 2;
         },
         "the window closed while the WebView2 environment was being created anew; it is not made again",
         [](const StandInLog& l) { return l.environments_answered - 1; }},
        {"notice shown",
         {.script_delay = 800, .browser_exit_during_attach = true},
         false,
         false,
         [](WebView& v, const StandInLog&) { return v.notice_shown(); },
         "the window closed while the notice was shown",
         [](const StandInLog& l) { return l.scripts_answered; }},
        {"session ends, environment pending",
         {.environment_delay = 800},
         false,
         true,
         [](WebView& v, const StandInLog&) { return v.phase() == Phase::creating_environment; },
         "the session ends while the WebView2 environment was being created; the web view is not made",
         [](const StandInLog& l) { return l.environments_answered; }},
        {"session ends, controller pending",
         {.controller_delay = 800},
         false,
         true,
         [](WebView& v, const StandInLog& l) {
             return v.phase() == Phase::creating_controller && l.environments_answered == 1;
         },
         "the session ends while the WebView2 controller was being created; the web view is not made",
         [](const StandInLog& l) { return l.controllers_answered; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The row before destroyed its window and the handler cleared window_, so each later row
        // needs a new one.
        if (window_ == nullptr) window_ = win32::create_main_window(app_->window, &events_);
        ASSERT_NE(window_, nullptr);
        // Lines from the rows before must not satisfy the search for this row's message.
        lines_.clear();
        runtime_->reset();
        runtime_->set_steps(c.steps);
        if (c.open_first) {
            open();
            runtime_->fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
        } else {
            make();
        }
        ASSERT_TRUE(pump_until([&] { return view_ && c.reached(*view_, log()); })) << "state not reached";
        // If the answer were already in, the row would test an ordinary close and not the state it
        // is named after.
        ASSERT_EQ(c.answered(log()), 0) << "answered before the window closed";
        const std::size_t navigations = log().navigations.size();
        // Kept separately because window_ becomes null during the close, while the handle is still
        // needed to see that the window is gone.
        HWND closing = window_;
        if (c.end_session) {
            // The order Windows uses when a session ends: first the question, then WM_ENDSESSION
            // with TRUE. The second is posted, so it is handled while the messages are pumped.
            SendMessageW(closing, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
            PostMessageW(closing, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
        } else {
            PostMessageW(closing, WM_CLOSE, 0, 0);
        }
        ASSERT_TRUE(pump_until([&] { return !IsWindow(closing); })) << "the window did not close";
        EXPECT_EQ(view_, nullptr);
        EXPECT_TRUE(logged(c.line)) << all_lines();
        // The answer that was under way arrives after the close and is ignored.
        ASSERT_TRUE(pump_until([&] { return c.answered(log()) >= 1; })) << "the late answer never came";
        // Time for a wrong reaction to the late answer to show before the counts are compared.
        pump_for(100ms);
        EXPECT_EQ(log().navigations.size(), navigations) << "nothing is navigated after the close";
        EXPECT_EQ(log().closed, log().controllers) << "every controller made is closed";
    }
}

// An update question is open when the window goes (a log-off; the X of a window that a box disables is
// out of reach): the view ends as in any other state, and the question ends with its owner as a No, so
// nothing is left waiting on it.
TEST_F(OnStandInRuntime, TheWindowClosedWhileAQuestionIsOpen) {
    open();
    ShowWindow(window_, SW_SHOW);
    win32::MessageBoxes boxes(window_);
    // Lets the destroyed handler tell the boxes that their owner is going, as it does for the main
    // window's own.
    boxes_ = &boxes;
    // -1 stands for no answer yet, 0 for No and 1 for Yes. It is atomic because the asking thread
    // writes it while this one waits.
    std::atomic<int> answer{-1};
    // ask() returns only with an answer, so it has to run on another thread while this one pumps
    // the messages the box needs.
    std::thread asker([&] { answer = boxes.ask("Ravelin", "Eine neue Version ist da.") ? 1 : 0; });
    HWND box = nullptr;
    ASSERT_TRUE(pump_until([&] {
        // Found by the dialog class and the caption together; the main window has a class of its
        // own and so cannot be mistaken for the box.
        box = FindWindowW(L"#32770", L"Ravelin");
        return box != nullptr && IsWindowVisible(box);
    })) << "no question appeared";
    HWND closing = window_;
    SendMessageW(closing, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
    PostMessageW(closing, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    ASSERT_TRUE(pump_until([&] { return !IsWindow(closing); })) << "the window did not close";
    EXPECT_TRUE(logged("the session ends while the page was shown")) << all_lines();
    EXPECT_EQ(view_, nullptr);
    // Windows takes an owned box down with its owner; where it stays, it is answered here so that the
    // asker can end, and the test says so.
    if (!pump_until([&] { return answer != -1; }, 3000ms)) {
        std::printf("note: the question outlived its owner here; answered No by hand\n");
        if (IsWindow(box)) PostMessageW(box, WM_COMMAND, IDNO, 0);
    }
    ASSERT_TRUE(pump_until([&] { return answer != -1; })) << "the asker is left hanging";
    // Joined only after the answer is in, since a join on an unanswered question would block for
    // good.
    asker.join();
    // `boxes` ends with this test, so the fixture must not keep its address for TearDown.
    boxes_ = nullptr;
    EXPECT_EQ(answer, 0) << "no Yes without the user";
}

// A controller that arrives after the view was closed (the window still there) is closed at once.
TEST_F(OnStandInRuntime, AControllerThatArrivesAfterTheCloseIsClosed) {
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "the view object is gone" : "the view was told to close");
        view_.reset();
        runtime_->reset();
        // A delay of 400 ms leaves time to close the view while the controller is still being
        // made.
        runtime_->set_steps({.controller_delay = 400});
        make();
        ASSERT_TRUE(pump_until([this] {
            return view_->phase() == browser::ViewPhase::creating_controller &&
                   log().environments_answered == 1;
        }));
        if (destroyed) {
            // The answer then arrives when the object no longer exists, so whatever receives it
            // must manage without the view and still close the controller.
            view_.reset();
        } else {
            view_->close();
        }
        ASSERT_TRUE(pump_until([this] { return log().controllers == 1; }));
        pump_for(100ms);
        EXPECT_EQ(log().closed, 1) << "the late controller is closed";
        EXPECT_TRUE(log().navigations.empty());
        // A controller left open would keep its child window inside the main window, which is
        // still there.
        EXPECT_EQ(runtime_->page_window(), nullptr) << "no page window stays in the main window";
    }
}

// A browser process that ends while the view is being set up: the notice shows (and the window with it),
// and its button makes the view anew.
TEST_F(OnStandInRuntime, ABrowserExitDuringSetUpShowsTheNotice) {
    // The browser process ends while the view waits for the script's confirmation, which comes 200
    // ms later and so reaches a view that has already given up this attempt.
    runtime_->set_steps({.script_delay = 200, .browser_exit_during_attach = true});
    make();
    ASSERT_TRUE(pump_until([this] { return view_->notice_shown(); })) << "no notice";
    EXPECT_EQ(shown_, 1) << "the window shows with the notice";
    // An exit at this point is not a fatal start-up failure: the user gets the notice and may try
    // again.
    EXPECT_FALSE(failure_.has_value());
    ASSERT_TRUE(pump_until([this] { return log().scripts_answered == 1; }));
    pump_for(100ms);
    EXPECT_TRUE(log().navigations.empty()) << "the late confirmation of the script starts nothing";
    EXPECT_TRUE(view_->notice_shown());
    EXPECT_EQ(log().closed, 1) << "the ended view's controller is closed";

    // Empty steps take away the delay and the exit, so the attempt started by the button can go
    // through.
    runtime_->set_steps({});
    HWND button = notice_button();
    ASSERT_NE(button, nullptr);
    SendMessageW(button, BM_CLICK, 0, 0);
    ASSERT_TRUE(pump_until([this] { return served_in(2) >= 1; })) << "trying again makes the view anew";
    EXPECT_FALSE(view_->notice_shown());
    EXPECT_EQ(view_->phase(), browser::ViewPhase::showing);
}

TEST_F(OnStandInRuntime, TheWindowsDutiesReachTheView) {
    open();
    ShowWindow(window_, SW_SHOW);
    pump_for(100ms);
    // Showing the window may have caused notifications already, so the move is measured against
    // the count at this point.
    const int notified = log().position_notifications;
    // Size, order and activation are left alone, so a new notification can only come from the
    // move.
    SetWindowPos(window_, nullptr, 30, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(wait_for([&] { return log().position_notifications > notified; }, [this] { return seen(); }))
        << "drop-downs follow the moved window";

    // Minimising hides the view through the window's event, not through a call from this test.
    ShowWindow(window_, SW_MINIMIZE);
    EXPECT_TRUE(wait_for([this] { return !log().visible; }, [this] { return seen(); }))
        << "minimised: the view is hidden";
    ShowWindow(window_, SW_RESTORE);
    EXPECT_TRUE(wait_for([this] { return log().visible; }, [this] { return seen(); }))
        << "restored: shown again";
}

// The keyboard focus is in the page after activation from another window, a restore and a closed box.
TEST_F(OnStandInRuntime, TheFocusGoesIntoThePage) {
    open();
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
    pump_for(100ms);
    HWND page = runtime_->page_window();
    ASSERT_NE(page, nullptr);

    // Kept in a member so that TearDown destroys it even when an assertion ends the test early. It
    // belongs to this thread, so GetFocus can see the focus move to it.
    other_ = CreateWindowExW(0, L"EDIT", L"another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200,
                             nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetForegroundWindow(other_);
    pump_for(100ms);
    // The focus must really have left the page, or finding it there afterwards would prove
    // nothing.
    ASSERT_NE(GetFocus(), page);
    SetForegroundWindow(window_);
    pump_for(100ms);
    EXPECT_EQ(GetFocus(), page) << "after activation from another window";

    ShowWindow(window_, SW_MINIMIZE);
    pump_for(100ms);
    ShowWindow(window_, SW_RESTORE);
    // A restored window is not certain to be in front, so it is brought there before the focus is
    // checked.
    SetForegroundWindow(window_);
    pump_for(100ms);
    EXPECT_EQ(GetFocus(), page) << "after a restore from minimised";

    win32::MessageBoxes boxes(window_);
    boxes.alert("Ravelin", "Bitte Anlage und Passwort eingeben");
    HWND box = nullptr;
    ASSERT_TRUE(pump_until([&] {
        box = FindWindowW(L"#32770", L"Ravelin");
        return box != nullptr && IsWindowVisible(box);
    })) << "no box appeared";
    // The box disables its owner while it is open, so the same check after the close shows that
    // this was undone.
    EXPECT_FALSE(IsWindowEnabled(window_));
    // Answers the box as its OK button would, without depending on the mouse or the keyboard.
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(pump_until([&] { return boxes.open_count() == 0; }));
    // The activation and the focus may arrive after the box is counted as closed, so they get 200
    // ms before they are checked.
    pump_for(200ms);
    EXPECT_TRUE(IsWindowEnabled(window_));
    EXPECT_EQ(GetForegroundWindow(), window_) << "the closed box hands the activation back";
    EXPECT_EQ(GetFocus(), page) << "after a message box closes";
}

}  // namespace
}  // namespace ravelin::webview2
