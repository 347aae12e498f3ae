#include "browser/window_fit.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ravelin::browser {
namespace {

struct Case {
    Rect client;
    Rect work;
    Rect outer;  // the frame that results
    int width, height;
    bool resize, move;
};

void check(const std::vector<Case>& cases, FrameExtents frame) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("row " + std::to_string(i));
        const WindowFit fit = fit_to_work_area(c.client, frame, c.work);
        EXPECT_EQ(fit.client_width, c.width);
        EXPECT_EQ(fit.client_height, c.height);
        EXPECT_EQ(fit.frame, c.outer);
        EXPECT_EQ(fit.resize, c.resize);
        EXPECT_EQ(fit.move, c.move);
    }
}

TEST(WindowFit, ShrinksToTheWorkAreaAndKeepsTheFrameOnIt) {
    // An openbox-like frame: a 22-pixel title bar, 1-pixel borders.
    check(
        {
            // 0: large screen, nothing changes
            {{301, 122, 1200, 800}, {0, 0, 1920, 1080}, {300, 100, 1202, 823}, 1200, 800, false, false},
            // 1: exactly enough room
            {{1, 22, 1200, 800}, {0, 0, 1202, 823}, {0, 0, 1202, 823}, 1200, 800, false, false},
            // 2: 1024 x 700, both sides shrink
            {{1, 22, 1200, 800}, {0, 0, 1024, 700}, {0, 0, 1024, 700}, 1022, 677, true, false},
            // 3: 1366 x 768 laptop with a panel, the height only
            {{1, 22, 1200, 800}, {0, 0, 1366, 740}, {0, 0, 1202, 740}, 1200, 717, true, false},
            // 4: fits, but placed past the right and bottom edges
            {{901, 422, 1200, 800}, {0, 0, 1600, 1000}, {398, 177, 1202, 823}, 1200, 800, false, true},
            // 5: placed left of and above the work area (a panel on top)
            {{-49, -10, 800, 600}, {0, 30, 1600, 1000}, {0, 30, 802, 623}, 800, 600, false, true},
            // 6: a second monitor to the right with a panel on top; too tall, and partly off it
            {{2000, 40, 1200, 800}, {1920, 32, 1280, 720}, {1998, 32, 1202, 720}, 1200, 697, true, true},
        },
        {1, 22, 1, 1});
}

TEST(WindowFit, FramesOfOtherSizes) {
    // Before mapping the frame is not known: the client area alone is fitted.
    check({{{0, 0, 1200, 800}, {0, 0, 1024, 700}, {0, 0, 1024, 700}, 1024, 700, true, false}}, {});
    // A frame wider than the work area on its own: the client area keeps 1 pixel and the frame's
    // top-left corner (its title bar) stays on the work area.
    check({{{10, 22, 300, 200}, {0, 0, 600, 400}, {0, 0, 611, 223}, 1, 200, true, false}}, {10, 22, 600, 1});
}

}  // namespace
}  // namespace ravelin::browser
