#pragma once
// A small pool of worker threads for background tasks (the update flow). No toolkit in here:
// tasks that need the window hand their work to the window thread themselves.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <thread>
#include <vector>

namespace ravelin::util {

class TaskRunner {
  public:
    // Between 2 and 4 threads, following the machine's cores.
    static std::size_t default_thread_count();

    // `threads` is clamped to at least 1. Failures of tasks go to the program's log (util/log.hpp), or
    // to `log` when given.
    explicit TaskRunner(std::size_t threads = default_thread_count());
    TaskRunner(std::size_t threads, std::ostream& log);

    // Runs every task already posted, then joins the threads. The program itself never gets here:
    // it ends with _exit while a worker may still wait on the network, and must not wait for it.
    ~TaskRunner();

    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // Queues the task and returns at once; some free worker runs it. A task that throws is logged
    // and dropped, and its worker goes on with the next one.
    void post(std::function<void()> task);

    std::size_t thread_count() const { return threads_.size(); }

  private:
    void work();

    void report(const char* what);

    std::ostream* log_ = nullptr;  // nullptr: the program's log
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace ravelin::util
