// The display-scaling chain against recorded system calls, and window sizes at a display's DPI.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/win32.dpi.hpp"

namespace {

using ravelin::win32::DpiAwareness;
using ravelin::win32::DpiCalls;

// What each call of the chain answers (nullopt: not on this system).
struct Answers {
    // Each value is the error code that call reports, with 0 for success. The members stand in the
    // order the chain tries them, so a row such as {kMissing, kMissing, kOk, kOk} reads left to
    // right as v2, v1, shell, system.
    std::optional<DWORD> v2, v1, shell, system;
};

// Answers the chain's calls and records them.
struct FakeSystem {
    explicit FakeSystem(Answers a) : v2(a.v2), v1(a.v1), shell(a.shell), system(a.system) {}
    std::optional<DWORD> v2, v1, shell, system;
    std::vector<std::string> calls;

    // The lambdas keep a pointer to this object, so the table must not be used after the
    // FakeSystem is gone, and the object must stay where it is meanwhile.
    DpiCalls calls_table() {
        DpiCalls table;
        table.set_context = [this](DPI_AWARENESS_CONTEXT context) {
            // One function serves two steps of the chain, and the context argument alone tells
            // which of them is being asked.
            if (context == DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) {
                calls.push_back("v2");
                return v2;
            }
            // A context that is neither of the two goes into the record under its own name, so the
            // comparison of the call lists fails instead of counting it as a v1 step.
            calls.push_back(context == DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE ? "v1" : "other context");
            return v1;
        };
        table.set_shell_per_monitor = [this] {
            calls.push_back("shell");
            return shell;
        };
        table.set_system_aware = [this] {
            calls.push_back("system");
            return system;
        };
        return table;
    }
};

constexpr std::optional<DWORD> kMissing = std::nullopt;
constexpr DWORD kOk = 0;

TEST(DpiChain, StopsAtTheFirstStepThatHolds) {
    // The call list matters as much as the result, because it shows where the chain stopped. A
    // missing v2 answer means the function itself is not there, so v1, which uses the same
    // function, is skipped: {"v2", "shell"}. ERROR_INVALID_PARAMETER means the function exists but
    // refuses the context, so v1 is still tried: {"v2", "v1"}.
    struct Case {
        const char* name;
        Answers answers;
        DpiAwareness expected;
        std::vector<std::string> calls;
    } cases[] = {
        {"Windows 10 1703 and later", {kOk, kOk, kOk, kOk}, DpiAwareness::per_monitor_v2, {"v2"}},
        {"manifest already set it",
         {ERROR_ACCESS_DENIED, kOk, kOk, kOk},
         DpiAwareness::per_monitor_v2,
         {"v2"}},
        {"1607: no v2 context",
         {ERROR_INVALID_PARAMETER, kOk, kOk, kOk},
         DpiAwareness::per_monitor,
         {"v2", "v1"}},
        {"8.1: only the shell call",
         {kMissing, kMissing, kOk, kOk},
         DpiAwareness::shell_per_monitor,
         {"v2", "shell"}},
        {"8.1, set before",
         {kMissing, kMissing, ERROR_ACCESS_DENIED, kOk},
         DpiAwareness::shell_per_monitor,
         {"v2", "shell"}},
        {"7: system-wide only",
         {kMissing, kMissing, kMissing, kOk},
         DpiAwareness::system,
         {"v2", "shell", "system"}},
        {"every step fails",
         {ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER, static_cast<DWORD>(E_INVALIDARG),
          ERROR_GEN_FAILURE},
         DpiAwareness::unaware,
         {"v2", "v1", "shell", "system"}},
        {"nothing offered",
         {kMissing, kMissing, kMissing, kMissing},
         DpiAwareness::unaware,
         {"v2", "shell", "system"}},
    };
    for (const auto& c : cases) {
        // A new fake for each row, so that the recorded calls start empty.
        FakeSystem system(c.answers);
        EXPECT_EQ(ravelin::win32::declare_dpi_awareness(system.calls_table()), c.expected) << c.name;
        EXPECT_EQ(system.calls, c.calls) << c.name;
    }
}

// The awareness belongs to the whole process and stays set after this test ends.
TEST(DpiChain, TheRealSystemAcceptsAPerMonitorStep) {
    const DpiAwareness awareness = ravelin::win32::declare_dpi_awareness(ravelin::win32::system_dpi_calls());
    EXPECT_TRUE(awareness == DpiAwareness::per_monitor_v2 || awareness == DpiAwareness::per_monitor)
        << static_cast<int>(awareness);
    // Asking again is refused as already set, which still counts.
    EXPECT_EQ(ravelin::win32::declare_dpi_awareness(ravelin::win32::system_dpi_calls()), awareness);
}

TEST(WindowSize, ClientAreaScalesWithTheDisplay) {
    const DWORD style = WS_OVERLAPPEDWINDOW;
    // 96 DPI is 100 %. The other values give whole numbers too, so the integer division below
    // loses nothing: at 120 DPI, 1200 * 120 / 96 = 1500 and 800 * 120 / 96 = 1000.
    for (const UINT dpi : {96u, 120u, 144u, 192u}) {
        const SIZE outer = ravelin::win32::window_size_for_client(1200.0, 800.0, dpi, style, 0);
        // The frame is what AdjustWindowRectExForDpi adds around the scaled client area.
        RECT frame{0, 0, 0, 0};
        // An empty client rectangle grows to the frame alone. Its left and top turn negative, so
        // right - left and bottom - top are the borders of both sides together.
        AdjustWindowRectExForDpi(&frame, style, FALSE, 0, dpi);
        EXPECT_EQ(outer.cx - (frame.right - frame.left), static_cast<LONG>(1200 * dpi / 96)) << dpi;
        EXPECT_EQ(outer.cy - (frame.bottom - frame.top), static_cast<LONG>(800 * dpi / 96)) << dpi;
        EXPECT_GT(frame.bottom - frame.top, 0) << "a title bar at " << dpi;
    }
    // 150 %: 1800 x 1200 physical pixels of client area.
    const SIZE at150 = ravelin::win32::window_size_for_client(1200.0, 800.0, 144, WS_POPUP, 0);
    EXPECT_EQ(at150.cx, 1800);
    EXPECT_EQ(at150.cy, 1200);
}

}  // namespace
