#include "platform/win32/win32.window.hpp"

#include <shellapi.h>

#include <algorithm>
#include <utility>

#include "platform/win32/wide_text.hpp"
#include "platform/win32/win32.app.hpp"
#include "platform/win32/win32.dpi.hpp"

namespace ravelin::win32 {
namespace {

constexpr WORD kProgramIcon = 32512;

WindowEvents* events_of(HWND window) {
    return reinterpret_cast<WindowEvents*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

template <class... Args>
void report(const std::function<void(Args...)>& event, Args... args) {
    if (event) event(std::move(args)...);
}

std::vector<std::string> dropped_paths(HDROP drop) {
    std::vector<std::string> paths;
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        std::wstring path(length + 1, L'\0');
        DragQueryFileW(drop, i, path.data(), length + 1);
        path.resize(length);
        // A name that is not valid UTF-16 cannot be handed on as text; it is left out.
        if (auto utf8 = platform::win32::narrow(path)) paths.push_back(std::move(*utf8));
    }
    return paths;
}

using EnableNonClientScalingFn = BOOL(WINAPI*)(HWND);

// Under the older per-monitor awareness Windows scales the title bar and borders only when asked.
void scale_non_client_area(HWND window) {
    const DpiAwareness awareness = window_thread_dpi_awareness();
    if (awareness != DpiAwareness::per_monitor && awareness != DpiAwareness::shell_per_monitor) return;
    static const auto enable = reinterpret_cast<EnableNonClientScalingFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "EnableNonClientDpiScaling")));
    if (enable != nullptr) enable(window);
}

// A second start asks (and our last box, as it closes): the window comes to the front, restored if minimised;
// the activation puts the focus into the page. With one of our boxes open, the box comes up instead (the
// window is disabled then). A window still hidden is starting and takes the front itself when it is shown.
void come_to_front(HWND window) {
    if (!IsWindowVisible(window)) return;
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    HWND active = GetLastActivePopup(window);
    SetForegroundWindow(active != nullptr && IsWindowEnabled(active) ? active : window);
}

LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != 0 && message == show_request_message()) {
        come_to_front(window);
        return 0;
    }
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        scale_non_client_area(window);
    }
    WindowEvents* events = events_of(window);
    switch (message) {
        case WM_SIZE:
            if (events == nullptr) return 0;
            if (wparam == SIZE_MINIMIZED) {
                report(events->minimized, false);
            } else {
                report(events->minimized, true);
                report(events->resized);
            }
            return 0;
        case WM_MOVE:
        case WM_MOVING:
            if (events != nullptr) report(events->moved);
            return message == WM_MOVING ? TRUE : 0;
        case WM_DPICHANGED: {
            // The suggested rectangle keeps the client area's size in device-independent pixels.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            if (events != nullptr) report(events->resized);
            return 0;
        }
        case WM_ACTIVATE:
            // DefWindowProcW would put the focus on the window itself, away from the page: so the
            // web view takes it and DefWindowProcW does not run. A minimised window keeps none.
            if (events != nullptr && events->activated && LOWORD(wparam) != WA_INACTIVE &&
                HIWORD(wparam) == 0) {
                events->activated();
                return 0;
            }
            break;
        case WM_SETFOCUS:
            // The focus came back to the window (a closed box, a restore): it goes on into the page.
            if (events != nullptr && events->activated && !IsIconic(window)) {
                events->activated();
                return 0;
            }
            break;
        case WM_QUERYENDSESSION:
            // Windows' restart manager or a log-off asks: nothing here needs saving first.
            return TRUE;
        case WM_ENDSESSION:
            // The session ends or an installer needs the files: end as after the window's X.
            if (wparam != FALSE) {
                if (events != nullptr) report(events->session_ending);
                DestroyWindow(window);
            }
            return 0;
        case WM_DROPFILES: {
            auto drop = reinterpret_cast<HDROP>(wparam);
            if (events != nullptr) report(events->files_dropped, dropped_paths(drop));
            DragFinish(drop);
            return 0;
        }
        case WM_DESTROY:
            if (events != nullptr) report(events->destroyed);
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

HICON program_icon(HINSTANCE instance, int size) {
    return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kProgramIcon), IMAGE_ICON, size, size,
                                         LR_DEFAULTCOLOR | LR_SHARED));
}

}  // namespace

UINT show_request_message() {
    static const UINT message = RegisterWindowMessageW(L"de.mervak.zelk-native.show-window");
    return message;
}

HWND create_main_window(const settings::WindowSettings& settings, WindowEvents* events) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = main_window_proc;
    window_class.hInstance = instance;
    window_class.hIcon = program_icon(instance, GetSystemMetrics(SM_CXICON));
    window_class.hIconSm = program_icon(instance, GetSystemMetrics(SM_CXSMICON));
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = kMainWindowClass;
    if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;

    DWORD style = settings.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP;
    if (!settings.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    DWORD ex_style = 0;
    if (settings.always_on_top) ex_style |= WS_EX_TOPMOST;
    if (settings.skip_taskbar) ex_style |= WS_EX_TOOLWINDOW;
    if (settings.file_drop) ex_style |= WS_EX_ACCEPTFILES;

    // Placed where the system places new windows; sized once its display (and so its DPI) is known.
    HWND window = CreateWindowExW(
        ex_style, kMainWindowClass, platform::win32::widen(settings.title).value_or(L"").c_str(), style,
        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, events);
    if (window == nullptr) return nullptr;
    const SIZE size =
        window_size_for_client(settings.width, settings.height, window_dpi(window), style, ex_style);
    RECT placed{};
    GetWindowRect(window, &placed);
    RECT wanted{placed.left, placed.top, placed.left + size.cx, placed.top + size.cy};
    // A smaller screen (a 1366 x 768 laptop, 1280 x 1024 at 125 %): the whole window stays on it.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (GetMonitorInfoW(MonitorFromRect(&wanted, MONITOR_DEFAULTTONEAREST), &monitor))
        wanted = fit_into_work_area(wanted, monitor.rcWork);
    SetWindowPos(window, nullptr, wanted.left, wanted.top, wanted.right - wanted.left,
                 wanted.bottom - wanted.top, SWP_NOZORDER | SWP_NOACTIVATE);
    return window;
}

RECT fit_into_work_area(RECT window, RECT work) {
    const LONG width = std::min(window.right - window.left, work.right - work.left);
    const LONG height = std::min(window.bottom - window.top, work.bottom - work.top);
    const LONG left = std::clamp(window.left, work.left, work.right - width);
    const LONG top = std::clamp(window.top, work.top, work.bottom - height);
    return RECT{left, top, left + width, top + height};
}

void show_main_window(HWND window, const settings::WindowSettings& settings) {
    if (!settings.visible) return;
    // SW_SHOWDEFAULT honours how the program was started (a shortcut set to "minimised", say).
    ShowWindow(window, settings.maximized ? SW_SHOWMAXIMIZED : SW_SHOWDEFAULT);
    UpdateWindow(window);
    if (settings.focus) {
        SetForegroundWindow(window);
        SetFocus(window);
    }
}

}  // namespace ravelin::win32
