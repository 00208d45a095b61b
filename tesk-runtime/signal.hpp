#pragma once
// A wake-up primitive for coroutines: a generation counter with waiters. A waiter reads the
// generation while it holds whatever lock guards its condition, drops the lock, and awaits a
// change; notify() bumps the generation and wakes every waiter. No wake-up is lost, and a
// wait honours Asio's per-operation cancellation (so it can lose a race cleanly).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace tesk::runtime::detail {

class Signal : public std::enable_shared_from_this<Signal> {
public:
    static std::shared_ptr<Signal> create();

    std::uint64_t generation() const;
    void notify();

    // Completes once the generation differs from `seen`. Throws
    // boost::system::system_error(operation_aborted) when the wait is cancelled.
    boost::asio::awaitable<void> wait_changed(std::uint64_t seen);

    // Blocking form for threads that are not workers.
    void wait_changed_blocking(std::uint64_t seen);
    // The same, giving up after `limit`; true when the generation changed.
    bool wait_changed_blocking_for(std::uint64_t seen, std::chrono::steady_clock::duration limit);

    // Destroys, without resuming them, the waits of every signal whose completion belongs to
    // the given execution context (the runtime calls this at shutdown, once its threads are
    // joined, so that coroutines parked on a signal are freed instead of leaking).
    static void drop_waiters_of(const void* context);

    ~Signal();

    struct Waiter;

private:
    Signal() = default;
    void add_waiter(std::uint64_t seen, std::unique_ptr<Waiter> waiter);
    void cancel_waiter(std::uint64_t id);

    mutable std::mutex mutex_;
    std::uint64_t generation_ = 0;
    std::uint64_t next_id_ = 1;
    std::vector<std::unique_ptr<Waiter>> waiters_;
    std::condition_variable blocking_cv_;
};

}  // namespace tesk::runtime::detail
