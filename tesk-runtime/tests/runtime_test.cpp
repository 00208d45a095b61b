/*
 * Exercises tasks, blocking jobs, channels, stop signals, races and intervals from a plain test
 * thread. The tests spawn coroutines and block in wait() for a result that holds either a value or
 * an error, which also says whether the task was cancelled. Where a task must have started or
 * parked first, a test waits for an atomic flag, or on a one-thread runtime runs a second task
 * behind it. Upper time limits stay far below the 30 s sleeps, so a missed wake-up fails the test.
 */
#include "tesk-runtime/runtime.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "tesk-runtime/channel.hpp"
#include "tesk-runtime/race.hpp"
#include "tesk-runtime/stop.hpp"
#include "tesk-runtime/time.hpp"

namespace tesk::runtime {
namespace {

using namespace std::chrono_literals;

Task<int> answer() {
    co_return 42;
}

// Suspends once before it throws, so the exception comes out of a resumed coroutine and not out of
// its first run.
Task<int> failing() {
    co_await sleep(1ms);
    throw std::runtime_error("boom");
}

Task<void> sleeps_long() {
    co_await sleep(30s);
}

// As sleeps_long, and says so as it goes to sleep.
Task<void> sleeps_long_from(std::shared_ptr<std::atomic<bool>> asleep) {
    asleep->store(true);
    co_await sleep(30s);
}

// Waits (bounded) until the flag is set.
bool wait_set(const std::atomic<bool>& flag) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!flag.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    // Read once more, so a flag set just as the time ran out still counts.
    return flag.load();
}

// On a one-thread runtime tasks run in the order they were spawned: once a task spawned later
// has finished, every earlier one has run up to its first wait.
void wait_earlier_tasks_parked(Runtime& rt) {
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_EQ(rt.spawn(answer()).wait().value(), 42);
}

TEST(Runtime, SpawnReturnsValuesAndErrors) {
    Runtime rt({.worker_threads = 2});
    EXPECT_EQ(rt.spawn(answer()).wait().value(), 42);

    auto failed = rt.spawn(failing()).wait();
    ASSERT_FALSE(failed.has_value());
    EXPECT_FALSE(failed.error().cancelled);
    EXPECT_EQ(failed.error().to_string(), "task failed: boom");

    auto blocking = rt.spawn_blocking([] { return std::string("blocked"); }).wait();
    EXPECT_EQ(blocking.value(), "blocked");
    auto blocking_fail = rt.spawn_blocking([]() -> int { throw std::runtime_error("no"); }).wait();
    EXPECT_EQ(blocking_fail.error().message, "task failed: no");
}

TEST(Runtime, AbortCancelsASuspendedTask) {
    Runtime rt({.worker_threads = 2});
    auto asleep = std::make_shared<std::atomic<bool>>(false);
    auto h = rt.spawn(sleeps_long_from(asleep));
    // The flag is set just before the sleep begins, so the abort may land shortly before or after
    // the task suspends. It must end as cancelled either way.
    ASSERT_TRUE(wait_set(*asleep));
    const auto t0 = std::chrono::steady_clock::now();
    h.abort();
    auto r = h.wait();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().cancelled);
    EXPECT_EQ(r.error().message, "task was cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST(Runtime, ResultReachesCallbackOrJoinOnce) {
    Runtime rt({.worker_threads = 2});
    std::promise<int> got;
    // A promise accepts one value, so a second call of the callback would throw. get() below also
    // keeps the test from leaving while the callback still needs the promise.
    rt.spawn(answer()).on_complete([&](TaskResult<int> r) { got.set_value(r.value()); });
    EXPECT_EQ(got.get_future().get(), 42);

    auto inner = rt.spawn(failing());
    // The handle is passed as a parameter, which is copied into the coroutine's frame. A capture
    // would live in the lambda object, and that is destroyed at the end of this statement while
    // the task may still run.
    auto outer = rt.spawn([](JoinHandle<int> h) -> Task<std::string> {
        auto r = co_await h.join();
        co_return r ? std::string("ok") : r.error().message;
    }(inner));
    EXPECT_EQ(outer.wait().value(), "task failed: boom");
}

TEST(Runtime, ShutdownEndsPendingTasksAsCancelled) {
    // Declared outside the block so that the handle outlives the runtime: wait() must still return
    // a result afterwards.
    JoinHandle<void> h;
    {
        Runtime rt({.worker_threads = 1});
        h = rt.spawn(sleeps_long());
        wait_earlier_tasks_parked(rt);
    }
    auto r = h.wait();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().cancelled);
}

TEST(Runtime, ShutdownWakesABlockingJobWaitingForATask) {
    auto rt = std::make_unique<Runtime>(RuntimeOptions{.worker_threads = 1});
    auto pending = rt->spawn(sleeps_long());
    std::atomic<bool> waiting{false};
    // The job occupies its thread in pending.wait(). If shutdown waited for that thread before
    // ending the pending task, neither could go on.
    auto waiter = rt->spawn_blocking([pending, &waiting] {
        waiting = true;
        return pending.wait().has_value();
    });
    ASSERT_TRUE(wait_set(waiting));
    rt.reset();  // must not hang
    // The job itself finishes normally and returns a value. That value is false because the task
    // it waited for ended without one.
    EXPECT_FALSE(waiter.wait().value());
}

TEST(Runtime, ShutdownFreesCoroutinesParkedOnAChannel) {
    auto held = std::make_shared<int>(7);
    auto [tx, rx] = unbounded_channel<int>();
    JoinHandle<void> h;
    {
        Runtime rt({.worker_threads = 1});
        h = rt.spawn([](UnboundedReceiver<int> rx, std::shared_ptr<int> keep) -> Task<void> {
            (void)keep;
            co_await rx.recv();  // never answered: the sender stays alive
        }(std::move(rx), held));
        wait_earlier_tasks_parked(rt);
        // One reference belongs to the test and one to the parameter in the coroutine's frame, so
        // the count shows whether the frame still exists.
        EXPECT_EQ(held.use_count(), 2);
    }
    EXPECT_EQ(held.use_count(), 1) << "the parked coroutine's frame must be destroyed";
    EXPECT_TRUE(h.wait().error().cancelled);
    // Using tx here shows that the sender was alive throughout, so the receive was not ended by a
    // closed channel.
    tx.send(1);
}

TEST(Channel, UnboundedSendsAndDrains) {
    auto [tx, rx] = unbounded_channel<int>();
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(tx.send(i));
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(rx.try_recv(), i);
    // An empty channel gives nullopt at once, even though a sender is still alive.
    EXPECT_EQ(rx.try_recv(), std::nullopt);

    auto tx2 = tx;
    { auto dropped = std::move(rx); }
    EXPECT_FALSE(tx2.send(1));  // receiver gone: dropped, not an error
    EXPECT_TRUE(tx2.is_closed());
}

TEST(Channel, RecvWaitsForSendersFromOtherThreads) {
    Runtime rt({.worker_threads = 2});
    auto [tx, rx] = unbounded_channel<int>();
    auto sum = rt.spawn([](UnboundedReceiver<int> rx) -> Task<long> {
        long total = 0;
        while (auto v = co_await rx.recv()) total += *v;
        co_return total;  // every sender gone
    }(std::move(rx)));
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        // Gives each thread its own copy of the sender, which keeps the channel open while that
        // thread sends.
        producers.emplace_back([tx = tx] {
            for (int i = 1; i <= 1000; ++i) tx.send(i);
        });
    }
    // After the joins the threads' copies are gone, and the block below drops the last sender.
    // Without that the receive loop would never end and sum.wait() would hang.
    for (auto& t : producers) t.join();
    { auto gone = std::move(tx); }
    // Each of the four producers sends 1 to 1000, which adds up to 500500.
    EXPECT_EQ(sum.wait().value(), 4L * 500500);
}

TEST(Stop, FiresOnStopAndOnDestruction) {
    Runtime rt({.worker_threads = 2});
    StopToken token;
    {
        StopSource src;
        token = src.token();
        EXPECT_FALSE(token.stopped());
        std::atomic<bool> began{false};
        // The coroutine touches began only before it waits, so the flag may go out of scope while
        // the task is still finishing.
        auto waiting = rt.spawn([](StopToken t, std::atomic<bool>& began) -> Task<void> {
            began = true;
            co_await t.wait();
        }(token, began));
        ASSERT_TRUE(wait_set(began));
        EXPECT_FALSE(waiting.is_finished());
    }  // the only sender is destroyed
    EXPECT_TRUE(token.stopped());
    // A wait that starts after the stop has to return as well, here in a coroutine and below on
    // the test thread.
    EXPECT_TRUE(rt.spawn([](StopToken t) -> Task<void> { co_await t.wait(); }(token)).wait().has_value());
    token.wait_blocking();
}

TEST(Stop, TimedBlockingWaitWakesOnTheSignal) {
    StopSource src;
    const auto token = src.token();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(token.wait_blocking_for(30ms));  // nothing fired: the full time passes
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 30ms);
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        src.stop();
    });
    t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(token.wait_blocking_for(10s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    stopper.join();
    EXPECT_TRUE(token.wait_blocking_for(0ms));
    EXPECT_TRUE(StopToken().wait_blocking_for(10s));  // a token of nothing counts as stopped
}

TEST(Race, StopWinsOverAPendingReceive) {
    Runtime rt({.worker_threads = 2});
    auto [tx, rx] = unbounded_channel<int>();
    StopSource src;
    std::atomic<bool> began{false};
    // The outer optional is empty when the stop won, the inner one when the channel has closed.
    // The receiver is passed by reference because it is used again after the race.
    auto h = rt.spawn([](UnboundedReceiver<int>& rx, StopToken stop,
                         std::atomic<bool>& began) -> Task<std::optional<std::optional<int>>> {
        began = true;
        co_return co_await until_stopped(rx.recv(), stop);
    }(rx, src.token(), began));
    ASSERT_TRUE(wait_set(began));
    src.stop();
    auto r = h.wait();
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());  // stopped, nothing received

    // The receiver still works after losing a race: no value was swallowed.
    tx.send(7);
    auto again =
        rt.spawn([](UnboundedReceiver<int>& rx) -> Task<std::optional<int>> { co_return co_await rx.recv(); }(rx));
    EXPECT_EQ(again.wait().value(), 7);
}

TEST(Race, TimeoutAndValue) {
    Runtime rt({.worker_threads = 2});
    // For a task without a value the outcome is a bool, false on a time-out; for one with a value
    // it is an optional.
    auto timed_out = rt.spawn([]() -> Task<bool> { co_return co_await with_timeout(sleeps_long(), 20ms); }()).wait();
    EXPECT_FALSE(timed_out.value());
    auto in_time =
        rt.spawn([]() -> Task<std::optional<int>> { co_return co_await with_timeout(answer(), 5s); }()).wait();
    EXPECT_EQ(in_time.value(), 42);
}

TEST(Time, IntervalTicksAtOnceThenEveryPeriod) {
    Runtime rt({.worker_threads = 1});
    auto elapsed = rt.spawn([]() -> Task<std::chrono::steady_clock::duration> {
                         Interval iv(30ms);
                         const auto t0 = std::chrono::steady_clock::now();
                         co_await iv.tick();
                         const auto first = std::chrono::steady_clock::now() - t0;
                         // Less than the 30 ms period, so the first tick cannot have waited for
                         // one.
                         EXPECT_LT(first, 20ms);
                         co_await iv.tick();
                         co_await iv.tick();
                         co_return std::chrono::steady_clock::now() - t0;
                     }())
                       .wait();
    // The second tick is due 30 ms after the first and the third at 60 ms; the limit leaves 1 ms
    // of slack.
    EXPECT_GE(elapsed.value(), 59ms);
    EXPECT_LT(elapsed.value(), 2s);
}

}  // namespace
}  // namespace tesk::runtime
