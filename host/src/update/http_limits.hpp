#pragma once
// Limits that every updater HTTP client applies, whatever it is built on. A breach ends the transfer
// as a failure: for the check that address gave no answer, for the archive the download failed.
#include <chrono>
#include <cstdint>

namespace ravelin::update {

// A connection must be made within 30 s, and a transfer that receives nothing for 30 s ends.
inline constexpr std::chrono::seconds kConnectTimeout{30};
inline constexpr std::chrono::seconds kReadTimeout{30};
inline constexpr int kMaxRedirects = 5;

struct HttpLimits {
    // Decoded body bytes (after gzip or deflate). An announced Content-Length above it fails at once.
    std::uint64_t max_body_bytes = 0;
    // The whole transfer, connecting and redirects included; zero: none.
    std::chrono::milliseconds deadline{0};
    // Low-speed rule: a transfer that receives fewer than `low_speed_bytes` body bytes (as they come
    // over the wire) in any `low_speed_window` fails; the first window starts with the request. Zero
    // bytes: no such rule.
    std::uint64_t low_speed_bytes = 0;
    std::chrono::milliseconds low_speed_window{0};
    std::chrono::milliseconds connect_timeout = kConnectTimeout;
    // Nothing at all received for this long ends the transfer.
    std::chrono::milliseconds read_timeout = kReadTimeout;
};

inline constexpr std::uint64_t kManifestMaxBytes = std::uint64_t{1} << 20;   // 1 MiB
inline constexpr std::uint64_t kArchiveMaxBytes = std::uint64_t{512} << 20;  // 512 MiB
inline constexpr std::chrono::seconds kManifestDeadline{60};
// An archive may take as long as it takes on a slow line; one that has all but stopped ends.
inline constexpr std::uint64_t kArchiveLowSpeedBytes = 1024;
inline constexpr std::chrono::seconds kArchiveLowSpeedWindow{60};

inline constexpr HttpLimits kManifestLimits{kManifestMaxBytes, kManifestDeadline};
inline constexpr HttpLimits kArchiveLimits{kArchiveMaxBytes, std::chrono::milliseconds(0),
                                           kArchiveLowSpeedBytes, kArchiveLowSpeedWindow};

}  // namespace ravelin::update
