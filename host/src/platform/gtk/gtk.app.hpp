#pragma once
// The window thread and how other threads hand it work.
#include <functional>

namespace ravelin::gtk {

// Whether the caller is the thread that started the toolkit and runs the event loop.
bool on_window_thread();

// Runs `work` on the window thread: at once when already there, else queued to the event loop.
// Work queued after the loop has ended never runs (the process is about to end then).
void run_on_window_thread(std::function<void()> work);

// What the running copy does when a second start in the session asks it to show itself; window
// thread only. An empty function ignores the request (the window is gone).
void present_on_activation(std::function<void()> present);

}  // namespace ravelin::gtk
