/*
 * Judges whether a transfer is too slow or has stalled, going by the times its caller passes in.
 * heard and received record activity; breach tests the deadline, the silence and the bytes in a
 * sliding window, in that order, and returns the first reason or an empty string. recent_bytes_
 * must change with every entry added to or taken from recent_.
 */
#include "update/transfer_watch.hpp"

namespace ravelin::update {
namespace {

std::string span_text(std::chrono::milliseconds span) {
    if (span.count() % 1000 == 0) return std::to_string(span.count() / 1000) + " s";
    return std::to_string(span.count()) + " ms";
}

}  // namespace

TransferWatch::TransferWatch(const HttpLimits& limits, Clock::time_point start, bool watch_reads)
    : limits_(limits), start_(start), watch_reads_(watch_reads), last_heard_(start) {}

void TransferWatch::heard(Clock::time_point now) {
    // An earlier time than the last one does not move the mark back.
    if (now > last_heard_) last_heard_ = now;
}

void TransferWatch::received(std::uint64_t bytes, Clock::time_point now) {
    if (bytes == 0) return;
    heard(now);
    if (limits_.low_speed_bytes == 0) return;
    recent_.emplace_back(now, bytes);
    recent_bytes_ += bytes;
    // The oldest arrival leaves every later window first: once the others reach the floor without it,
    // no window can need it any more. This bounds the list by the floor, whatever the speed.
    while (recent_.size() > 1 && recent_bytes_ - recent_.front().second >= limits_.low_speed_bytes) {
        recent_bytes_ -= recent_.front().second;
        recent_.pop_front();
    }
}

std::string TransferWatch::breach(Clock::time_point now) {
    const auto elapsed = now - start_;
    // A limit of zero switches its check off, here and below.
    if (limits_.deadline.count() > 0 && elapsed >= limits_.deadline)
        return "the transfer did not end in time";
    if (watch_reads_ && limits_.read_timeout.count() > 0 && now - last_heard_ >= limits_.read_timeout) {
        return "nothing arrived for " + span_text(limits_.read_timeout) + " (time-out)";
    }
    if (limits_.low_speed_bytes > 0 && limits_.low_speed_window.count() > 0) {
        // An arrival exactly one window old is already outside.
        while (!recent_.empty() && recent_.front().first <= now - limits_.low_speed_window) {
            recent_bytes_ -= recent_.front().second;
            recent_.pop_front();
        }
        // Nothing is judged slow before one full window has passed since the start.
        if (elapsed >= limits_.low_speed_window && recent_bytes_ < limits_.low_speed_bytes) {
            return "fewer than " + std::to_string(limits_.low_speed_bytes) + " bytes arrived in " +
                   span_text(limits_.low_speed_window);
        }
    }
    return {};
}

}  // namespace ravelin::update
