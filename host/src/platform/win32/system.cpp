// Windows side of interfaces/system.hpp: the system's own values, read through the wide (UTF-16)
// calls and handed to the core as UTF-8.
#include "interfaces/system.hpp"

#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdint>
#include <memory>
#include <type_traits>

#include "platform/win32/wide_text.hpp"

namespace ravelin::platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::string>& argument_store() {
    static std::vector<std::string> arguments;
    return arguments;
}

// A known folder; its buffer is released on success and on failure alike.
std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    const HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &raw);
    std::optional<fs::path> folder;
    if (result == S_OK && raw != nullptr && *raw != L'\0') folder = fs::path(raw);
    CoTaskMemFree(raw);
    return folder;
}

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using OwnedKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// The DWORD `name` under `root`\`key`; nullopt when the key or value is missing or not a DWORD.
std::optional<std::uint32_t> registry_dword(HKEY root, const std::wstring& key, const std::wstring& name) {
    HKEY raw = nullptr;
    // The 64-bit view: policies are written there whatever the bitness of the program reading them.
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &raw) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    const OwnedKey opened(raw);
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegQueryValueExW(opened.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value),
                         &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<PolicyValue> policy_dword(std::string_view key, std::string_view name) {
    const auto wide_key = win32::widen(key);
    const auto wide_name = win32::widen(name);
    if (!wide_key || !wide_name) return std::nullopt;
    const std::string path = std::string(key) + "\\" + std::string(name);
    if (auto machine = registry_dword(HKEY_LOCAL_MACHINE, *wide_key, *wide_name)) {
        return PolicyValue{*machine, "HKLM\\" + path};
    }
    if (auto user = registry_dword(HKEY_CURRENT_USER, *wide_key, *wide_name)) {
        return PolicyValue{*user, "HKCU\\" + path};
    }
    return std::nullopt;
}

std::optional<std::string> environment(const char* name) {
    if (name == nullptr) return std::nullopt;
    const auto wide_name = win32::widen(name);
    if (!wide_name || wide_name->empty()) return std::nullopt;
    std::wstring value;
    DWORD size = GetEnvironmentVariableW(wide_name->c_str(), nullptr, 0);
    while (true) {
        if (size == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        value.assign(size, L'\0');
        const DWORD got = GetEnvironmentVariableW(wide_name->c_str(), value.data(), size);
        if (got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        if (got < size) {  // fits: `got` excludes the terminator
            value.resize(got);
            break;
        }
        size = got;  // it grew in between
    }
    return win32::narrow(value);
}

std::optional<fs::path> roaming_data_folder() { return known_folder(FOLDERID_RoamingAppData); }

std::optional<fs::path> local_data_folder() { return known_folder(FOLDERID_LocalAppData); }

std::optional<fs::path> log_folder(std::string_view identifier) {
    // Built from the wide known-folder path: the user's folder name may lie outside the code page.
    auto local = local_data_folder();
    const auto name = win32::widen(identifier);
    if (!local || !name || name->empty()) return std::nullopt;
    return *local / *name / L"logs";
}

fs::path temp_folder() {
    std::wstring buffer(MAX_PATH + 1, L'\0');
    DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length > buffer.size()) {
        buffer.assign(length, L'\0');
        length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    }
    if (length == 0 || length > buffer.size()) return {};
    buffer.resize(length);
    // GetTempPathW ends the folder with a separator; the core joins names to it itself.
    while (buffer.size() > 3 && (buffer.back() == L'\\' || buffer.back() == L'/')) buffer.pop_back();
    return fs::path(buffer);
}

std::optional<fs::path> own_executable() {
    std::wstring buffer(MAX_PATH, L'\0');
    while (buffer.size() <= 32768) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        if (length < buffer.size()) {
            buffer.resize(length);
            return fs::path(buffer);
        }
        buffer.assign(buffer.size() * 2, L'\0');  // cut short: try again with more room
    }
    return std::nullopt;
}

// The narrow argv of main() has passed through the ANSI code page, which loses characters outside
// it; the wide command line is read again instead and argv serves only when that fails.
void remember_arguments(int argc, char** argv) {
    auto& store = argument_store();
    store.clear();
    int count = 0;
    std::unique_ptr<LPWSTR, decltype(&LocalFree)> wide(CommandLineToArgvW(GetCommandLineW(), &count),
                                                       &LocalFree);
    if (wide) {
        std::vector<std::string> converted;
        for (int i = 1; i < count; ++i) {
            auto argument = win32::narrow(wide.get()[i]);
            if (!argument) break;
            converted.push_back(std::move(*argument));
        }
        if (converted.size() == static_cast<std::size_t>(count > 0 ? count - 1 : 0)) {
            store = std::move(converted);
            return;
        }
    }
    for (int i = 1; i < argc && argv != nullptr; ++i)
        if (argv[i] != nullptr) store.emplace_back(argv[i]);
}

const std::vector<std::string>& current_arguments() { return argument_store(); }

}  // namespace ravelin::platform
