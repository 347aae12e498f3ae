#pragma once
// Where a new main window goes on a screen smaller than the window: its client area shrinks to what
// the monitor's work area leaves beside the frame, and the whole frame is kept on that work area. On a
// large enough screen nothing changes. All values are in the same units (GTK: application pixels).
namespace ravelin::browser {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

// The frame's width on each side of the client area (title bar, borders).
struct FrameExtents {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

struct WindowFit {
    int client_width = 0;
    int client_height = 0;
    Rect frame;  // the frame that results, in the work area's coordinates
    bool resize = false;
    bool move = false;
};

// `client` is the client area as it is (the position of its top-left corner, and its size). The client
// area is never made larger than it is, nor smaller than 1 x 1.
WindowFit fit_to_work_area(Rect client, FrameExtents frame, Rect work_area);

}  // namespace ravelin::browser
