#pragma once
// Per-monitor display scaling: declaring the process aware of it, and sizes at a window's DPI.
#include <windows.h>

#include <functional>
#include <optional>

namespace ravelin::win32 {

enum class DpiAwareness { per_monitor_v2, per_monitor, shell_per_monitor, system, unaware };

// The system calls of the chain. Each gives nullopt when this Windows does not offer it, else the
// Win32 error code of the call (0 for success).
struct DpiCalls {
    std::function<std::optional<DWORD>(DPI_AWARENESS_CONTEXT)> set_context;  // SetProcessDpiAwarenessContext
    std::function<std::optional<DWORD>()> set_shell_per_monitor;  // shcore's SetProcessDpiAwareness
    std::function<std::optional<DWORD>()> set_system_aware;       // SetProcessDPIAware
};

// The calls of this system, each looked up at run time so that older Windows versions still start.
DpiCalls system_dpi_calls();

// Tries per-monitor v2, the older per-monitor context, the shell's per-monitor call, then system-wide
// awareness, and stops at the first that holds. ERROR_ACCESS_DENIED means the awareness was already
// set (by the manifest) and counts as success.
DpiAwareness declare_dpi_awareness(const DpiCalls& calls);

// The DPI that `window` is shown at (96 where the system cannot say).
UINT window_dpi(HWND window);

// The outer size of a window with `style`/`ex_style` whose client area is `width` x `height`
// device-independent pixels at `dpi` (AdjustWindowRectExForDpi where the system has it).
SIZE window_size_for_client(double width, double height, UINT dpi, DWORD style, DWORD ex_style);

}  // namespace ravelin::win32
