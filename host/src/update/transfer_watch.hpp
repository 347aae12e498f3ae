#pragma once
// Watches the pace of one transfer against its HttpLimits: the overall deadline, the low-speed rule
// and, for a client whose library has no read time-out of its own, the read time-out. The times are
// given by the caller, so any clock (and any test) can drive it. Not thread-safe: one owner at a time.
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "update/http_limits.hpp"

namespace ravelin::update {

class TransferWatch {
  public:
    using Clock = std::chrono::steady_clock;

    // `watch_reads`: whether breach() also applies the read time-out.
    TransferWatch(const HttpLimits& limits, Clock::time_point start, bool watch_reads);

    // `bytes` of body arrived (as they come over the wire, before any decoding).
    void received(std::uint64_t bytes, Clock::time_point now);
    // Any other sign of life from the peer: a connection made, a header line.
    void heard(Clock::time_point now);

    // Empty while the transfer may go on; else why it has to end.
    std::string breach(Clock::time_point now);

  private:
    const HttpLimits limits_;
    const Clock::time_point start_;
    const bool watch_reads_;
    Clock::time_point last_heard_;
    // Arrivals that can still decide the low-speed rule, oldest first, and the sum of their bytes.
    std::deque<std::pair<Clock::time_point, std::uint64_t>> recent_;
    std::uint64_t recent_bytes_ = 0;
};

}  // namespace ravelin::update
