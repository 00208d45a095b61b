// UI tasks awaiting the real async runtime: results, failures with their text, cancels and
// blocking-pool jobs, always resumed on the UI thread.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tesk-ui/runtime_bridge.hpp"
#include "tesk-ui/testing/test_app.hpp"

using namespace tesk;
using namespace tesk::ui;

namespace {

runtime::Task<int> answer() {
    co_return 42;
}
// The co_return after the throw is never reached, but it makes this function a coroutine. Without
// it the exception would leave the call itself instead of being stored as the task's failure.
runtime::Task<int> fails() {
    throw std::runtime_error("Perangkat tidak ditemukan");
    co_return 0;
}
// The wait is far longer than the test needs, so the task can't finish by itself before it is
// aborted.
runtime::Task<void> sleeps() {
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, std::chrono::seconds(30));
    co_await t.async_wait(boost::asio::use_awaitable);
}

TEST(RuntimeBridge, ResultFailureCancelAndBlockingJob) {
    ui::testing::TestAppContext t;
    runtime::Runtime rt(runtime::RuntimeOptions{2, 2});
    std::vector<std::string> log;
    const auto ui_thread = std::this_thread::get_id();
    bool on_ui = true;
    t.app().spawn([&]() -> Task {
        auto a = co_await await_runtime(rt.spawn(answer()));
        // The flag is and-ed with its old value, so one resume on a wrong thread stays recorded to
        // the end.
        on_ui = on_ui && std::this_thread::get_id() == ui_thread;
        log.push_back(a ? std::to_string(*a) : a.error().to_string());
        auto b = co_await await_runtime(rt.spawn(fails()));
        // An unexpected success logs "?", which makes the final comparison fail.
        log.push_back(b ? "?" : b.error().to_string());
        auto handle = rt.spawn(sleeps());
        handle.abort();
        // The handle is awaited after the abort, and the cancel arrives as an error value with its
        // own kind, not as an exception.
        auto c = co_await await_runtime(handle);
        log.push_back(c ? "?" : (c.error().kind == TaskFailure::Kind::Cancelled ? "cancelled" : "failed"));
        auto d = co_await await_blocking(rt, [] { return std::string("selesai"); });
        on_ui = on_ui && std::this_thread::get_id() == ui_thread;
        log.push_back(d ? *d : d.error().to_string());
    });
    // Keeps the app running until all four steps have logged; the coroutine writes to this
    // function's locals by reference.
    ASSERT_TRUE(t.run_until([&] { return log.size() == 4; }));
    EXPECT_TRUE(on_ui);
    EXPECT_EQ(log, (std::vector<std::string>{"42", "task failed: Perangkat tidak ditemukan", "cancelled", "selesai"}));
}

}  // namespace
