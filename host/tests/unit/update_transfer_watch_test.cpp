// The pace rules of an updater transfer, driven by a made-up clock: the low-speed rule looks at
// every window of its length, not at an average over the whole transfer or at fixed slices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/transfer_watch.hpp"

namespace ravelin::update {
namespace {

using std::chrono::milliseconds;

// One line of a case's script. The kind decides which of the other fields count: bytes reads
// count, expect reads breach, and heard needs only the time. Times are milliseconds after the
// start of the made-up request.
struct Step {
    enum Kind { bytes, heard, expect } kind;
    int at_ms;
    std::uint64_t count = 0;  // bytes: how many arrived
    std::string breach = {};  // expect: a part of the text, or empty for none
};

Step arrive(int at_ms, std::uint64_t count) { return {Step::bytes, at_ms, count}; }
Step hear(int at_ms) { return {Step::heard, at_ms}; }
Step ok_at(int at_ms) { return {Step::expect, at_ms, 0, ""}; }
Step breach_at(int at_ms, std::string text) { return {Step::expect, at_ms, 0, std::move(text)}; }

// Plays each script against a fresh TransferWatch. The watch is told the time with each call, so
// no test sleeps and a limit can be probed to the millisecond.
TEST(UpdateTransferWatch, Rules) {
    // 1 KiB in any 2 s, as an archive (no deadline, read time-out longer than the window).
    const HttpLimits archive{std::uint64_t{1} << 30, milliseconds(0),     1024,
                             milliseconds(2000),     milliseconds(30000), milliseconds(30000)};
    const HttpLimits manifest{std::uint64_t{1} << 20, milliseconds(1500)};
    // Clearing the deadline leaves the read time-out as the only limit these cases can break.
    HttpLimits reads = manifest;
    reads.deadline = milliseconds(0);
    reads.read_timeout = milliseconds(1000);

    struct Case {
        const char* name;
        HttpLimits limits;
        // Tells the watch whether to enforce read_timeout itself. With false, the reads limits
        // pass at 30000 ms although nothing has come since 500 ms.
        bool watch_reads;
        std::vector<Step> steps;
    };
    std::vector<Step> steady;
    // A full window holds 20 pieces, or 2400 bytes, well above the floor of 1024.
    for (int t = 100; t <= 10000; t += 100) steady.push_back(arrive(t, 120));  // 1200 B/s
    steady.push_back(ok_at(10000));
    // After the last arrival: (9200, 11199] still holds 9 pieces (1080 bytes), (9200, 11200] only 8.
    steady.push_back(ok_at(11199));
    // Eight pieces are 960 bytes, the first total below 1024.
    steady.push_back(breach_at(11200, "fewer than 1024 bytes arrived in 2 s"));
    // Each expected breach has a passing check 1 ms before it, which pins the limit exactly. A
    // window leaves out its start: 1024 bytes at 500 still count at 2499 but not at 2500. A breach
    // is not remembered either: after the one at 2100, 4096 bytes at 2150 make 2200 pass.
    const Case cases[] = {
        {"nothing at all: the first window starts with the request",
         archive,
         false,
         {ok_at(0), ok_at(1999), breach_at(2000, "fewer than 1024 bytes arrived in 2 s")}},
        {"a steady sender above the floor goes on for ever, until it stops", archive, false, steady},
        {"bursts closer than the window",
         archive,
         false,
         {arrive(0, 3000), arrive(1500, 3000), arrive(3000, 3000), ok_at(3400), arrive(4500, 3000),
          ok_at(6499), breach_at(6500, "fewer than")}},
        {"a big first burst does not buy time for later: windows, not an average",
         archive,
         false,
         {arrive(10, 1 << 20), ok_at(2009), breach_at(2010, "fewer than 1024 bytes")}},
        {"exactly the floor inside the window is enough",
         archive,
         false,
         {arrive(500, 1024), ok_at(2000), ok_at(2499), breach_at(2500, "fewer than")}},
        {"every window counts, not fixed slices",
         archive,
         false,
         // 1024 bytes by 1900, but (100, 2100] holds a single byte.
         {arrive(100, 1023), arrive(1900, 1), ok_at(2099), breach_at(2100, "fewer than"), arrive(2150, 4096),
          ok_at(2200)}},
        {"a read time-out watched", reads, true, {arrive(500, 10), ok_at(1499), breach_at(1500, "time-out")}},
        {"a header line is news too", reads, true, {hear(900), ok_at(1899), breach_at(1900, "time-out")}},
        {"the read time-out left to the library", reads, false, {arrive(500, 10), ok_at(30000)}},
        {"the deadline, however fast the bytes come",
         manifest,
         false,
         {arrive(100, 1 << 20), arrive(1400, 1 << 20), ok_at(1499),
          breach_at(1500, "the transfer did not end in time")}},
        {"no rule for the manifest but its deadline", manifest, false, {ok_at(1499)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The start lies away from the clock's zero, so a time wrongly counted from zero would
        // show up.
        const auto start = TransferWatch::Clock::time_point{} + std::chrono::hours(1);
        TransferWatch watch(c.limits, start, c.watch_reads);
        // The order of steps matters at equal times: the arrival at 10000 is reported before the
        // check at 10000.
        for (const auto& step : c.steps) {
            const auto now = start + milliseconds(step.at_ms);
            switch (step.kind) {
                case Step::bytes:
                    watch.received(step.count, now);
                    break;
                case Step::heard:
                    watch.heard(now);
                    break;
                case Step::expect: {
                    SCOPED_TRACE("at " + std::to_string(step.at_ms) + " ms");
                    const std::string breach = watch.breach(now);
                    // An empty text needs its own comparison, because find would match it in any
                    // message.
                    if (step.breach.empty()) {
                        EXPECT_EQ(breach, "");
                    } else {
                        EXPECT_NE(breach.find(step.breach), std::string::npos) << breach;
                    }
                    break;
                }
            }
        }
    }
}

}  // namespace
}  // namespace ravelin::update
