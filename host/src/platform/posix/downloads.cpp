#include "interfaces/downloads.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "browser/download_name.hpp"

namespace ravelin::platform {
namespace {

// More numbered names than anyone keeps of one export; beyond it something is wrong.
constexpr int kMaxNumber = 9999;

// The umask without changing it (umask() would, for every thread, for a moment).
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return 022;
}

// Moves `from` to `to` unless `to` exists, atomically. EEXIST when it does.
int move_without_replacing(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing name just the same.
    if (::link(from, to) != 0) return errno;
    ::unlink(from);
    return 0;
}

}  // namespace

Result<std::filesystem::path> publish_download(const std::filesystem::path& partial,
                                               const std::filesystem::path& folder, std::string_view name) {
    const std::string source = partial.string();
    if (::chmod(source.c_str(), 0666 & ~current_umask() & ~static_cast<mode_t>(0111)) != 0) {
        return fail("cannot set the mode of " + source + ": " + std::strerror(errno));
    }
    for (int n = 0; n <= kMaxNumber; ++n) {
        const std::filesystem::path target = folder / browser::numbered_name(name, n);
        const int error = move_without_replacing(source.c_str(), target.c_str());
        if (error == 0) return target;
        if (error != EEXIST)
            return fail("cannot name the file " + target.string() + ": " + std::strerror(error));
    }
    return fail("every numbered name of " + std::string(name) + " is taken");
}

}  // namespace ravelin::platform
