/*
 * Looks up the DPI calls of newer Windows versions by name at run time and falls back to older
 * ones where they are missing or fail. Declaring the awareness is split in two: one function wraps
 * the system calls as callables, the other only decides their order and reads their results.
 * Window sizing works from a DPI the caller passes in, scaling the client area first and adding
 * the frame afterwards. Looked-up pointers are kept in function-local statics, so each lookup runs
 * once per process.
 */
#include "platform/win32/win32.dpi.hpp"

#include <cmath>

namespace ravelin::win32 {
namespace {

// A function of a system DLL, looked up by name; null when this Windows does not have it.
template <class Function>
Function system_function(const wchar_t* dll, const char* name) {
    HMODULE module = GetModuleHandleW(dll);
    // A DLL loaded here is never freed, because the callers keep the returned function pointers
    // for the rest of the process.
    if (module == nullptr) module = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

using SetContextFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
using SetShellAwarenessFn = HRESULT(WINAPI*)(int);
using SetAwareFn = BOOL(WINAPI*)();
using DpiForWindowFn = UINT(WINAPI*)(HWND);
using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

constexpr int kProcessPerMonitorDpiAware = 2;  // PROCESS_PER_MONITOR_DPI_AWARE

// A call that is not offered (nullopt) does not hold, so the chain moves on just as after an
// error.
bool holds(std::optional<DWORD> result) { return result && (*result == 0 || *result == ERROR_ACCESS_DENIED); }

// Rounds to the nearest pixel: 800 at 144 DPI gives 800 * 144 / 96 = 1200.
int scaled(double value, UINT dpi) {
    return static_cast<int>(std::lround(value * dpi / USER_DEFAULT_SCREEN_DPI));
}

}  // namespace

DpiCalls system_dpi_calls() {
    DpiCalls calls;
    calls.set_context = [](DPI_AWARENESS_CONTEXT context) -> std::optional<DWORD> {
        static const auto set = system_function<SetContextFn>(L"user32.dll", "SetProcessDpiAwarenessContext");
        if (set == nullptr) return std::nullopt;
        return set(context) ? 0 : GetLastError();
    };
    calls.set_shell_per_monitor = []() -> std::optional<DWORD> {
        static const auto set = system_function<SetShellAwarenessFn>(L"shcore.dll", "SetProcessDpiAwareness");
        if (set == nullptr) return std::nullopt;
        const HRESULT hr = set(kProcessPerMonitorDpiAware);
        if (SUCCEEDED(hr)) return 0;
        // The shell call reports an HRESULT, so its access-denied value is translated into the
        // Win32 code that holds() compares with. Other failures stay non-zero and count as not
        // held.
        return hr == E_ACCESSDENIED ? ERROR_ACCESS_DENIED : static_cast<DWORD>(hr);
    };
    calls.set_system_aware = []() -> std::optional<DWORD> {
        static const auto set = system_function<SetAwareFn>(L"user32.dll", "SetProcessDPIAware");
        if (set == nullptr) return std::nullopt;
        return set() ? 0 : GetLastError();
    };
    return calls;
}

DpiAwareness declare_dpi_awareness(const DpiCalls& calls) {
    if (calls.set_context) {
        const std::optional<DWORD> v2 = calls.set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
        if (holds(v2)) return DpiAwareness::per_monitor_v2;
        // Windows 10 1607 has the call but not the v2 context.
        if (v2 && holds(calls.set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE)))
            return DpiAwareness::per_monitor;
    }
    if (calls.set_shell_per_monitor && holds(calls.set_shell_per_monitor()))
        return DpiAwareness::shell_per_monitor;
    if (calls.set_system_aware && holds(calls.set_system_aware())) return DpiAwareness::system;
    return DpiAwareness::unaware;
}

UINT window_dpi(HWND window) {
    static const auto dpi_for_window = system_function<DpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
    if (dpi_for_window != nullptr && window != nullptr) {
        if (const UINT dpi = dpi_for_window(window); dpi != 0) return dpi;
    }
    // Without a per-window answer, the DPI of the whole screen stands in.
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

SIZE window_size_for_client(double width, double height, UINT dpi, DWORD style, DWORD ex_style) {
    RECT rect{0, 0, scaled(width, dpi), scaled(height, dpi)};
    static const auto adjust_for_dpi =
        system_function<AdjustForDpiFn>(L"user32.dll", "AdjustWindowRectExForDpi");
    // The fallback takes no DPI, so its frame may not match `dpi`, while the client area is
    // already scaled. FALSE means the window has no menu bar.
    if (adjust_for_dpi == nullptr || !adjust_for_dpi(&rect, style, FALSE, ex_style, dpi)) {
        AdjustWindowRectEx(&rect, style, FALSE, ex_style);
    }
    // The adjustment moves left and top below zero, so the size is the difference of the edges and
    // not right and bottom alone.
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace ravelin::win32
