// Start of the window layer, the event loop, and the hand-over of work to the window thread.
#include "platform/win32/win32.app.hpp"

#include <objbase.h>
#include <shobjidl.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

#include "interfaces/ui.hpp"
#include "platform/win32/wide_text.hpp"

namespace ravelin::win32 {
namespace {

constexpr UINT kRunWork = WM_APP + 1;
constexpr wchar_t kDispatchClass[] = L"RavelinWindowThread";

std::thread::id g_window_thread;
DpiAwareness g_awareness = DpiAwareness::unaware;
std::atomic<HWND> g_dispatch{nullptr};  // message-only window; lives for the whole run

// lParam owns a std::function<void()>: run, then delete, exactly once.
LRESULT CALLBACK dispatch_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunWork) {
        std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
        (*work)();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

std::string system_message(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
    if (text != nullptr) LocalFree(text);
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
        message.pop_back();
    }
    if (message.empty()) return "Windows error " + std::to_string(code);
    return platform::win32::narrow(message).value_or("Windows error " + std::to_string(code));
}

Result<DpiAwareness> start_window_thread() {
    g_window_thread = std::this_thread::get_id();
    // Before any window exists: the awareness is fixed from the first window on.
    const DpiAwareness awareness = declare_dpi_awareness(system_dpi_calls());
    g_awareness = awareness;

    // The web view is an apartment-threaded COM object; its thread must be an STA.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(com)) return fail("COM could not be started on the window thread: " + system_message(com));

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = dispatch_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kDispatchClass;
    if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return fail("the window class could not be registered: " + system_message(GetLastError()));
    }
    HWND dispatch = CreateWindowExW(0, kDispatchClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    window_class.hInstance, nullptr);
    if (dispatch == nullptr) {
        return fail("the window thread's message window could not be created: " +
                    system_message(GetLastError()));
    }
    g_dispatch.store(dispatch);
    return awareness;
}

DpiAwareness window_thread_dpi_awareness() { return g_awareness; }

bool on_window_thread() { return std::this_thread::get_id() == g_window_thread; }

void run_on_window_thread(std::function<void()> work) {
    if (on_window_thread()) {
        work();
        return;
    }
    HWND dispatch = g_dispatch.load();
    if (dispatch == nullptr) return;
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    if (PostMessageW(dispatch, kRunWork, 0, reinterpret_cast<LPARAM>(owned.get()))) owned.release();
}

void run_message_loop() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

bool pump_messages(DWORD wait_ms) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, wait_ms, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return false;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return true;
}

}  // namespace ravelin::win32

namespace ravelin::ui {

// The program's identity comes from its resources and the title from the main window itself. The
// application id groups the taskbar button with the Start-menu shortcut, which the installer gives the
// same id; without it Windows still shows the window, so a refusal is not fatal.
Result<void> start_toolkit(std::string_view application_id, std::string_view) {
    if (auto id = platform::win32::widen(application_id))
        SetCurrentProcessExplicitAppUserModelID(id->c_str());
    auto started = win32::start_window_thread();
    if (!started) return fail(started.error());
    // Windows' restart manager (an installer replacing the program while it runs) starts it again
    // afterwards; not after a crash, a hang or a reboot.
    RegisterApplicationRestart(L"", RESTART_NO_CRASH | RESTART_NO_HANG | RESTART_NO_REBOOT);
    return {};
}

void run_event_loop() { win32::run_message_loop(); }

}  // namespace ravelin::ui
