#pragma once
// The async runtime: a multi-threaded worker pool running Asio coroutines, a blocking pool for
// work that may block, and join handles whose results can be awaited, waited for, or handed
// to a callback (the hook through which the UI loop takes results onto its own thread).
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "tesk-runtime/signal.hpp"

namespace tesk::runtime {

namespace asio = boost::asio;

template <class T>
using Task = asio::awaitable<T>;

// Why a task produced no value: it threw, or it was cancelled (aborted or its runtime ended).
struct TaskError {
    std::string message;
    bool cancelled = false;
    std::string to_string() const { return message; }
};

template <class T>
using TaskResult = std::expected<T, TaskError>;

namespace detail {

TaskError error_from_exception(std::exception_ptr e);
TaskError cancelled_error();

template <class T>
struct JoinState {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<TaskResult<T>> result;
    bool done = false;
    bool taken = false;
    std::function<void(TaskResult<T>)> callback;
    std::shared_ptr<Signal> signal = Signal::create();
    std::function<void()> abort;  // set by the runtime: cancels the running task

    void complete(TaskResult<T> r) {
        std::function<void(TaskResult<T>)> cb;
        {
            std::lock_guard lock(mutex);
            if (done) return;
            done = true;
            if (callback) {
                cb = std::move(callback);
                taken = true;
            } else {
                result.emplace(std::move(r));
            }
        }
        cv.notify_all();
        signal->notify();
        if (cb) cb(std::move(r));
    }

    TaskResult<T> take_locked() {
        if (taken || !result) return std::unexpected(TaskError{"task result was already taken", false});
        taken = true;
        auto r = std::move(*result);
        result.reset();
        return r;
    }
};

// Completes the state as cancelled when the task's frame is destroyed before it finished
// (the runtime shut down with the task still pending).
template <class T>
struct CompletionGuard {
    std::shared_ptr<JoinState<T>> state;
    ~CompletionGuard() {
        if (state) state->complete(std::unexpected(cancelled_error()));
    }
};

// Completes a join state as cancelled (used when the runtime shuts down with it unfinished).
template <class T>
void cancel_state(const std::shared_ptr<void>& state) {
    std::static_pointer_cast<JoinState<T>>(state)->complete(std::unexpected(cancelled_error()));
}

template <class T>
Task<void> run_and_store(Task<T> task, std::shared_ptr<JoinState<T>> state) {
    CompletionGuard<T> guard{state};
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->complete(TaskResult<void>{});
        } else {
            state->complete(TaskResult<T>(co_await std::move(task)));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) state->complete(std::unexpected(error_from_exception(failure)));
    guard.state.reset();
}

}  // namespace detail

template <class T>
class JoinHandle {
public:
    JoinHandle() = default;
    explicit JoinHandle(std::shared_ptr<detail::JoinState<T>> state) : state_(std::move(state)) {}

    bool valid() const { return state_ != nullptr; }

    bool is_finished() const {
        std::lock_guard lock(state_->mutex);
        return state_->done;
    }

    // Cancels the task: its current await ends with operation_aborted and its result becomes a
    // cancelled TaskError (unless it had finished already).
    void abort() const {
        std::function<void()> abort;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->done) return;
            abort = state_->abort;
        }
        if (abort) abort();
    }

    // The result is delivered once: to this callback (called on the finishing thread, or here
    // at once when the task has finished already), or to join() / wait().
    void on_complete(std::function<void(TaskResult<T>)> cb) const {
        std::unique_lock lock(state_->mutex);
        if (state_->done) {
            auto r = state_->take_locked();
            lock.unlock();
            cb(std::move(r));
            return;
        }
        state_->callback = std::move(cb);
    }

    // Blocks the calling thread until the task ends. Never call it on a worker thread.
    TaskResult<T> wait() const {
        std::unique_lock lock(state_->mutex);
        state_->cv.wait(lock, [&] { return state_->done; });
        return state_->take_locked();
    }

    // Awaits the task's end from any coroutine.
    Task<TaskResult<T>> join() const {
        auto state = state_;
        for (;;) {
            std::uint64_t seen;
            {
                std::lock_guard lock(state->mutex);
                if (state->done) co_return state->take_locked();
                seen = state->signal->generation();
            }
            co_await state->signal->wait_changed(seen);
        }
    }

private:
    std::shared_ptr<detail::JoinState<T>> state_;
};

struct RuntimeOptions {
    unsigned worker_threads = 0;    // 0: one per core, at least 2
    unsigned blocking_threads = 8;  // the blocking pool
};

class Runtime {
public:
    explicit Runtime(RuntimeOptions options = {});
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::any_io_executor executor() const;

    // Starts the coroutine on the workers (on a strand of its own).
    template <class T>
    JoinHandle<T> spawn(Task<T> task) {
        auto state = std::make_shared<detail::JoinState<T>>();
        track(state, &detail::cancel_state<T>, false);
        auto started = spawn_erased(detail::run_and_store<T>(std::move(task), state));
        {
            std::lock_guard lock(state->mutex);
            state->abort = std::move(started);
        }
        return JoinHandle<T>(state);
    }

    // Runs a blocking function on the blocking pool.
    template <class F>
    auto spawn_blocking(F f) -> JoinHandle<std::invoke_result_t<F&>> {
        using R = std::invoke_result_t<F&>;
        auto state = std::make_shared<detail::JoinState<R>>();
        track(state, &detail::cancel_state<R>, true);
        post_blocking([state, f = std::move(f)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    f();
                    state->complete(TaskResult<void>{});
                } else {
                    state->complete(TaskResult<R>(f()));
                }
            } catch (...) {
                state->complete(std::unexpected(detail::error_from_exception(std::current_exception())));
            }
        });
        return JoinHandle<R>(state);
    }

    // Stops the workers and joins them, ends every unfinished coroutine task as cancelled (so
    // that a blocking job waiting for one wakes up), lets the blocking pool finish its jobs,
    // and ends any job result still missing as cancelled. The destructor does the same.
    void shutdown();

private:
    // Remembers a join state so that shutdown can end it as cancelled.
    void track(std::weak_ptr<void> state, void (*cancel)(const std::shared_ptr<void>&), bool blocking);
    // Starts the coroutine and returns a function that cancels it.
    std::function<void()> spawn_erased(Task<void> task);
    void post_blocking(std::function<void()> job);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tesk::runtime
