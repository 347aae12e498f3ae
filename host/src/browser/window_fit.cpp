#include "browser/window_fit.hpp"

#include <algorithm>

namespace ravelin::browser {

WindowFit fit_to_work_area(Rect client, FrameExtents frame, Rect work_area) {
    WindowFit fit;
    const int room_width = work_area.width - frame.left - frame.right;
    const int room_height = work_area.height - frame.top - frame.bottom;
    fit.client_width = std::max(1, std::min(client.width, room_width));
    fit.client_height = std::max(1, std::min(client.height, room_height));
    fit.resize = fit.client_width != client.width || fit.client_height != client.height;

    fit.frame.width = fit.client_width + frame.left + frame.right;
    fit.frame.height = fit.client_height + frame.top + frame.bottom;
    const int x = client.x - frame.left;
    const int y = client.y - frame.top;
    // Right and bottom edges first, then left and top: a frame larger than the work area (a frame alone
    // wider than the screen) keeps its title bar on screen.
    fit.frame.x = std::max(work_area.x, std::min(x, work_area.x + work_area.width - fit.frame.width));
    fit.frame.y = std::max(work_area.y, std::min(y, work_area.y + work_area.height - fit.frame.height));
    fit.move = fit.frame.x != x || fit.frame.y != y;
    return fit;
}

}  // namespace ravelin::browser
