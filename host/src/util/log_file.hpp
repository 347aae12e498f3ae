#pragma once
// The log file: every log line (util/log.hpp) also written to `ravelin.log` in a folder the platform
// layer names at start, each line led by the local time. At 1 MiB the file becomes `ravelin.log.1`
// (replacing the older one) and a new file starts, so the log never takes more than about 2 MiB.
//
// A folder that cannot be made or written never stops the program: the log goes on to the standard
// error stream alone, with one line saying why. The same holds for a write or a rotation that fails
// later (a full disk, a file held by another program): one line on the standard error stream, once.
#include <cstdint>
#include <filesystem>

namespace ravelin::log {

inline constexpr std::uintmax_t kFileLimit = 1024 * 1024;
inline constexpr const char* kFileName = "ravelin.log";
inline constexpr const char* kOlderFileName = "ravelin.log.1";

// Opens (appending) or creates `folder`/ravelin.log, making the folder if needed, and sends every log
// line there from now on. Returns false when the file cannot be opened; never throws. Lines are
// written through at once: the program may end with _exit.
bool start_file(const std::filesystem::path& folder) noexcept;

// Closes the log file; lines go to the standard error stream alone again.
void stop_file() noexcept;

}  // namespace ravelin::log
