// The mirror window through the workspace: opening, fitting, refitting, closing, the frame loop
// on the real view, and the canvas tree with its listeners.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tesk-app/mirror_window/keys.hpp"
#include "tesk-app/mirror_window/ports.hpp"

#include "tesk-app/mirror_window/frame_pump.hpp"
#include "tesk-app/mirror_window/handlers.hpp"
#include "tesk-app/mirror_window/view.hpp"
#include "tesk-app/mirror_window/tests/file_writes.hpp"
#include "tesk-app/mirror_window/tests/settled_harness.hpp"

namespace tesk::app::mirror_window {
namespace {

using namespace std::chrono_literals;
using workspace::testing::HarnessOptions;
using workspace::testing::json;
using WorkspaceHarness = testing::SettledHarness;

struct Rig {
    std::shared_ptr<MirrorWindows> seam;
    std::unique_ptr<WorkspaceHarness> h;
    explicit Rig(WindowOpener opener = {}) : seam(std::make_shared<MirrorWindows>(std::move(opener))) {
        HarnessOptions o;
        o.adjust = [this](workspace::WorkspaceDeps& d) { d.mirror = seam; };
        h = std::make_unique<WorkspaceHarness>(o);
    }
    void reopen(std::uint32_t w, std::uint32_t hgt) {
        h->update([&](TeskWorkspace& ws, WorkspaceContext& cx) { ws.reopen_mirror_window(w, hgt, cx); });
        h->ui().run_until_idle();
    }
    std::vector<ui::WindowId> mirror_windows() {
        std::vector<ui::WindowId> out;
        for (auto id : h->app().window_ids())
            if (h->ui().fake(id).title() == MIRROR_WINDOW_TITLE) out.push_back(id);
        return out;
    }
    ui::WindowId only_window() {
        auto ws = mirror_windows();
        EXPECT_EQ(ws.size(), 1u);
        return ws.empty() ? 0 : ws.front();
    }
    // The one mirror window, made the window the test's input goes to.
    ui::WindowId use_only_window() {
        const auto id = only_window();
        h->ui().use_window(id);
        return id;
    }
    // Changes the workspace as a control would, and lets the windows draw the change.
    template <typename F>
    void set(F f) {
        h->update([&](TeskWorkspace& ws, WorkspaceContext& cx) {
            f(ws);
            cx.notify();
        });
        h->ui().run_until_idle();
    }
    // Starts a session on the fake device and waits until it streams in its mirror window. Test
    // runs side by side can take the same port for the bridge's forward: a start refused for
    // that is tried again a few ports further on.
    ::testing::AssertionResult start_session() {
        for (int attempt = 0; attempt < 4; ++attempt) {
            h->update([](TeskWorkspace& ws, WorkspaceContext& cx) { ws.toggle_mirroring(cx); });
            if (h->run_until([](const TeskWorkspace& ws) {
                    return (ws.session_handle && ws.session_state.is_streaming() && ws.mirror_window) ||
                           ws.session_state.is_failed();
                }) &&
                !h->ws().session_state.is_failed())
                return ::testing::AssertionSuccess();
            const auto& log = h->ws().activity_log;
            if (log.empty() || log.back().find("cannot bind listener") == std::string::npos) break;
            h->update([](TeskWorkspace& ws, WorkspaceContext&) {
                ws.config.local_port =
                    static_cast<std::uint16_t>(10000 + (ws.config.local_port - 10000 + 64 * 37) % 9984);
            });
        }
        return ::testing::AssertionFailure() << "no session: " << ::testing::PrintToString(h->log_lines());
    }
    void publish(std::uint32_t w, std::uint32_t hgt, std::uint8_t fill = 9) {
        video::publish_video_frame(*h->ws().frame_slot, w, hgt, 0, std::vector<std::uint8_t>(w * hgt * 4, fill));
    }
};

TEST(MirrorWindowTasks, OpensAtTheBoxSizeThenFitsTheDisplay) {
    Rig r;
    r.reopen(0, 1600);
    auto id = r.only_window();
    EXPECT_EQ(r.h->ui().fake(id).content_size(), (ui::Size{420, 752}));
    EXPECT_EQ(r.h->ui().fake(id).ops, std::vector<std::string>{});  // the first fit does nothing
    EXPECT_EQ(r.h->ws().mirror_window, id);
    r.h->update([](TeskWorkspace& ws, WorkspaceContext& cx) { ws.close_mirror_window(cx); });
    r.h->ui().run_until_idle();
    EXPECT_TRUE(r.mirror_windows().empty());

    r.reopen(1080, 2400);
    id = r.only_window();
    auto& fake = r.h->ui().fake(id);
    // Opened at 346 x 800, then fitted to the 1920 x 1080 display (and moved up to stay on it).
    EXPECT_EQ(fake.ops, (std::vector<std::string>{"resize", "place"}));
    EXPECT_EQ(fake.content_size(), (ui::Size{418, 960}));
    // A refit to another size while open keeps the handle.
    r.reopen(1920, 1080);
    EXPECT_EQ(fake.content_size(), (ui::Size{1650, 960}));
    EXPECT_EQ(r.h->ws().mirror_window, id);
}

// A window opened centred at its first size and then fitted where it stood reached past the
// screen: every fit leaves it inside the usable area, moving it only when it has to.
TEST(MirrorWindowTasks, FitsKeepTheWindowInsideTheUsableArea) {
    struct Case {
        const char* name;
        std::optional<ui::Bounds> usable;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> streams;
        bool moved;
    };
    const std::vector<Case> cases = {
        {"portrait, then rotated", std::nullopt, {{1080, 2400}, {2400, 1080}}, true},
        {"panel along the bottom", ui::Bounds{{0, 0}, {1920, 1040}}, {{1080, 2400}}, true},
        {"panel on the left, landscape", ui::Bounds{{50, 0}, {1870, 1080}}, {{2400, 1080}}, true},
        {"small stream stays put", std::nullopt, {{640, 480}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.h->ui().platform().displays->usable = c.usable;
        const ui::Bounds area = c.usable.value_or(ui::Bounds{{0, 0}, {1920, 1080}});
        for (auto [w, hgt] : c.streams) {
            r.reopen(w, hgt);
            auto& fake = r.h->ui().fake(r.only_window());
            const ui::Point at = *fake.position();
            const ui::Size size = fake.content_size();
            EXPECT_GE(at.x, area.left()) << w << "x" << hgt;
            EXPECT_GE(at.y, area.top()) << w << "x" << hgt;
            EXPECT_LE(at.x + size.width, area.right()) << w << "x" << hgt;
            EXPECT_LE(at.y + size.height, area.bottom()) << w << "x" << hgt;
        }
        const auto& ops = r.h->ui().fake(r.only_window()).ops;
        EXPECT_EQ(std::count(ops.begin(), ops.end(), "place") > 0, c.moved);
    }
}

TEST(MirrorWindowTasks, RefusedOpenWritesTheLogLine) {
    Rig r([](ui::App&, const ui::WindowOptions&, auto) -> std::expected<ui::WindowId, std::string> {
        return std::unexpected(std::string("no display"));
    });
    r.reopen(1080, 2400);
    EXPECT_TRUE(r.h->log_has("Gagal membuka jendela mirror: no display"));
    EXPECT_FALSE(r.h->ws().mirror_window);
}

TEST(MirrorWindowTasks, AWindowThePlatformRefusesIsLoggedAndNotRecorded) {
    Rig r;  // the framework's own opener
    r.h->ui().platform().refuse_windows = "cannot create an OpenGL 3.3 context: no visual";
    r.reopen(1080, 2400);
    EXPECT_TRUE(r.h->log_has("Gagal membuka jendela mirror: cannot create an OpenGL 3.3 context: no visual"));
    EXPECT_FALSE(r.h->ws().mirror_window);
    EXPECT_TRUE(r.mirror_windows().empty());
    // The next stream opens the window once the platform grants it.
    r.h->ui().platform().refuse_windows.reset();
    r.reopen(1080, 2400);
    EXPECT_EQ(r.h->ws().mirror_window, r.only_window());
}

TEST(MirrorWindowTasks, RefitOfADestroyedWindowReopensIt) {
    Rig r;
    r.reopen(1080, 2400);
    const auto first = r.only_window();
    r.h->app().close_window_now(first);
    r.reopen(720, 1600);
    const auto second = r.only_window();
    EXPECT_NE(second, first);
    EXPECT_EQ(r.h->ws().mirror_window, second);
}

TEST(MirrorWindowTasks, SystemCloseRunsTheWorkspaceCloseOnce) {
    Rig r;
    r.reopen(1080, 2400);
    const auto id = r.use_only_window();
    r.h->ui().request_close();
    EXPECT_TRUE(r.mirror_windows().empty());
    EXPECT_FALSE(r.h->ws().mirror_window);
    // A close of the already closed window does nothing.
    r.seam->close(r.h->app(), id);
    r.h->ui().run_until_idle();
    EXPECT_FALSE(r.seam->is_open(r.h->app(), id));
}

TEST(MirrorWindowTasks, NeverTwoWindows) {
    Rig r;
    // Two reopens in one update: the second finds the first's window.
    r.h->update([](TeskWorkspace& ws, WorkspaceContext& cx) {
        ws.reopen_mirror_window(1080, 2400, cx);
        ws.reopen_mirror_window(1080, 2400, cx);
    });
    r.h->ui().run_until_idle();
    const auto first = r.only_window();
    // A handle the workspace lost: the window behind it is closed when the next one opens.
    r.h->update([](TeskWorkspace& ws, WorkspaceContext&) { ws.mirror_window.reset(); });
    r.reopen(1080, 2400);
    const auto second = r.only_window();
    EXPECT_NE(first, second);
    r.h->ui().advance_clock(8ms);
    EXPECT_EQ(running_frame_pumps(), 1);
}

TEST(MirrorWindowView, FramesReachThePictureAndTheTreeIsInOrder) {
    Rig r;
    r.reopen(1080, 2400);
    r.use_only_window();
    auto& t = r.h->ui();
    t.run_until_idle();
    ASSERT_TRUE(t.find("tesk-mirror-root"));
    EXPECT_EQ(t.look("mirror-canvas").background, ui::rgb(0x06080C));
    EXPECT_EQ(r.h->ws().mirror_canvas_size, (ui::Size{418, 928}));
    EXPECT_FALSE(t.find("mirror-picture")->element->kind() == ui::ElementKind::Image);

    r.publish(8, 16);
    t.advance_clock(4ms);
    ASSERT_EQ(t.find("mirror-picture")->element->kind(), ui::ElementKind::Image);
    const auto builds = t.window().frame_stats().builds;
    r.publish(8, 16, 3);
    t.advance_clock(4ms);
    EXPECT_EQ(t.window().frame_stats().builds, builds);  // a new frame does not rebuild the window
    EXPECT_GT(t.window().frame_stats().picture_frames, 0u);

    // The editor layer, then the panel above it, both after the picture.
    r.set([](TeskWorkspace& ws) {
        ws.keymap_editor_open = true;
        ws.overlay_panel_open = true;
    });
    const auto& children = t.find("mirror-canvas")->element->child_elements();
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[0].element_id(), "mirror-picture");
    EXPECT_EQ(children[1].element_id(), "keymap-editor-overlay");
    EXPECT_EQ(children[2].element_id(), "overlay-panel");
}

// The frame loop on the real view: a new size in full screen is recorded but the window keeps its
// size; after full screen the same size is not fitted again, a new one is.
TEST(MirrorWindowView, FullScreenRecordsTheSizeWithoutResizing) {
    Rig r;
    r.reopen(1080, 2400);
    const auto id = r.use_only_window();
    auto& t = r.h->ui();
    auto& fake = t.fake(id);
    const auto resizes = [&] { return std::count(fake.ops.begin(), fake.ops.end(), "resize"); };
    fake.set_fullscreen(true);
    const auto size = fake.content_size();
    const auto before = resizes();
    r.publish(16, 8);
    t.advance_clock(4ms);
    ASSERT_EQ(t.find("mirror-picture")->element->kind(), ui::ElementKind::Image);
    EXPECT_EQ(resizes(), before);
    EXPECT_EQ(fake.content_size(), size);
    fake.set_fullscreen(false);
    r.publish(16, 8, 3);
    t.advance_clock(4ms);
    EXPECT_EQ(resizes(), before) << "the size seen in full screen was recorded";
    r.publish(8, 16, 4);
    t.advance_clock(4ms);
    EXPECT_EQ(resizes(), before + 1);
    EXPECT_NE(fake.content_size(), size);
}

// The overlay panel's buttons pressed on the real mirror view, without and then with a session:
// the key messages the fake device receives (none without a session, and no bridge call either),
// and the workspace's and the window's state.
TEST(MirrorWindowView, OverlayPanelButtonsWithoutAndWithASession) {
    Rig r;
    struct Row {
        const char* id;
        std::vector<json> keys;  // {type, action[, keycode]} of the key messages, with a session
        std::function<bool(const TeskWorkspace&, ui::testing::FakeWindow&)> state;
    };
    const auto press = [](std::uint32_t code) {
        return std::vector<json>{{{"type", 0}, {"action", 0}, {"keycode", code}},
                                 {{"type", 0}, {"action", 1}, {"keycode", code}}};
    };
    const auto any = [](const TeskWorkspace&, ui::testing::FakeWindow&) { return true; };
    bool muted = false, paused = false, full = false;
    const std::vector<Row> rows{
        {"ov-back", {{{"type", 4}, {"action", 0}}, {{"type", 4}, {"action", 1}}}, any},
        {"ov-home", press(3), any},
        {"ov-recents", press(187), any},
        {"ov-vol-dn", press(25), any},
        {"ov-vol-up", press(24), any},
        {"ov-power", press(26), any},
        {"ov-mute", {}, [&](const TeskWorkspace& ws, auto&) { return ws.audio_muted == (muted = !muted); }},
        {"ov-pause", {}, [&](const TeskWorkspace& ws, auto&) { return ws.paused == (paused = !paused); }},
        {"ov-fullscreen", {}, [&](const TeskWorkspace&, auto& w) { return w.is_fullscreen() == (full = !full); }},
    };
    const auto key_messages = [&] {
        std::vector<json> out;
        for (auto& c : r.h->device_records(r.h->ws().config.socket_name)) {
            if (c.value("event", "") != "control") continue;
            const int type = c.value("type", -1);
            if (type == 4) out.push_back({{"type", 4}, {"action", c["action"]}});
            if (type == 0) out.push_back({{"type", 0}, {"action", c["action"]}, {"keycode", c["keycode"]}});
        }
        return out;
    };
    const auto input_calls = [&] {
        std::size_t n = 0;
        for (auto& t : r.h->tool_calls()) n += t.value("tool", "") == "input" ? 1 : 0;
        return n;
    };
    for (const bool session : {false, true}) {
        SCOPED_TRACE(session ? "with a session" : "without a session");
        if (session) {
            ASSERT_TRUE(r.start_session());
        } else {
            r.reopen(1080, 2400);
        }
        const auto id = r.use_only_window();
        auto& t = r.h->ui();
        r.set([](TeskWorkspace& ws) { ws.overlay_panel_open = true; });
        muted = r.h->ws().audio_muted;
        paused = r.h->ws().paused;
        full = t.fake(id).is_fullscreen();
        for (const Row& row : rows) {
            SCOPED_TRACE(row.id);
            const auto before = key_messages();
            t.mouse_down(t.center(row.id));
            t.mouse_up(t.center(row.id));
            if (session && !row.keys.empty()) {
                ASSERT_TRUE(r.h->wait_until(
                    [&](const TeskWorkspace&) { return key_messages().size() >= before.size() + row.keys.size(); }));
            }
            const auto after = key_messages();
            EXPECT_EQ(std::vector<json>(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end()),
                      session ? row.keys : std::vector<json>{});
            EXPECT_TRUE(row.state(r.h->ws(), t.fake(id)));
        }
        EXPECT_EQ(input_calls(), 0u) << "the panel's keys never go through the bridge";
        if (!session) {
            r.h->update([](TeskWorkspace& ws, WorkspaceContext& cx) { ws.close_mirror_window(cx); });
            t.run_until_idle();
        }
    }
}

// A key of the settings file, at the top or one level down.
json saved_key(const std::filesystem::path& file, const std::string& key) {
    std::ifstream in(file);
    const json j = json::parse(in, nullptr, false);
    if (!j.is_object()) return nullptr;
    if (j.contains(key)) return j[key];
    for (auto& [k, v] : j.items())
        if (v.is_object() && v.contains(key)) return v[key];
    return nullptr;
}

// The session shortcuts typed into the real mirror view with a session, after their routing:
// what reaches the fake device, the settings file and the workspace's state.
TEST(MirrorWindowView, SessionShortcutsAfterRouting) {
    Rig r;
    ASSERT_TRUE(r.start_session());
    r.use_only_window();
    auto& t = r.h->ui();
    const std::string socket = r.h->ws().config.socket_name;
    const auto display_power = [&] {
        std::vector<int> out;
        for (auto& c : r.h->device_records(socket))
            if (c.value("event", "") == "control" && c.value("type", -1) == 9) out.push_back(c.value("on", -1));
        return out;
    };
    constexpr ui::Modifiers ALT{false, true, false, false};
    const bool keymap = r.h->ws().keymap_enabled;
    const bool screen_off = r.h->ws().screen_off;

    t.key_down("j", std::nullopt, ALT);  // the key mapper switches, nothing reaches the phone
    EXPECT_EQ(r.h->ws().keymap_enabled, !keymap);
    t.key_down("space", std::nullopt, ALT);  // pause
    EXPECT_TRUE(r.h->ws().paused);
    EXPECT_EQ(r.h->ws().status_notice, "Pause — Alt+Space untuk lanjut");
    t.key_down("space", std::nullopt, ALT);
    EXPECT_FALSE(r.h->ws().paused);
    EXPECT_TRUE(display_power().empty());

    t.key_down("o", std::nullopt, ALT);  // the phone's screen: SetDisplayPower, and the setting saved
    ASSERT_TRUE(r.h->wait_until([&](const TeskWorkspace&) { return display_power().size() == 1; }));
    EXPECT_EQ(display_power().back(), screen_off ? 1 : 0);  // the device sees off or on
    EXPECT_EQ(r.h->ws().screen_off, !screen_off);
    EXPECT_EQ(saved_key(r.h->settings_file(), "turn_screen_off"), json(!screen_off));
    t.key_down("o", std::nullopt, ALT);
    ASSERT_TRUE(r.h->wait_until([&](const TeskWorkspace&) { return display_power().size() == 2; }));
    EXPECT_EQ(display_power().back(), screen_off ? 0 : 1);
    EXPECT_EQ(saved_key(r.h->settings_file(), "turn_screen_off"), json(screen_off));

    t.key_down("m", std::nullopt, ALT);  // mute, saved
    EXPECT_TRUE(r.h->ws().audio_muted);
    EXPECT_EQ(saved_key(r.h->settings_file(), "audio_muted"), json(true));

    t.key_down("l", std::nullopt, ALT);  // the overlay panel
    EXPECT_TRUE(r.h->ws().overlay_panel_open);
    t.key_down("l", std::nullopt, ALT);
    EXPECT_FALSE(r.h->ws().overlay_panel_open);
    // With the editor open the shortcut still works.
    r.set([](TeskWorkspace& ws) { ws.keymap_editor_open = true; });
    t.key_down("l", std::nullopt, ALT);
    EXPECT_TRUE(r.h->ws().overlay_panel_open);
    EXPECT_TRUE(r.h->ws().keymap_editor_open);
    EXPECT_EQ(display_power().size(), 2u);
}

// The key-map editor handed over to a running session, on the real view: while the editor is open
// the session's mapper is off (a mapped key it is asked about reaches the phone as the plain key);
// a drag of a marker moves the binding and writes the key-map file once, at the release; closing
// the editor writes it again and turns the mapper back on, with the binding where it was dropped.
TEST(MirrorWindowView, EditorHandOverToARunningSession) {
    Rig r;
    ASSERT_TRUE(r.start_session());
    const auto id = r.only_window();
    auto& t = r.h->ui();
    t.use_window(id);
    const std::string socket = r.h->ws().config.socket_name;
    const std::filesystem::path keymap = r.h->ws().keymap_file();
    testing::FileWrites writes(keymap);
    constexpr std::uint32_t JUMP = 5;  // Space, a tap binding of the first preset
    constexpr std::uint32_t KEYCODE_SPACE = 62;
    const auto jump = [&](const hid::KeymapProfile& p) {
        return std::find_if(p.bindings.begin(), p.bindings.end(), [](auto& b) { return b.id == JUMP; });
    };
    ASSERT_NE(jump(r.h->ws().keymap_profile), r.h->ws().keymap_profile.bindings.end());
    const FrameSize frame = device_frame_size(r.h->ws());
    ASSERT_TRUE(frame.known());

    // Keys and touches the phone received, as {type, action[, keycode | x, y]}.
    const auto phone_input = [&] {
        std::vector<json> out;
        for (auto& c : r.h->device_records(socket)) {
            if (c.value("event", "") != "control") continue;
            const int type = c.value("type", -1);
            if (type == 0) out.push_back({{"type", 0}, {"action", c["action"]}, {"keycode", c["keycode"]}});
            if (type == 2) out.push_back({{"type", 2}, {"action", c["action"]}, {"x", c["x"]}, {"y", c["y"]}});
        }
        return out;
    };
    // Space pressed and released as the mapper's touch at a binding position, or as the key itself.
    const auto touch_at = [&](float x, float y) {
        const auto px = static_cast<int>(std::lround(static_cast<float>(frame.width - 1) * x));
        const auto py = static_cast<int>(std::lround(static_cast<float>(frame.height - 1) * y));
        return std::vector<json>{{{"type", 2}, {"action", 0}, {"x", px}, {"y", py}},
                                 {{"type", 2}, {"action", 1}, {"x", px}, {"y", py}}};
    };
    const std::vector<json> plain_space{{{"type", 0}, {"action", 0}, {"keycode", KEYCODE_SPACE}},
                                        {{"type", 0}, {"action", 1}, {"keycode", KEYCODE_SPACE}}};
    // The session itself asked about Space, as its key path asks whenever the view hands it a key.
    const auto ask_session = [&] {
        auto session = session_port(*r.h->ws().session_handle);
        deliver_key_down(*session, ui::KeyDownEvent{"space", " ", {}, false}, {true, false, frame});
        deliver_key_up(*session, ui::KeyUpEvent{"space", {}}, {true, false, frame});
    };
    const auto saved_jump = [&]() -> std::optional<std::pair<float, float>> {
        auto p = hid::read_keymap_profile(keymap);
        if (!p) return std::nullopt;
        auto b = jump(*p);
        if (b == p->bindings.end()) return std::nullopt;
        return std::pair{b->x, b->y};
    };

    // Where the phone's picture lies in the window, and the drawn figure of the Jump marker.
    const auto picture = [&] {
        const auto rect = editor_picture_rect(r.h->ws().mirror_canvas_size, frame);
        return [rect](float fx, float fy) {
            return ui::Point{rect.x + fx * rect.width, rect.y + fy * rect.height + TITLE_BAR_HEIGHT};
        };
    };
    const auto jump_marker = [&]() -> ui::Point {
        const auto* overlay = t.find("keymap-editor-overlay");
        if (!overlay) return {};
        const auto& bindings = r.h->ws().keymap_profile.bindings;
        const auto index = static_cast<std::size_t>(jump(r.h->ws().keymap_profile) - bindings.begin());
        const auto& figure = overlay->element->child_elements().at(index).child_elements().at(0);
        const auto* node = t.window().node_of(figure);
        if (!node) return {};
        return {node->bounds.origin.x + node->bounds.size.width / 2,
                node->bounds.origin.y + node->bounds.size.height / 2};
    };
    constexpr ui::Modifiers ALT{false, true, false, false};
    constexpr float DROP_X = 0.25f, DROP_Y = 0.5f;

    struct Step {
        const char* name;
        std::function<void()> act;
        std::vector<json> from_act;                    // what the step itself sends to the phone
        int writes;                                    // of the key-map file
        bool mapper_on;                                // Space asked of the session: the touch, or the plain key
        std::optional<std::pair<float, float>> saved;  // Jump in the key-map file
    };
    const auto before_drag = saved_jump();
    const std::vector<Step> steps{
        {"Alt+K opens the editor", [&] { t.key_down("k", std::nullopt, ALT); }, {}, 0, false, std::nullopt},
        // The editor takes the press; the release still reaches the phone, as the plain key.
        {"Space typed into the open editor",
         [&] {
             t.key_down("space", " ");
             t.key_up("space");
         },
         {plain_space[1]},
         0,
         false,
         std::nullopt},
        {"a press on the Jump marker",
         [&] {
             // Near the rim of the drawn circle (38 px across): the whole figure picks its binding.
             const ui::Point centre = jump_marker();
             t.mouse_down({centre.x + 16, centre.y});
             EXPECT_EQ(r.h->ws().keymap_selected_binding, JUMP);
             EXPECT_EQ(r.h->ws().keymap_drag, JUMP);
         },
         {},
         0,
         false,
         std::nullopt},
        {"the drag across the picture",
         [&] {
             const auto at = picture();
             for (float f : {0.8f, 0.6f, 0.4f}) t.mouse_move(at(f, DROP_Y), ui::MouseButton::Left);
             t.mouse_move(at(DROP_X, DROP_Y), ui::MouseButton::Left);
             const auto b = jump(r.h->ws().keymap_profile);
             EXPECT_NEAR(b->x, DROP_X, 1e-3);
             EXPECT_NEAR(b->y, DROP_Y, 1e-3);
         },
         {},
         0,
         false,
         std::nullopt},
        {"the release",
         [&] {
             t.mouse_up(picture()(DROP_X, DROP_Y));
             EXPECT_FALSE(r.h->ws().keymap_drag);
         },
         {},
         1,
         false,
         std::pair{DROP_X, DROP_Y}},
        {"Alt+K closes the editor",
         [&] { t.key_down("k", std::nullopt, ALT); },
         {},
         1,
         true,
         std::pair{DROP_X, DROP_Y}},
        {"Space typed into the view",
         [&] {
             t.key_down("space", " ");
             t.key_up("space");
         },
         touch_at(DROP_X, DROP_Y), 0, true, std::pair{DROP_X, DROP_Y}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const auto before = phone_input();
        step.act();
        EXPECT_EQ(writes.take(), step.writes);
        if (step.saved) {
            const auto saved = saved_jump();
            ASSERT_TRUE(saved);
            EXPECT_NEAR(saved->first, step.saved->first, 1e-3);
            EXPECT_NEAR(saved->second, step.saved->second, 1e-3);
        } else {
            EXPECT_EQ(saved_jump(), before_drag) << "the file keeps the position from before the drag";
        }
        EXPECT_EQ(r.h->ws().session_handle->keymap_enabled(), step.mapper_on);
        // Asked last, the session's answer arrives after whatever the step sent.
        ask_session();
        const auto b = jump(r.h->ws().keymap_profile);
        auto expected = step.from_act;
        for (auto& m : step.mapper_on ? touch_at(b->x, b->y) : plain_space) expected.push_back(m);
        ASSERT_TRUE(r.h->wait_until(
            [&](const TeskWorkspace&) { return phone_input().size() >= before.size() + expected.size(); }));
        const auto after = phone_input();
        EXPECT_EQ(std::vector<json>(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end()), expected);
    }
}

TEST(MirrorWindowView, PanelPressesStayOnThePanelAndDropsAreHandledOnce) {
    Rig r;
    r.reopen(1080, 2400);
    r.use_only_window();
    auto& t = r.h->ui();
    r.set([](TeskWorkspace& ws) { ws.overlay_panel_open = true; });
    const auto panel = t.bounds("overlay-panel");
    t.mouse_down({panel.origin.x + 4, panel.origin.y + 4});
    t.mouse_up({panel.origin.x + 4, panel.origin.y + 4});
    EXPECT_FALSE(r.h->ws().last_pointer_position);  // the canvas never saw the press
    t.mouse_down(t.center("ov-pause"));
    EXPECT_TRUE(r.h->ws().paused);
    t.mouse_down({20, 500});
    EXPECT_TRUE(r.h->ws().last_pointer_position);

    const auto before = r.h->ws().activity_log.size();
    t.drop({100, 400}, {(r.h->root() / "a.txt").string()});
    t.drop({100, 10}, {(r.h->root() / "b.txt").string()});  // on the title bar: the root takes it
    const auto& log = r.h->ws().activity_log;
    const auto count = [&](const std::string& line) { return std::count(log.begin() + before, log.end(), line); };
    EXPECT_EQ(count("Mengirim a.txt..."), 1);
    EXPECT_EQ(count("Mengirim b.txt..."), 1);
}

}  // namespace
}  // namespace tesk::app::mirror_window
