/*
 * Runs posted tasks on a fixed set of worker threads that share one queue under one mutex. A post
 * wakes a worker, which takes the oldest task out and runs it unlocked; whatever the task throws
 * ends in the report. Destruction raises the stop flag, and the workers leave once the queue is
 * empty.
 */
#include "util/task_runner.hpp"

#include <algorithm>
#include <exception>
#include <ostream>
#include <utility>

#include "util/log.hpp"

namespace ravelin::util {

void TaskRunner::report(const char* what) {
    if (log_ == nullptr) {
        if (what != nullptr) {
            log::write("background task failed: ", what);
        } else {
            log::write("background task failed with an unknown exception");
        }
        return;
    }
    // The queue's own mutex also keeps reports from mixing in the stream, so a caller must not
    // hold it already.
    std::lock_guard lock(mutex_);
    if (what != nullptr) {
        *log_ << "background task failed: " << what << std::endl;
    } else {
        *log_ << "background task failed with an unknown exception" << std::endl;
    }
}

std::size_t TaskRunner::default_thread_count() {
    // An unknown core count is reported as 0 and gives 2 threads; 16 cores give 4.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4);
}

TaskRunner::TaskRunner(std::size_t threads) {
    threads = std::max<std::size_t>(threads, 1);
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

TaskRunner::TaskRunner(std::size_t threads, std::ostream& log) : log_(&log) {
    threads = std::max<std::size_t>(threads, 1);
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

TaskRunner::~TaskRunner() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, or a worker between its check and its sleep could miss the wake-up.
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void TaskRunner::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void TaskRunner::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and nothing left to run
            // Moved out so that the task runs without the lock and may itself post.
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // The one catch boundary of a task: nothing thrown in the background may end the program.
        try {
            if (task) task();
        } catch (const std::exception& e) {
            report(e.what());
        } catch (...) {
            report(nullptr);
        }
    }
}

}  // namespace ravelin::util
