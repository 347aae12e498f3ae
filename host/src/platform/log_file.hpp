#pragma once
// The log file: every log line (util/log.hpp) also written to `ravelin.log` in a folder named at start
// (system.hpp's log_folder), each line led by the local time. At 1 MiB the file becomes `ravelin.log.1`
// (replacing the older one) and a new file starts, so the log never takes more than about 2 MiB.
//
// A folder that cannot be made or written never stops the program: the log goes on to the standard
// error stream alone, with one line saying why. A rotation that fails (another program holds one of
// the files) keeps the current file and goes on appending, trying again with the next line past the
// limit; only past twice the limit do lines stop reaching the file, told once on the standard error
// stream, as a write that fails is.
#include <cstdint>
#include <filesystem>

namespace ravelin::platform {

inline constexpr std::uintmax_t kLogFileLimit = 1024 * 1024;
inline constexpr const char* kLogFileName = "ravelin.log";
inline constexpr const char* kOlderLogFileName = "ravelin.log.1";

// The same on both systems: spdlog does the file work. Opens (appending) or creates `folder`/ravelin.log,
// making the folder if needed, and sends every log line there from now on. Returns false when the file cannot
// be opened; never throws. Lines are written through at once: the program may end with _exit.
bool start_log_file(const std::filesystem::path& folder) noexcept;

// Closes the log file; lines go to the standard error stream alone again.
void stop_log_file() noexcept;

}  // namespace ravelin::platform
