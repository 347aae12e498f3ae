#pragma once
// A kernel handle that closes itself, and the system's text for an error code.
#include <windows.h>

#include <memory>
#include <string>
#include <type_traits>

namespace ravelin::platform::win32 {

struct HandleClose {
    void operator()(HANDLE handle) const {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};
using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleClose>;

// CreateFileW's failure value is INVALID_HANDLE_VALUE, most other calls' is null: both become empty.
inline Handle adopt(HANDLE handle) { return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle); }

// FormatMessageW's text for `error`, UTF-8, without the trailing line break.
std::string error_text(DWORD error);

}  // namespace ravelin::platform::win32
