// POSIX side of interfaces/files.hpp.
//
// - Reads open with O_NONBLOCK, so a FIFO in a file's place cannot hang the caller (the window
//   thread, for the account file); it is then refused as not a regular file.
// - The atomic replace writes a complete new file (mkostemp: O_EXCL, 0600) beside the target, syncs
//   it and renames it over the target, then syncs the folder so that the rename itself is durable.
// - Below a private folder every file and folder is opened relative to the folder's descriptor with
//   O_NOFOLLOW, so no path component on disk is ever followed through a link.
#include "interfaces/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>
#include <utility>

#include "interfaces/system.hpp"

namespace ravelin::platform {
namespace {

namespace fs = std::filesystem;

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }

  private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_;
};

std::string errno_text(int err) { return std::system_category().message(err); }
Error errno_failure() { return fail(errno_text(errno)); }

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Opens (creating where missing) each folder of `components` beneath `root`, never following links.
Result<Fd> open_folder(int root, std::span<const std::string_view> components) {
    Fd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!current.valid()) return errno_failure();
    for (const std::string_view part : components) {
        const std::string name(part);
        if (::mkdirat(current.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return errno_failure();
        Fd next(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) return errno_failure();
        current = std::move(next);
    }
    return current;
}

bool owned_by_user(const struct stat& st) { return st.st_uid == ::geteuid(); }

bool modified_before(const struct stat& st, std::chrono::seconds age) {
    return static_cast<std::int64_t>(st.st_mtime) <=
           static_cast<std::int64_t>(std::time(nullptr)) - age.count();
}

// Names of the entries of an open folder ("." and ".." left out). Reads through a duplicate, so
// `folder` stays open and usable.
std::optional<std::vector<std::string>> entry_names(int folder) {
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::nullopt;
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// Deep enough for any folder an update archive makes; deeper trees are left rather than risking
// running out of descriptors.
constexpr int kMaxRemovalDepth = 64;

// Removes everything inside the open folder `folder`, never following a link. False when anything
// stays.
bool empty_folder(int folder, int depth) {
    const auto names = entry_names(folder);
    if (!names) return false;
    bool all = true;
    for (const std::string& name : *names) {
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            all = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const Fd inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (depth >= kMaxRemovalDepth || !inner.valid() || !empty_folder(inner.get(), depth + 1) ||
                ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0)
                all = false;
        } else if (::unlinkat(folder, name.c_str(), 0) != 0) {
            all = false;
        }
    }
    return all;
}

// ".<name>.XXXXXX" as mkostemp fills it in for `name`.
bool is_replace_leftover(std::string_view entry, std::string_view name) {
    constexpr std::size_t kSuffix = 6;
    if (entry.size() != 1 + name.size() + 1 + kSuffix || entry[0] != '.' ||
        entry.substr(1, name.size()) != name || entry[1 + name.size()] != '.')
        return false;
    for (const char c : entry.substr(entry.size() - kSuffix)) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) return false;
    }
    return true;
}

// A minute: a replace of the same file by another process at this moment keeps its temporary file.
constexpr std::chrono::seconds kLeftoverAge{60};

void remove_replace_leftovers(const fs::path& folder, std::string_view name) {
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return;
    const auto names = entry_names(dir.get());
    if (!names) return;
    for (const std::string& entry : *names) {
        if (!is_replace_leftover(entry, name)) continue;
        struct stat st {};
        if (::fstatat(dir.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode) && owned_by_user(st) && modified_before(st, kLeftoverAge))
            ::unlinkat(dir.get(), entry.c_str(), 0);
    }
}

class PosixFileWriter final : public FileWriter {
  public:
    PosixFileWriter(Fd fd, mode_t mode) : fd_(std::move(fd)), mode_(mode) {}

    Result<void> write(std::string_view data) override {
        if (!fd_.valid()) return fail("the file is closed");
        if (!write_all(fd_.get(), data)) return errno_failure();
        return {};
    }

    Result<void> finish() override {
        if (!fd_.valid()) return fail("the file is closed");
        if (::fchmod(fd_.get(), mode_) != 0) return errno_failure();
        if (::close(fd_.release()) != 0) return errno_failure();
        return {};
    }

  private:
    Fd fd_;
    mode_t mode_;
};

class PosixPrivateFolder final : public PrivateFolder {
  public:
    PosixPrivateFolder(fs::path path, Fd root) : path_(std::move(path)), root_(std::move(root)) {}

    const fs::path& path() const override { return path_; }

    Result<void> make_folders(std::span<const std::string_view> components) override {
        auto folder = open_folder(root_.get(), components);
        if (!folder) return fail(folder.error());
        return {};
    }

    Result<std::unique_ptr<FileWriter>> create_file(std::span<const std::string_view> components,
                                                    unsigned mode) override {
        if (components.empty()) return fail("no file name");
        auto folder = open_folder(root_.get(), components.first(components.size() - 1));
        if (!folder) return fail(folder.error());
        const std::string leaf(components.back());
        // A fresh file each time: an earlier entry of the same name is replaced, not written through.
        if (::unlinkat(folder->get(), leaf.c_str(), 0) != 0 && errno != ENOENT) return errno_failure();
        Fd out(::openat(folder->get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600));
        if (!out.valid()) return errno_failure();
        const auto applied = static_cast<mode_t>((mode & 0755) | 0600);
        return std::unique_ptr<FileWriter>(std::make_unique<PosixFileWriter>(std::move(out), applied));
    }

  private:
    fs::path path_;
    Fd root_;
};

class PosixFiles final : public Files {
  public:
    fs::path temp_folder() override { return platform::temp_folder(); }

    std::optional<std::string> read_file(const fs::path& file, std::size_t max_size) override {
        const Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!fd.valid()) return std::nullopt;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        if (static_cast<std::uintmax_t>(st.st_size) > max_size) return std::nullopt;
        std::string data;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n > 0) {
                // The file may have grown since fstat.
                if (static_cast<std::size_t>(n) > max_size - data.size()) return std::nullopt;
                data.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0) {
                return data;
            } else if (errno != EINTR) {
                return std::nullopt;
            }
        }
    }

    bool replace_file(const fs::path& file, std::string_view content) override {
        const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
        remove_replace_leftovers(folder, file.filename().string());
        std::string temp = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
        const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // O_CREAT | O_EXCL, mode 0600
        if (fd < 0) return false;
        bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, content) && ::fsync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
        ok = ok && ::rename(temp.c_str(), file.c_str()) == 0;
        if (!ok) {
            ::unlink(temp.c_str());
            return false;
        }
        // The new content is in place already, so a failed folder sync only weakens crash safety
        // and does not turn the answer into false.
        if (const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.valid()) {
            ::fsync(dir.get());
        }
        return true;
    }

    bool ensure_folder(const fs::path& folder) override {
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
        if (::mkdir(folder.c_str(), 0700) == 0) return true;
        return errno == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    std::optional<std::uint64_t> file_size(const fs::path& file) override {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        return static_cast<std::uint64_t>(st.st_size);
    }

    bool is_own_folder(const fs::path& folder) override {
        struct stat st {};
        return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && owned_by_user(st);
    }

    bool ensure_own_folder(const fs::path& folder) override {
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
        return is_own_folder(folder);
    }

    std::size_t remove_stale_folders(const fs::path& parent, std::string_view prefix,
                                     std::chrono::seconds min_age) override {
        const Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir.valid()) return 0;
        const auto names = entry_names(dir.get());
        if (!names) return 0;
        std::size_t removed = 0;
        for (const std::string& name : *names) {
            if (prefix.empty() || !name.starts_with(prefix)) continue;
            struct stat st {};
            if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (!S_ISDIR(st.st_mode) || !owned_by_user(st) || !modified_before(st, min_age)) continue;
            const Fd folder(
                ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!folder.valid()) continue;
            // The same folder that was checked, not one swapped in under its name since.
            struct stat opened {};
            if (::fstat(folder.get(), &opened) != 0 || opened.st_ino != st.st_ino ||
                opened.st_dev != st.st_dev)
                continue;
            if (empty_folder(folder.get(), 1) && ::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR) == 0)
                ++removed;
        }
        return removed;
    }

    Result<std::unique_ptr<PrivateFolder>> make_private_folder(const fs::path& parent,
                                                               std::string_view prefix) override {
        std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) return fail(parent.string() + ": " + errno_text(errno));
        Fd root(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!root.valid()) return fail("cannot open " + pattern + ": " + errno_text(errno));
        return std::unique_ptr<PrivateFolder>(
            std::make_unique<PosixPrivateFolder>(fs::path(pattern), std::move(root)));
    }

    Result<std::vector<std::string>> list_folder(const fs::path& folder) override {
        Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.valid()) return errno_failure();
        DIR* dir = ::fdopendir(fd.get());
        if (dir == nullptr) return errno_failure();
        fd.release();  // the stream owns it now
        std::vector<std::string> names;
        int err = 0;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                err = errno;
                break;
            }
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        ::closedir(dir);
        if (err != 0) return fail(errno_text(err));
        return names;
    }

    Result<void> move_file(const fs::path& from, const fs::path& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0) return errno_failure();
        return {};
    }

    bool remove_file(const fs::path& file) override { return ::unlink(file.c_str()) == 0 || errno == ENOENT; }
};

}  // namespace

Files& system_files() {
    static PosixFiles files;
    return files;
}

}  // namespace ravelin::platform
