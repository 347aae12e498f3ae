#pragma once
// The page zoom steps of Ctrl+plus and Ctrl+minus, as desktop browsers offer them.
#include <array>

namespace ravelin::browser {

inline constexpr std::array<double, 15> kZoomLevels = {0.3, 0.5,  0.67, 0.8, 0.9, 1.0, 1.1, 1.25,
                                                       1.5, 1.75, 2.0,  2.5, 3.0, 4.0, 5.0};

// The next level above (direction > 0) or below (direction < 0) `current`; `current` itself when
// there is none further that way. A level between two steps moves to the nearer step that way.
inline double next_zoom_level(double current, int direction) {
    constexpr double kSlack = 0.001;
    if (direction > 0) {
        for (double level : kZoomLevels) {
            if (level > current + kSlack) return level;
        }
    } else if (direction < 0) {
        for (auto it = kZoomLevels.rbegin(); it != kZoomLevels.rend(); ++it) {
            if (*it < current - kSlack) return *it;
        }
    }
    return current;
}

}  // namespace ravelin::browser
