// Windows side of interfaces/files.hpp.
//
// - Reads open the file for reading only and refuse anything that is not a file on disk (a folder,
//   a named pipe, a device).
// - The atomic replace writes a complete new file beside the target, flushes it and moves it over
//   the target with MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). The file takes
//   the access rules of the user's own folder it is in. What a replace that crashed before the move
//   left behind is removed by the next replace of the same file.
// - Antivirus scanners, indexers and backup agents open new and changed files for a moment without
//   delete sharing; a move meeting such a file is tried again for about a second before it fails.
// - Windows has no openat: below a private folder each folder on the way is opened without
//   following reparse points (links, junctions, mount points), refused if it is one, and kept open
//   without delete sharing until the file is made, so no component can be swapped for a link in
//   between. The private folder itself stays open the same way for as long as it is in use.
#include "interfaces/files.hpp"

#include <windows.h>
// After windows.h:
#include <bcrypt.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "interfaces/system.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/wide_text.hpp"

namespace ravelin::platform {
namespace {

namespace fs = std::filesystem;

using win32::adopt;
using win32::error_text;
using win32::Handle;

Error last_failure() { return fail(error_text(GetLastError())); }

// A path for an error text.
std::string utf8(const fs::path& path) {
    return win32::narrow(path.native()).value_or("(a path that is not UTF-16)");
}

bool write_all(HANDLE file, std::string_view data) {
    while (!data.empty()) {
        const DWORD piece = data.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(data.size());
        DWORD written = 0;
        if (!WriteFile(file, data.data(), piece, &written, nullptr)) return false;
        data.remove_prefix(written);
    }
    return true;
}

std::optional<std::wstring> random_suffix() {
    unsigned char bytes[8];
    if (BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
        return std::nullopt;
    static constexpr wchar_t kHex[] = L"0123456789abcdef";
    std::wstring out;
    for (const unsigned char byte : bytes) {
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    }
    return out;
}

// ".<name>." and the hex digits of random_suffix(): the temporary file of a replace of `name`.
bool is_replace_leftover(std::wstring_view entry, std::wstring_view name) {
    constexpr std::size_t kSuffix = 16;
    if (entry.size() != 1 + name.size() + 1 + kSuffix || entry[0] != L'.' ||
        entry.substr(1, name.size()) != name || entry[1 + name.size()] != L'.') {
        return false;
    }
    for (const wchar_t c : entry.substr(entry.size() - kSuffix)) {
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
    }
    return true;
}

// How long a move waits out a file that someone else holds open, in all.
constexpr DWORD kMovePatienceMs = 1000;

// MoveFileExW replacing the target, tried again while the failure is one that a brief hold by
// another program causes. The last error is the move's own when it fails.
bool move_replacing(const std::wstring& from, const std::wstring& to) {
    const ULONGLONG give_up = GetTickCount64() + kMovePatienceMs;
    DWORD pause = 10;
    while (true) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD error = GetLastError();
        const ULONGLONG now = GetTickCount64();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED &&
             error != ERROR_LOCK_VIOLATION) ||
            now >= give_up) {
            SetLastError(error);
            return false;
        }
        Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause, give_up - now)));
        pause = std::min<DWORD>(pause * 2, 100);
    }
}

std::uint64_t ticks(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// A minute: a replace of the same file by another process at this moment keeps its temporary file.
constexpr std::uint64_t kLeftoverAgeTicks = 60ull * 10'000'000u;

// Removes what replaces of `file` that crashed between writing and moving left behind: plain files of
// that making only, never a folder or a link.
void remove_replace_leftovers(const fs::path& file) {
    const std::wstring name = file.filename().wstring();
    const std::wstring pattern = (file.parent_path() / (L"." + name + L".*")).wstring();
    WIN32_FIND_DATAW entry{};
    HANDLE find =
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    do {
        if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
            !is_replace_leftover(entry.cFileName, name) ||
            ticks(now) < ticks(entry.ftLastWriteTime) + kLeftoverAgeTicks) {
            continue;
        }
        DeleteFileW((file.parent_path() / entry.cFileName).wstring().c_str());
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

// An existing folder opened without following a reparse point, and kept from being renamed or
// deleted while the handle lives. Refused when it is a reparse point or not a folder.
Result<Handle> open_folder_here(const std::wstring& path) {
    Handle folder = adopt(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder) return last_failure();
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(folder.get(), &information)) return last_failure();
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return fail("a link stands in the way");
    if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return fail("not a folder");
    return folder;
}

class Win32FileWriter final : public FileWriter {
  public:
    Win32FileWriter(Handle file, std::vector<Handle> folders)
        : file_(std::move(file)), folders_(std::move(folders)) {}

    Result<void> write(std::string_view data) override {
        if (!file_) return fail("the file is closed");
        if (!write_all(file_.get(), data)) return last_failure();
        return {};
    }

    Result<void> finish() override {
        if (!file_) return fail("the file is closed");
        // Modes are a POSIX matter; the file takes the access rules of its folder.
        if (!CloseHandle(file_.release())) return last_failure();
        folders_.clear();
        return {};
    }

  private:
    Handle file_;
    std::vector<Handle> folders_;  // the way to the file, held until it is complete
};

class Win32PrivateFolder final : public PrivateFolder {
  public:
    Win32PrivateFolder(fs::path path, Handle root) : path_(std::move(path)), root_(std::move(root)) {}

    const fs::path& path() const override { return path_; }

    Result<void> make_folders(std::span<const std::string_view> components) override {
        auto way = open_way(components);
        if (!way) return fail(way.error());
        return {};
    }

    Result<std::unique_ptr<FileWriter>> create_file(std::span<const std::string_view> components,
                                                    unsigned /*mode*/) override {
        if (components.empty()) return fail("no file name");
        auto way = open_way(components.first(components.size() - 1));
        if (!way) return fail(way.error());
        const auto leaf = win32::widen(components.back());
        if (!leaf) return fail("the name is not UTF-8");
        const std::wstring file = way->path + L"\\" + *leaf;
        // A fresh file each time: an earlier entry (or a link) of that name is removed, not written
        // through. DeleteFileW removes a link itself, never its target.
        if (!DeleteFileW(file.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return last_failure();
        Handle out = adopt(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!out) return last_failure();
        return std::unique_ptr<FileWriter>(
            std::make_unique<Win32FileWriter>(std::move(out), std::move(way->held)));
    }

  private:
    struct Way {
        std::wstring path;
        std::vector<Handle> held;
    };

    // Creates and opens each folder of `components` in turn beneath this folder.
    Result<Way> open_way(std::span<const std::string_view> components) {
        Way way{path_.wstring(), {}};
        for (const std::string_view part : components) {
            const auto name = win32::widen(part);
            if (!name) return fail("the name is not UTF-8");
            way.path += L"\\" + *name;
            if (!CreateDirectoryW(way.path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
                return last_failure();
            }
            auto folder = open_folder_here(way.path);
            if (!folder) return fail(folder.error());
            way.held.push_back(std::move(*folder));
        }
        return way;
    }

    fs::path path_;
    Handle root_;  // keeps the folder from being renamed or replaced while it is in use
};

// Removes a folder and everything in it without following a junction or link: such an entry is
// removed as itself, never entered.
bool remove_tree(const fs::path& folder) {
    const std::wstring pattern = (folder / L"*").wstring();
    WIN32_FIND_DATAW entry{};
    HANDLE find =
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring_view name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            const fs::path path = folder / std::wstring(name);
            const std::wstring wide = path.wstring();
            const bool directory = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                if (directory) {
                    RemoveDirectoryW(wide.c_str());
                } else {
                    DeleteFileW(wide.c_str());
                }
            } else if (directory) {
                remove_tree(path);
            } else {
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
                    SetFileAttributesW(wide.c_str(),
                                       entry.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
                }
                DeleteFileW(wide.c_str());
            }
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    return RemoveDirectoryW(folder.wstring().c_str()) != 0;
}

class Win32Files final : public Files {
  public:
    fs::path temp_folder() override { return platform::temp_folder(); }

    std::optional<std::string> read_file(const fs::path& file, std::size_t max_size) override {
        Handle handle = adopt(CreateFileW(file.wstring().c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle || GetFileType(handle.get()) != FILE_TYPE_DISK) return std::nullopt;
        BY_HANDLE_FILE_INFORMATION information{};
        if (!GetFileInformationByHandle(handle.get(), &information) ||
            (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return std::nullopt;
        }
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(handle.get(), &size) || static_cast<std::uint64_t>(size.QuadPart) > max_size) {
            return std::nullopt;
        }
        std::string data;
        char buffer[4096];
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(handle.get(), buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
            if (got == 0) return data;
            if (got > max_size - data.size()) return std::nullopt;  // it grew since
            data.append(buffer, got);
        }
    }

    bool replace_file(const fs::path& file, std::string_view content) override {
        remove_replace_leftovers(file);
        const auto suffix = random_suffix();
        if (!suffix) return false;
        const std::wstring target = file.wstring();
        const std::wstring temp =
            (file.parent_path() / (L"." + file.filename().wstring() + L"." + *suffix)).wstring();
        Handle out = adopt(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!out) return false;
        bool ok = write_all(out.get(), content) && FlushFileBuffers(out.get());
        ok = CloseHandle(out.release()) && ok;
        ok = ok && move_replacing(temp, target);
        if (!ok) DeleteFileW(temp.c_str());
        return ok;
    }

    bool ensure_folder(const fs::path& folder) override {
        const std::wstring path = folder.wstring();
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (CreateDirectoryW(path.c_str(), nullptr)) return true;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
        const DWORD again = GetFileAttributesW(path.c_str());  // made by someone else meanwhile
        return again != INVALID_FILE_ATTRIBUTES && (again & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }

    std::optional<std::uint64_t> file_size(const fs::path& file) override {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!GetFileAttributesExW(file.wstring().c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
        if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            return std::nullopt;
        return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }

    // The roaming folder lies in the user's profile, whose access rules keep other users out; what
    // is checked here is that the folder is a real one and not a junction or link to elsewhere.
    bool is_own_folder(const fs::path& folder) override {
        const DWORD attributes = GetFileAttributesW(folder.wstring().c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
               !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    }

    bool ensure_own_folder(const fs::path& folder) override {
        return ensure_folder(folder) && is_own_folder(folder);
    }

    std::size_t remove_stale_folders(const fs::path& parent, std::string_view prefix,
                                     std::chrono::seconds min_age) override {
        const auto wide_prefix = win32::widen(prefix);
        if (!wide_prefix) return 0;
        const std::wstring pattern = (parent / (*wide_prefix + L"*")).wstring();
        WIN32_FIND_DATAW entry{};
        HANDLE find =
            FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
        if (find == INVALID_HANDLE_VALUE) return 0;
        FILETIME now_time{};
        GetSystemTimeAsFileTime(&now_time);
        const std::uint64_t age_ticks = static_cast<std::uint64_t>(min_age.count()) * 10'000'000u;
        std::size_t removed = 0;
        do {
            const std::wstring_view name = entry.cFileName;
            // Only real folders of ours: a junction or link in such a place is left alone.
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
                (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
                name.substr(0, wide_prefix->size()) != *wide_prefix) {
                continue;
            }
            if (ticks(now_time) < ticks(entry.ftLastWriteTime) + age_ticks) continue;
            if (remove_tree(parent / std::wstring(name))) ++removed;
        } while (FindNextFileW(find, &entry));
        FindClose(find);
        return removed;
    }

    Result<std::unique_ptr<PrivateFolder>> make_private_folder(const fs::path& parent,
                                                               std::string_view prefix) override {
        const auto wide_prefix = win32::widen(prefix);
        if (!wide_prefix) return fail("the prefix is not UTF-8");
        for (int attempt = 0; attempt < 16; ++attempt) {
            const auto suffix = random_suffix();
            if (!suffix) return fail("the system's random source failed");
            const fs::path path = parent / (*wide_prefix + *suffix);
            // The folder lies in the user's own temporary folder and takes its access rules.
            if (!CreateDirectoryW(path.wstring().c_str(), nullptr)) {
                if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
                return fail(utf8(parent) + ": " + error_text(GetLastError()));
            }
            auto root = open_folder_here(path.wstring());
            if (!root) return fail("cannot open " + utf8(path) + ": " + root.error());
            return std::unique_ptr<PrivateFolder>(
                std::make_unique<Win32PrivateFolder>(path, std::move(*root)));
        }
        return fail(utf8(parent) + ": no unused folder name found");
    }

    Result<std::vector<std::string>> list_folder(const fs::path& folder) override {
        const std::wstring pattern = folder.wstring() + L"\\*";
        WIN32_FIND_DATAW entry{};
        HANDLE find =
            FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
        if (find == INVALID_HANDLE_VALUE) return last_failure();
        std::vector<std::string> names;
        DWORD error = ERROR_SUCCESS;
        do {
            const std::wstring_view name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            auto narrow = win32::narrow(name);
            if (!narrow) {
                error = ERROR_NO_UNICODE_TRANSLATION;
                break;
            }
            names.push_back(std::move(*narrow));
        } while (FindNextFileW(find, &entry));
        if (error == ERROR_SUCCESS && GetLastError() != ERROR_NO_MORE_FILES) error = GetLastError();
        FindClose(find);
        if (error != ERROR_SUCCESS) return fail(error_text(error));
        return names;
    }

    Result<void> move_file(const fs::path& from, const fs::path& to) override {
        if (!move_replacing(from.wstring(), to.wstring())) return last_failure();
        return {};
    }

    bool remove_file(const fs::path& file) override {
        return DeleteFileW(file.c_str()) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
    }
};

}  // namespace

Files& system_files() {
    static Win32Files files;
    return files;
}

}  // namespace ravelin::platform
