#pragma once
// Limits that every updater HTTP client applies, whatever it is built on. A breach ends the transfer
// as a failure: for the check that address gave no answer, for the archive the download failed.
#include <chrono>
#include <cstdint>

namespace ravelin::update {

struct HttpLimits {
    // Decoded body bytes (after gzip or deflate). An announced Content-Length above it fails at once.
    std::uint64_t max_body_bytes = 0;
    // The whole transfer, connecting and redirects included.
    std::chrono::milliseconds deadline{0};
};

inline constexpr std::uint64_t kManifestMaxBytes = std::uint64_t{1} << 20;   // 1 MiB
inline constexpr std::uint64_t kArchiveMaxBytes = std::uint64_t{512} << 20;  // 512 MiB
inline constexpr std::chrono::seconds kManifestDeadline{60};
// Sized to the cap: a minute to set up, then the largest archive at 256 KiB/s (about 35 minutes).
inline constexpr std::chrono::seconds kArchiveDeadline{60 + kArchiveMaxBytes / (256 * 1024)};

inline constexpr HttpLimits kManifestLimits{kManifestMaxBytes, kManifestDeadline};
inline constexpr HttpLimits kArchiveLimits{kArchiveMaxBytes, kArchiveDeadline};

// Besides the deadline: a connection must be made within 30 s, and a transfer that receives nothing
// for 30 s ends.
inline constexpr std::chrono::seconds kConnectTimeout{30};
inline constexpr std::chrono::seconds kReadTimeout{30};
inline constexpr int kMaxRedirects = 5;

}  // namespace ravelin::update
