#pragma once
// The app model: entities with exclusive updates, notify/observe, deferred effects, windows,
// timers and UI tasks on the UI executor.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "tesk-ui/element.hpp"
#include "tesk-ui/platform.hpp"
#include "tesk-ui/task.hpp"
#include "tesk-ui/window.hpp"

namespace tesk::ui {

// Updating an entity while it is already being updated (a re-entrant update).
class ReentrantUpdate : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

struct EntitySlotBase {
    EntityId id = 0;
    bool updating = false;
    virtual ~EntitySlotBase() = default;
};

template <typename T>
struct EntitySlot final : EntitySlotBase {
    std::optional<T> value;
};

struct EntityGone {
    std::string to_string() const { return "entity released"; }
};

struct WindowError {
    enum class Kind : std::uint8_t { Gone, WrongRoot, OpenFailed };
    Kind kind = Kind::Gone;
    std::string message{};  // OpenFailed: why the platform refused the window
    std::string to_string() const {
        switch (kind) {
            case Kind::Gone:
                return "window closed";
            case Kind::WrongRoot:
                return "window root has another type";
            case Kind::OpenFailed:
                break;
        }
        return message.empty() ? std::string("the window could not be opened") : message;
    }
};

template <typename T>
class Context;
template <typename T>
class WeakEntity;

// A strong handle: the entity lives while a strong handle exists.
template <typename T>
class Entity {
public:
    Entity() = default;
    explicit Entity(std::shared_ptr<EntitySlot<T>> slot) : slot_(std::move(slot)) {}
    EntityId id() const { return slot_->id; }
    explicit operator bool() const { return static_cast<bool>(slot_); }

    // Read access; inside a render, the rendering window notes the read.
    const T& read(App& app) const;
    // Exclusive access. Re-entering the same entity throws ReentrantUpdate.
    template <typename F>
    auto update(App& app, F&& f) const -> std::invoke_result_t<F, T&, Context<T>&>;
    WeakEntity<T> downgrade() const;
    const std::shared_ptr<EntitySlot<T>>& slot() const { return slot_; }
    friend bool operator==(const Entity& a, const Entity& b) { return a.slot_ == b.slot_; }

private:
    std::shared_ptr<EntitySlot<T>> slot_;
};

// A weak handle: fails cleanly once the entity is gone.
template <typename T>
class WeakEntity {
public:
    WeakEntity() = default;
    explicit WeakEntity(std::weak_ptr<EntitySlot<T>> w) : slot_(std::move(w)) {}
    std::optional<Entity<T>> upgrade() const {
        if (auto s = slot_.lock()) return Entity<T>(std::move(s));
        return std::nullopt;
    }
    bool is_alive() const { return !slot_.expired(); }
    template <typename F>
    auto update(App& app, F&& f) const -> std::expected<std::invoke_result_t<F, T&, Context<T>&>, EntityGone> {
        using R = std::invoke_result_t<F, T&, Context<T>&>;
        auto e = upgrade();
        if (!e) return std::unexpected(EntityGone{});
        if constexpr (std::is_void_v<R>) {
            e->update(app, std::forward<F>(f));
            return {};
        } else {
            return e->update(app, std::forward<F>(f));
        }
    }
    const std::weak_ptr<EntitySlot<T>>& slot() const { return slot_; }

private:
    std::weak_ptr<EntitySlot<T>> slot_;
};

using TimerId = std::uint64_t;

class App {
public:
    explicit App(std::unique_ptr<Platform> platform);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Runs `on_start` (which opens the windows), then the platform loop until the last window
    // has closed (a hidden window counts as open) or quit() is called.
    void run(std::function<void(App&)> on_start);
    void quit();
    bool is_shutting_down() const { return shutting_down_; }
    bool quit_requested() const { return quit_requested_; }
    // The loop ends once a window was opened and all have closed, or on quit().
    bool should_exit() const { return quit_requested_ || (had_window_ && windows_.empty()); }

    // Entities.
    template <typename T, typename F>
    Entity<T> new_entity(F&& build);
    void notify(EntityId id);

    // Windows. `build(Window&, App&)` returns the root view entity; the view's
    // `Element render(Window&, Context<V>&)` is called for every frame. OpenFailed when the
    // platform refuses the window (no window, no GL context); `build` is then not called.
    template <typename F>
    std::expected<WindowId, WindowError> open_window(const WindowOptions& options, F&& build);
    Window* window(WindowId id);
    std::vector<WindowId> window_ids() const;
    std::optional<WindowId> active_window() const;
    // Window-bound update: fails when the window is gone or its root is not a V.
    template <typename V, typename F>
    auto update_window(WindowId id, F&& f)
        -> std::expected<std::invoke_result_t<F, V&, Window&, Context<V>&>, WindowError>;
    // Called when the system asks to close a window; the hook answers whether to allow it.
    void set_close_hook(WindowId id, std::function<bool(Window&, App&)> hook);
    void request_close_from_system(WindowId id);
    void close_window_now(WindowId id);

    // Effects.
    void defer(std::function<void()> fn);
    template <typename F>
    auto batch(F&& f) -> std::invoke_result_t<F> {
        begin_effects();
        struct End {
            App& a;
            ~End() { a.end_effects(); }
        } end{*this};
        return f();
    }

    // Timers (on the UI thread).
    TimerId set_timeout(std::chrono::nanoseconds delay, std::function<void()> fn);
    void cancel_timer(TimerId id);
    std::optional<std::chrono::steady_clock::time_point> next_deadline() const;
    const Clock& clock() const { return platform_->clock(); }

    // UI tasks. `f(args...)` is a coroutine returning Task; `owner` ends it when released.
    template <typename F>
    void spawn(F&& f) {
        spawn_owned({}, std::function<Task()>(std::forward<F>(f)));
    }
    void spawn_owned(std::function<bool()> alive, std::function<Task()> make);
    // A task bound to a window: it ends at its next resumption once the window is closed.
    template <typename F>
    void spawn_in_window(WindowId id, F&& f) {
        spawn_owned([this, id] { return window(id) != nullptr; }, std::function<Task()>(std::forward<F>(f)));
    }
    // Awaitable: resumes after the delay.
    struct TimerAwait {
        App* app;
        std::chrono::nanoseconds delay;
        bool await_ready() const noexcept { return false; }
        template <typename P>
        void await_suspend(std::coroutine_handle<P> h) {
            const std::uint64_t id = h.promise().id;
            App* a = app;
            app->set_timeout(delay, [a, id] { a->resume_task(id); });
        }
        void await_resume() const noexcept {}
    };
    TimerAwait timer(std::chrono::nanoseconds delay) { return {this, delay}; }
    const std::shared_ptr<UiExecutor>& executor() const { return executor_; }
    std::size_t task_count() const { return tasks_.size(); }

    // One turn of the loop: queued jobs, due timers, deferred effects, dirty windows.
    // Returns whether anything ran.
    bool tick();
    // Runs turns until nothing is left to do now (timers in the future stay).
    void run_until_idle();
    void draw_dirty_windows();
    // Whether a window waits for a frame (the loop must not sleep).
    bool has_pending_frames() const;

    Platform& platform() { return *platform_; }
    TextSystem& text_system() { return *text_; }

    // Internals used by handles, windows and tasks.
    void resume_task(std::uint64_t id);
    void begin_effects() { ++effect_depth_; }
    void end_effects();
    bool is_rendering() const { return rendering_ != nullptr; }
    Window* rendering_window() const { return rendering_; }
    void set_rendering(Window* w) { rendering_ = w; }

private:
    void flush_effects();

    std::unique_ptr<Platform> platform_;
    std::shared_ptr<TextSystem> text_;
    std::shared_ptr<UiExecutor> executor_;
    EntityId next_entity_ = 1;
    WindowId next_window_ = 1;
    std::map<WindowId, std::unique_ptr<Window>> windows_;
    std::unordered_map<WindowId, std::function<bool(Window&, App&)>> close_hooks_;
    std::vector<std::function<void()>> deferred_;
    int effect_depth_ = 0;
    Window* rendering_ = nullptr;
    bool shutting_down_ = false;
    bool quit_requested_ = false;
    bool had_window_ = false;

    struct TimerEntry {
        TimerId id;
        std::function<void()> fn;
    };
    std::multimap<std::chrono::steady_clock::time_point, TimerEntry> timers_;
    TimerId next_timer_ = 1;

    struct TaskRecord {
        std::coroutine_handle<Task::promise_type> handle;
        std::function<bool()> alive;
        std::shared_ptr<std::function<Task()>> maker;  // keeps the coroutine lambda's captures alive
    };
    std::unordered_map<std::uint64_t, TaskRecord> tasks_;
    std::uint64_t next_task_ = 1;
};

// The context of an entity's update or render.
template <typename T>
class Context {
public:
    Context(App& app, std::shared_ptr<EntitySlot<T>> slot) : app_(app), slot_(std::move(slot)) {}
    App& app() { return app_; }
    operator App&() { return app_; }

    Entity<T> entity() const { return Entity<T>(slot_); }
    WeakEntity<T> weak_entity() const { return WeakEntity<T>(slot_); }
    EntityId entity_id() const { return slot_->id; }

    // Redraws the windows that render, observe or read this entity.
    void notify() { app_.notify(slot_->id); }
    void defer(std::function<void()> fn) { app_.defer(std::move(fn)); }

    // A listener that runs `method` with exclusive access, and does nothing once the entity is
    // gone.
    template <typename E>
    Listener<E> listener(void (T::*method)(const E&, Window&, Context<T>&)) const {
        WeakEntity<T> weak(slot_);
        return [weak, method](const E& e, Window& w, App& app) {
            (void)weak.update(app, [&](T& v, Context<T>& cx) { (v.*method)(e, w, cx); });
        };
    }
    template <typename E, typename F>
    Listener<E> listener(F f) const {
        WeakEntity<T> weak(slot_);
        return [weak, f = std::move(f)](const E& e, Window& w, App& app) mutable {
            (void)weak.update(app, [&](T& v, Context<T>& cx) { f(v, e, w, cx); });
        };
    }

    // A UI task bound to this entity: `f(WeakEntity<T>, App&)` returns a Task; the task ends at
    // its next resumption once the entity is gone.
    template <typename F>
    void spawn(F f) {
        WeakEntity<T> weak(slot_);
        std::weak_ptr<EntitySlot<T>> w = slot_;
        App* app = &app_;
        app_.spawn_owned([w] { return !w.expired(); },
                         std::function<Task()>([f = std::move(f), weak, app]() mutable { return f(weak, *app); }));
    }

    template <typename U, typename F>
    Entity<U> new_entity(F&& build) {
        return app_.new_entity<U>(std::forward<F>(build));
    }

private:
    App& app_;
    std::shared_ptr<EntitySlot<T>> slot_;
};

// --- template definitions ----------------------------------------------------------------

template <typename T>
const T& Entity<T>::read(App& app) const {
    if (Window* w = app.rendering_window()) w->note_read(slot_->id);
    return *slot_->value;
}

template <typename T>
template <typename F>
auto Entity<T>::update(App& app, F&& f) const -> std::invoke_result_t<F, T&, Context<T>&> {
    EntitySlot<T>& s = *slot_;
    if (s.updating) throw ReentrantUpdate("re-entrant update of an entity");
    s.updating = true;
    struct Guard {
        EntitySlot<T>& s;
        App& app;
        ~Guard() {
            s.updating = false;
            app.end_effects();
        }
    };
    app.begin_effects();
    auto keep = slot_;  // the entity outlives its own update
    Guard g{s, app};
    Context<T> cx(app, slot_);
    return f(*s.value, cx);
}

template <typename V>
Element& Element::child(const Entity<V>& view) & {
    if (!view) return *this;
    std::shared_ptr<EntitySlot<V>> slot = view.slot();
    const EntityId id = slot->id;
    children_.push_back(
        Element::make_view(EmbeddedView{id, [slot](Window& w, App& app) -> Element {
                                            Entity<V> e(slot);
                                            return e.update(app, [&](V& v, Context<V>& cx) { return v.render(w, cx); });
                                        }}));
    return *this;
}

template <typename T>
WeakEntity<T> Entity<T>::downgrade() const {
    return WeakEntity<T>(std::weak_ptr<EntitySlot<T>>(slot_));
}

template <typename T, typename F>
Entity<T> App::new_entity(F&& build) {
    auto slot = std::make_shared<EntitySlot<T>>();
    slot->id = next_entity_++;
    Context<T> cx(*this, slot);
    slot->value.emplace(build(cx));
    return Entity<T>(std::move(slot));
}

template <typename F>
std::expected<WindowId, WindowError> App::open_window(const WindowOptions& options, F&& build) {
    const WindowId id = next_window_++;
    auto pw = platform_->open_window(id, options);
    if (!pw) return std::unexpected(WindowError{WindowError::Kind::OpenFailed, std::move(pw.error())});
    if (!*pw) return std::unexpected(WindowError{WindowError::Kind::OpenFailed, "the platform gave no window"});
    auto win = std::make_unique<Window>(*this, id, std::move(*pw), text_);
    Window& w = *win;
    windows_.emplace(id, std::move(win));
    had_window_ = true;
    auto root = build(w, *this);
    using V = std::remove_cvref_t<decltype(*root.slot()->value)>;
    std::shared_ptr<EntitySlot<V>> slot = root.slot();
    w.set_root(slot, typeid(V), [slot](Window& win2, App& app) -> Element {
        Entity<V> e(slot);
        return e.update(app, [&](V& v, Context<V>& cx) { return v.render(win2, cx); });
    });
    w.refresh();
    return id;
}

template <typename V, typename F>
auto App::update_window(WindowId id, F&& f)
    -> std::expected<std::invoke_result_t<F, V&, Window&, Context<V>&>, WindowError> {
    using R = std::invoke_result_t<F, V&, Window&, Context<V>&>;
    Window* w = window(id);
    if (!w) return std::unexpected(WindowError{WindowError::Kind::Gone});
    if (w->root_type() != std::type_index(typeid(V))) return std::unexpected(WindowError{WindowError::Kind::WrongRoot});
    Entity<V> e(std::static_pointer_cast<EntitySlot<V>>(w->root()));
    if constexpr (std::is_void_v<R>) {
        e.update(*this, [&](V& v, Context<V>& cx) { f(v, *w, cx); });
        return {};
    } else {
        return e.update(*this, [&](V& v, Context<V>& cx) { return f(v, *w, cx); });
    }
}

}  // namespace tesk::ui
