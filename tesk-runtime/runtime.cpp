#include "tesk-runtime/runtime.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "tesk-runtime/log.hpp"

namespace tesk::runtime {

namespace detail {

TaskError cancelled_error() {
    return TaskError{"task was cancelled", true};
}

TaskError error_from_exception(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const boost::system::system_error& err) {
        if (err.code() == asio::error::operation_aborted) return cancelled_error();
        return TaskError{std::string("task failed: ") + err.what(), false};
    } catch (const std::exception& err) {
        return TaskError{std::string("task failed: ") + err.what(), false};
    } catch (...) {
        return TaskError{"task failed with an unknown exception", false};
    }
}

}  // namespace detail

struct Runtime::Impl {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::unique_ptr<asio::thread_pool> blocking;
    std::vector<std::thread> workers;
    std::mutex mutex;
    bool stopped = false;
    struct Tracked {
        std::weak_ptr<void> state;
        void (*cancel)(const std::shared_ptr<void>&);
        bool blocking;
    };
    std::vector<Tracked> tracked;
    std::size_t prune_at = 64;
    // The strand and the cancellation signal of each spawned task, for its abort function. A
    // join handle may outlive the runtime, and neither may: their destructors reach into the
    // io_context's strand service. The task's end and the shutdown empty these.
    struct StrandBox {
        std::mutex mutex;
        std::optional<asio::strand<asio::io_context::executor_type>> strand;
        std::shared_ptr<asio::cancellation_signal> signal;
        void reset() {
            std::lock_guard lock(mutex);
            strand.reset();
            signal.reset();
        }
    };
    std::vector<std::weak_ptr<StrandBox>> strands;
    std::size_t strands_prune_at = 64;
};

void Runtime::track(std::weak_ptr<void> state, void (*cancel)(const std::shared_ptr<void>&), bool blocking) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->tracked.size() >= impl_->prune_at) {
        std::erase_if(impl_->tracked, [](const Impl::Tracked& t) { return t.state.expired(); });
        impl_->prune_at = std::max<std::size_t>(64, impl_->tracked.size() * 2);
    }
    impl_->tracked.push_back({std::move(state), cancel, blocking});
}

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>()) {
    init_logging();
    unsigned n = options.worker_threads;
    if (n == 0) n = std::max(2u, std::thread::hardware_concurrency());
    impl_->blocking = std::make_unique<asio::thread_pool>(std::max(1u, options.blocking_threads));
    for (unsigned i = 0; i < n; ++i) {
        impl_->workers.emplace_back([this] {
            for (;;) {
                try {
                    impl_->io.run();
                    return;
                } catch (const std::exception& e) {
                    logger("tesk_runtime")->error("worker caught an exception error={}", e.what());
                }
            }
        });
    }
}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::shutdown() {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped) return;
        impl_->stopped = true;
    }
    impl_->work.reset();
    impl_->io.stop();
    for (auto& t : impl_->workers) {
        if (t.joinable()) t.join();
    }
    // Coroutines parked on a signal (a channel, the stop signal, a join) are not queued in the
    // io_context; free them now, so that what they hold is released.
    detail::Signal::drop_waiters_of(static_cast<const asio::execution_context*>(&impl_->io));
    std::vector<Impl::Tracked> tracked;
    {
        std::lock_guard lock(impl_->mutex);
        tracked.swap(impl_->tracked);
    }
    for (const auto& t : tracked) {
        if (t.blocking) continue;
        if (auto state = t.state.lock()) t.cancel(state);
    }
    impl_->blocking->join();
    for (const auto& t : tracked) {
        if (auto state = t.state.lock()) t.cancel(state);
    }
    std::vector<std::weak_ptr<Impl::StrandBox>> strands;
    {
        std::lock_guard lock(impl_->mutex);
        strands.swap(impl_->strands);
    }
    for (const auto& b : strands) {
        if (auto box = b.lock()) box->reset();
    }
    // The suspended coroutines are destroyed with the io_context, which completes their join
    // handles as cancelled.
}

asio::any_io_executor Runtime::executor() const {
    return impl_->io.get_executor();
}

std::function<void()> Runtime::spawn_erased(Task<void> task) {
    auto strand = asio::make_strand(impl_->io.get_executor());
    auto signal = std::make_shared<asio::cancellation_signal>();
    auto box = std::make_shared<Impl::StrandBox>();
    box->strand = strand;
    box->signal = signal;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->strands.size() >= impl_->strands_prune_at) {
            std::erase_if(impl_->strands, [](const std::weak_ptr<Impl::StrandBox>& b) { return b.expired(); });
            impl_->strands_prune_at = std::max<std::size_t>(64, impl_->strands.size() * 2);
        }
        impl_->strands.push_back(box);
    }
    // The completion handler keeps the signal alive until the coroutine has fully finished: the
    // join state that owns the abort function may be gone by then.
    asio::co_spawn(strand, std::move(task),
                   asio::bind_cancellation_slot(signal->slot(), [signal, box](std::exception_ptr) { box->reset(); }));
    return [box]() {
        std::lock_guard lock(box->mutex);
        if (box->strand) {
            asio::post(*box->strand, [signal = box->signal] { signal->emit(asio::cancellation_type::terminal); });
        }
    };
}

void Runtime::post_blocking(std::function<void()> job) {
    asio::post(*impl_->blocking, std::move(job));
}

}  // namespace tesk::runtime
