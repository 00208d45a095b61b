// Hit-testing and dispatch: capture and bubble, stop propagation, click arming by stable key,
// release outside, hover after layout, scroll containers, cursors, drag-over, drops, keys.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tesk-ui/tests/tree_view.hpp"

using namespace tesk::ui;
using tesk::ui::testing::show_tree;
using tesk::ui::testing::TestAppContext;

namespace {

// Makes listeners that write their name to a shared list. They keep a pointer to this object, so
// it must stay in place as long as a window may call them.
struct Log {
    std::vector<std::string> lines;
    Listener<MouseDownEvent> down(std::string name, bool stop = false) {
        return [this, name, stop](const MouseDownEvent&, Window& w, App&) {
            // The name is logged before the stop, so the listener that stops an event still shows
            // up in the list.
            lines.push_back(name);
            if (stop) w.stop_propagation();
        };
    }
    Listener<ClickEvent> click(std::string name, bool stop = false) {
        return [this, name, stop](const ClickEvent&, Window& w, App&) {
            lines.push_back(name);
            if (stop) w.stop_propagation();
        };
    }
};

// Capture listeners run from the root inwards, then the others from the target outwards. `b` stops
// the event on its way out, so the plain listener of `a` never appears.
TEST(Dispatch, CaptureRunsRootToTargetThenBubbleUntilStopped) {
    TestAppContext t;
    Log log;
    show_tree(t, {100, 100}, [&] {
        return div()
            .id("a")
            .size_full()
            .capture_any_mouse_down(log.down("a-capture"))
            .on_any_mouse_down(log.down("a"))
            .child(div()
                       .id("b")
                       .size(px(50))
                       .capture_any_mouse_down(log.down("b-capture"))
                       .on_any_mouse_down(log.down("b", true))
                       .child(div().id("c").size(px(20)).on_any_mouse_down(log.down("c"))));
    });
    // (5, 5) lies in the 20 px box `c`, the deepest target, so `c` is the first to hear the event
    // in the bubble phase.
    t.mouse_down({5, 5});
    EXPECT_EQ(log.lines, (std::vector<std::string>{"a-capture", "b-capture", "c", "b"}));
    log.lines.clear();
    t.mouse_down({40, 40});  // over b, not c
    EXPECT_EQ(log.lines, (std::vector<std::string>{"a-capture", "b-capture", "b"}));
}

// A stop is made by a listener that runs, so a child that listens for the left button alone does
// not hold back other buttons.
TEST(Dispatch, MouseDownPerButtonAndLeftOnlyStopperLetsRightPass) {
    TestAppContext t;
    Log log;
    show_tree(t, {100, 100}, [&] {
        return div()
            .size_full()
            .on_mouse_down(MouseButton::Right, log.down("stage-right"))
            .on_mouse_down(MouseButton::Left, log.down("stage-left"))
            .child(div().size(px(50)).on_mouse_down(MouseButton::Left, log.down("stopper", true)));
    });
    t.mouse_down({5, 5}, MouseButton::Right);
    t.mouse_down({5, 5}, MouseButton::Left);
    // Nobody listens for the middle button: three presses leave two lines.
    t.mouse_down({5, 5}, MouseButton::Middle);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"stage-right", "stopper"}));
}

// The elements that see the press and the release may be different objects, so a click is matched
// by the element's key. The test looks at repeated clicks, releases elsewhere and a redraw in
// mid-press.
TEST(Dispatch, ClickFiresOnSameKeyAcrossRerenders) {
    TestAppContext t;
    int clicks = 0;
    show_tree(t, {200, 100}, [&] {
        // The tree is rebuilt for each frame; the button keeps its key through its id.
        return div()
            .size_full()
            .child(
                div().id("btn").w(px(60)).h(px(20)).cursor_pointer().on_click([&](const ClickEvent&, Window& w, App&) {
                    ++clicks;
                    // Asks for a redraw from inside the handler, so the second click meets a newly
                    // built button.
                    w.refresh();
                }))
            .child(div().id("other").w(px(60)).h(px(20)).bg(rgb(0x111111)));
    });
    t.click("btn");
    t.click("btn");
    EXPECT_EQ(clicks, 2);
    // Press on the button, release elsewhere: no click; press elsewhere, release on it: none.
    t.mouse_down(t.center("btn"));
    // Pressed on one element and released on the other, in both directions: the count must stay at
    // 2.
    t.mouse_up(t.center("other"));
    t.mouse_down(t.center("other"));
    t.mouse_up(t.center("btn"));
    EXPECT_EQ(clicks, 2);
    // A re-render between press and release keeps the arming.
    t.mouse_down(t.center("btn"));
    // Rebuilds the tree while the button is held down; the release that follows must still count
    // as the third click.
    t.window().refresh();
    t.run_until_idle();
    t.mouse_up(t.center("btn"));
    EXPECT_EQ(clicks, 3);
}

// A click belongs to the nearest ancestors that listen for it, while a press that is stopped on
// its way out never arms them.
TEST(Dispatch, ClickBubblesFromChildAndStoppedPressCancelsParentClick) {
    TestAppContext t;
    Log log;
    show_tree(t, {200, 100}, [&] {
        return div().size_full().child(div()
                                           .id("row")
                                           .w(px(200))
                                           .h(px(40))
                                           .on_click(log.click("row"))
                                           .child(div().id("pill").w(px(30)).h(px(20)).bg(rgb(0x222222)))
                                           .child(div().id("stopper").w(px(30)).h(px(20)).on_mouse_down(
                                               MouseButton::Left, log.down("stop", true))));
    });
    // The pill has no listener of its own. Its background makes it the hit target, and the click
    // travels up to the row.
    t.click("pill");
    // The child stops the press, so the row never learns of it and the release gives no \"row\"
    // line.
    t.click("stopper");
    EXPECT_EQ(log.lines, (std::vector<std::string>{"row", "stop"}));
}

TEST(Dispatch, ClickCanBeStopped) {
    TestAppContext t;
    Log log;
    show_tree(t, {100, 100}, [&] {
        return div()
            .size_full()
            .on_click(log.click("outer"))
            .child(div().id("inner").size(px(40)).on_click(log.click("inner", true)));
    });
    // Both elements listen for clicks; the inner one runs first and its stop keeps \"outer\" out
    // of the log.
    t.click("inner");
    EXPECT_EQ(log.lines, (std::vector<std::string>{"inner"}));
}

// What decides whether an element blocks the pointer is whether it paints or listens, not whether
// it covers the point.
TEST(Dispatch, HitOpaqueRule) {
    TestAppContext t;
    Log log;
    bool backdrop = false;
    show_tree(t, {100, 100}, [&] {
        Element root = div().size_full().relative().child(
            div().id("btn").size(px(40)).on_mouse_down(MouseButton::Left, log.down("btn")));
        // An empty layer above passes presses through; a painted backdrop blocks them.
        root.child(div().id("layer").absolute().inset_0().child(
            div().id("widget").size(px(10)).absolute().left(px(80)).on_mouse_down(MouseButton::Left,
                                                                                  log.down("widget"))));
        if (backdrop) root.child(div().id("backdrop").absolute().inset_0().bg(rgba(0x00000080)));
        return root;
    });
    // The full-size layer lies above the button here, but it has neither paint nor listeners, so
    // the press falls through.
    t.mouse_down({5, 5});
    // The widget spans x from 80 to 90 inside that same layer and does take the press.
    t.mouse_down({85, 5});
    backdrop = true;
    // The builder reads `backdrop` only when the tree is built, so the change needs a new frame.
    t.window().refresh();
    t.run_until_idle();
    // Leaves no new line in the log: the half-transparent backdrop takes the press and has no
    // listener.
    t.mouse_down({5, 5});
    EXPECT_EQ(log.lines, (std::vector<std::string>{"btn", "widget"}));
    // The backdrop is added last and has no children, so it is the last node of the frame.
    EXPECT_EQ(t.window().hit_test({5, 5}), t.window().nodes().size() - 1);
}

// A press that misses the clipped window still lands on the desktop. Every press adds a
// \"desktop\" line, and only the first one, inside the clip, adds \"stage\" before it.
TEST(Dispatch, ClipsLimitHitTestingIncludingRoundedCorners) {
    TestAppContext t;
    Log log;
    show_tree(t, {200, 200}, [&] {
        return div()
            .size_full()
            .on_mouse_down(MouseButton::Left, log.down("desktop"))
            .child(div().id("window").w(px(100)).h(px(100)).rounded(px(20)).overflow_hidden().child(
                div().id("stage").w(px(300)).h(px(100)).on_mouse_down(MouseButton::Left, log.down("stage"))));
    });
    t.mouse_down({50, 50});   // inside
    // The corner's circle is centred at (20, 20) with radius 20; (2, 2) is about 25.5 away from
    // that centre and so outside the rounded shape.
    t.mouse_down({2, 2});     // in the window's box, outside its rounded corner
    // The stage is 300 px wide, but its parent clips it at 100.
    t.mouse_down({150, 50});  // the stage overflows the clip there
    EXPECT_EQ(log.lines, (std::vector<std::string>{"stage", "desktop", "desktop", "desktop"}));
}

// While a button is held the platform captures the mouse, which is how a release beyond the
// window's edge can still be delivered.
TEST(Dispatch, ReleaseOutsideReachesCaptureListenersAndMouseIsCaptured) {
    TestAppContext t;
    std::vector<std::string> log;
    show_tree(t, {200, 100}, [&] {
        return div().size_full().child(
            div()
                .id("stage")
                .size(px(50))
                .on_mouse_up(MouseButton::Left, [&](const MouseUpEvent&, Window&, App&) { log.push_back("up"); })
                .on_mouse_up_out(MouseButton::Left, [&](const MouseUpEvent& e, Window&, App&) {
                    log.push_back("out " + std::to_string(static_cast<int>(e.position.x)));
                }));
    });
    t.mouse_down({10, 10});
    EXPECT_TRUE(t.fake().captured);
    // The position arrives unclamped, hence \"out -30\" in the log.
    t.mouse_up({-30, 10});  // outside the window
    EXPECT_FALSE(t.fake().captured);
    t.mouse_down({10, 10});
    // A release inside the element goes to the plain listener; the \"out\" listener must stay
    // silent.
    t.mouse_up({10, 10});
    EXPECT_EQ(log, (std::vector<std::string>{"out -30", "up"}));
}

// The point lies in both boxes, yet each listener must run once per move, the inner one first.
TEST(Dispatch, MoveFiresOncePerNestedElement) {
    TestAppContext t;
    std::vector<std::string> log;
    // Builds a listener that adds \"+L\" while the left button is held, so the log also shows that
    // the button state reaches the handlers.
    auto mv = [&](std::string n) {
        return [&log, n](const MouseMoveEvent& e, Window&, App&) { log.push_back(n + (e.left_pressed ? "+L" : "")); };
    };
    show_tree(t, {100, 100}, [&] {
        return div().size_full().on_mouse_move(mv("outer")).child(div().size(px(50)).on_mouse_move(mv("inner")));
    });
    t.mouse_move({10, 10}, MouseButton::Left);
    // Beyond the 50 px inner box and with no button: one plain \"outer\" line.
    t.mouse_move({70, 70});
    EXPECT_EQ(log, (std::vector<std::string>{"inner+L", "outer+L", "outer"}));
}

// The hover look names a background and a text colour. The border must keep its base colour, while
// the text colour has to pass down to the label and the icon, which set none of their own.
TEST(Hover, ReplacesOnlyNamedPropertiesAndReachesChildrenAndIcons) {
    TestAppContext t;
    show_tree(t, {200, 100}, [&] {
        return div().size_full().child(
            div()
                .id("btn")
                .w(px(80))
                .h(px(20))
                .bg(rgb(0x99D5F9))
                .border_1()
                .border_color(rgb(0x2D3652))
                .text_color(rgb(0xB1BDED))
                .hover([](StyleRefinement& s) { s.bg(rgb(0x7AC7F5)).text_color(rgb(0xFFFFFF)); })
                .child(svg("icons/x.svg").id("icon").size(px(13)))
                .child(div().id("label").child("Tutup")));
    });
    EXPECT_EQ(t.look("btn").background, rgb(0x99D5F9));
    // The icon inherits the button's text colour even before the pointer arrives.
    EXPECT_EQ(t.look("icon").text_color, rgb(0xB1BDED));
    t.mouse_move(t.center("btn"));
    EXPECT_EQ(t.look("btn").background, rgb(0x7AC7F5));
    EXPECT_EQ(t.look("btn").border_color, rgb(0x2D3652));  // not named by the hover look
    EXPECT_EQ(t.look("label").text_color, rgb(0xFFFFFF));
    // The resolved look alone does not show what is painted, so the scene is searched for the icon
    // and its tint.
    bool icon_tinted = false;
    for (const Primitive& p : t.window().scene().primitives)
        if (auto* i = std::get_if<Icon>(&p)) icon_tinted = i->color == rgb(0xFFFFFF) && i->path == "icons/x.svg";
    EXPECT_TRUE(icon_tinted);
    t.mouse_leave();
    // Leaving the window brings the base look back without a move event.
    EXPECT_EQ(t.look("btn").background, rgb(0x99D5F9));
}

// The pointer's last position has to be tested again against each new layout, or a closing panel
// would leave the wrong element highlighted.
TEST(Hover, RecomputedAfterLayoutUnderStillPointer) {
    TestAppContext t;
    bool panel_open = true;
    show_tree(t, {200, 100}, [&] {
        Element root = div().size_full().relative().child(
            div().id("under").size(px(50)).bg(rgb(0x101010)).hover([](StyleRefinement& s) { s.bg(rgb(0x202020)); }));
        if (panel_open)
            root.child(div().id("panel").absolute().inset_0().bg(rgb(0x303030)).hover([](StyleRefinement& s) {
                s.bg(rgb(0x404040));
            }));
        return root;
    });
    t.mouse_move({10, 10});
    EXPECT_EQ(t.look("panel").background, rgb(0x404040));
    // The panel covers this box and paints a background, so the box does not count as hovered
    // although the pointer is within its bounds.
    EXPECT_EQ(t.look("under").background, rgb(0x101010));
    panel_open = false;  // closes with no pointer motion
    t.window().refresh();
    t.run_until_idle();
    EXPECT_EQ(t.look("under").background, rgb(0x202020));
}

// An element without a cursor of its own takes the one of the closest ancestor that has one.
TEST(Cursor, NearestAncestorWinsDefaultArrow) {
    TestAppContext t;
    show_tree(t, {200, 100}, [&] {
        return div()
            .size_full()
            .child(div()
                       .id("hand")
                       .size(px(50))
                       .cursor(CursorStyle::OpenHand)
                       .child(div().id("inner").size(px(20)).bg(rgb(0x111111))))
            .child(div().id("beam").size(px(50)).cursor(CursorStyle::IBeam));
    });
    // `inner` sets no cursor, so the open hand of its parent is expected.
    t.mouse_move(t.center("inner"));
    EXPECT_EQ(t.fake().cursor, CursorStyle::OpenHand);
    t.mouse_move(t.center("beam"));
    EXPECT_EQ(t.fake().cursor, CursorStyle::IBeam);
    // Both boxes are 50 px wide, so x = 150 is outside them and the default returns.
    t.mouse_move({150, 90});
    EXPECT_EQ(t.fake().cursor, CursorStyle::Arrow);
}

// A 100 px high list at the top of a 200 px high window. With the default content of 300 px it can
// scroll by 200. Tests change `content` or `present` and then call rerender(), because the builder
// reads them when the tree is built.
struct ScrollFixture {
    TestAppContext t;
    float content = 300;
    bool present = true;
    // Counts the wheel events that reach the root, that is, those the list did not use up.
    int under_wheel = 0;
    ScrollFixture() {
        // The builder keeps a pointer to this fixture, so the fixture must not be moved or copied.
        show_tree(t, {100, 200}, [this] {
            Element root = div().size_full().flex_col().relative().on_scroll_wheel(
                [this](const ScrollWheelEvent&, Window&, App&) { ++under_wheel; });
            if (present) {
                // Without flex_shrink_0 the content could be squeezed to the height of the list,
                // leaving nothing to scroll. The empty listener on `first` makes it something the
                // pointer can hit.
                root.child(div().id("list").h(px(100)).flex_col().overflow_y_scroll().child(
                    div()
                        .id("content")
                        .w_full()
                        .h(px(content))
                        .flex_shrink_0()
                        .flex_col()
                        .child(
                            div().id("first").h(px(20)).on_mouse_down(MouseButton::Left, [](auto&, auto&, auto&) {}))));
            }
            return root;
        });
    }
    // The list starts at y = 0, so this is 0 at the top and negative once scrolled down. It throws
    // while `present` is false, as there is no content to find.
    float offset() { return t.bounds("content").origin.y; }
    void rerender() {
        t.window().refresh();
        t.run_until_idle();
    }
};

// A wheel event over the list moves it and goes no further; one beside it bubbles to the root's
// listener.
TEST(Scroll, WheelMovesInnermostContainerAndIsConsumed) {
    ScrollFixture f;
    f.t.scroll({50, 50}, 0, -1);  // one line down
    EXPECT_FLOAT_EQ(f.offset(), -ScrollWheelEvent::LINE_PIXELS);
    f.t.scroll({50, 50}, 0, -15.0f, false);  // pixels
    // The two steps add up: one line of 40 px and then 15 px give -55.
    EXPECT_FLOAT_EQ(f.offset(), -55);
    EXPECT_EQ(f.under_wheel, 0);
    f.t.scroll({50, 150}, 0, -1);  // outside the list: reaches the stage
    EXPECT_EQ(f.under_wheel, 1);
}

// The offset is stored under the element's key and not in the element, so it lives through
// rebuilds, is limited again at each new size and is dropped once a frame lacks the list.
TEST(Scroll, OffsetKeptByKeyClampedAndResetAfterAbsence) {
    ScrollFixture f;
    f.t.scroll({50, 50}, 0, -100);
    // A hundred lines would be 4000 px; the limit is 300 - 100 = 200.
    EXPECT_FLOAT_EQ(f.offset(), -200);  // clamped at content - viewport
    f.rerender();
    EXPECT_FLOAT_EQ(f.offset(), -200);  // survives the rebuild
    f.content = 150;
    f.rerender();
    // The limit is now 150 - 100 = 50, so the stored 200 is cut down to it.
    EXPECT_FLOAT_EQ(f.offset(), -50);  // clamped when the content shrinks
    f.present = false;
    // Draws one frame without the list, which is what makes its offset be forgotten.
    f.rerender();
    f.present = true;
    f.rerender();
    EXPECT_FLOAT_EQ(f.offset(), 0);  // came back at the top
}

TEST(Scroll, ScrolledOutChildrenAreNotHit) {
    ScrollFixture f;
    // hit_test() answers with an index into the frame's nodes, so the node's address is turned
    // into one by subtracting the start of the array.
    const int first = static_cast<int>(f.t.window().node_of(*f.t.find("first")->element) - f.t.window().nodes().data());
    EXPECT_EQ(f.t.window().hit_test({50, 10}), first);
    f.t.scroll({50, 50}, 0, -1);
    // One line moved the 20 px high child from y = 0 to y = -40, so the point (50, 10) is no
    // longer on it.
    EXPECT_NE(f.t.window().hit_test({50, 10}), first);
}

// Showing a drag and receiving a drop follow different rules: all elements under the pointer take
// their drag-over look, but a single listener gets the files.
TEST(Files, DragOverShowsOnEveryElementOfPathAndDropGoesToInnermostListener) {
    TestAppContext t;
    std::vector<std::string> dropped;
    show_tree(t, {200, 100}, [&] {
        auto two_px = [](StyleRefinement& s) { s.border_2().border_color(rgb(0x99D5F9)); };
        return div()
            .id("root")
            .size_full()
            .drag_over(two_px)
            .on_drop([&](const FileDropEvent& e, Window&, App&) { dropped.push_back("root:" + e.paths.front()); })
            .child(
                div().id("canvas").size(px(50)).drag_over(two_px).on_drop([&](const FileDropEvent& e, Window&, App&) {
                    for (auto& p : e.paths) dropped.push_back("canvas:" + p);
                }));
    });
    // (10, 10) is inside the canvas and therefore also inside the root.
    t.drag_over(Point{10, 10});
    EXPECT_EQ(t.look("root").border_widths, Edges::all(2));
    EXPECT_EQ(t.look("canvas").border_widths, Edges::all(2));
    // An empty point means the drag has left the window, so the borders have to go.
    t.drag_over(std::nullopt);
    EXPECT_EQ(t.look("canvas").border_widths, Edges{});
    t.drop({10, 10}, {"/tmp/a.apk", "/tmp/b.txt"});
    // Beside the 50 px canvas, so this drop falls to the root's listener.
    t.drop({150, 10}, {"/tmp/c"});
    EXPECT_EQ(dropped, (std::vector<std::string>{"canvas:/tmp/a.apk", "canvas:/tmp/b.txt", "root:/tmp/c"}));
}

// A pointer-transparent notice over a button: presses, moves and clicks reach the button.
TEST(Mouse, PointerTransparentSubtreeLetsPressesThroughToWhatLiesBeneath) {
    // The toast and its inner box both paint a background, which would normally block the pointer;
    // the setting on the toast has to cover its children as well.
    TestAppContext t;
    int clicks = 0;
    show_tree(t, {200, 100}, [&] {
        return div()
            .size_full()
            .relative()
            .child(div().id("button").size(px(100)).cursor_pointer().on_click(
                [&](const ClickEvent&, Window&, App&) { ++clicks; }))
            .child(div()
                       .id("toast")
                       .absolute()
                       .top(px(0))
                       .left(px(0))
                       .w(px(150))
                       .h(px(40))
                       .bg(rgb(0x0B1220))
                       .pointer_events_none()
                       .child(div().id("inner").size(px(20)).bg(rgb(0xFFFFFF)).child(text("x"))));
    });
    t.click(Point{10, 10});  // over the toast's inner box
    // Still over the toast, but to the right of its 20 px inner box.
    t.click(Point{60, 20});
    EXPECT_EQ(clicks, 2);
    const int button = static_cast<int>(t.window().node_of(*t.find("button")->element) - t.window().nodes().data());
    EXPECT_EQ(t.window().hit_test({10, 10}), button);
    // (120, 20) is on the toast and right of the 100 px button, (120, 80) is below the toast. The
    // same answer for both means that the toast is left out.
    EXPECT_EQ(t.window().hit_test({120, 20}), t.window().hit_test({120, 80}));  // nothing of the toast
}

// The drag-over border is painted after everything inside the element, so opaque content
// (a full-size panel, a picture) does not hide it.
TEST(Files, DragOverBorderIsPaintedAboveTheContent) {
    TestAppContext t;
    const Rgba accent = rgb(0x99D5F9);
    show_tree(t, {200, 100}, [&] {
        return div()
            .id("root")
            .size_full()
            .drag_over([&](StyleRefinement& s) { s.border_2().border_color(accent); })
            .child(div().id("panel").size_full().bg(rgb(0x151B21)))
            .child(img(ImageSource(std::shared_ptr<const PixelImage>(std::make_shared<PixelImage>(
                           PixelImage{next_pixel_image_id(), 4, 4, std::vector<std::uint8_t>(64, 255)}))))
                       .id("picture")
                       .size(px(50)));
    });
    t.drag_over(Point{10, 10});
    const auto& prims = t.window().scene().primitives;
    // A fatal check, because back() on an empty list below would be undefined.
    ASSERT_FALSE(prims.empty());
    // Later primitives are painted over earlier ones, so the border has to be the very last. Its
    // background must be transparent, or it would cover the content it frames.
    const auto* last = std::get_if<Quad>(&prims.back());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->border_color, accent);
    EXPECT_EQ(last->border_widths, Edges::all(2));
    EXPECT_TRUE(last->background.is_transparent());
    EXPECT_EQ(last->bounds, t.find("root")->bounds);
    t.drag_over(std::nullopt);
    // Looks through all quads, so a leftover border would be found wherever it stands in the
    // scene.
    for (const Primitive& p : t.window().scene().primitives)
        if (const auto* q = std::get_if<Quad>(&p)) {
            EXPECT_NE(q->border_color, accent);
        }
}

// Without focus the route consists of the root alone; with focus it runs down to the focused panel
// and back up.
TEST(Keys, RouteCaptureFromRootToFocusedThenBubble) {
    TestAppContext t;
    std::vector<std::string> log;
    // Created outside the builder, so that each rebuilt tree tracks the same handle.
    const FocusHandle focus = FocusHandle::create();
    auto key = [&](std::string n, bool stop) {
        return [&log, n, stop](const KeyDownEvent& e, Window& w, App&) {
            log.push_back(n + ":" + e.key + (e.text ? "/" + *e.text : ""));
            if (stop) w.stop_propagation();
        };
    };
    show_tree(t, {100, 100}, [&] {
        return div()
            .size_full()
            .capture_key_down(key("root-capture", false))
            .on_key_down(key("root", false))
            .child(div().track_focus(focus).on_key_down(key("panel", false)));
    });
    // The listeners do run, but none of them stops the event, and the call reports false.
    EXPECT_FALSE(t.key_down("escape"));
    focus.focus(t.window());
    EXPECT_TRUE(focus.is_focused(t.window()));
    // The key and the text it types differ here, and the log shows both as \"1/!\".
    EXPECT_FALSE(t.key_down("1", "!", Modifiers{.shift = true}));
    EXPECT_EQ(log, (std::vector<std::string>{"root-capture:escape", "root:escape", "root-capture:1/!", "panel:1/!",
                                             "root:1/!"}));
}

// A listener may close its own window (a close button, Escape in a dialog): the window is gone
// when the event's batch ends, and nothing of it is touched afterwards (AddressSanitizer sees any
// use of the freed window).
TEST(Window, ListenerThatClosesItsWindowEndsTheEventCleanly) {
    // The listeners refer to this lambda, so it has to be declared before `cases` and outlive it.
    auto close = [](Window& w) { w.remove_window(); };
    struct Case {
        const char* name;
        // `listen` puts the closing listener on the root element, and `deliver` sends the one kind
        // of input that triggers it.
        std::function<Element(Element)> listen;
        std::function<void(TestAppContext&)> deliver;
    };
    const std::vector<Case> cases = {
        {"click",
         [&](Element e) { return std::move(e).on_click([&](const ClickEvent&, Window& w, App&) { close(w); }); },
         [](TestAppContext& t) {
             // The window closes during the release, the last step of a click, so nothing is sent
             // to it afterwards.
             t.click(Point{10, 10});
         }},
        {"press",
         [&](Element e) {
             return std::move(e).on_mouse_down(MouseButton::Left,
                                               [&](const MouseDownEvent&, Window& w, App&) { close(w); });
         },
         [](TestAppContext& t) {
             // A press alone: the release of a full click would be sent to a window that is
             // already gone.
             t.mouse_down({10, 10});
         }},
        {"move",
         [&](Element e) {
             return std::move(e).on_mouse_move([&](const MouseMoveEvent&, Window& w, App&) { close(w); });
         },
         [](TestAppContext& t) {
             t.mouse_move({10, 10});
         }},
        {"wheel",
         [&](Element e) {
             return std::move(e).on_scroll_wheel([&](const ScrollWheelEvent&, Window& w, App&) { close(w); });
         },
         [](TestAppContext& t) {
             t.scroll({10, 10}, 0, -1);
         }},
        {"key",
         [&](Element e) { return std::move(e).on_key_down([&](const KeyDownEvent&, Window& w, App&) { close(w); }); },
         [](TestAppContext& t) { t.key_down("escape"); }},
        {"drop",
         [&](Element e) { return std::move(e).on_drop([&](const FileDropEvent&, Window& w, App&) { close(w); }); },
         [](TestAppContext& t) {
             t.drop({10, 10}, {"/x/a.apk"});
         }},
    };
    for (const Case& c : cases) {
        // Adds the case's name to a failure message, since all cases share the same checks.
        SCOPED_TRACE(c.name);
        TestAppContext t;
        // A second window keeps the app running once the first has closed.
        const WindowId keep = show_tree(t, {50, 50}, [] { return div().size_full(); });
        // Opened second, which makes it the current window and so the one that `deliver` sends its
        // input to.
        const WindowId id = show_tree(t, {100, 100}, [&] { return c.listen(div().size_full().cursor_pointer()); });
        ASSERT_NE(t.app().window(id), nullptr);
        c.deliver(t);
        // The closed window is asked for by id only; a reference to it would no longer be valid.
        EXPECT_EQ(t.app().window(id), nullptr);
        EXPECT_NE(t.app().window(keep), nullptr);
    }
}

// Once the platform takes over a window move, the library has to treat the press as finished by
// itself.
TEST(Window, BeginMoveForgetsThePressAndRestoresMaximised) {
    TestAppContext t;
    std::vector<std::string> log;
    show_tree(t, {200, 100}, [&] {
        return div().size_full().child(
            div()
                .id("drag")
                .w_full()
                .h(px(32))
                .on_mouse_down(MouseButton::Left, [](const MouseDownEvent&, Window& w, App&) { w.begin_move(); })
                .on_click([&](const ClickEvent&, Window&, App&) { log.push_back("click"); })
                .on_mouse_up_out(MouseButton::Left, [&](const MouseUpEvent&, Window&, App&) { log.push_back("out"); }));
    });
    t.window().maximize();
    t.mouse_down({10, 10});
    // The restore has to come before the move, so that the window being dragged is no longer
    // maximised.
    EXPECT_EQ(t.fake().ops, (std::vector<std::string>{"maximize", "restore", "move"}));
    // The press captured the mouse; starting the move has to let go of it again.
    EXPECT_FALSE(t.fake().captured);
    // The synthesised release ended the press: a later release does not click.
    t.mouse_up({10, 10});
    EXPECT_TRUE(log.empty());
}

}  // namespace
