/*
 * Turns the UI loop: work arrives as executor jobs, due timers and deferred functions, and
 * App::tick takes them in that order before it draws the windows that need it. Coroutine tasks sit
 * in tasks_ under a number, and jobs and timers resume them by that number, so a late wake-up for
 * an ended task finds nothing. Batches count their nesting in effect_depth_, and deferred
 * functions run when the outermost one ends. UiExecutor guards its queue with a mutex, while App's
 * own maps have no lock.
 */
#include "tesk-ui/app.hpp"

#include <atomic>
#include <cmath>

#include "tesk-runtime/log.hpp"

namespace tesk::ui {

// --- colours and ids ---------------------------------------------------------------------

Rgba hsla(float hue_degrees, float saturation, float lightness, float alpha) {
    // fmod keeps the sign of its input, so a negative hue needs one turn added: -90 becomes 270,
    // then 0.75 of a turn.
    float h = std::fmod(hue_degrees, 360.0f);
    if (h < 0) h += 360.0f;
    h /= 360.0f;
    const float s = std::clamp(saturation, 0.0f, 1.0f), l = std::clamp(lightness, 0.0f, 1.0f);
    if (s == 0) return {l, l, l, alpha};
    // q is the highest channel level and p the lowest. Hue 120 at saturation 1 and lightness 0.5
    // gives q = 1 and p = 0, hence pure green.
    const float q = l < 0.5f ? l * (1 + s) : l + s - l * s;
    const float p = 2 * l - q;
    // The hue shifted by a third stays within -1/3..4/3, so a single wrap is enough.
    auto channel = [&](float t) {
        if (t < 0) t += 1;
        if (t > 1) t -= 1;
        if (t < 1.0f / 6) return p + (q - p) * 6 * t;
        if (t < 0.5f) return q;
        if (t < 2.0f / 3) return p + (q - p) * (2.0f / 3 - t) * 6;
        return p;
    };
    return {channel(h + 1.0f / 3), channel(h), channel(h - 1.0f / 3), alpha};
}

// Relaxed order suffices: the atomic increment alone makes the ids distinct across threads, and no
// other data is published with them.
std::uint64_t next_pixel_image_id() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t next_scene_version() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

FocusHandle FocusHandle::create() {
    static std::atomic<std::uint64_t> next{1};
    FocusHandle h;
    h.id_ = next.fetch_add(1, std::memory_order_relaxed);
    return h;
}

// A default-made handle has id 0 and never counts as focused, whatever id the window holds.
bool FocusHandle::is_focused(const Window& window) const {
    return id_ != 0 && window.focused_id() == id_;
}
void FocusHandle::focus(Window& window) const {
    window.focus_id(id_);
}

// --- executor and tasks ------------------------------------------------------------------

void UiExecutor::post(std::function<void()> job) {
    {
        // The waker runs under the lock: once close() has returned (the app is going away and
        // its platform with it), no post still on its way can wake a platform that is gone.
        std::lock_guard lock(mutex_);
        if (closed_) return;
        jobs_.push_back(std::move(job));
        if (waker_) waker_();
    }
    cv_.notify_all();
}

// Jobs run with the lock released, so they may post again; what they post waits for the next call.
std::size_t UiExecutor::run_queued() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(jobs_);
    }
    for (auto& j : batch) j();
    return batch.size();
}

bool UiExecutor::has_jobs() const {
    std::lock_guard lock(mutex_);
    return !jobs_.empty();
}

// The predicate returns at once when jobs are already queued or the executor is closed, and sleeps
// on after a spurious wake-up.
void UiExecutor::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return !jobs_.empty() || closed_; });
}

void UiExecutor::set_waker(std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
}

// Jobs still queued are dropped without running, and later posts are ignored.
void UiExecutor::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        jobs_.clear();
        waker_ = nullptr;
    }
    cv_.notify_all();
}

std::string TaskFailure::to_string() const {
    switch (kind) {
        case Kind::Failed:
            return message;
        case Kind::Cancelled:
            return message.empty() ? "cancelled" : message;
        case Kind::Dropped:
            return message.empty() ? "dropped" : message;
    }
    return message;
}

void Task::promise_type::unhandled_exception() {
    try {
        // Rethrows the exception being handled, only to sort it by type; it is logged and goes no
        // further.
        throw;
    } catch (const std::exception& e) {
        runtime::logger("tesk_ui::task")->error("UI task failed error={}", e.what());
    } catch (...) {
        runtime::logger("tesk_ui::task")->error("UI task failed error=unknown");
    }
}

void detail::post_resume(const std::shared_ptr<UiExecutor>& executor, App* app, std::uint64_t task_id) {
    if (!executor) return;
    // The raw app pointer holds because ~App closes the executor, which discards queued jobs.
    executor->post([app, task_id] { app->resume_task(task_id); });
}

// --- app ---------------------------------------------------------------------------------

App::App(std::unique_ptr<Platform> platform)
    : platform_(std::move(platform)), text_(platform_->text_system()), executor_(std::make_shared<UiExecutor>()) {
    Platform* p = platform_.get();
    executor_->set_waker([p] { p->wake(); });
    platform_->attach(*this);
}

bool App::has_pending_frames() const {
    for (auto& [id, w] : windows_)
        if (w->is_dirty() || w->needs_repaint_ || w->pictures_pending() || w->needs_present()) return true;
    return false;
}

App::~App() {
    shutting_down_ = true;
    // Closing comes first, while the platform that the waker points to still exists. Task frames
    // are then destroyed before the makers holding their captures, and before the windows.
    executor_->close();
    for (auto& [id, rec] : tasks_) rec.handle.destroy();
    tasks_.clear();
    windows_.clear();
}

void App::run(std::function<void(App&)> on_start) {
    batch([&] { on_start(*this); });
    platform_->run(*this);
    shutting_down_ = true;
}

void App::quit() {
    quit_requested_ = true;
    platform_->wake();
}

void App::notify(EntityId id) {
    if (rendering_) return;  // writes made while rendering do not ask for another frame
    for (auto& [wid, w] : windows_) {
        // root_ is still null while open_window runs its build function, as the window is already
        // in the map by then.
        if ((w->root_ && w->root_->id == id) || w->watches(id)) w->refresh();
    }
}

Window* App::window(WindowId id) {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<WindowId> App::window_ids() const {
    std::vector<WindowId> ids;
    for (auto& [id, w] : windows_) ids.push_back(id);
    return ids;
}

std::optional<WindowId> App::active_window() const {
    for (auto& [id, w] : windows_)
        if (w->is_active()) return id;
    return std::nullopt;
}

void App::set_close_hook(WindowId id, std::function<bool(Window&, App&)> hook) {
    close_hooks_[id] = std::move(hook);
}

void App::request_close_from_system(WindowId id) {
    Window* w = window(id);
    if (!w) return;
    bool allow = true;
    batch([&] {
        if (auto it = close_hooks_.find(id); it != close_hooks_.end() && it->second) {
            // Calls a copy, so the hook may replace or remove its own entry while it runs.
            auto hook = it->second;
            allow = hook(*w, *this);
        }
        if (allow) w->remove_window();
    });
}

void App::close_window_now(WindowId id) {
    auto it = windows_.find(id);
    if (it == windows_.end()) return;
    // Destroy outside the map so that destructors may look the app up.
    std::unique_ptr<Window> w = std::move(it->second);
    windows_.erase(it);
    close_hooks_.erase(id);
    w.reset();
}

void App::defer(std::function<void()> fn) {
    deferred_.push_back(std::move(fn));
    // Outside a batch the function runs before defer returns; inside one it waits for the
    // outermost end.
    if (effect_depth_ == 0) flush_effects();
}

void App::end_effects() {
    if (--effect_depth_ == 0) flush_effects();
}

void App::flush_effects() {
    // The raised depth keeps batches and defer calls made by these functions from flushing
    // recursively; their additions go to the next round. After 10000 rounds the remainder stays
    // queued.
    ++effect_depth_;
    for (std::size_t guard = 0; !deferred_.empty() && guard < 10000; ++guard) {
        auto batch_fns = std::move(deferred_);
        deferred_.clear();
        for (auto& fn : batch_fns) fn();
    }
    --effect_depth_;
}

TimerId App::set_timeout(std::chrono::nanoseconds delay, std::function<void()> fn) {
    const TimerId id = next_timer_++;
    const auto due = clock().now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay);
    // The map is sorted by due time, so the first entry is the next deadline; equal times keep
    // their insertion order.
    timers_.emplace(due, TimerEntry{id, std::move(fn)});
    return id;
}

void App::cancel_timer(TimerId id) {
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.id == id) {
            timers_.erase(it);
            return;
        }
    }
}

std::optional<std::chrono::steady_clock::time_point> App::next_deadline() const {
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first;
}

void App::spawn_owned(std::function<bool()> alive, std::function<Task()> make) {
    // The coroutine is made from this heap copy, whose address stays the same when the pointer
    // moves into the record.
    auto maker = std::make_shared<std::function<Task()>>(std::move(make));
    Task t = (*maker)();
    auto h = t.release();
    if (!h) return;
    const std::uint64_t id = next_task_++;
    // Filled in before the first resume, since TimerAwait reads the id from the promise.
    h.promise().app = this;
    h.promise().id = id;
    h.promise().executor = executor_;
    tasks_.emplace(id, TaskRecord{h, std::move(alive), std::move(maker)});
    detail::post_resume(executor_, this, id);
}

void App::resume_task(std::uint64_t id) {
    auto it = tasks_.find(id);
    if (it == tasks_.end()) return;
    if (it->second.alive && !it->second.alive()) {
        // Taken out of the map before destroy, so destructors in the frame no longer find this
        // task.
        auto rec = std::move(it->second);
        tasks_.erase(it);
        rec.handle.destroy();
        return;
    }
    auto h = it->second.handle;
    batch([&] { h.resume(); });
    if (h.done()) {
        // Looked up again because the resumed code may have spawned tasks, and a rehash
        // invalidates the iterator.
        auto it2 = tasks_.find(id);
        if (it2 != tasks_.end()) {
            auto rec = std::move(it2->second);
            tasks_.erase(it2);
            rec.handle.destroy();
        }
    }
}

bool App::tick() {
    bool ran = false;
    if (executor_->run_queued() > 0) ran = true;
    const auto now = clock().now();
    while (!timers_.empty() && timers_.begin()->first <= now) {
        // Extracted before the call, so the callback can add or cancel timers freely; cancelling
        // itself finds nothing.
        auto node = timers_.extract(timers_.begin());
        batch([&] { node.mapped().fn(); });
        ran = true;
    }
    flush_effects();
    // Checked before drawing, so a turn that only draws still reports work.
    for (auto& [id, w] : windows_) {
        if (w->is_dirty() || w->needs_repaint_ || w->pictures_pending() || w->needs_present()) ran = true;
    }
    draw_dirty_windows();
    return ran;
}

void App::run_until_idle() {
    // The bound ends the loop even if every turn creates new work.
    for (int guard = 0; guard < 100000; ++guard) {
        if (!tick() && !executor_->has_jobs()) return;
    }
}

void App::draw_dirty_windows() {
    std::vector<Window*> ws;
    for (auto& [id, w] : windows_) ws.push_back(w.get());
    for (Window* w : ws) {
        // Each window gets at most one of the three, the fullest first; windows opened during this
        // pass wait for the next.
        if (w->is_dirty())
            w->draw();
        else if (w->needs_repaint_)
            w->repaint();
        else if (w->pictures_pending() || w->needs_present())
            w->present_pictures();
    }
}

}  // namespace tesk::ui
