// The panel's listeners against the fake bridge and the fake device: what reaches the phone
// (control messages or bridge commands), what is saved, the session's switches and the log,
// each with and without a session handle.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "tesk-app/live_panel/palette.hpp"
#include "tesk-app/mirror_window/frame_loop.hpp"
#include "tesk-app/live_panel/tests/live_fixture.hpp"

namespace tesk::app::live_panel::testing {
namespace {

using protocol::SessionState;
using protocol::VideoSource;
using namespace std::chrono_literals;

// A workspace that shows the panel while connecting, with no handle (nothing can be sent).
void connecting(LivePanelHarness& h) {
    // Only the state is written and no start is run, so the listeners meet an empty session handle
    // while the panel is already visible.
    h.set([](TeskWorkspace& ws) { ws.session_state = SessionState::connecting("Menyiapkan"); });
}

struct Key {
    const char* id;
    std::uint32_t keycode;
};
// Back has to stay first: the session test checks entry 0 as a special message and loops over the
// others from index 1.
constexpr Key NAV_KEYS[] = {{"live-rm-back", 4},   {"live-rm-home", 3},   {"live-rm-recents", 187},
                            {"live-rm-voldn", 25}, {"live-rm-volup", 24}, {"live-rm-pwr", 26}};

TEST(LiveKeys, WithSessionAsControlMessages) {
    LivePanelHarness h;
    ASSERT_TRUE(h.start_streaming());
    for (const Key& k : NAV_KEYS) h.ui().click(k.id);
    // Six buttons send a down and an up message each, so twelve must have arrived before the list
    // is indexed.
    ASSERT_TRUE(h.wait_controls(12));
    const auto c = h.controls();
    // Back is the back-or-screen-on message; the others key codes, down then up.
    EXPECT_EQ(c[0]["type"], 4);
    EXPECT_EQ(c[0]["action"], 0);
    EXPECT_EQ(c[1]["type"], 4);
    EXPECT_EQ(c[1]["action"], 1);
    // Messages of button i sit at 2 * i for down and 2 * i + 1 for up: Home (i = 1) is at 2 and 3,
    // the last button (i = 5) at 10 and 11. This holds only because the clicks above follow the
    // table's order.
    for (std::size_t i = 1; i < std::size(NAV_KEYS); ++i) {
        for (int up = 0; up < 2; ++up) {
            const json& m = c[2 * i + up];
            EXPECT_EQ(m["type"], 0) << NAV_KEYS[i].id;
            EXPECT_EQ(m["keycode"], NAV_KEYS[i].keycode) << NAV_KEYS[i].id;
            EXPECT_EQ(m["action"], up) << NAV_KEYS[i].id;
            EXPECT_EQ(m["repeat"], 0);
            EXPECT_EQ(m["metastate"], 0);
        }
    }
    // With a session the keys must not also go through the bridge, or the phone would get every
    // press twice.
    EXPECT_TRUE(h.keyevents().empty());
}

TEST(LiveKeys, WithoutSessionThroughTheBridge) {
    LivePanelHarness h;
    connecting(h);
    // Each key is its own bridge command: one press at a time, so that each button's own key
    // code is the one that arrives.
    for (std::size_t i = 0; i < std::size(NAV_KEYS); ++i) {
        h.ui().click(NAV_KEYS[i].id);
        // Waiting for more than i entries means this click's command has arrived, so back() below
        // is this key and not the one before.
        ASSERT_TRUE(h.wait_until([&](const TeskWorkspace&) { return h.keyevents().size() > i; })) << NAV_KEYS[i].id;
        EXPECT_EQ(h.keyevents().back(), std::to_string(NAV_KEYS[i].keycode)) << NAV_KEYS[i].id;
    }
    // The final count shows that no press was sent twice.
    EXPECT_EQ(h.keyevents().size(), std::size(NAV_KEYS));
}

TEST(LiveRotation, ChipsAndMirrorSaveSetSwitchesAndLook) {
    for (bool session : {true, false}) {
        SCOPED_TRACE(session ? "with session" : "connecting");
        // The theme is set before the harness is built because the background checks below compare
        // with the dark palette.
        theme::set_light_theme(false);
        LivePanelHarness h;
        // GoogleTest's assertion macros are written to be used in an if without braces, so the
        // else below still belongs to the session check.
        if (session)
            ASSERT_TRUE(h.start_streaming());
        else
            connecting(h);
        h.ui().click("live-rot-2");
        // The settings hold the rotation by name, while the session below reports it as the number
        // 2.
        EXPECT_EQ(h.saved_settings()["config"]["video_rotation"], "Deg180");
        EXPECT_EQ(h.ui().look("live-rot-2").background, DARK_PALETTE.chip_selected);
        EXPECT_EQ(h.ui().look("live-rot-0").background, DARK_PALETTE.chip_bg);
        h.ui().click("live-toggle-mirror");
        EXPECT_EQ(h.saved_settings()["config"]["video_mirror"], true);
        EXPECT_EQ(h.ui().look("live-toggle-mirror").background, DARK_PALETTE.chip_selected);
        // back() must not be called on an empty log, hence the first half; the second half states
        // that choosing a rotation writes no log line about it.
        EXPECT_TRUE(h.ws().activity_log.empty() || h.ws().activity_log.back().find("rotasi") == std::string::npos);
        if (session) {
            EXPECT_EQ(h.ws().session_handle->video_rotation(), 2);
            EXPECT_TRUE(h.ws().session_handle->video_mirror());
        } else {
            // A session that starts later takes the values chosen meanwhile.
            h.set([](TeskWorkspace& ws) { ws.session_state = SessionState::idle(); });
            // This start is the first one in the connecting pass, so the values below can only
            // come from the settings that the clicks changed.
            ASSERT_TRUE(h.start_streaming());
            EXPECT_EQ(h.ws().session_handle->video_rotation(), 2);
            EXPECT_TRUE(h.ws().session_handle->video_mirror());
        }
    }
}

TEST(LivePause, FlagCaptionAndLog) {
    LivePanelHarness h;
    ASSERT_TRUE(h.start_streaming());
    h.ui().click("btn-live-pause");
    EXPECT_TRUE(h.ws().paused);
    EXPECT_EQ(h.ws().activity_log.back(), "Mirroring di-pause (hemat CPU/GPU).");
    h.ui().click("btn-live-pause");
    EXPECT_FALSE(h.ws().paused);
    EXPECT_EQ(h.ws().activity_log.back(), "Mirroring dilanjutkan.");
    // Stopping clears the flag, so the next session starts unpaused.
    h.ui().click("btn-live-pause");
    // The third click left the panel paused, so the cleared flag below is the work of the stop.
    h.ui().click("btn-stop-mirroring");
    EXPECT_FALSE(h.ws().paused);
    EXPECT_FALSE(h.ws().session_handle.has_value());
}

TEST(LiveCards, WithSessionReachTheSession) {
    LivePanelHarness h;
    ASSERT_TRUE(h.start_streaming());
    // This refers into the workspace's optional handle, so nothing in this test may stop or
    // replace the session while it is in use.
    const auto& handle = *h.ws().session_handle;

    h.ui().click("live-toggle-hid");
    // The wait counts are totals since the session began: two messages from this card, then four
    // once the screen has gone off and on. That is why the screen messages are read at positions 2
    // and 3.
    ASSERT_TRUE(h.wait_controls(2));
    EXPECT_EQ(h.controls()[0]["type"], 12);
    EXPECT_EQ(h.controls()[0]["id"], 1);
    EXPECT_EQ(h.controls()[1]["id"], 2);
    EXPECT_EQ(h.saved_settings()["config"]["hid_mode"], true);

    // Screen off twice: display power off, then on again, and both flags end clear.
    h.ui().click("live-toggle-screen-off");
    EXPECT_TRUE(h.ws().screen_off);
    EXPECT_EQ(h.saved_settings()["config"]["turn_screen_off"], true);
    h.ui().click("live-toggle-screen-off");
    ASSERT_TRUE(h.wait_controls(4));
    EXPECT_EQ(h.controls()[2]["type"], 9);
    EXPECT_EQ(h.controls()[2]["on"], 0);
    EXPECT_EQ(h.controls()[3]["on"], 1);  // mode 2; the wire form carries on/off
    // The live flag and the saved setting are separate values, and the second click has to clear
    // both.
    EXPECT_FALSE(h.ws().screen_off);
    EXPECT_FALSE(h.ws().config.turn_screen_off);

    h.ui().click("live-toggle-clipboard");
    // Clipboard sync and the gamepad start switched on, so a single click turns each of them off
    // in the running session and in the settings.
    EXPECT_FALSE(handle.clipboard_sync_enabled());
    EXPECT_EQ(h.saved_settings()["config"]["clipboard_sync"], false);

    h.ui().click("live-toggle-gamepad");
    EXPECT_FALSE(handle.gamepad_enabled());
    EXPECT_EQ(h.saved_settings()["config"]["gamepad_enabled"], false);

    h.ui().click("live-toggle-audio");
    EXPECT_TRUE(h.ws().audio_muted);
    EXPECT_TRUE(handle.audio_muted());
    EXPECT_EQ(h.saved_settings()["audio_muted"], true);
    // text_of joins the card's title and caption with nothing in between, hence "SuaraDibisukan".
    EXPECT_EQ(h.ui().text_of("live-toggle-audio"), "Audio SuaraDibisukan (Alt+M)");

    // Key mapping switched on while the editor is open: saved and shown on, off in the session.
    h.set([](TeskWorkspace& ws) { ws.keymap_editor_open = true; });
    h.ui().click("live-toggle-keymap");
    EXPECT_TRUE(h.ws().keymap_enabled);
    EXPECT_EQ(h.saved_settings()["keymap_enabled"], true);
    // The user's choice and the session's switch differ here by design: while the editor is open
    // the choice is stored as on, but the session does not map keys.
    EXPECT_FALSE(handle.keymap_enabled());
    EXPECT_EQ(h.ui().look("live-toggle-keymap-dot").background, GOOD);
    h.set([](TeskWorkspace& ws) { ws.keymap_editor_open = false; });
    // With the editor closed, the first click turns the choice off and the second turns it on
    // again, and only then must the session start mapping.
    h.ui().click("live-toggle-keymap");
    h.ui().click("live-toggle-keymap");
    EXPECT_TRUE(handle.keymap_enabled());

    // Stay awake goes through the bridge and logs its own result.
    h.ui().click("live-toggle-awake");
    EXPECT_EQ(h.saved_settings()["config"]["stay_awake"], false);
    // The setting is saved at once, but the log line comes only when the bridge command has
    // finished, so it has to be waited for.
    ASSERT_TRUE(h.run_until([&](const TeskWorkspace&) { return h.log_has("Stay Awake dinonaktifkan."); }));
}

TEST(LiveCards, WhileConnectingOnlyTheSettingsChange) {
    LivePanelHarness h;
    connecting(h);
    for (auto id :
         {"live-toggle-hid", "live-toggle-screen-off", "live-toggle-vcam", "live-toggle-audio", "live-toggle-awake"})
        h.ui().click(id);
    const json s = h.saved_settings();
    EXPECT_EQ(s["config"]["hid_mode"], true);
    EXPECT_EQ(s["config"]["turn_screen_off"], true);
    EXPECT_EQ(s["config"]["virtual_cam_enabled"], true);
    EXPECT_EQ(s["audio_muted"], true);
    EXPECT_EQ(s["config"]["stay_awake"], false);
    // Gives a wrongly scheduled command time to run on the harness clock; without this the checks
    // for absence could pass simply by looking too early.
    h.advance(200ms);
    // Searches the whole dumped call, so the setting's name is found in whichever argument it
    // stands.
    for (auto& call : h.bridge_calls()) EXPECT_EQ(call.dump().find("stay_on_while_plugged_in"), std::string::npos);
    EXPECT_TRUE(h.controls().empty());
}

TEST(LiveCards, SessionWithoutAudio) {
    LivePanelHarness h;
    // The audio choice has to be made before the start: the card describes what this session was
    // started with.
    h.set([](TeskWorkspace& ws) { ws.config.audio_enabled = false; });
    ASSERT_TRUE(h.start_streaming());
    EXPECT_EQ(h.ui().text_of("live-toggle-audio"), "Audio SuaraNonaktif di sesi ini");
    h.ui().click("live-toggle-audio");
    EXPECT_EQ(h.ws().activity_log.back(), "Audio tidak diaktifkan saat sesi dimulai.");
    // The click is answered with a log line only; the mute flag must not change in the workspace
    // or in the session.
    EXPECT_FALSE(h.ws().audio_muted);
    EXPECT_FALSE(h.ws().session_handle->audio_muted());
}

TEST(LiveCards, VirtualCameraThatCannotOpen) {
    LiveOptions o;
    o.harness.adjust = [](workspace::WorkspaceDeps& deps) {
        // The name contains directories that do not exist, so opening the shared memory fails and
        // the card takes its error path.
        deps.session_options.camera_shm_name = "no/such/dir/tesk-cam";
    };
    LivePanelHarness h(o);
    ASSERT_TRUE(h.start_streaming());
    h.ui().click("live-toggle-vcam");
    // The switch must fall back to off and be saved that way, otherwise the panel would show a
    // virtual camera that is not running.
    EXPECT_FALSE(h.ws().config.virtual_cam_enabled);
    // Only the start of the line is fixed, because the rest is the reason for the failure; rfind
    // with position 0 tests for a prefix.
    EXPECT_EQ(h.ws().activity_log.back().rfind("Webcam Virtual gagal: ", 0), 0u) << h.ws().activity_log.back();
    EXPECT_EQ(h.saved_settings()["config"]["virtual_cam_enabled"], false);
    EXPECT_EQ(h.ui().look("live-toggle-vcam-dot").background, DARK_PALETTE.card_dot_off);
}

TEST(CameraStrip, ControlsReachTheCamera) {
    LivePanelHarness h;
    h.set([](TeskWorkspace& ws) { ws.config.video_source = VideoSource::CameraBack; });
    ASSERT_TRUE(h.start_streaming());
    EXPECT_EQ(h.ui().text_of("live-status-label"), "KAMERA LIVE");
    h.ui().click("cam-pro-torch");
    EXPECT_EQ(h.ws().activity_log.back(), "Flash/Torch kamera: ON");
    h.ui().mouse_leave();  // the looks without the pointer over them
    EXPECT_EQ(h.ui().look("cam-pro-torch").background, WARNING);
    EXPECT_EQ(h.ui().look("cam-pro-torch").text_color, WHITE);
    h.ui().click("cam-pro-torch");
    EXPECT_EQ(h.ws().activity_log.back(), "Flash/Torch kamera: OFF");
    h.ui().click("cam-pro-aelock");
    EXPECT_EQ(h.ws().activity_log.back(), "Kunci Cahaya (AE/AWB Lock): AKTIF");
    h.ui().click("cam-pro-aelock");
    h.ui().click("cam-pro-z-150");
    EXPECT_EQ(h.ws().activity_log.back(), "Zoom kamera: 1.5x");
    h.ui().mouse_leave();
    EXPECT_EQ(h.ui().look("cam-pro-z-150").background, DARK_PALETTE.cam_selected_bg);
    EXPECT_EQ(h.ui().look("cam-pro-z-100").background, DARK_PALETTE.cam_bg);
    // Two torch clicks, two lock clicks and one zoom click make five messages.
    ASSERT_TRUE(h.wait_controls(5));
    std::vector<std::pair<int, int>> got;
    for (auto& c : h.controls()) {
        EXPECT_EQ(c["type"], 20);
        got.emplace_back(c["kind"].get<int>(), c["value"].get<int>());
    }
    // The pairs are kind and value in click order: torch on and off, lock on and off, then zoom
    // 150. An exact comparison also catches a message that was sent twice or out of turn.
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{1, 1}, {1, 0}, {3, 1}, {3, 0}, {2, 150}}));
}

TEST(CameraStrip, WhileConnectingOnlyTheWorkspaceAndTheLog) {
    LivePanelHarness h;
    h.set([](TeskWorkspace& ws) { ws.config.video_source = VideoSource::CameraBack; });
    connecting(h);
    h.ui().click("cam-pro-aelock");
    // The choice is kept in the workspace even though there is no camera to receive it.
    EXPECT_TRUE(h.ws().camera_ae_awb_lock);
    EXPECT_EQ(h.ws().activity_log.back(), "Kunci Cahaya (AE/AWB Lock): AKTIF");
    EXPECT_TRUE(h.controls().empty());
}

}  // namespace
}  // namespace tesk::app::live_panel::testing

namespace tesk::app::live_panel::testing {
namespace {

TEST(LiveKeymapButtons, CallTheMirrorWindowsListeners) {
    // The list is shared because the hooks are stored as copies in the harness; each copy has to
    // append to the list the test reads.
    auto calls = std::make_shared<std::vector<std::string>>();
    LiveOptions o;
    o.hooks.emplace();
    o.hooks->load_keymap = [calls](TeskWorkspace&, WorkspaceContext&) { calls->push_back("load"); };
    o.hooks->toggle_keymap_editor = [calls](TeskWorkspace& ws, WorkspaceContext& cx) {
        calls->push_back("editor");
        ws.keymap_editor_open = !ws.keymap_editor_open;
        cx.notify();
    };
    LivePanelHarness h(o);
    connecting(h);
    h.ui().click("live-load-km");
    h.ui().click("live-open-km-editor");
    EXPECT_EQ(*calls, (std::vector<std::string>{"load", "editor"}));
    EXPECT_EQ(h.ui().text_of("live-open-km-editor"), "Tutup Editor");
}

TEST(LiveKeymapButtons, InstalledWithTheMirrorWindowsKeymapFilePrompt) {
    LivePanelHarness h;
    connecting(h);
    {
        // The lock lives only in this block, so it is released before the click makes the prompt
        // look for its answer.
        std::lock_guard lock(h.prompts().mutex);
        // The answer names a file that was never created, so loading fails, and the failure notice
        // proves that the button reached the real keymap loader through the file prompt.
        h.prompts().open_answers.push_back({h.root() / "missing-keymap.json"});
    }
    h.ui().click("live-load-km");
    ASSERT_TRUE(h.run_until([](const TeskWorkspace& ws) { return ws.status_notice.has_value(); }));
    EXPECT_EQ(*h.ws().status_notice, "Gagal muat keymap");
    EXPECT_EQ(h.prompts().shown.size(), 1u);
}

TEST(LiveStream, CameraSessionShowsTheStreamsStatistics) {
    LiveOptions o;
    o.harness.fake_device_options = {
        {"video", {{"file", std::string(TESK_FIXTURE_DIR) + "/h264_320x240_2s.mkv"}, {"repeat", 3}}}};
    LivePanelHarness h(o);
    h.set([](TeskWorkspace& ws) { ws.config.video_source = protocol::VideoSource::CameraFront; });
    ASSERT_TRUE(h.start_streaming());
    // The slot's rates are recomputed every half second of real time.
    ASSERT_TRUE(h.ui().run_until(
        [&] {
            // All three values are needed: the size is known from the first frame, but the rates
            // stay at zero until they have been computed once.
            const auto s = video::read_video_frame_stats(*h.ws().frame_slot);
            return s.width != 0 && s.fps > 0.0f && s.kbps > 0;
        },
        std::chrono::milliseconds(8000)));
    // Changes nothing in the workspace; the texts below are read after this update and not from a
    // drawing made before the statistics arrived.
    h.set([](TeskWorkspace&) {});
    const auto stats = video::read_video_frame_stats(*h.ws().frame_slot);
    EXPECT_EQ(h.ui().text_of("live-status-label"), "KAMERA LIVE");
    EXPECT_EQ(stats.width, 320u);
    EXPECT_EQ(h.ui().text_of("live-resolution"), fmt::format("{}\u00d7{}", stats.width, stats.height));
    // The rate changes from run to run, so only its form is checked, and that it does not begin
    // with "0.0 fps".
    const std::string rate = h.ui().text_of("live-rate");
    EXPECT_NE(rate.find(" fps \u2022 "), std::string::npos) << rate;
    EXPECT_NE(rate.find(" kbps"), std::string::npos) << rate;
    EXPECT_NE(rate.rfind("0.0 fps", 0), 0u) << rate;
}

}  // namespace
}  // namespace tesk::app::live_panel::testing

namespace tesk::app::live_panel::testing {
namespace {

// Counts the pictures the mirror window's frame loop uploads.
struct CountingWindow final : mirror_window::FrameWindowOps {
    // Counts picture_changed calls only; the other two operations do nothing because the test has
    // no real window or images to manage.
    int uploads = 0;
    void fit(std::uint32_t, std::uint32_t) override {}
    void release_image(std::shared_ptr<const ui::PixelImage>) override {}
    void picture_changed() override { ++uploads; }
};

TEST(LivePause, TheMirrorFrameLoopSkipsUploadsWhilePaused) {
    LivePanelHarness h;
    connecting(h);
    auto& slot = *h.ws().frame_slot;
    // The view remembers the last frame taken, so the same one has to be passed to every tick.
    mirror_window::FrameView view;
    CountingWindow window;
    auto publish_and_tick = [&] {
        // A picture of 4 by 2 pixels with four bytes each takes 32 bytes. Every call publishes a
        // new frame, so a tick that shows nothing cannot be explained by a lack of frames.
        const auto seq = video::publish_video_frame(slot, 4, 2, 0, std::vector<std::uint8_t>(4 * 2 * 4));
        return std::pair{seq, mirror_window::frame_loop_tick(slot, h.ws().paused, view, window)};
    };
    EXPECT_EQ(publish_and_tick().second, mirror_window::FrameTick::Shown);
    EXPECT_EQ(window.uploads, 1);
    h.ui().click("btn-live-pause");
    // Three paused ticks each take their frame, so last_frame_id moves along with the slot while
    // the upload count stays at 1.
    for (int i = 0; i < 3; ++i) {
        const auto [seq, tick] = publish_and_tick();
        EXPECT_EQ(tick, mirror_window::FrameTick::Paused);
        EXPECT_EQ(view.last_frame_id, seq);  // taken and remembered, not shown
    }
    EXPECT_EQ(window.uploads, 1);
    h.ui().click("btn-live-pause");
    // One new frame after resuming gives exactly one more upload: the three frames taken during
    // the pause are not shown afterwards.
    EXPECT_EQ(publish_and_tick().second, mirror_window::FrameTick::Shown);
    EXPECT_EQ(window.uploads, 2);
}

}  // namespace
}  // namespace tesk::app::live_panel::testing

namespace tesk::app::live_panel::testing {
namespace {

// Looks for an argument equal to the word, not one that merely contains it, so a path or file name
// with "install" in it does not count.
bool bridge_ran(LivePanelHarness& h, const std::string& word) {
    for (auto& c : h.bridge_calls())
        for (auto& a : c)
            if (a == word) return true;
    return false;
}

TEST(LiveDeviceMenu, InstallAndSendThroughTheFilePrompts) {
    LivePanelHarness h;
    connecting(h);
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before a button is clicked.
    std::ofstream(h.root() / "game.apk") << "apk";
    std::ofstream(h.root() / "photo.jpg") << "jpg";
    {
        std::lock_guard lock(h.prompts().mutex);
        // The answers are queued in click order, the package first and then the photo; swapping
        // them would hand each button the other one's file.
        h.prompts().open_answers.push_back({h.root() / "game.apk"});
        h.prompts().open_answers.push_back({h.root() / "photo.jpg"});
    }
    h.ui().click("live-btn-install-apk");
    // Waits for the install command before the next click, so the first prompt has been answered
    // by then and the second answer is left for the send button.
    ASSERT_TRUE(h.run_until([&](const TeskWorkspace&) { return bridge_ran(h, "install"); }));
    h.ui().click("live-btn-send-file");
    ASSERT_TRUE(h.run_until([&](const TeskWorkspace&) { return bridge_ran(h, "push"); }));
    std::lock_guard lock(h.prompts().mutex);
    // Stops the test if a prompt is missing, since the lines below index the list.
    ASSERT_EQ(h.prompts().shown.size(), 2u);
    EXPECT_EQ(h.prompts().shown[0].title, "Pilih File APK untuk Diinstall ke Android");
    EXPECT_EQ(h.prompts().shown[1].title, "Pilih File untuk Dikirim ke /sdcard/Download");
}

TEST(LiveDeviceMenu, LauncherButtons) {
    LivePanelHarness h;
    connecting(h);
    h.ui().click("live-btn-pull-file");
    EXPECT_EQ(h.ws().launcher_mode, workspace::LAUNCHER_FILES);
    // Closes the launcher first, so the mode checked next can only have been set by the second
    // button.
    h.set([](TeskWorkspace& ws) { ws.launcher_mode = workspace::LAUNCHER_CLOSED; });
    h.ui().click("live-btn-open-apps");
    EXPECT_EQ(h.ws().launcher_mode, workspace::LAUNCHER_APPS);
    // The app list is loaded in the background; the tool calls are complete enough to search only
    // once loading has ended.
    ASSERT_TRUE(h.run_until([&](const TeskWorkspace& ws) { return !ws.launcher_loading; }));
    bool listed = false;
    for (auto& t : h.tool_calls()) listed = listed || t.value("tool", "") == "pm";
    EXPECT_TRUE(listed);
}

TEST(LiveDeviceMenu, WithoutADeviceTheListsSaySo) {
    LiveOptions o;
    o.harness.devices = json::array();
    // With an empty device list there is no first listing worth waiting for, so the harness is
    // told not to wait.
    o.harness.wait_first_listing = false;
    LivePanelHarness h(o);
    connecting(h);
    h.ui().click("live-btn-open-apps");
    EXPECT_EQ(h.ws().activity_log.back(), "Belum ada perangkat Android yang terhubung.");
    EXPECT_EQ(h.ws().launcher_mode, workspace::LAUNCHER_CLOSED);
    // No device: the keys go nowhere and log nothing.
    const auto lines = h.ws().activity_log.size();
    h.ui().click("live-rm-recents");
    // Lets time pass on the harness clock before checking that nothing was logged or sent, so a
    // delayed command would still be noticed.
    h.advance(300ms);
    EXPECT_EQ(h.ws().activity_log.size(), lines);
    EXPECT_TRUE(h.keyevents().empty());
}

TEST(LiveRecording, ButtonFollowsTheSessionsRecording) {
    LiveOptions o;
    o.harness.environment = {{"USERPROFILE", ""}};
    LivePanelHarness h(std::move(o));
    ASSERT_TRUE(h.start_streaming());
    h.ui().click("btn-live-rec");
    // The rest of the line is the target path, which differs between runs, so only the beginning
    // is compared.
    EXPECT_EQ(h.ws().activity_log.back().rfind("Mulai merekam ke ", 0), 0u) << h.ws().activity_log.back();
    // Moves the pointer off the button, so the colours below are those of the recording state and
    // not of hovering.
    h.ui().mouse_leave();
    EXPECT_EQ(h.ui().text_of("btn-live-rec"), "Stop REC");
    EXPECT_EQ(h.ui().look("btn-live-rec").background, DANGER.with_alpha(0.2f));
    EXPECT_EQ(h.ui().look("btn-live-rec").text_color, DANGER);
    h.ui().click("btn-live-rec");
    // The same button ends the recording, and the line shows that it was closed while the session
    // went on; the details in brackets vary and are left out.
    EXPECT_EQ(h.ws().activity_log.back().rfind("Rekaman selesai (", 0), 0u) << h.ws().activity_log.back();
    EXPECT_EQ(h.ui().text_of("btn-live-rec"), "Rekam");
}

}  // namespace
}  // namespace tesk::app::live_panel::testing
