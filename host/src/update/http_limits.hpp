#pragma once
// Limits of the updater's transfers, one source for every HTTP client. A breach is that transfer's
// failure, like no answer at all.
#include <chrono>
#include <cstddef>

namespace ravelin::update {

// A manifest is a few hundred bytes; a megabyte of decoded JSON is already far beyond any real one.
inline constexpr std::size_t kManifestMaxBytes = std::size_t{1} << 20;
// The archive is held in memory whole, so its size is capped too (and never exceeds a Content-Length).
inline constexpr std::size_t kArchiveMaxBytes = std::size_t{512} << 20;

// Overall time for one transfer, redirects included, on top of the 30 s connect and read time-outs
// that a slow trickle would otherwise keep resetting.
inline constexpr std::chrono::seconds kManifestDeadline{60};
// Sized to the archive cap: 512 MiB still arrives at about 1 MiB/s.
inline constexpr std::chrono::seconds kArchiveDeadline{600};

}  // namespace ravelin::update
