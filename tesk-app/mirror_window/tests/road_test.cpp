// The whole road in one process: workspace, fake bridge, fake device streaming an H.264 fixture,
// and the real mirror window. The picture is compared with ffmpeg's own decode of the fixture;
// clicks, keys, text and a dropped file reach the fake device or the bridge.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>

#include "tesk-app/mirror_window/handlers.hpp"
#include "tesk-app/mirror_window/profile_files.hpp"
#include "tesk-app/mirror_window/view.hpp"
#include "tesk-app/mirror_window/tests/fixture_stream.hpp"
#include "tesk-app/mirror_window/tests/settled_harness.hpp"

namespace tesk::app::mirror_window {
namespace {

using namespace std::chrono_literals;
using workspace::TeskWorkspace;
using workspace::WorkspaceContext;
using workspace::testing::HarnessOptions;
using workspace::testing::json;
using WorkspaceHarness = testing::SettledHarness;
using testing::ffmpeg_frames;
using testing::H;
using testing::point_difference;
using testing::W;

std::vector<json> controls(WorkspaceHarness& h) {
    std::vector<json> out;
    for (auto& r : h.device_records(h.ws().config.socket_name))
        if (r.value("event", "") == "control") out.push_back(r);
    return out;
}

// A workspace whose fake device streams the fixture in real time, with the real mirror windows.
HarnessOptions streaming_fixture() {
    HarnessOptions o;
    o.fake_device_options = testing::fixture_video();
    o.adjust = [](workspace::WorkspaceDeps& d) { d.mirror = std::make_shared<MirrorWindows>(); };
    return o;
}

// Starts mirroring with the sound off (`before` changes more of the workspace first), and whether
// the stream then runs in its mirror window.
bool stream_without_sound(WorkspaceHarness& h, const std::function<void(TeskWorkspace&)>& before = {}) {
    h.update([&](TeskWorkspace& ws, WorkspaceContext& cx) {
        ws.config.audio_enabled = false;
        if (before) before(ws);
        ws.toggle_mirroring(cx);
    });
    return h.run_until([](const TeskWorkspace& ws) { return ws.session_state.is_streaming() && ws.mirror_window; },
                       15s);
}

TEST(MirrorRoad, PictureClicksKeysTextAndDrop) {
    WorkspaceHarness h(streaming_fixture());
    ASSERT_TRUE(stream_without_sound(h));
    const ui::WindowId id = *h.ws().mirror_window;
    auto& t = h.ui();
    t.use_window(id);
    // Frames arrive and show; the window fits the 320 x 240 stream one to one.
    std::shared_ptr<const ui::PixelImage> shown;
    ASSERT_TRUE(h.run_until(
        [&](const TeskWorkspace&) {
            (void)h.app().update_window<MirrorWindowView>(
                id, [&](MirrorWindowView& v, ui::Window&, auto&) { shown = v.picture->current(); });
            return shown != nullptr;
        },
        10s));
    EXPECT_EQ(t.fake(id).content_size(), (ui::Size{320, 272}));
    ASSERT_EQ(shown->width, W);
    ASSERT_EQ(shown->height, H);
    const auto frames = ffmpeg_frames(h.root());
    ASSERT_FALSE(frames.empty());
    int best = 255;
    for (const auto& f : frames) best = std::min(best, point_difference(shown->bgra, f));
    EXPECT_LE(best, 6) << "the shown picture matches no frame of ffmpeg's decode";

    // A click, a drag and a release at chosen points (canvas = window less the 32 px bar).
    t.run_until_idle();
    t.mouse_down({100, 32 + 50});
    t.mouse_move({150, 32 + 60}, ui::MouseButton::Left);
    t.mouse_up({150, 32 + 60});
    // Keys and text.
    t.key_down("a", "a");
    t.key_up("a");
    t.key_down("é", "é");
    t.key_up("é");
    ASSERT_TRUE(h.run_until(
        [&](const TeskWorkspace&) {
            auto c = controls(h);
            return std::count_if(c.begin(), c.end(), [](const json& m) { return m["type"] == 1; }) > 0;
        },
        5s));
    std::vector<json> touches, keys, texts;
    for (auto& m : controls(h)) {
        if (m["type"] == 2) touches.push_back(m);
        if (m["type"] == 0) keys.push_back(m);
        if (m["type"] == 1) texts.push_back(m);
    }
    ASSERT_EQ(touches.size(), 3u);
    EXPECT_EQ(touches[0]["action"], 0);
    EXPECT_EQ(touches[0]["x"], 100);
    EXPECT_EQ(touches[0]["y"], 50);
    EXPECT_EQ(touches[0]["screen_width"], W);
    EXPECT_EQ(touches[0]["screen_height"], H);
    EXPECT_EQ(touches[1]["action"], 2);
    EXPECT_EQ(touches[1]["x"], 150);
    EXPECT_EQ(touches[2]["action"], 1);
    EXPECT_EQ(touches[2]["y"], 60);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0]["keycode"], 29);
    EXPECT_EQ(keys[0]["action"], 0);
    EXPECT_EQ(keys[1]["action"], 1);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0]["text"], "é");

    // Alt+W twice: the virtual camera on, then off.
    const ui::Modifiers alt{false, true, false, false};
    t.key_down("w", std::nullopt, alt);
    t.key_down("w", std::nullopt, alt);
    {
        const auto log = h.log_lines();
        const auto on = std::find(log.begin(), log.end(), "Webcam Virtual: OBS Virtual Camera (Windows Shared Memory)");
        ASSERT_NE(on, log.end());
        EXPECT_NE(std::find(on, log.end(), "Webcam Virtual: off"), log.end());
        EXPECT_FALSE(h.ws().config.virtual_cam_enabled);
    }

    // A dropped file is pushed once.
    const auto file = h.root() / "notes.txt";
    std::ofstream(file) << "hi";
    t.drop({100, 100}, {file.string()});
    ASSERT_TRUE(h.run_until([](const TeskWorkspace& ws) { return ws.status_notice != "Mengirim notes.txt..."; }, 5s));
    int pushes = 0;
    for (auto& c : h.bridge_calls())
        if (c.dump().find("notes.txt") != std::string::npos && c.dump().find("push") != std::string::npos) ++pushes;
    EXPECT_EQ(pushes, 1);

    // The system's close ends the session once.
    t.request_close();
    h.ui().run_until_idle();
    const auto log = h.log_lines();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Jendela mirror ditutup — sesi mirroring dihentikan."), 1);
    EXPECT_FALSE(h.ws().session_handle);
}

// Every notice the mirror window's keys and the key-map files set goes 3.5 s after it was set,
// when it is still its own, and the title shows the stream's figures again.
TEST(MirrorRoad, NoticesClearAfterTheirOwnTime) {
    WorkspaceHarness h(streaming_fixture());
    ASSERT_TRUE(stream_without_sound(h, [](TeskWorkspace& ws) { ws.keymap_enabled = false; }));
    auto& t = h.ui();
    t.use_window(*h.ws().mirror_window);
    const auto title = [&] {
        t.run_until_idle();
        return t.text_of("mirror-titlebar-drag");
    };
    const std::string figures = "320x240 • ";
    ASSERT_TRUE(h.run_until([&](const TeskWorkspace&) { return title().starts_with(figures); }, 10s)) << title();

    const auto profile = h.root() / "ml.json";
    ASSERT_TRUE(write_profile_atomically(hid::preset_mobile_legends(), profile));
    const ui::Modifiers alt{false, true, false, false};
    struct Step {
        const char* notice;
        std::function<void()> act;
    };
    const Step steps[] = {
        {"Pause — Alt+Space untuk lanjut", [&] { t.key_down("space", std::nullopt, alt); }},
        {"Lanjut", [&] { t.key_down("space", std::nullopt, alt); }},
        {"Keymapper ON (PUBG Mobile)", [&] { t.key_down("j", std::nullopt, alt); }},
        {"Keymap dimuat: Mobile Legends (7 tombol)",
         [&] {
             {
                 std::lock_guard lock(h.prompts().mutex);
                 h.prompts().open_answers.push_back({profile});
             }
             h.update([](TeskWorkspace& ws, WorkspaceContext& cx) { load_keymap_file(ws, cx); });
             h.run_until([](const TeskWorkspace& ws) { return ws.keymap_profile.name == "Mobile Legends"; });
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.notice);
        step.act();
        // (the PAUSE pill follows the title while paused)
        EXPECT_TRUE(title().starts_with(step.notice)) << title();
        h.advance(3400ms);
        EXPECT_TRUE(title().starts_with(step.notice)) << title();
        h.advance(200ms);
        EXPECT_TRUE(title().starts_with(figures)) << title();
        EXPECT_FALSE(h.ws().status_notice);
    }

    // A newer notice outlives the older one's time and goes at its own.
    t.key_down("space", std::nullopt, alt);
    h.advance(2000ms);
    t.key_down("space", std::nullopt, alt);
    h.advance(2000ms);
    EXPECT_EQ(title(), "Lanjut");
    h.advance(1600ms);
    EXPECT_TRUE(title().starts_with(figures)) << title();
}

}  // namespace
}  // namespace tesk::app::mirror_window
