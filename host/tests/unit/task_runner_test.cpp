#include "util/task_runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ravelin::util {
namespace {

using namespace std::chrono_literals;

// Generous bound for "this should have happened by now"; only reached when the runner is broken.
constexpr auto kHang = 30s;

TEST(TaskRunnerTest, DefaultThreadCountStaysBetweenTwoAndFour) {
    const std::size_t count = TaskRunner::default_thread_count();
    EXPECT_GE(count, 2u);
    EXPECT_LE(count, 4u);
    TaskRunner runner;
    EXPECT_EQ(runner.thread_count(), count);
}

TEST(TaskRunnerTest, ZeroThreadsStillGivesAWorker) {
    TaskRunner runner(0);
    ASSERT_EQ(runner.thread_count(), 1u);
    std::promise<void> ran;
    runner.post([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(kHang), std::future_status::ready);
}

// Every worker takes a task while the others are still blocked in theirs: a long task (a download)
// never holds up a second one, and none of them runs on the posting (window) thread.
TEST(TaskRunnerTest, TasksRunInParallelAwayFromThePostingThread) {
    for (const std::size_t threads : {2u, 3u, 4u}) {
        SCOPED_TRACE(threads);
        std::mutex mutex;
        std::condition_variable all_in;
        std::size_t arrived = 0;
        std::set<std::thread::id> ids;
        bool all_arrived = true;
        {
            TaskRunner runner(threads);
            for (std::size_t i = 0; i < threads; ++i) {
                runner.post([&] {
                    std::unique_lock lock(mutex);
                    ids.insert(std::this_thread::get_id());
                    ++arrived;
                    all_in.notify_all();
                    if (!all_in.wait_for(lock, kHang, [&] { return arrived == threads; }))
                        all_arrived = false;
                });
            }
        }  // joins: every task has returned
        EXPECT_TRUE(all_arrived);
        EXPECT_EQ(ids.size(), threads);
        EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
    }
}

TEST(TaskRunnerTest, PostReturnsWhileEveryWorkerIsBusy) {
    TaskRunner runner(2);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> done{0};
    for (int i = 0; i < 2; ++i)
        runner.post([gate, &done] {
            gate.wait();
            ++done;
        });
    // Both workers are held; queuing more must not wait for them.
    std::promise<void> queued_ran;
    runner.post([&] { queued_ran.set_value(); });
    EXPECT_EQ(done.load(), 0);
    release.set_value();
    EXPECT_EQ(queued_ran.get_future().wait_for(kHang), std::future_status::ready);
}

struct ThrowCase {
    const char* name;
    std::function<void()> task;
    const char* logged;
};

inline void PrintTo(const ThrowCase& c, std::ostream* os) { *os << c.name; }

class TaskRunnerThrowTest : public ::testing::TestWithParam<ThrowCase> {};

// A failing task is logged and its worker lives on: with one worker, the next task can only run if
// the same thread survived the throw.
TEST_P(TaskRunnerThrowTest, FailureIsLoggedAndTheWorkerGoesOn) {
    std::ostringstream log;
    {
        TaskRunner runner(1, log);
        runner.post(GetParam().task);
        std::promise<void> next;
        runner.post([&] { next.set_value(); });
        ASSERT_EQ(next.get_future().wait_for(kHang), std::future_status::ready);
    }
    if (GetParam().logged == nullptr) {
        EXPECT_EQ(log.str(), "");
    } else {
        EXPECT_NE(log.str().find(GetParam().logged), std::string::npos) << log.str();
    }
}

INSTANTIATE_TEST_SUITE_P(Throws, TaskRunnerThrowTest,
                         ::testing::Values(ThrowCase{"std_exception",
                                                     [] { throw std::runtime_error("manifest went away"); },
                                                     "background task failed: manifest went away"},
                                           ThrowCase{"other_type", [] { throw 42; },
                                                     "background task failed with an unknown exception"},
                                           ThrowCase{"empty_function", std::function<void()>{}, nullptr}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(TaskRunnerTest, DestructionRunsQueuedTasksFirst) {
    std::atomic<int> ran{0};
    {
        TaskRunner runner(1);
        std::promise<void> release;
        std::shared_future<void> gate = release.get_future().share();
        runner.post([gate] { gate.wait(); });
        for (int i = 0; i < 50; ++i) runner.post([&] { ++ran; });
        release.set_value();
    }
    EXPECT_EQ(ran.load(), 50);
}

TEST(TaskRunnerTest, TaskMayPostAnotherTask) {
    TaskRunner runner(1);
    std::promise<int> result;
    runner.post([&] { runner.post([&] { result.set_value(7); }); });
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(kHang), std::future_status::ready);
    EXPECT_EQ(future.get(), 7);
}

}  // namespace
}  // namespace ravelin::util
