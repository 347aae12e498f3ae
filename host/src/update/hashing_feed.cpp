/*
 * Passes received bytes to the verifier through a fixed pool of buffers that circulate between two
 * threads. append() fills a buffer and queues it on full_, work() hashes it and gives it back
 * through free_, and one mutex and condition variable serve both directions. work() calls the
 * verifier without the lock, so drain() must come before any other use of it.
 */
#include "update/hashing_feed.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace ravelin::update {

HashingFeed::HashingFeed(ArchiveVerifier& verifier, std::size_t buffer_bytes, std::size_t buffers)
    : verifier_(verifier),
      buffer_bytes_(std::max<std::size_t>(buffer_bytes, 1)),
      buffer_count_(std::max<std::size_t>(buffers, 1)),
      // A legacy signature only counts the bytes here: a thread would cost more than it saves.
      direct_(!verifier.prehashed()) {}

HashingFeed::~HashingFeed() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool HashingFeed::start_thread() {
    try {
        thread_ = std::thread([this] { work(); });
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void HashingFeed::append(std::span<const std::uint8_t> piece) {
    // The thread starts with the first piece. If it cannot start, nothing is buffered yet, so
    // going direct keeps the bytes in order.
    if (!direct_ && !thread_.joinable() && !start_thread()) direct_ = true;
    if (direct_) {
        verifier_.append(piece);
        return;
    }
    while (!piece.empty()) {
        if (filling_.capacity() == 0) {
            std::unique_lock lock(mutex_);
            if (free_.empty() && allocated_ < buffer_count_) {
                ++allocated_;
                lock.unlock();
                filling_.reserve(buffer_bytes_);
            } else {
                // The pool is used up and none is in hand, so each buffer is queued or being
                // hashed and one will come back. This wait holds the receiving to the pace of the
                // hashing.
                changed_.wait(lock, [&] { return !free_.empty(); });
                filling_ = std::move(free_.back());
                free_.pop_back();
            }
        }
        const std::size_t n = std::min(piece.size(), buffer_bytes_ - filling_.size());
        filling_.insert(filling_.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
        piece = piece.subspan(n);
        if (filling_.size() == buffer_bytes_) {
            {
                std::lock_guard lock(mutex_);
                hand_over_filling();
            }
            changed_.notify_all();
        }
    }
}

void HashingFeed::hand_over_filling() {
    full_.push_back(std::move(filling_));
    // append() reads a capacity of zero as having no buffer in hand.
    filling_ = {};
}

void HashingFeed::drain() {
    if (direct_) return;
    std::unique_lock lock(mutex_);
    if (!filling_.empty()) {
        hand_over_filling();
        changed_.notify_all();
    }
    // An empty queue is not enough: work() takes a buffer off full_ before hashing it, and busy_
    // covers that time.
    changed_.wait(lock, [&] { return full_.empty() && !busy_; });
}

void HashingFeed::restart() {
    drain();
    filling_.clear();
    verifier_.restart();
}

void HashingFeed::work() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return stopping_ || !full_.empty(); });
        if (stopping_) return;
        std::vector<std::uint8_t> buffer = std::move(full_.front());
        full_.pop_front();
        busy_ = true;
        lock.unlock();
        verifier_.append(buffer);
        // Clearing keeps the capacity, so the buffer is reused without a new allocation.
        buffer.clear();
        lock.lock();
        free_.push_back(std::move(buffer));
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace ravelin::update
