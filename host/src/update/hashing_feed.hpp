#pragma once
// Feeds an ArchiveVerifier on a thread of its own while the archive arrives, so that hashing a
// prehashed signature's digest runs beside the receiving instead of in turn with it. Pieces are
// copied into a few fixed buffers for the hashing thread: the archive itself is never held twice.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "update/http.hpp"
#include "update/signature.hpp"

namespace ravelin::update {

class HashingFeed final : public BodyObserver {
  public:
    // `verifier` must outlive the feed. A verifier with nothing to hash (a legacy signature) is fed
    // directly, without a thread.
    explicit HashingFeed(ArchiveVerifier& verifier, std::size_t buffer_bytes = kBufferBytes,
                         std::size_t buffers = kBuffers);
    // Drops whatever was not hashed yet and joins the thread.
    ~HashingFeed() override;

    HashingFeed(const HashingFeed&) = delete;
    HashingFeed& operator=(const HashingFeed&) = delete;

    void restart() override;
    void append(std::span<const std::uint8_t> piece) override;

    // Returns once every byte appended so far has reached the verifier, which may then be finished.
    void drain();

    // Sized for the hashing thread to read from cache, with room for the receiving to run ahead.
    static constexpr std::size_t kBufferBytes = 256 * 1024;
    static constexpr std::size_t kBuffers = 8;

  private:
    void work();
    void hand_over_filling();  // with the lock held
    bool start_thread();

    ArchiveVerifier& verifier_;
    const std::size_t buffer_bytes_;
    const std::size_t buffer_count_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<std::uint8_t>> free_;  // empty buffers, capacity buffer_bytes_
    std::deque<std::vector<std::uint8_t>> full_;   // in arrival order
    std::vector<std::uint8_t> filling_;            // owned by the receiving thread
    std::size_t allocated_ = 0;                    // buffers made so far
    bool busy_ = false;                            // the thread is hashing a buffer
    bool stopping_ = false;
    bool direct_ = false;  // no thread: the verifier is fed on the receiving thread
    std::thread thread_;
};

}  // namespace ravelin::update
