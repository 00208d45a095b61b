/*
 * Implements a generation counter that coroutines and plain threads can wait on. A waiting
 * coroutine is stored as a type-erased completion handler in its signal's list; notify(),
 * cancellation or a context's shutdown takes it out under the signal's mutex and acts on it after
 * unlocking, so each waiter is completed or dropped once. Blocking waits skip the list and sleep
 * on the condition variable. A process-wide registry of weak references lets shutdown reach the
 * signals without owning them.
 */
#include "tesk-runtime/signal.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace tesk::runtime::detail {

namespace asio = boost::asio;

struct Signal::Waiter {
    virtual ~Waiter() = default;
    // Posts the completion to the waiter's own executor.
    virtual void complete(boost::system::error_code ec) = 0;
    std::uint64_t id = 0;
    const void* context = nullptr;  // the execution context the completion runs on
};

namespace {

// Every live signal, so that a runtime can free the waits parked on them when it shuts down.
std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}
std::vector<std::weak_ptr<Signal>>& registry() {
    static std::vector<std::weak_ptr<Signal>> r;
    return r;
}

template <class Handler>
struct WaiterFor final : Signal::Waiter {
    explicit WaiterFor(Handler h) : handler(std::move(h)) {
        auto ex = asio::get_associated_executor(handler);
        // Cast to the execution_context base first, as the runtime does at shutdown: the addresses
        // are compared as void pointers and must name the same subobject.
        context = static_cast<const asio::execution_context*>(&asio::query(ex, asio::execution::context));
    }
    // Moves the handler out, so it may run only once per waiter. Posting means the coroutine never
    // resumes inside the caller of notify().
    void complete(boost::system::error_code ec) override {
        auto ex = asio::get_associated_executor(handler);
        asio::post(ex, [h = std::move(handler), ec]() mutable { std::move(h)(ec); });
    }
    Handler handler;
};
}  // namespace

std::shared_ptr<Signal> Signal::create() {
    auto s = std::shared_ptr<Signal>(new Signal());
    std::lock_guard lock(registry_mutex());
    auto& r = registry();
    // Prunes only at multiples of 256 to keep creation cheap: if all 256 entries are still live,
    // the next sweep comes at 512.
    if (r.size() >= 256 && r.size() % 256 == 0) {
        std::erase_if(r, [](const std::weak_ptr<Signal>& w) { return w.expired(); });
    }
    r.push_back(s);
    return s;
}

void Signal::drop_waiters_of(const void* context) {
    std::vector<std::shared_ptr<Signal>> live;
    {
        std::lock_guard lock(registry_mutex());
        auto& r = registry();
        std::erase_if(r, [](const std::weak_ptr<Signal>& w) { return w.expired(); });
        for (const auto& w : r) {
            if (auto s = w.lock()) live.push_back(std::move(s));
        }
    }
    // Destroying a wait destroys its coroutine, whose locals may notify or create signals:
    // never hold a lock while that happens.
    std::vector<std::unique_ptr<Waiter>> dropped;
    for (const auto& s : live) {
        std::lock_guard lock(s->mutex_);
        for (auto it = s->waiters_.begin(); it != s->waiters_.end();) {
            if ((*it)->context == context) {
                dropped.push_back(std::move(*it));
                it = s->waiters_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Waiters go first, while `live` still holds their signals: a destroyed coroutine may release
    // its own reference to one.
    dropped.clear();
    live.clear();
}

Signal::~Signal() {
    // Nobody can be waiting: every waiter holds a reference.
}

std::uint64_t Signal::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

// With the generation at 4, this makes it 5 and wakes everyone who saw 4; a later wait must pass
// the new value.
void Signal::notify() {
    std::vector<std::unique_ptr<Waiter>> woken;
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        woken.swap(waiters_);
    }
    blocking_cv_.notify_all();
    for (auto& w : woken) w->complete({});
}

// The comparison and the insertion share one lock with notify()'s increment, so a change is either
// seen here or finds the waiter listed. Seen 4 against generation 5 completes at once.
void Signal::add_waiter(std::uint64_t seen, std::unique_ptr<Waiter> waiter) {
    {
        std::lock_guard lock(mutex_);
        if (generation_ == seen) {
            waiters_.push_back(std::move(waiter));
            return;
        }
    }
    waiter->complete({});
}

// An id that is not listed is ignored, for instance when notify() took the waiter first.
void Signal::cancel_waiter(std::uint64_t id) {
    std::unique_ptr<Waiter> cancelled;
    {
        std::lock_guard lock(mutex_);
        for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
            if ((*it)->id == id) {
                cancelled = std::move(*it);
                waiters_.erase(it);
                break;
            }
        }
    }
    if (cancelled) cancelled->complete(boost::system::error_code(asio::error::operation_aborted));
}

asio::awaitable<void> Signal::wait_changed(std::uint64_t seen) {
    auto self = shared_from_this();
    auto init = [self, seen](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        std::uint64_t id;
        {
            std::lock_guard lock(self->mutex_);
            id = self->next_id_++;
        }
        if (slot.is_connected()) {
            // Weak, so that the slot's handler does not itself keep the signal alive.
            std::weak_ptr<Signal> weak = self;
            slot.assign([weak, id](asio::cancellation_type) {
                if (auto s = weak.lock()) s->cancel_waiter(id);
            });
        }
        auto waiter = std::make_unique<WaiterFor<std::decay_t<decltype(handler)>>>(std::move(handler));
        waiter->id = id;
        self->add_waiter(seen, std::move(waiter));
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(std::move(init),
                                                                                                   asio::use_awaitable);
}

void Signal::wait_changed_blocking(std::uint64_t seen) {
    std::unique_lock lock(mutex_);
    blocking_cv_.wait(lock, [&] { return generation_ != seen; });
}

// The predicate is checked once more at the limit, so a change arriving just then still returns
// true.
bool Signal::wait_changed_blocking_for(std::uint64_t seen, std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mutex_);
    return blocking_cv_.wait_for(lock, limit, [&] { return generation_ != seen; });
}

}  // namespace tesk::runtime::detail
