#include "tesk-app/mirror_window/frame_pump.hpp"

#include <atomic>
#include <map>

namespace tesk::app::mirror_window {

namespace {

// Which pump owns a slot (UI thread only).
std::map<const video::FrameSlot*, std::uint64_t>& owners() {
    static std::map<const video::FrameSlot*, std::uint64_t> m;
    return m;
}
std::uint64_t next_pump_id = 1;
int pumps = 0;

// Meeting point of the slot's publish callback (decoder thread) and the waiting task.
struct Waker : std::enable_shared_from_this<Waker> {
    std::shared_ptr<ui::UiExecutor> executor;
    std::atomic<bool> posted{false};
    // UI thread only:
    bool woken = false;
    ui::App* app = nullptr;
    std::uint64_t waiting_task = 0;
    ui::TimerId timer = 0;

    // On the UI thread: a wake-up arrived.
    void deliver() {
        posted.store(false);
        if (!waiting_task) {
            woken = true;
            return;
        }
        const auto task = std::exchange(waiting_task, 0);
        app->cancel_timer(timer);
        app->resume_task(task);
    }
};

// Holds the waker by plain pointer: the coroutine's own parameter keeps it alive (g++ 12 may
// destroy a co_await operand's members twice, so the awaiter owns nothing).
struct WakeOrTick {
    Waker* waker;
    bool await_ready() {
        if (!waker->woken) return false;
        waker->woken = false;
        return true;
    }
    template <typename P>
    void await_suspend(std::coroutine_handle<P> h) {
        const std::uint64_t id = h.promise().id;
        Waker* w = waker;
        std::weak_ptr<Waker> weak = w->weak_from_this();
        w->waiting_task = id;
        w->timer = w->app->set_timeout(FRAME_LOOP_TICK, [weak, id] {
            auto s = weak.lock();
            if (!s || s->waiting_task != id) return;
            s->waiting_task = 0;
            s->app->resume_task(id);
        });
    }
    void await_resume() const noexcept {}
};

// Ends the pump's claim on its slot however the task ends (also when it is destroyed because its
// window closed).
struct Claim {
    std::shared_ptr<video::FrameSlot> slot;
    std::uint64_t id;
    Claim(std::shared_ptr<video::FrameSlot> s, std::uint64_t i) : slot(std::move(s)), id(i) { ++pumps; }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim() {
        --pumps;
        auto it = owners().find(slot.get());
        if (it == owners().end() || it->second != id) return;
        owners().erase(it);
        slot->set_publish_callback({});
    }
};

// The loop itself: a coroutine whose parameters live in its own frame.
ui::Task pump(std::shared_ptr<Claim> claim, std::shared_ptr<Waker> waker, std::function<bool()> tick) {
    while (true) {
        WakeOrTick wait{waker.get()};
        co_await wait;
        auto it = owners().find(claim->slot.get());
        if (it == owners().end() || it->second != claim->id) {
            co_return;
        }
        if (!tick()) {
            co_return;
        }
    }
}

}  // namespace

int running_frame_pumps() {
    return pumps;
}

void start_frame_pump(ui::App& app, ui::WindowId window, std::shared_ptr<video::FrameSlot> slot,
                      std::function<bool()> tick) {
    const std::uint64_t id = next_pump_id++;
    auto waker = std::make_shared<Waker>();
    waker->executor = app.executor();
    waker->app = &app;
    owners()[slot.get()] = id;
    std::weak_ptr<Waker> weak = waker;
    slot->set_publish_callback([weak] {
        auto w = weak.lock();
        if (!w || w->posted.exchange(true)) return;
        w->executor->post([weak] {
            if (auto s = weak.lock()) s->deliver();
        });
    });
    // Held by the task's closure, so the claim ends with the task, also when the task is dropped
    // before its first step.
    auto claim = std::make_shared<Claim>(slot, id);
    app.spawn_in_window(window, [claim, waker, tick = std::move(tick)] { return pump(claim, waker, tick); });
}

}  // namespace tesk::app::mirror_window
