#pragma once
// The window thread and how other threads hand it work.
#include <windows.h>

#include <functional>
#include <string>

#include "platform/win32/win32.dpi.hpp"
#include "util/result.hpp"

namespace ravelin::win32 {

// On the thread that will run the event loop: declares the display-scaling awareness, enters the
// single-threaded COM apartment that the web view needs, and makes the window that other threads
// post work to. Fails with the reason in words.
Result<DpiAwareness> start_window_thread();

// The display-scaling awareness that start_window_thread declared (unaware before it ran).
DpiAwareness window_thread_dpi_awareness();

// Whether the caller is the thread that started the window layer and runs the event loop.
bool on_window_thread();

// Runs `work` on the window thread: at once when already there, else posted to the loop (never sent:
// a worker waiting on the window thread while it waits on the worker would be stuck for good). Work
// posted after the loop has ended never runs; the process is about to end then.
void run_on_window_thread(std::function<void()> work);

// Runs the window thread's messages until the loop is asked to end (PostQuitMessage).
void run_message_loop();

// Inside a wait on the window thread: waits up to `wait_ms` for a message, then runs those queued.
// False when the loop was asked to end meanwhile; the request is put back for the outer loop.
bool pump_messages(DWORD wait_ms);

// The description of a Win32 error code, in the system's words, without the trailing line break.
std::string system_message(DWORD code);

}  // namespace ravelin::win32
