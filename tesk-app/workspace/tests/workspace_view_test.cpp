// The main window's root through the framework's test context: start-up lines, the body
// choice, the drag-over look, the stand-in's start control.
#include <gtest/gtest.h>

#include "tesk-app/settings/settings.hpp"
#include "tesk-app/shell/window_helpers.hpp"
#include "tesk-app/workspace/testing/workspace_harness.hpp"

namespace tesk::app::workspace {
namespace {

using namespace std::chrono_literals;
using testing::HarnessOptions;
using testing::WorkspaceHarness;

// Drives the main window through the test context: it changes the workspace's state or sends
// input, lets the UI run until idle, then looks up elements by id and reads their look. Marker
// builders stand in for the real pieces, so that a lookup shows which of them render asked for.
// State changed directly needs cx.notify() and an idle run before the lookups, or they would see
// the earlier tree. Two tests do without the harness: one opens a small view of its own, the other
// expects the process to end.
TEST(WorkspaceView, StartupLinesAndFirstListing) {
    WorkspaceHarness h;
    const auto log = h.log_lines();
    ASSERT_GE(log.size(), 3u);
    EXPECT_TRUE(log[0].starts_with("Tesk Halvane siap digunakan (Windows •"));
    EXPECT_TRUE(log[0].ends_with(")."));
    EXPECT_EQ(log[1], "Hubungkan perangkat Android via USB (aktifkan USB Debugging) atau TCP/IP.");
    EXPECT_EQ(log[2], "Ditemukan 1 perangkat Android (USB/Wi-Fi).");
    EXPECT_EQ(h.ws().selected_serial, "fake-1");
    h.ui().run_until_idle();
    EXPECT_NE(h.ui().text_of("ws-device-0").find("fake-1"), std::string::npos);
    EXPECT_NE(h.ui().find("ck-btn-go"), nullptr);
}

// Builders that only name which piece was asked for.
std::shared_ptr<MainWindowParts> marker_parts() {
    // The key, drop and theme hooks stay empty here; the workspace checks each before calling it,
    // so a test adds only those it needs.
    auto parts = std::make_shared<MainWindowParts>();
    auto marker = [](const char* id) {
        return [id](TeskWorkspace&, ui::Window&, WorkspaceContext&) { return ui::div().id(id).h(ui::px(10)); };
    };
    parts->title_bar = marker("t-title");
    parts->cockpit_body = marker("t-cockpit");
    parts->live_panel_body = marker("t-live");
    parts->help_overlay = marker("t-help");
    parts->launcher_modal = marker("t-launcher");
    return parts;
}

TEST(WorkspaceView, BodyFollowsStateHandleAndHelp) {
    HarnessOptions o;
    o.adjust = [](WorkspaceDeps& d) { d.parts = marker_parts(); };
    WorkspaceHarness h(o);
    struct Case {
        protocol::SessionState state;
        // A session handle alone is enough for the live panel: the last case is idle with a handle
        // and still expects t-live.
        bool handle;
        bool help;
        const char* body;
    } cases[] = {
        {protocol::SessionState::idle(), false, false, "t-cockpit"},
        {protocol::SessionState::connecting("x"), false, true, "t-live"},
        {protocol::SessionState::streaming("p", 2, 2), false, false, "t-live"},
        {protocol::SessionState::failed("x"), false, true, "t-cockpit"},
        {protocol::SessionState::idle(), true, false, "t-live"},
    };
    for (const auto& c : cases) {
        h.update([&](TeskWorkspace& ws, WorkspaceContext& cx) {
            // All cases share one workspace, so each sets all three inputs, including clearing a
            // handle that an earlier case may have left.
            ws.session_state = c.state;
            if (c.handle)
                ws.session_handle.emplace();
            else
                ws.session_handle.reset();
            ws.help_open = c.help;
            cx.notify();
        });
        h.ui().run_until_idle();
        // The other body is looked up too, so that drawing both at once would fail the test.
        const char* other = std::string(c.body) == "t-live" ? "t-cockpit" : "t-live";
        EXPECT_NE(h.ui().find(c.body), nullptr) << c.body;
        EXPECT_EQ(h.ui().find(other), nullptr) << c.body;
        EXPECT_NE(h.ui().find("t-title"), nullptr);
        EXPECT_EQ(h.ui().find("t-help") != nullptr, c.help);
        // The help overlay lies over everything: it is the root's last child.
        if (c.help) {
            const auto& kids = h.ui().get("tesk-root").element->child_elements();
            EXPECT_EQ(kids.back().element_id(), "t-help");
        }
    }
    // The last case leaves a handle behind; it is dropped so that the launcher is tested over the
    // cockpit.
    h.update([](TeskWorkspace& ws, WorkspaceContext& cx) {
        ws.session_handle.reset();
        ws.launcher_mode = LAUNCHER_APPS;
        cx.notify();
    });
    h.ui().run_until_idle();
    EXPECT_NE(h.ui().find("t-launcher"), nullptr);
}

// Escape closes the help overlay, then the launcher, and neither its press nor its release
// reaches the key handlers that feed the phone; with nothing open it is the phone's key again.
TEST(WorkspaceView, EscapeClosesTheTopOverlayAndStaysOffThePhone) {
    auto keys = std::make_shared<std::vector<std::string>>();
    HarnessOptions o;
    o.adjust = [keys](WorkspaceDeps& d) {
        auto parts = marker_parts();
        parts->key_down = [keys](TeskWorkspace&, const ui::KeyDownEvent& e, ui::Window&, WorkspaceContext&) {
            keys->push_back("down " + e.key);
            // False means the key was not consumed, so the workspace does not stop the event on
            // the hook's account.
            return false;
        };
        parts->key_up = [keys](TeskWorkspace&, const ui::KeyUpEvent& e, ui::Window&, WorkspaceContext&) {
            keys->push_back("up " + e.key);
            return false;
        };
        d.parts = std::move(parts);
    };
    WorkspaceHarness h(o);
    // Both overlays are open at once, which makes the order of closing visible.
    h.update([](TeskWorkspace& ws, WorkspaceContext& cx) {
        ws.help_open = true;
        ws.launcher_mode = LAUNCHER_APPS;
        cx.notify();
    });
    h.ui().run_until_idle();
    auto escape = [&] {
        h.ui().key_down("escape");
        h.ui().key_up("escape");
        h.ui().run_until_idle();
    };
    // The first Escape takes only the help overlay; the launcher below it stays open.
    escape();
    EXPECT_FALSE(h.ws().help_open);
    EXPECT_EQ(h.ws().launcher_mode, LAUNCHER_APPS);
    EXPECT_EQ(h.ui().find("t-help"), nullptr);
    escape();
    EXPECT_EQ(h.ws().launcher_mode, LAUNCHER_CLOSED);
    EXPECT_EQ(h.ui().find("t-launcher"), nullptr);
    // Two full press and release pairs went by. Each release came after its overlay had closed, so
    // it is held back by the workspace's own flag and not by an open overlay.
    EXPECT_TRUE(keys->empty());
    // Other keys under an overlay, and Escape with none, go on as before.
    h.update([](TeskWorkspace& ws, WorkspaceContext& cx) {
        ws.help_open = true;
        cx.notify();
    });
    h.ui().run_until_idle();
    h.ui().key_down("a", "a");
    h.ui().key_up("a");
    EXPECT_TRUE(h.ws().help_open);
    // The first of these closes the help overlay and is swallowed; the second finds nothing open
    // and is recorded. That is why the list below holds a single Escape pair.
    escape();
    escape();
    EXPECT_EQ(*keys, (std::vector<std::string>{"down a", "up a", "down escape", "up escape"}));
}

TEST(WorkspaceView, DragOverBorderFollowsTheTheme) {
    WorkspaceHarness h;
    // Light comes last, and the two checks after the loop rely on that.
    for (bool light : {false, true}) {
        h.update([&](TeskWorkspace& ws, WorkspaceContext& cx) { ws.set_light_theme(light, cx); });
        h.ui().drag_over(ui::Point{400, 400});
        h.ui().run_until_idle();
        const auto& look = h.ui().look("tesk-root");
        EXPECT_EQ(look.background, light ? ui::rgb(0xD0D8EC) : ui::rgb(0x151B21));
        EXPECT_EQ(look.text_color, light ? ui::rgb(0x151B21) : ui::rgb(0xFFF9F3));
        EXPECT_EQ(look.border_color, light ? ui::rgb(0x7EC4F0) : ui::rgb(0x99D5F9));
        EXPECT_EQ(look.border_widths.top, 2);
        EXPECT_EQ(look.border_widths.left, 2);
        // Without a point the drag counts as having left the window, and the border goes back to
        // 0.
        h.ui().drag_over(std::nullopt);
        h.ui().run_until_idle();
        EXPECT_EQ(h.ui().look("tesk-root").border_widths.top, 0);
    }
    // The theme is saved and the process-wide flag follows it.
    EXPECT_TRUE(shell::light_theme());
    // Read from the file again, so this checks the save and not the workspace's own field.
    EXPECT_TRUE(settings::load_settings_from(h.settings_file()).app_light_theme);
}

// A panel over a backdrop that closes on any press.
struct PanelView {
    // Counts the presses of any button that reached the backdrop, whether made on it directly or
    // passed up from the panel.
    int backdrop_presses = 0;
    ui::Element render(ui::Window&, ui::Context<PanelView>& cx) {
        return ui::div()
            .id("backdrop")
            .size_full()
            .on_any_mouse_down(cx.listener<ui::MouseDownEvent>([](PanelView& v, const ui::MouseDownEvent&, ui::Window&,
                                                                  ui::Context<PanelView>&) { ++v.backdrop_presses; }))
            .child(shell::stop_left_press(ui::div().id("panel").w(ui::px(100)).h(ui::px(100)).bg(ui::rgb(0x333333))));
    }
};

TEST(WorkspaceView, LeftPressStopsAtThePanelRightPassesThrough) {
    ui::testing::TestAppContext t;
    ui::Entity<PanelView> view;
    t.open_window({300, 300}, [&](ui::Window&, ui::App& a) {
        view = a.new_entity<PanelView>([](ui::Context<PanelView>&) { return PanelView{}; });
        return view;
    });
    // The left press lands on the panel and must not bubble to its parent, so the count stays 0;
    // the right press below does bubble and makes it 1.
    t.mouse_down(t.center("panel"), ui::MouseButton::Left);
    t.mouse_up(t.center("panel"), ui::MouseButton::Left);
    EXPECT_EQ(view.read(t.app()).backdrop_presses, 0);
    t.mouse_down(t.center("panel"), ui::MouseButton::Right);
    t.mouse_up(t.center("panel"), ui::MouseButton::Right);
    EXPECT_EQ(view.read(t.app()).backdrop_presses, 1);
    // This point lies outside the 100 by 100 panel, so the left press hits the backdrop itself and
    // the count goes from 1 to 2.
    t.mouse_down({250, 250}, ui::MouseButton::Left);
    EXPECT_EQ(view.read(t.app()).backdrop_presses, 2);
}

TEST(WorkspaceView, LogCapThroughTheWorkspace) {
    WorkspaceHarness h;
    h.update([](TeskWorkspace& ws, WorkspaceContext&) {
        ws.activity_log.clear();
        for (int i = 0; i < 250; ++i) ws.push_log_line("line " + std::to_string(i));
    });
    EXPECT_EQ(h.ws().activity_log.size(), 200u);
    EXPECT_EQ(h.ws().activity_log.front(), "line 50");
    EXPECT_EQ(h.ws().activity_log.back(), "line 249");
}

// The suite name ends in DeathTest, which makes googletest run it ahead of the other suites.
TEST(WorkspaceViewDeathTest, AMainWindowThePlatformRefusesEndsTheProcess) {
    // The threadsafe style starts the test binary anew for the child instead of going on from a
    // plain fork, which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ui::testing::TestAppContext t;
            t.platform().refuse_windows = "SDL_CreateWindow failed: no visual";
            (void)open_main_window(t.app(), WorkspaceDeps{});
        },
        ::testing::ExitedWithCode(EXIT_FAILURE), "the main window failed to open: SDL_CreateWindow failed: no visual");
}

}  // namespace
}  // namespace tesk::app::workspace
