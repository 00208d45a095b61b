#include "tesk-runtime/signal.hpp"

#include <boost/asio/associated_executor.hpp>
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
};

namespace {
template <class Handler>
struct WaiterFor final : Signal::Waiter {
    explicit WaiterFor(Handler h) : handler(std::move(h)) {}
    void complete(boost::system::error_code ec) override {
        auto ex = asio::get_associated_executor(handler);
        asio::post(ex, [h = std::move(handler), ec]() mutable { std::move(h)(ec); });
    }
    Handler handler;
};
}  // namespace

std::shared_ptr<Signal> Signal::create() { return std::shared_ptr<Signal>(new Signal()); }

Signal::~Signal() {
    // Nobody can be waiting: every waiter holds a reference.
}

std::uint64_t Signal::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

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
            std::weak_ptr<Signal> weak = self;
            slot.assign([weak, id](asio::cancellation_type) {
                if (auto s = weak.lock()) s->cancel_waiter(id);
            });
        }
        auto waiter = std::make_unique<WaiterFor<std::decay_t<decltype(handler)>>>(std::move(handler));
        waiter->id = id;
        self->add_waiter(seen, std::move(waiter));
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(
        std::move(init), asio::use_awaitable);
}

void Signal::wait_changed_blocking(std::uint64_t seen) {
    std::unique_lock lock(mutex_);
    blocking_cv_.wait(lock, [&] { return generation_ != seen; });
}

}  // namespace tesk::runtime::detail
