// What a frame costs: embedded views redraw their window on their own notify (and stop once
// dropped), and a new picture frame presents the last scene again without build or layout.
#include <gtest/gtest.h>

#include <thread>

#include "tesk-ui/tests/tree_view.hpp"

using namespace tesk::ui;
using tesk::ui::testing::TestAppContext;

namespace {

struct Panel {
    int value = 0;
    int renders = 0;
    int clicks = 0;
    // The notify is what turns a click into a redraw: without it the counter would rise but the
    // window would not build again.
    void on_click(const ClickEvent&, Window&, Context<Panel>& cx) {
        ++clicks;
        cx.notify();
    }
    Element render(Window&, Context<Panel>& cx) {
        ++renders;
        return div()
            .id("panel")
            .w(px(50))
            .h(px(20))
            .on_click(cx.listener(&Panel::on_click))
            .child(text(std::to_string(value)).id("value"));
    }
};

// The slot and the panel come and go together. The slot has no size, so the panel starts right
// under the 10 px head.
struct Shell {
    Entity<Panel> panel;
    bool show_panel = true;
    Element render(Window&, Context<Shell>&) {
        return div()
            .flex_col()
            .child(div().id("head").h(px(10)))
            .child_if(show_panel, div().id("slot"))
            .when(show_panel, [&](Element& e) { e.child(panel); });
    }
};

// Member order matters. The context comes first because the panel and the window are made through
// it, and being first it is destroyed last, after the entity handles. The shell must stand before
// the id, whose initialiser assigns it from the window callback; declared later, its own default
// initialisation would wipe that handle.
struct Embedding {
    TestAppContext t;
    Entity<Panel> panel = t.app().new_entity<Panel>([](Context<Panel>&) { return Panel{}; });
    Entity<Shell> shell;
    WindowId id = t.open_window({100, 100}, [this](Window&, App& app) {
        shell = app.new_entity<Shell>([this](Context<Shell>&) { return Shell{panel}; });
        return shell;
    });
    // Changes the panel through its own context, so only the panel notifies and the shell is never
    // told. Draining the loop before returning means any redraw has been counted when the caller
    // reads the stats.
    void set_value(int v) {
        panel.update(t.app(), [v](Panel& p, Context<Panel>& cx) {
            p.value = v;
            cx.notify();
        });
        t.run_until_idle();
    }
};

TEST(EmbeddedViews, ChildNotifyAloneRedrawsTheWindowUntilTheChildIsDropped) {
    Embedding f;
    EXPECT_EQ(f.t.text_of("value"), "0");
    EXPECT_EQ(f.t.bounds("panel").origin.y, 10);  // after the head and the empty slot
    // Counts are compared with a baseline, so the frames drawn while opening the window do not
    // matter.
    const auto builds = f.t.window().frame_stats().builds;

    f.set_value(7);
    EXPECT_EQ(f.t.text_of("value"), "7");
    EXPECT_EQ(f.t.window().frame_stats().builds, builds + 1);

    // The child's own listeners work inside the embedding window.
    f.t.click("panel");
    EXPECT_EQ(f.panel.read(f.t.app()).clicks, 1);
    EXPECT_EQ(f.t.window().frame_stats().builds, builds + 2);

    // Only the shell lets go of the panel here. The fixture still holds its own handle, so the
    // panel lives on and can still be updated.
    f.shell.update(f.t.app(), [](Shell& s, Context<Shell>& cx) {
        s.show_panel = false;
        cx.notify();
    });
    f.t.run_until_idle();
    EXPECT_EQ(f.t.find("panel"), nullptr);
    // Taken once the loop is idle, because removing the panel costs a build of its own.
    const auto after_drop = f.t.window().frame_stats().builds;
    const int renders = f.panel.read(f.t.app()).renders;
    // The dropped panel still changes and notifies, but no window shows it, so neither the build
    // count nor its render count may move.
    f.set_value(8);
    EXPECT_EQ(f.t.window().frame_stats().builds, after_drop);
    EXPECT_EQ(f.panel.read(f.t.app()).renders, renders);
}

struct Recursive {
    Entity<Recursive> self;
    // The view hands its own entity back as a child, which would recurse without end if the
    // embedding were followed.
    Element render(Window&, Context<Recursive>& cx) { return div().id("outer").child(cx.entity()); }
};

TEST(EmbeddedViews, AViewEmbeddingItselfRendersNothingThere) {
    TestAppContext t;
    t.open_window({100, 100}, [](Window&, App& app) {
        return app.new_entity<Recursive>([](Context<Recursive>&) { return Recursive{}; });
    });
    ASSERT_NE(t.find("outer"), nullptr);
    EXPECT_EQ(t.window().nodes().size(), 2u);  // the root and an empty stand-in
}

// Each call takes a new image id, so two frames of equal size still count as different pictures.
// The buffer holds four bytes per pixel, 4800 for 40 × 30, and the cast comes first so that the
// product is computed in size_t and not in int.
std::shared_ptr<const PixelImage> frame(int w, int h) {
    auto img = std::make_shared<PixelImage>();
    img->id = next_pixel_image_id();
    img->width = w;
    img->height = h;
    img->bgra.assign(static_cast<std::size_t>(w) * h * 4, 0x80);
    return img;
}

struct Desktop {
    std::shared_ptr<PictureSource> source = PictureSource::create();
    bool show = true;
    int renders = 0;
    // The picture has a fixed width of 40 px and no height, so its height follows the frame's
    // proportions. The fifty log lines are far taller than the 300 px window, and flex_shrink_0
    // keeps the picture from giving up height to them.
    Element render(Window&, Context<Desktop>&) {
        ++renders;
        Element log = div().flex_col().id("log");
        for (int i = 0; i < 50; ++i) log.child("line " + std::to_string(i));
        return div()
            .flex_col()
            .child_if(show, picture(source).id("screen").w(px(40)).flex_shrink_0())
            .child(std::move(log));
    }
};

// Shares the view's picture source, so a test can push frames straight into it without updating or
// notifying the view.
struct PictureFixture {
    TestAppContext t;
    Entity<Desktop> view;
    std::shared_ptr<PictureSource> source;
    PictureFixture() {
        t.open_window({400, 300}, [this](Window&, App& app) {
            view = app.new_entity<Desktop>([](Context<Desktop>&) { return Desktop{}; });
            return view;
        });
        // Must follow open_window, whose callback is what fills in the view handle.
        source = view.read(t.app()).source;
    }
    // Returns the first image in the painted scene, or null if there is none. The pointer leads
    // into the scene's own list, so look it up again after a new frame instead of keeping it.
    const Image* screen_image() {
        for (const Primitive& p : t.window().scene().primitives)
            if (const auto* i = std::get_if<Image>(&p)) return i;
        return nullptr;
    }
};

TEST(PictureFrames, SameSizeFramePresentsWithoutBuildLayoutOrPaint) {
    PictureFixture f;
    // No frame yet: nothing to size the element by.
    EXPECT_EQ(f.t.bounds("screen").size.height, 0);
    f.source->set(frame(40, 30));
    f.t.run_until_idle();  // the first frame sizes the element: a full frame
    EXPECT_EQ(f.t.bounds("screen").size.height, 30);
    // A copy, not a reference, because the window goes on counting in its own stats.
    const FrameStats before = f.t.window().frame_stats();
    const int presents = f.t.fake().presents;
    const int renders = f.view.read(f.t.app()).renders;

    // The loop is drained after each frame, so that each one is presented by itself and the counts
    // below rise by exactly three.
    for (int i = 0; i < 3; ++i) {
        f.source->set(frame(40, 30));
        f.t.run_until_idle();
    }
    const FrameStats& after = f.t.window().frame_stats();
    EXPECT_EQ(after.builds, before.builds);
    EXPECT_EQ(after.layouts, before.layouts);
    EXPECT_EQ(after.paints, before.paints);
    EXPECT_EQ(after.picture_frames, before.picture_frames + 3);
    EXPECT_EQ(f.t.fake().presents, presents + 3);
    EXPECT_EQ(f.view.read(f.t.app()).renders, renders);
    ASSERT_NE(f.screen_image(), nullptr);  // the scene still draws the source's current frame
    // The scene refers to the source and not to fixed pixels, which is how an old scene can show a
    // new frame without being painted again.
    EXPECT_EQ(std::get<std::shared_ptr<PictureSource>>(f.screen_image()->source)->current()->width, 40);

    // Another size lays the window out again (the element's height follows the picture's).
    f.source->set(frame(80, 120));
    f.t.run_until_idle();
    // Still measured from before the three equal frames, so this also shows that none of them
    // caused a layout.
    EXPECT_EQ(f.t.window().frame_stats().layouts, before.layouts + 1);
    // 40 px wide at 80 × 120 gives 40 * 120 / 80 = 60.
    EXPECT_EQ(f.t.bounds("screen").size.height, 60);
}

TEST(PictureFrames, FramesFromAnotherThreadWakeTheLoopAndDroppedPicturesCostNothing) {
    PictureFixture f;
    // This first frame settles the element's size, so the frame from the thread has the same size
    // and needs no layout.
    f.source->set(frame(4, 4));
    f.t.run_until_idle();
    const auto pictures = f.t.window().frame_stats().picture_frames;
    std::thread producer([&] { f.source->set(frame(4, 4)); });
    // Joined before waiting, so the frame is already set when the loop runs and the thread cannot
    // outlive the fixture.
    producer.join();
    EXPECT_TRUE(f.t.run_until([&] { return f.t.window().frame_stats().picture_frames == pictures + 1; }));

    f.view.update(f.t.app(), [](Desktop& d, Context<Desktop>& cx) {
        d.show = false;
        cx.notify();
    });
    f.t.run_until_idle();
    // Taken after the frame that removed the picture, which has a cost of its own.
    const FrameStats before = f.t.window().frame_stats();
    f.source->set(frame(4, 4));
    // For a picture on screen this change of size would force a layout; for a dropped one it must
    // not even present.
    f.source->set(frame(8, 8));
    f.t.run_until_idle();
    EXPECT_EQ(f.t.window().frame_stats().presents, before.presents);
    EXPECT_EQ(f.t.window().frame_stats().layouts, before.layouts);

    // A redraw (the system lost the pixels) presents once, without a build, even when an
    // unrelated picture changed at the same time.
    f.t.window().redraw();
    f.source->set(frame(8, 8));
    f.t.run_until_idle();
    EXPECT_EQ(f.t.window().frame_stats().presents, before.presents + 1);
    EXPECT_EQ(f.t.window().frame_stats().builds, before.builds);
}

}  // namespace
