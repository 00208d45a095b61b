// The app model: entities, weak handles, notify and observe, deferred effects, windows, close
// hooks, timers with a manual clock, and UI tasks awaiting work finished on other threads.
#include <gtest/gtest.h>

#include <thread>

#include "tesk-ui/testing/fake_async.hpp"
#include "tesk-ui/tests/tree_view.hpp"

using namespace tesk::ui;
using namespace std::chrono_literals;
using tesk::ui::testing::HeadlessPlatform;
using tesk::ui::testing::TestAppContext;

namespace {

struct Counter {
    int value = 0;
};

struct Workspace {
    int value = 0;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    ~Workspace() {
        if (alive) *alive = false;
    }
};

// A view that renders the workspace's value; `renders` counts frames.
struct MirrorView {
    // Reading this entity through the context in render() is what makes the window redraw when the
    // workspace notifies.
    Entity<Workspace> workspace;
    int renders = 0;
    bool write_during_render = false;
    Element render(Window&, Context<MirrorView>& cx) {
        ++renders;
        // The write comes before the read below, so the frame shows the new value although the
        // notify from inside render asks for no further frame.
        if (write_during_render) {
            workspace.update(cx, [](Workspace& w, Context<Workspace>& wcx) {
                ++w.value;
                wcx.notify();
            });
        }
        return div().size_full().child(std::to_string(workspace.read(cx).value));
    }
};

// `t` must stay declared before `ws`: the initialiser of `ws` needs the app, and destruction in
// reverse order lets go of the handle while the app still exists.
struct Fixture {
    TestAppContext t;
    Entity<Workspace> ws = t.app().new_entity<Workspace>([](Context<Workspace>&) { return Workspace{}; });
    WindowId open_mirror() {
        return t.open_window({100, 50}, [this](Window&, App& app) {
            return app.new_entity<MirrorView>([this](Context<MirrorView>&) { return MirrorView{ws}; });
        });
    }
    MirrorView& view(WindowId id) {
        // The cast is unchecked, so `id` must belong to a window made by open_mirror().
        return *std::static_pointer_cast<EntitySlot<MirrorView>>(t.window(id).root())->value;
    }
};

// Updates of different entities may nest; an update of an entity from inside its own update
// throws.
TEST(Entities, UpdateReturnsValueNestsAndDetectsReentry) {
    Fixture f;
    auto counter = f.t.app().new_entity<Counter>([](Context<Counter>&) { return Counter{}; });
    const int r = f.ws.update(f.t.app(), [&](Workspace& w, Context<Workspace>& cx) {
        w.value = 5;
        // The inner result passes out through both updates: 5 is written to the workspace, the
        // counter becomes 6, and `r` is 6.
        return counter.update(cx, [&](Counter& c, Context<Counter>&) { return c.value = w.value + 1; });
    });
    EXPECT_EQ(r, 6);
    EXPECT_THROW(f.ws.update(f.t.app(),
                             [&](Workspace&, Context<Workspace>& cx) {
                                 // The same entity is already being updated by the outer call, so
                                 // this inner one throws, and the exception travels out through
                                 // the outer update.
                                 f.ws.update(cx, [](Workspace&, Context<Workspace>&) {});
                             }),
                 ReentrantUpdate);
    // The entity is usable again after the failed re-entry.
    EXPECT_EQ(f.ws.update(f.t.app(), [](Workspace& w, Context<Workspace>&) { return w.value; }), 5);
}

TEST(Entities, WeakHandlesAndListenersFailCleanlyOnceGone) {
    TestAppContext t;
    // Kept in an optional so that the test can drop the last strong handle at a chosen point.
    auto e = std::make_optional(t.app().new_entity<Counter>([](Context<Counter>&) { return Counter{}; }));
    auto weak = e->downgrade();
    // Made while the entity lives and called after it is gone. The listener itself must not keep
    // the counter alive, or is_alive() below would still be true.
    Listener<ClickEvent> l = e->update(t.app(), [](Counter&, Context<Counter>& cx) {
        return cx.listener<ClickEvent>([](Counter& c, const ClickEvent&, Window&, Context<Counter>&) { ++c.value; });
    });
    EXPECT_TRUE(weak.update(t.app(), [](Counter& c, Context<Counter>&) { return ++c.value; }).has_value());
    e.reset();
    EXPECT_FALSE(weak.is_alive());
    EXPECT_FALSE(weak.update(t.app(), [](Counter& c, Context<Counter>&) { return ++c.value; }).has_value());
    // Opened merely to have a Window to pass to the listener.
    tesk::ui::testing::show_tree(t, {10, 10}, [] { return div(); });
    l(ClickEvent{}, t.window(), t.app());  // does nothing, does not crash
}

// Two ways to depend on an entity are compared: window `a` reads the workspace while rendering,
// window `b` never reads it and is tied to it by an explicit observe().
TEST(Notify, DirtiesObserversAndReadersCoalescedAndIgnoresWritesDuringRender) {
    Fixture f;
    const WindowId a = f.open_mirror();
    const WindowId b = f.t.open_window({10, 10}, [](Window&, App& app) {
        return app.new_entity<tesk::ui::testing::TreeView>(
            [](Context<tesk::ui::testing::TreeView>&) { return tesk::ui::testing::TreeView{[] { return div(); }}; });
    });
    auto& other = *std::static_pointer_cast<EntitySlot<tesk::ui::testing::TreeView>>(f.t.window(b).root())->value;
    f.t.window(b).observe(f.ws.id());
    // Baselines are taken after both windows have drawn, so the checks count only frames caused
    // from here on.
    const int a0 = f.view(a).renders, b0 = other.renders;
    f.ws.update(f.t.app(), [](Workspace& w, Context<Workspace>& cx) {
        w.value = 1;
        cx.notify();
        // The second notify falls into the same update and must not add a second frame.
        cx.notify();
    });
    f.t.run_until_idle();
    EXPECT_EQ(f.view(a).renders, a0 + 1);  // read the workspace in its last render
    EXPECT_EQ(other.renders, b0 + 1);      // observes it
    f.view(a).write_during_render = true;
    // Forces one frame in which the view writes and notifies. The total of a0 + 2 is one frame for
    // the earlier notify and one for this refresh; a third would mean the view had dirtied itself.
    f.t.window(a).refresh();
    f.t.run_until_idle();
    EXPECT_EQ(f.view(a).renders, a0 + 2);  // no second frame from its own write
}

// The log is checked without running the loop, so deferred work must be finished by the time the
// outermost update() returns.
TEST(Effects, DeferRunsAfterTheCurrentUpdate) {
    Fixture f;
    std::vector<std::string> log;
    f.ws.update(f.t.app(), [&](Workspace&, Context<Workspace>& cx) {
        cx.defer([&] { log.push_back("deferred"); });
        log.push_back("body");
    });
    EXPECT_EQ(log, (std::vector<std::string>{"body", "deferred"}));
}

// Follows one window through the answers of update_window(): success with the right root type,
// WrongRoot with another type, and Gone once the window is closed.
TEST(Windows, RootDestroyedOnCloseAndWindowBoundUpdateFails) {
    TestAppContext t;
    auto alive = std::make_shared<bool>(true);
    struct Root {
        std::shared_ptr<bool> alive;
        ~Root() {
            if (alive) *alive = false;
        }
        Element render(Window& w, Context<Root>&) {
            return div()
                .size_full()
                .child(div().id("close").size(px(10)).on_click(
                    [](const ClickEvent&, Window& win, App&) { win.remove_window(); }))
                .when(w.is_visible(), [](Element&) {});
        }
    };
    const WindowId id = t.open_window({100, 100}, [&](Window&, App& app) {
        return app.new_entity<Root>([&](Context<Root>&) { return Root{alive}; });
    });
    EXPECT_TRUE(t.app().update_window<Root>(id, [](Root&, Window&, Context<Root>&) {}).has_value());
    // Counter is not the type of this window's root, so the call reports an error instead of
    // passing the callback a wrongly typed object.
    EXPECT_EQ(t.app().update_window<Counter>(id, [](Counter&, Window&, Context<Counter>&) {}).error().kind,
              WindowError::Kind::WrongRoot);
    // The handler removes the window it runs in. From here the test goes through the app with the
    // id, as the context's current window no longer exists.
    t.click("close");
    EXPECT_EQ(t.app().window(id), nullptr);
    EXPECT_FALSE(*alive);
    EXPECT_EQ(t.app().update_window<Root>(id, [](Root&, Window&, Context<Root>&) {}).error().kind,
              WindowError::Kind::Gone);
}

TEST(Windows, CloseHookOnlyOnSystemRequestAndMayRefuse) {
    Fixture f;
    const WindowId id = f.open_mirror();
    int hooks = 0;
    bool allow = false;
    // Captures `allow` by reference, so one hook refuses the first request and grants the second.
    f.t.app().set_close_hook(id, [&](Window&, App&) {
        ++hooks;
        return allow;
    });
    f.t.request_close();
    EXPECT_NE(f.t.app().window(id), nullptr);
    allow = true;
    f.t.request_close();
    EXPECT_EQ(f.t.app().window(id), nullptr);
    // One call for the refused request and one for the granted request.
    EXPECT_EQ(hooks, 2);
}

// The fake's `ops` list is compared as a whole, so it checks the order of the calls and also that
// no extra ones were made.
TEST(Windows, OperationsReachThePlatformAndDisplaysMayBeUnknown) {
    Fixture f;
    f.open_mirror();
    Window& w = f.t.window();
    w.maximize();
    w.resize({300, 200});  // a maximised window is restored first
    w.minimize();
    // The window starts out windowed: the first toggle records \"fullscreen\", the second
    // \"windowed\".
    w.toggle_fullscreen();
    EXPECT_TRUE(w.is_fullscreen());
    w.toggle_fullscreen();
    w.activate();
    w.hide();
    w.show();
    EXPECT_EQ(f.t.fake().ops, (std::vector<std::string>{"maximize", "restore", "resize", "minimize", "fullscreen",
                                                        "windowed", "raise", "hide", "show"}));
    // The new size is known at once, before the loop has drawn a frame with it.
    EXPECT_EQ(w.viewport_size(), (Size{300, 200}));
    EXPECT_TRUE(w.display_bounds().has_value());
    // The fake window reads the shared layout on each query, so clearing it here affects the
    // window that is already open.
    f.t.platform().displays->display.reset();
    f.t.platform().displays->primary.reset();
    EXPECT_FALSE(w.display_bounds().has_value());
    EXPECT_FALSE(w.primary_display_bounds().has_value());
    // A window of the size of its new content is drawn anew.
    f.t.run_until_idle();
    // Opening the window presented one frame; the resize has to lead to at least one more.
    EXPECT_GT(f.t.fake().presents, 1);
}

TEST(Windows, AppExitsWhenLastWindowClosedAndHiddenCountsAsOpen) {
    // Uses a bare App because the subject is run() itself: it has to return by its own decision,
    // not be pumped by the test context.
    auto p = std::make_unique<HeadlessPlatform>();
    App app(std::move(p));
    int ticks = 0;
    app.run([&](App& a) {
        struct V {
            Element render(Window&, Context<V>&) { return div(); }
        };
        const WindowId id =
            *a.open_window({}, [](Window&, App& ap) { return ap.new_entity<V>([](auto&) { return V{}; }); });
        // If a hidden window did not count as open, the loop would end here and `ticks` would not
        // reach 3.
        a.window(id)->hide();
        // A loop that closes the hidden window after a while: until then the app keeps running.
        a.spawn([&a, id, &ticks]() -> Task {
            for (int i = 0; i < 3; ++i) {
                // The headless loop jumps to each deadline, so the three waits of 100 ms take
                // almost no real time.
                co_await a.timer(100ms);
                ++ticks;
            }
            // Looked up again by id, because the window may have closed while the task was
            // waiting.
            if (Window* w = a.window(id)) w->remove_window();
        });
    });
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(app.window_ids().empty());
}

// A refusal has to come back as a value that carries the platform's own reason, with the root view
// never built and no window id left behind.
TEST(Windows, ARefusedWindowIsAnErrorAndLeavesNoWindow) {
    TestAppContext t;
    t.platform().refuse_windows = "SDL_CreateWindow failed: no visual";
    bool built = false;
    struct V {
        Element render(Window&, Context<V>&) { return div(); }
    };
    // Goes straight to the app, since the context's helper would throw on the error that is
    // examined here.
    auto r = t.app().open_window({}, [&](Window&, App& ap) {
        built = true;
        return ap.new_entity<V>([](auto&) { return V{}; });
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, WindowError::Kind::OpenFailed);
    EXPECT_EQ(r.error().to_string(), "SDL_CreateWindow failed: no visual");
    EXPECT_FALSE(built);
    EXPECT_TRUE(t.app().window_ids().empty());
    EXPECT_FALSE(t.app().should_exit()) << "a refused window is not a window that closed";
    // The next window the platform grants opens as usual.
    t.platform().refuse_windows.reset();
    auto ok = t.app().open_window({}, [](Window&, App& ap) { return ap.new_entity<V>([](auto&) { return V{}; }); });
    ASSERT_TRUE(ok.has_value());
    EXPECT_NE(t.app().window(*ok), nullptr);
}

// The task has no end of its own: it stops when its entity is gone, which the first timer after
// the reset brings to light.
TEST(Tasks, TimerLoopRunsOnManualClockAndEndsWithItsEntity) {
    TestAppContext t;
    auto e = std::make_optional(t.app().new_entity<Counter>([](Context<Counter>&) { return Counter{}; }));
    e->update(t.app(), [](Counter&, Context<Counter>& cx) {
        // Receives a weak handle, so a task that loops for ever does not keep its own counter
        // alive.
        cx.spawn([](WeakEntity<Counter> self, App& app) -> Task {
            while (true) {
                co_await app.timer(4ms);
                // An empty result means the entity is gone, and that ends the loop.
                if (!self.update(app, [](Counter& c, Context<Counter>&) { ++c.value; })) co_return;
            }
        });
    });
    t.run_until_idle();
    EXPECT_EQ(t.app().task_count(), 1u);
    // Ten separate steps, because the next timer is set only after the previous one has fired.
    for (int i = 0; i < 10; ++i) t.advance_clock(4ms);
    EXPECT_EQ(e->read(t.app()).value, 10);
    // 3 ms of a 4 ms wait: the count must stay at 10.
    t.advance_clock(3ms);
    EXPECT_EQ(e->read(t.app()).value, 10);
    e.reset();
    // The pending timer now comes due (3 + 4 ms is past its 4 ms), and no task may be left over.
    t.advance_clock(4ms);
    EXPECT_EQ(t.app().task_count(), 0u);
}

// A stand-in for the async runtime: work on threads of its own, answered through callbacks.
struct FakeRuntime {
    std::vector<std::thread> threads;
    // Joining is required: destroying a std::thread that is still joinable terminates the program.
    ~FakeRuntime() {
        for (auto& th : threads) th.join();
    }
    template <typename T>
    AsyncOp<T> run(std::function<Outcome<T>()> work) {
        // `done` is called on the worker thread; the awaiting task must nevertheless resume on the
        // UI thread, as the next test checks. The thread holds copies of `work` and `done`, so it
        // does not depend on this call's locals.
        return ui_async<T>([this, work](Completion<T> done) { threads.emplace_back([work, done] { done(work()); }); });
    }
};

// Walks through the four ways an awaited operation can end: a value, a failure with its message, a
// cancel, and a completion thrown away unanswered.
TEST(Tasks, AwaitWorkFromOtherThreadsResultFailureCancel) {
    TestAppContext t;
    FakeRuntime rt;
    std::vector<std::string> log;
    // The test's own thread pumps the loop, so it is the UI thread here.
    const auto ui_thread = std::this_thread::get_id();
    bool on_ui_thread = true;
    t.app().spawn([&]() -> Task {
        auto ok = co_await rt.run<int>([] { return Outcome<int>(42); });
        on_ui_thread = on_ui_thread && std::this_thread::get_id() == ui_thread;
        log.push_back(ok ? std::to_string(*ok) : ok.error().to_string());
        auto failed = co_await rt.run<int>([] {
            return Outcome<int>(std::unexpected(TaskFailure{TaskFailure::Kind::Failed, "Perangkat tidak ditemukan"}));
        });
        log.push_back(failed ? "?" : failed.error().to_string());
        auto cancelled = co_await ui_async<int>([](Completion<int> c) { c.cancel(); });
        log.push_back(cancelled ? "?" : cancelled.error().to_string());
        // The completion is destroyed without being used. The waiting side must be told so, or the
        // task would hang for ever.
        auto dropped = co_await ui_async<int>([](Completion<int>) {});
        log.push_back(dropped ? "?" : dropped.error().to_string());
    });
    // Real threads are involved, so the loop is pumped until four lines are there instead of just
    // until idle.
    ASSERT_TRUE(t.run_until([&] { return log.size() == 4; }));
    EXPECT_TRUE(on_ui_thread);
    EXPECT_EQ(log, (std::vector<std::string>{"42", "Perangkat tidak ditemukan", "cancelled", "dropped"}));
}

// Here the test decides when and how a job ends, so no threads or waiting are needed. The three
// finished jobs add 7, 0 and 0 to the counter.
TEST(Tasks, FakeAsyncCompletesFailsCancelsOnCommandAndTaskRechecksItsEntity) {
    TestAppContext t;
    tesk::ui::testing::FakeAsync<int> jobs;
    auto e = std::make_optional(t.app().new_entity<Counter>([](Context<Counter>&) { return Counter{}; }));
    std::vector<std::string> log;
    e->update(t.app(), [&](Counter&, Context<Counter>& cx) {
        cx.spawn([&](WeakEntity<Counter> self, App& app) -> Task {
            for (int i = 0; i < 4; ++i) {
                auto r = co_await jobs.start();
                log.push_back(r ? std::to_string(*r) : r.error().to_string());
                // A failed or cancelled job adds 0.
                if (!self.update(app, [&](Counter& c, Context<Counter>&) { c.value += r.value_or(0); })) co_return;
            }
        });
    });
    t.run_until_idle();
    // Jobs are awaited one by one, so a single one is pending although the loop makes four.
    ASSERT_EQ(jobs.pending(), 1u);
    jobs.complete(7);
    t.run_until_idle();
    jobs.fail("Gagal memasang aplikasi");
    t.run_until_idle();
    jobs.cancel();
    t.run_until_idle();
    EXPECT_EQ(e->read(t.app()).value, 7);
    e.reset();  // the view went away while the fourth job runs
    jobs.complete(1);
    t.run_until_idle();
    // The fourth result, 1, is not in the log: the task ended with its entity and never came back
    // from that await.
    EXPECT_EQ(log, (std::vector<std::string>{"7", "Gagal memasang aplikasi", "cancelled"}));
    EXPECT_EQ(t.app().task_count(), 0u);
}

// Covers both fates of a sender: used from another thread, or destroyed without sending.
TEST(Tasks, OneshotPickedOrDropped) {
    TestAppContext t;
    std::vector<std::string> log;
    auto [tx, rx] = oneshot<std::string>();
    auto [tx2, rx2] = oneshot<std::string>();
    // The receivers are moved into the closure, which is `mutable` so that they can be awaited as
    // non-const objects.
    t.app().spawn([&, rx = std::move(rx), rx2 = std::move(rx2)]() mutable -> Task {
        auto a = co_await rx;
        log.push_back(a ? *a : a.error().to_string());
        auto b = co_await rx2;
        log.push_back(b ? *b : b.error().to_string());
    });
    t.run_until_idle();
    // Joined at once, so the value is sent before the loop runs again. The second sender also goes
    // away before the task awaits its receiver, so the \"dropped\" answer must be remembered until
    // then.
    std::thread([tx = std::move(tx)] { tx.send("/home/u/a.apk"); }).join();
    { auto gone = std::move(tx2); }  // the prompt went away without answering
    ASSERT_TRUE(t.run_until([&] { return log.size() == 2; }));
    EXPECT_EQ(log, (std::vector<std::string>{"/home/u/a.apk", "dropped"}));
}

// The loop in the task never ends by itself, so a task count of zero shows that closing the window
// ended it.
TEST(Tasks, WindowBoundTaskEndsWithWindow) {
    Fixture f;
    const WindowId id = f.open_mirror();
    int steps = 0;
    f.t.app().spawn_in_window(id, [&]() -> Task {
        while (true) {
            co_await f.t.app().timer(8ms);
            ++steps;
        }
    });
    f.t.run_until_idle();
    f.t.advance_clock(8ms);
    f.t.advance_clock(8ms);
    f.t.window(id).remove_window();
    f.t.run_until_idle();
    // Were the task still alive, these two steps would raise `steps` to 4.
    f.t.advance_clock(8ms);
    f.t.advance_clock(8ms);
    EXPECT_EQ(steps, 2);
    EXPECT_EQ(f.t.app().task_count(), 0u);
}

}  // namespace
