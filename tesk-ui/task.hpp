#pragma once
// UI tasks: C++20 coroutines resumed only on the UI thread, through the UI executor.
#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tesk::ui {

class App;

// A queue of jobs run on the UI thread. `post` may be called from any thread.
class UiExecutor {
public:
    void post(std::function<void()> job);
    // Runs the jobs queued so far (not those they post); returns how many ran.
    std::size_t run_queued();
    bool has_jobs() const;
    // Blocks until a job is queued or the timeout passes (headless loops).
    void wait_for(std::chrono::milliseconds timeout);
    void set_waker(std::function<void()> waker);
    void close();

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::function<void()> waker_;
    bool closed_ = false;
};

// Why an awaited operation gave no value: a failure (with its display text), a cancel, or the
// producer went away without answering.
struct TaskFailure {
    enum class Kind : std::uint8_t { Failed, Cancelled, Dropped };
    Kind kind = Kind::Failed;
    std::string message;
    std::string to_string() const;
};

template <typename T>
using Outcome = std::expected<T, TaskFailure>;

namespace detail {
// Resumes the task `id` of `app` on the UI thread, if it still exists and its owner lives.
void post_resume(const std::shared_ptr<UiExecutor>& executor, App* app, std::uint64_t task_id);
}  // namespace detail

// The coroutine type of UI tasks. Started by App::spawn (or Context::spawn).
class Task {
public:
    struct promise_type {
        App* app = nullptr;
        std::uint64_t id = 0;
        std::shared_ptr<UiExecutor> executor;
        Task get_return_object() { return Task{std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception();
    };

    Task() = default;
    explicit Task(std::coroutine_handle<promise_type> h) : handle_(h) {}
    Task(Task&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
    Task& operator=(Task&& o) noexcept {
        if (this != &o) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(o.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        if (handle_) handle_.destroy();
    }
    std::coroutine_handle<promise_type> release() { return std::exchange(handle_, {}); }

private:
    std::coroutine_handle<promise_type> handle_;
};

namespace detail {

// The meeting point of an awaiting task and a completion that may come from any thread.
template <typename T>
struct AsyncState {
    std::mutex mutex;
    std::optional<Outcome<T>> result;
    std::function<void()> resume;  // set when a task awaits

    void complete(Outcome<T> value) {
        std::function<void()> r;
        {
            std::lock_guard lock(mutex);
            if (result) return;  // first answer wins
            result = std::move(value);
            r = std::move(resume);
        }
        if (r) r();
    }
    // Returns false when the result is already there (no suspension needed).
    bool install(std::function<void()> r) {
        std::lock_guard lock(mutex);
        if (result) return false;
        resume = std::move(r);
        return true;
    }
    Outcome<T> take() {
        std::lock_guard lock(mutex);
        return std::move(*result);
    }
};

// Dropping the last copy of a completion without calling it answers "dropped".
template <typename T>
struct CompletionToken {
    std::shared_ptr<AsyncState<T>> state;
    ~CompletionToken() {
        if (state) state->complete(std::unexpected(TaskFailure{TaskFailure::Kind::Dropped, "dropped"}));
    }
};

template <typename T>
struct AwaitBase {
    std::shared_ptr<AsyncState<T>> state;
    template <typename P>
    bool suspend_into(std::coroutine_handle<P> h) {
        auto& p = h.promise();
        auto exec = p.executor;
        App* app = p.app;
        const std::uint64_t id = p.id;
        return state->install([exec, app, id] { post_resume(exec, app, id); });
    }
};

}  // namespace detail

// The answer side of an async operation: call it once, from any thread.
template <typename T>
class Completion {
public:
    explicit Completion(std::shared_ptr<detail::AsyncState<T>> s)
        : token_(std::make_shared<detail::CompletionToken<T>>()) {
        token_->state = std::move(s);
    }
    void operator()(Outcome<T> value) const { token_->state->complete(std::move(value)); }
    void succeed(T value) const { (*this)(std::move(value)); }
    void fail(std::string message) const {
        (*this)(std::unexpected(TaskFailure{TaskFailure::Kind::Failed, std::move(message)}));
    }
    void cancel() const { (*this)(std::unexpected(TaskFailure{TaskFailure::Kind::Cancelled, "cancelled"})); }

private:
    std::shared_ptr<detail::CompletionToken<T>> token_;
};

// An awaitable built from a function that starts work and is handed the completion. The task
// resumes on the UI thread with the outcome.
template <typename T>
class AsyncOp {
public:
    explicit AsyncOp(std::function<void(Completion<T>)> start) : start_(std::move(start)) {}
    bool await_ready() const noexcept { return false; }
    template <typename P>
    bool await_suspend(std::coroutine_handle<P> h) {
        base_.state = std::make_shared<detail::AsyncState<T>>();
        const bool suspended = base_.suspend_into(h);
        if (suspended) {
            auto start = std::move(start_);
            start(Completion<T>(base_.state));
            return true;
        }
        return false;
    }
    Outcome<T> await_resume() { return base_.state->take(); }

private:
    std::function<void(Completion<T>)> start_;
    detail::AwaitBase<T> base_;
};

template <typename T>
AsyncOp<T> ui_async(std::function<void(Completion<T>)> start) {
    return AsyncOp<T>(std::move(start));
}

// A one-shot channel: the sender answers once from any thread; the receiver is awaited by a
// UI task. A sender dropped without sending gives "dropped".
template <typename T>
class OneshotSender {
public:
    explicit OneshotSender(std::shared_ptr<detail::AsyncState<T>> s) : completion_(std::move(s)) {}
    void send(T value) const { completion_.succeed(std::move(value)); }
    void fail(std::string message) const { completion_.fail(std::move(message)); }
    void cancel() const { completion_.cancel(); }

private:
    Completion<T> completion_;
};

template <typename T>
class OneshotReceiver {
public:
    explicit OneshotReceiver(std::shared_ptr<detail::AsyncState<T>> s) { base_.state = std::move(s); }
    bool await_ready() const noexcept {
        std::lock_guard lock(base_.state->mutex);
        return base_.state->result.has_value();
    }
    template <typename P>
    bool await_suspend(std::coroutine_handle<P> h) {
        return base_.suspend_into(h);
    }
    Outcome<T> await_resume() { return base_.state->take(); }
    // Non-blocking check.
    std::optional<Outcome<T>> try_take() {
        std::lock_guard lock(base_.state->mutex);
        if (!base_.state->result) return std::nullopt;
        return std::move(*base_.state->result);
    }

private:
    detail::AwaitBase<T> base_;
};

template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
    auto s = std::make_shared<detail::AsyncState<T>>();
    return {OneshotSender<T>(s), OneshotReceiver<T>(s)};
}

}  // namespace tesk::ui
