// The cockpit in the main window, driven through the framework's test context against the fake
// bridge: the device card, the start button per mode, the mode cards and their handlers, the
// presets, the option chips and toggles (what reaches the settings file), and the log copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tesk-app/cockpit/tests/cockpit_fixture.hpp"
#include "tesk-ui/testing/contrast.hpp"

namespace tesk::app::cockpit {
namespace {

using namespace std::chrono_literals;
using protocol::VideoSource;
using testing::CockpitFixture;
using testing::json;
namespace fs = std::filesystem;

// A handle with its live state filled in, enough for the workspace to count the monitor as running
// without starting the service.
pc_monitor::PcMonitorHandle running_monitor(std::uint32_t fps_x10 = 0) {
    pc_monitor::PcMonitorHandle h;
    h.usb_url = "http://127.0.0.1:27190/?t=tok";
    h.live = std::make_shared<pc_monitor::PcMonitorLiveState>();
    h.live->fps_x10 = fps_x10;
    return h;
}

// Checks the first frame with the default fake phone, then the same elements after the device list
// is emptied.
TEST(CockpitFrame, DeviceCardSummaryAndPhoneDrawing) {
    CockpitFixture f;
    EXPECT_EQ(f.text("ck-device-label"), "Fake Phone");
    EXPECT_EQ(f.text("ck-device-sub"), "USB · fake-1");
    EXPECT_EQ(f.text("ck-phone-transport"), "USB");
    // The text of a container is the text of its children joined without separators, so labels and
    // values run together here.
    EXPECT_EQ(f.text("ck-summary"), "CodecH.264Resolusi1280FPS60Bitrate8MAudioOpus");
    EXPECT_EQ(f.text("ck-mode-label"), "Layar HP");
    EXPECT_EQ(f.text("ck-mode-badge"), "Siap • 1280/60");
    EXPECT_FLOAT_EQ(f.ui().bounds("cockpit-sidebar").size.width, 244);
    EXPECT_EQ(f.ui().bounds("ck-phone-preview").size, (ui::Size{110, 154}));
    EXPECT_EQ(f.look("ck-phone-preview").border_color, theme::palette().line);

    // Only the list is emptied while a battery reading is set, so the status line must show the
    // charge without a listed phone. The 31.6 degrees are shown rounded, as 32°C.
    f.update([](TeskWorkspace& ws, WorkspaceContext&) {
        ws.device_list.clear();
        ws.battery = adb::BatteryInfo{80, false, 31.6f};
        ws.pc_monitor_running = running_monitor();
    });
    EXPECT_EQ(f.text("ck-device-label"), "Belum ada HP");
    EXPECT_EQ(f.text("ck-device-status"), "Siap · 80% · 32°C");
    EXPECT_EQ(f.text("ck-phone-transport"), "OFF");
    EXPECT_EQ(f.text("ck-mode-badge"), "Menunggu HP...");
    // The running PC monitor keeps the outline green in any mode.
    EXPECT_EQ(f.look("ck-phone-preview").border_color, theme::ACTIVE_OUTLINE);
    EXPECT_NE(f.ui().find("ck-hint-no-device"), nullptr);
}

// Takes a snapshot of the named elements before and after the theme click and compares them by id:
// the bounds must be equal, while the colours should mostly differ.
TEST(CockpitFrame, ThemeSwitchRecoloursWithoutMovingAnything) {
    CockpitFixture f;
    f.update([](TeskWorkspace& ws, WorkspaceContext&) {
        ws.update_version = "2.0";
        ws.config.video_source = VideoSource::CameraBack;
    });
    // Copies bounds and look by value, because the click redraws the window and the dark values
    // must outlive that.
    auto snapshot = [&] {
        std::map<std::string, std::pair<ui::Bounds, ui::ElementFrame::Look>> out;
        // The title bar is left out: its theme button names the other theme ("Terang", "Gelap").
        for (const ui::FrameNode& n : f.ui().window().nodes()) {
            const std::string& id = n.element->element_id();
            // Elements without an id are skipped, since nothing would pair them up between the two
            // snapshots.
            if (!id.empty() && !id.starts_with("win-") && id != "main-titlebar-drag")
                out[id] = {n.bounds, n.element->frame().look};
        }
        return out;
    };
    const auto dark = snapshot();
    f.click("win-theme-toggle");
    const auto light = snapshot();
    // Equal sizes, together with each dark id being found in the light map below, prove that both
    // themes draw the same set of ids.
    ASSERT_EQ(light.size(), dark.size());
    int recoloured = 0;
    for (const auto& [id, d] : dark) {
        ASSERT_TRUE(light.contains(id)) << id;
        EXPECT_EQ(light.at(id).first, d.first) << id;
        const ui::ElementFrame::Look& l = light.at(id).second;
        // One changed colour of the three is enough, and an element counts once however many of
        // them changed.
        if (!(l.background == d.second.background) || !(l.border_color == d.second.border_color) ||
            !(l.text_color == d.second.text_color))
            ++recoloured;
    }
    // Nearly every element with an id carries a themed colour (the battery and status dots do not).
    EXPECT_GT(recoloured, static_cast<int>(dark.size()) * 3 / 4);
    EXPECT_EQ(f.look("ck-phone-preview").background, ui::rgb(0x2D3652));
}

// Runs the start button through a table of states, checking caption and colours, then checks which
// action a click takes.
TEST(CockpitStart, CaptionAndLookPerMode) {
    // The first five fields are the state to set; caption and stop are what the button must show,
    // stop meaning the red look with white text.
    struct Case {
        bool pc_mode, taskora_mode;
        VideoSource source;
        bool pc_running, opening;
        std::string caption;
        bool stop;
    };
    const std::vector<Case> cases{
        {false, false, VideoSource::Display, false, false, "Mulai Mirroring Layar", false},
        {false, false, VideoSource::CameraFront, false, false, "Mulai Kamera (Webcam)", false},
        {false, true, VideoSource::Display, false, false, "Buka Tesk Taskora Desktop", false},
        {false, true, VideoSource::Display, false, true, "Fokus Tesk Taskora (Aktif)", false},
        {true, false, VideoSource::Display, false, false, "Mulai Monitor PC → HP", false},
        {true, false, VideoSource::Display, true, false, "Hentikan Monitor PC → HP", true},
        // The PC monitor runs but mirroring is chosen: that mode's caption in the normal look.
        {false, false, VideoSource::Display, true, false, "Mulai Mirroring Layar", false},
    };
    CockpitFixture f;
    for (const Case& c : cases) {
        // Each round writes all five inputs, including the reset of a monitor left running by the
        // round before, so the rows do not depend on their order.
        f.update([&](TeskWorkspace& ws, WorkspaceContext&) {
            ws.pc_monitor_mode = c.pc_mode;
            ws.taskora_mode = c.taskora_mode;
            ws.config.video_source = c.source;
            ws.taskora_opening = c.opening;
            if (c.pc_running) {
                ws.pc_monitor_running = running_monitor();
            } else {
                ws.pc_monitor_running.reset();
            }
        });
        EXPECT_EQ(f.text("ck-btn-go"), c.caption);
        const theme::Palette& p = theme::palette();
        EXPECT_EQ(f.look("ck-btn-go").background, c.stop ? ui::rgb(0xEF4444) : p.accent_fill) << c.caption;
        EXPECT_EQ(f.look("ck-btn-go").text_color, c.stop ? ui::rgb(0xFFFFFF) : ui::rgb(0x151B21)) << c.caption;
    }
    // The click acts on the mode of the moment: the PC-monitor flag wins over the desktop flag.
    f.update([](TeskWorkspace& ws, WorkspaceContext&) {
        ws.pc_monitor_mode = true;
        ws.taskora_mode = true;
        ws.pc_monitor_running.reset();
    });
    // Both mode flags are set here, and the recorder must show the PC monitor's action. With that
    // flag cleared, the next click falls through to the desktop mode.
    f.click("ck-btn-go");
    f.update([](TeskWorkspace& ws, WorkspaceContext&) { ws.pc_monitor_mode = false; });
    // A click on the phone drawing starts the chosen mode just as the button does.
    f.click("ck-phone-preview");
    // The table above only reads the button, so these two clicks are the whole record, in order.
    EXPECT_EQ(f.recorder->all(), (std::vector<std::string>{"toggle_pc_monitor", "start_taskora_mode"}));
}

// Follows the update banner from shown to dismissed, and the unauthorized hint from shown to
// hidden.
TEST(CockpitStart, UpdateBannerAndHints) {
    CockpitFixture f({.devices = testing::devices({{"u-1", "unauthorized"}, {"ok-2", "device"}})});
    f.update([](TeskWorkspace& ws, WorkspaceContext&) {
        ws.update_version = "terbaru";
        // With nothing selected, the unauthorized phone brings up its hint although a ready one is
        // also listed. Selecting the ready phone at the end removes it.
        ws.selected_serial.reset();
    });
    EXPECT_EQ(f.text("ck-update-text"),
              "Versi terbaru tersedia (vterbaru). Silakan update untuk mendapatkan perbaikan terbaru.");
    EXPECT_NE(f.ui().find("ck-hint-unauthorized"), nullptr);
    // The download button opens the release page and leaves the banner standing; only the later
    // button clears update_version, and the banner goes with it.
    f.click("ck-upd-dl");
    EXPECT_NE(f.ui().find("ck-update-banner"), nullptr);
    f.click("ck-upd-later");
    EXPECT_EQ(f.ui().find("ck-update-banner"), nullptr);
    EXPECT_EQ(f.ws().update_version, std::nullopt);
    EXPECT_EQ(f.recorder->all(), (std::vector<std::string>{std::string("open_url ") + RELEASES_URL}));
    f.update([](TeskWorkspace& ws, WorkspaceContext&) { ws.selected_serial = "ok-2"; });
    EXPECT_EQ(f.ui().find("ck-hint-unauthorized"), nullptr);
}

// The card that shows the accent fill, of the four.
std::vector<std::string> selected_cards(CockpitFixture& f) {
    std::vector<std::string> out;
    // Collects each match instead of returning the first, so a frame with no card or two cards
    // selected fails the comparison too.
    for (const char* id : {"ck-mode-mirror", "ck-mode-taskora", "ck-mode-cam", "ck-mode-pcmon"})
        if (f.look(id).border_color == theme::palette().highlight) out.push_back(id);
    return out;
}

TEST(CockpitModes, ExactlyOneCardSelectedAndTheHandlerTable) {
    CockpitFixture f;
    // One click and the state expected after it. The field saved says whether that click must
    // write the settings file; lens_row and pc_card say which extra controls are drawn.
    struct Step {
        const char* click;
        std::string selected;
        VideoSource source;
        bool taskora, pcmon, saved;
        bool lens_row, pc_card;
    };
    // The steps run in order on one fixture, each starting from what the last one left. The second
    // click on the camera card proves that it keeps the front lens chosen one step earlier, where
    // the first click had picked the back camera.
    const std::vector<Step> steps{
        {"ck-mode-cam", "ck-mode-cam", VideoSource::CameraBack, false, false, true, true, false},
        {"ck-lens-1", "ck-mode-cam", VideoSource::CameraFront, false, false, true, true, false},
        {"ck-mode-cam", "ck-mode-cam", VideoSource::CameraFront, false, false, true, true, false},  // lens kept
        {"ck-mode-taskora", "ck-mode-taskora", VideoSource::Display, true, false, false, false, false},
        {"ck-mode-pcmon", "ck-mode-pcmon", VideoSource::Display, false, true, false, false, true},
        {"ck-mode-mirror", "ck-mode-mirror", VideoSource::Display, false, false, true, false, false},
    };
    EXPECT_EQ(selected_cards(f), std::vector<std::string>{"ck-mode-mirror"});
    for (const Step& s : steps) {
        // Removing the file first means that its existence after the click can only come from that
        // click.
        fs::remove(f.h->settings_file());
        f.click(s.click);
        EXPECT_EQ(selected_cards(f), std::vector<std::string>{s.selected}) << s.click;
        EXPECT_EQ(f.ws().config.video_source, s.source) << s.click;
        EXPECT_EQ(f.ws().taskora_mode, s.taskora) << s.click;
        EXPECT_EQ(f.ws().pc_monitor_mode, s.pcmon) << s.click;
        EXPECT_EQ(fs::exists(f.h->settings_file()), s.saved) << s.click;
        EXPECT_EQ(f.ui().find("ck-lens-0") != nullptr, s.lens_row) << s.click;
        EXPECT_EQ(f.ui().find("ck-pcmon-card") != nullptr, s.pc_card) << s.click;
        if (s.saved) {
            EXPECT_EQ(f.settings()["config"]["video_source"], protocol::variant_name(s.source)) << s.click;
        }
    }
    // The camera card set the virtual camera and dropped the virtual display; mirroring kept that.
    EXPECT_TRUE(f.ws().config.virtual_cam_enabled);
    // Still unset after the last step, so returning to mirroring did not bring a virtual display
    // back.
    EXPECT_EQ(f.ws().config.virtual_display, std::nullopt);
    EXPECT_EQ(f.text("ck-mode-taskora"), "Mode Tesk TaskoraHP → PC • Desktop multi-window");
    // The opening flag changes the card's title but not the selection, which stays on mirroring.
    f.update([](TeskWorkspace& ws, WorkspaceContext&) { ws.taskora_opening = true; });
    EXPECT_EQ(f.text("ck-mode-taskora"), "Tesk Taskora (Aktif)HP → PC • Desktop multi-window");
    EXPECT_EQ(selected_cards(f), std::vector<std::string>{"ck-mode-mirror"});
}

// Feeds the card a changeable list of screens and checks their order, the clamping of the selected
// index, and the log lines of the display settings button.
TEST(CockpitModes, PcMonitorCardEnumeratesAndKeepsTheIndexInRange) {
    // Shared with the enumerate hook, which copies the list on each call, so the test can change
    // the screens while the fixture runs.
    auto screens = std::make_shared<std::vector<pc_monitor::MonitorInfo>>();
    CockpitFixture f(
        {.adjust = [screens](workspace::WorkspaceDeps& d) { d.enumerate_monitors = [screens] { return *screens; }; }});
    // The second screen is a copy of the first moved to the left edge and marked primary. The list
    // passes it last, so finding it first afterwards proves that it was reordered.
    pc_monitor::MonitorInfo a;
    a.width = 1920;
    a.height = 1080;
    a.left = 1920;
    pc_monitor::MonitorInfo b = a;
    b.left = 0;
    b.primary = true;
    *screens = {a, b};
    // Index 2 is one past the end of a two-screen list, whose valid indexes are 0 and 1, so
    // entering the mode must bring it back to 0.
    f.update([](TeskWorkspace& ws, WorkspaceContext&) { ws.pc_monitor_options.selected_monitor = 2; });
    f.click("ck-mode-pcmon");
    ASSERT_EQ(f.ws().monitors.size(), 2u);
    EXPECT_TRUE(f.ws().monitors[0].primary);  // the primary first
    // The index follows the position after sorting: the screen handed over first ends up second
    // and carries index 1.
    EXPECT_EQ(f.ws().monitors[1].index, 1u);
    EXPECT_EQ(f.ws().pc_monitor_options.selected_monitor, 0u);
    EXPECT_EQ(f.text("ck-mode-badge"), "Siap • 2 layar");
    f.click("ck-pcmon-sel-1");
    EXPECT_EQ(f.ws().pc_monitor_options.selected_monitor, 1u);
    // An empty list indexes nothing: the selection goes back to 0 and no row is drawn.
    screens->clear();
    f.click("ck-pcmon-refresh");
    EXPECT_EQ(f.ws().pc_monitor_options.selected_monitor, 0u);
    EXPECT_EQ(f.ui().find("ck-pcmon-sel-0"), nullptr);
    EXPECT_EQ(f.text("ck-pcmon-header"), "Monitor PC Terdeteksi (0)");
    EXPECT_TRUE(f.wait_log("Terdeteksi 0 monitor PC aktif."));
    // The display settings: opened quietly, or the log says why they could not be.
    const std::size_t lines = f.ws().activity_log.size();
    // Success must be silent: the call is recorded and the log keeps its length.
    f.click("ck-pcmon-win-disp");
    EXPECT_EQ(f.recorder->all().back(), "open_display_settings");
    EXPECT_EQ(f.ws().activity_log.size(), lines);
    using Kind = platform::ShellError::Kind;
    *f.display_settings_error = platform::ShellError{Kind::NoProgram, "no display settings tool is installed"};
    // A missing program gets a hint on what to install, while the spawn failure below passes the
    // system's own message on to the log.
    f.click("ck-pcmon-win-disp");
    EXPECT_TRUE(
        f.wait_log("Pengaturan layar tidak tersedia. Pasang alat pengaturan layar (mis. sudo apt install arandr)."));
    *f.display_settings_error = platform::ShellError{Kind::Spawn, "arandr: Permission denied"};
    f.click("ck-pcmon-win-disp");
    EXPECT_TRUE(f.wait_log("Gagal membuka pengaturan layar: arandr: Permission denied"));
}

// Clicks two presets in turn. The desktop one only starts its mode; the gaming one writes a group
// of fields, saves them, logs a line and begins to connect.
TEST(CockpitPresets, FieldsSavesLogLineAndAction) {
    CockpitFixture f({.fake_device = false});
    // Sets two fields that the gaming preset does not own, so the checks marked as kept can tell
    // an untouched field from one that was overwritten.
    f.update([](TeskWorkspace& ws, WorkspaceContext&) {
        ws.config.video_mirror = true;
        ws.config.audio_codec = protocol::AudioCodec::Flac;
    });

    // Kerja Taskora: the desktop mode's start, no save, no line of its own.
    fs::remove(f.h->settings_file());
    // Counted before the click, so that an extra log line from this preset would show up.
    const std::size_t lines = f.ws().activity_log.size();
    f.click("ck-prof-taskora");
    EXPECT_TRUE(f.ws().taskora_mode);
    EXPECT_FALSE(fs::exists(f.h->settings_file()));
    EXPECT_EQ(f.ws().activity_log.size(), lines);
    EXPECT_EQ(f.recorder->all(), std::vector<std::string>{"start_taskora_mode"});

    // Gaming: written, saved once, logged, then a session start.
    f.click("ck-prof-gaming");
    // A reference into the live workspace, not a copy, so the checks below read the current
    // configuration.
    const protocol::SessionConfig& c = f.ws().config;
    // The preset clicked before had turned the desktop mode on; choosing a mirroring preset has to
    // turn it off again.
    EXPECT_FALSE(f.ws().taskora_mode);
    EXPECT_EQ(c.max_size, 2560u);
    EXPECT_EQ(c.video_bit_rate, 16'000'000u);
    EXPECT_EQ(c.max_fps, 144u);
    EXPECT_EQ(c.video_codec, protocol::VideoCodec::H265);
    EXPECT_TRUE(c.video_mirror);                           // kept
    EXPECT_EQ(c.audio_codec, protocol::AudioCodec::Flac);  // kept
    // Reads the file as well, because the values in memory would look right even if the save had
    // been skipped.
    EXPECT_EQ(f.settings()["config"]["max_fps"], 144);
    EXPECT_TRUE(f.h->log_has("Profil cepat: Gaming 144fps (2K • H.265 • 16 Mbps) — memulai mirroring..."));
    EXPECT_TRUE(f.ws().session_state.is_connecting());
}

// Applies a preset while a session is streaming: the settings change, but the running session is
// left alone.
TEST(CockpitPresets, WithASessionHeldNothingStarts) {
    CockpitFixture f({.fake_device = true});
    f.click("ck-btn-go");
    ASSERT_TRUE(f.wait([](const TeskWorkspace& ws) { return ws.session_state.is_streaming(); }, 30s));
    // Taken once streaming has begun, so the calls that started the session are already counted
    // and a difference later could only come from the preset.
    const std::size_t starts = f.h->bridge_calls().size();
    // Calls the handler directly inside an update instead of clicking the preset's card.
    f.update([](TeskWorkspace& ws, WorkspaceContext& cx) { on_profile(ws, Preset::VTuber, cx, make_env({})); });
    EXPECT_EQ(f.ws().config.video_source, VideoSource::CameraFront);
    EXPECT_TRUE(f.h->log_has("Profil cepat: Webcam VTuber (OBS Virtual Cam + Mirror) — memulai kamera..."));
    EXPECT_TRUE(f.ws().session_state.is_streaming());
    EXPECT_EQ(f.settings()["config"]["video_source"], "CameraFront");
    // An unchanged count shows that no second start reached the bridge, while the checks above
    // show that the choice was still applied, logged and saved.
    EXPECT_EQ(f.h->bridge_calls().size(), starts);
}

// Clicks option chips and follows each choice into the settings file, the chip's border and the
// summary row.
TEST(CockpitChips, ClicksWriteSaveAndMoveTheSelection) {
    CockpitFixture f;
    const theme::Palette& p = theme::palette();
    // The first chip of this row stands for no virtual display, so it is the selected one at the
    // start.
    EXPECT_EQ(f.look("ck-vd-0").border_color, p.highlight);
    f.click("ck-vd-1");
    EXPECT_EQ(f.settings()["config"]["virtual_display"], "1280x720/240");
    EXPECT_EQ(f.look("ck-vd-1").border_color, p.highlight);
    EXPECT_EQ(f.look("ck-vd-0").border_color, p.line);
    f.click("ck-vd-0");
    // Indexing a JSON object that lacks the key also gives null, so this holds whether the save
    // writes null or drops the key. The next line checks the value in memory.
    EXPECT_TRUE(f.settings()["config"]["virtual_display"].is_null());
    EXPECT_EQ(f.ws().config.virtual_display, std::nullopt);
    // The last resolution and frame rate chips store 0, which means no limit and is shown as Maks
    // in the summary.
    f.click("ck-res-4");
    f.click("ck-fps-5");
    f.click("ck-ac-2");
    EXPECT_EQ(f.settings()["config"]["max_size"], 0);
    EXPECT_EQ(f.settings()["config"]["max_fps"], 0);
    EXPECT_EQ(f.settings()["config"]["audio_codec"], "Flac");
    EXPECT_EQ(f.text("ck-summary"), "CodecH.264ResolusiMaksFPSMaksBitrate8MAudioFLAC");
    // A value no chip stands for selects none of its row.
    f.update([](TeskWorkspace& ws, WorkspaceContext&) { ws.config.video_bit_rate = 12'000'000; });
    // 12 Mbps lies between the offered choices, so all four bitrate chips must have the plain
    // border.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(f.look("ck-br-" + std::to_string(i)).border_color, p.line);
}

// Clicks each toggle twice and checks that the first click flips its value in the file and the
// second puts it back.
TEST(CockpitToggles, EachWritesItsJsonPath) {
    CockpitFixture f;
    // Pairs a toggle's id with the path of keys to its value. The keymap flag sits at the top
    // level, the others under config.
    const std::vector<std::pair<std::string, std::vector<std::string>>> paths{
        {"ck-sb-audio", {"config", "audio_enabled"}},      {"ck-sb-hid", {"config", "hid_mode"}},
        {"ck-sb-gp", {"config", "gamepad_enabled"}},       {"ck-sb-km", {"keymap_enabled"}},
        {"ck-sb-vcam", {"config", "virtual_cam_enabled"}}, {"ck-sb-soff", {"config", "turn_screen_off"}},
        {"ck-sb-clip", {"config", "clipboard_sync"}},      {"ck-sb-awake", {"config", "stay_awake"}},
    };
    // Matched to the table above by position, so a new toggle needs its entry at the same place in
    // both lists.
    const std::vector<bool> defaults{true, false, true, false, false, false, true, true};
    auto value = [&](const std::vector<std::string>& path) {
        json j = f.settings();
        // Steps one key deeper per round by replacing the document with its own child.
        for (const std::string& k : path) j = j[k];
        return j;
    };
    // Takes the document by value and walks a pointer into that copy, so the caller's json stays
    // unchanged and the edited copy is returned.
    auto set = [](json j, const std::vector<std::string>& path, bool v) {
        json* slot = &j;
        for (const std::string& k : path) slot = &(*slot)[k];
        *slot = v;
        return j;
    };
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto& [id, path] = paths[i];
        // Discarded in a round that finds no readable settings file yet; the comparison of the
        // whole document is then skipped and only the value itself is checked.
        const json before = f.settings();
        f.click(id);
        // For ck-sb-hid, which is off by default, the first click must store true and the second
        // false, so the next toggle starts from the defaults again.
        EXPECT_EQ(value(path), !defaults[i]) << id;
        if (!before.is_discarded()) {
            EXPECT_EQ(f.settings(), set(before, path, !defaults[i])) << id;  // only that key changed
        }
        f.click(id);
        EXPECT_EQ(value(path), defaults[i]) << id;
    }
}

// Copies logs of several lengths, the last one already at the 200-line cap, and checks both the
// clipboard and the line that reports the copy.
TEST(CockpitLog, CopyJoinsTheWholeLogAndKeepsTheCap) {
    CockpitFixture f;
    for (std::size_t n : {0u, 1u, 5u, 200u}) {
        std::deque<std::string> log;
        for (std::size_t i = 0; i < n; ++i) log.push_back("line " + std::to_string(i));
        f.update([&](TeskWorkspace& ws, WorkspaceContext&) { ws.activity_log = log; });
        f.click("ck-copy-logs");
        const std::string copied = f.ui().platform().clipboard;
        // The clipboard must hold only the lines from before the click; the report is added after
        // the copy and is not part of it.
        EXPECT_EQ(copied, join_log(log)) << n;
        EXPECT_FALSE(copied.ends_with('\n')) << n;
        EXPECT_EQ(f.ws().activity_log.back(), "Log aktivitas disalin ke clipboard.");
        // An empty log grows to 1 line and 5 lines become 6, but 200 stay at 200, since the report
        // pushes the oldest line out.
        EXPECT_EQ(f.ws().activity_log.size(), std::min<std::size_t>(n + 1, 200)) << n;
        // The section shows the newest three lines, newest first.
        const std::string shown = f.text("ck-log");
        // Heading, button caption and newest line are joined without separators. Only this
        // beginning is compared, as the older lines differ with n.
        EXPECT_TRUE(shown.starts_with("LOG AKTIVITASSalin LogLog aktivitas disalin ke clipboard.")) << shown;
    }
}

// When the clipboard refuses the text, no success line may appear and its earlier content must
// remain.
TEST(CockpitLog, AFailedCopyIsNotReportedAsCopied) {
    CockpitFixture f;
    f.update([&](TeskWorkspace& ws, WorkspaceContext&) { ws.activity_log = {"satu", "dua"}; });
    // Filled beforehand, so an attempt that cleared or partly wrote the clipboard would be
    // noticed.
    f.ui().platform().clipboard = "held by another program";
    f.ui().platform().clipboard_fails = true;
    f.click("ck-copy-logs");
    EXPECT_EQ(f.ws().activity_log, (std::deque<std::string>{"satu", "dua"}));
    EXPECT_EQ(f.ui().platform().clipboard, "held by another program");
}

}  // namespace
}  // namespace tesk::app::cockpit

namespace tesk::app::cockpit {
namespace {

// Finds the text element lying at any depth below the element with the given id, by climbing each
// text's parent indexes until they go negative. If there are several, the last in node order wins,
// so it suits ids that hold a single text; with none it returns null. The result points into the
// window's own node list and is not a copy.
const ui::FrameNode* only_text_in(ui::testing::TestAppContext& t, std::string_view id) {
    const ui::FrameNode* found = nullptr;
    const auto& nodes = t.window().nodes();
    for (const ui::FrameNode& n : nodes) {
        if (n.element->kind() != ui::ElementKind::Text) continue;
        for (int k = n.parent; k >= 0; k = nodes[static_cast<std::size_t>(k)].parent)
            if (nodes[static_cast<std::size_t>(k)].element->element_id() == id) found = &n;
    }
    return found;
}

// A 10 KB device name, a model with control characters and a long package name stay in their
// boxes: the device card's lines are cut with an ellipsis inside the sidebar (they never run
// over the Koneksi row beside it), and a launcher row keeps its "Buka" pill visible and working.
TEST(CockpitReadability, HostileNamesStayInTheirBoxes) {
    // 412 characters, far wider than a launcher row, so the row has to cut the name to leave space
    // for the pill.
    const std::string package = "com.example." + std::string(400, 'a');
    CockpitFixture f({.bridge_extra = {{"packages", json::array({package})}}});
    const std::string serial = "R58" + std::string(10240, 'S');
    f.update([&](TeskWorkspace& ws, WorkspaceContext&) {
        ws.device_list = {adb::AdbDevice{.serial = serial,
                                         .state = adb::AdbDeviceState::Device,
                                         .model = "Galaxy\x01\x1b[2J\n" + std::string(10240, 'W')}};
        ws.selected_serial = serial;
    });
    const ui::Bounds sidebar = f.ui().bounds("cockpit-sidebar");
    const ui::Bounds conn = f.ui().bounds("ck-conn-row");
    // Fixes the layout that the following checks rely on: the row begins where the sidebar ends,
    // so a text kept inside the sidebar cannot reach it.
    EXPECT_GE(conn.left(), sidebar.right());
    for (const char* id : {"ck-device-label", "ck-device-sub"}) {
        const ui::FrameNode* n = only_text_in(f.ui(), id);
        ASSERT_NE(n, nullptr) << id;
        // The small allowance absorbs floating-point rounding in the layout.
        EXPECT_LE(n->bounds.right(), sidebar.right() + 0.01f) << id;
        const auto& lines = n->element->frame().text_layout->lines;
        // A single line shows that the name was not wrapped, and its last glyph must be U+2026,
        // the ellipsis that marks the cut.
        ASSERT_EQ(lines.size(), 1u) << id;
        EXPECT_EQ(lines[0].glyphs.back().glyph_id, 0x2026u) << id;
    }
    const std::string label = f.text("ck-device-label");
    EXPECT_EQ(label.find_first_of("\x01\x1b\n"), std::string::npos);
    // The bytes EF BF BD are U+FFFD in UTF-8. Each of the three control characters becomes one
    // such mark, while the printable [2J between them stays.
    EXPECT_TRUE(label.starts_with("Galaxy\xEF\xBF\xBD\xEF\xBF\xBD[2J\xEF\xBF\xBD")) << label.substr(0, 40);

    // The launcher lists the apps of a phone the fake bridge knows.
    f.update([](TeskWorkspace& ws, WorkspaceContext&) {
        ws.device_list = {adb::AdbDevice{.serial = "fake-1", .state = adb::AdbDeviceState::Device}};
        ws.selected_serial = "fake-1";
    });
    f.click("ck-apps");
    // The listing arrives asynchronously, so the rows may be measured only once loading has ended
    // and an app is there.
    ASSERT_TRUE(f.wait([](const TeskWorkspace& ws) { return !ws.launcher_loading && !ws.launcher_apps.empty(); }));
    const ui::Bounds row = f.ui().bounds("app-item-0");
    const ui::Bounds pill = f.ui().bounds("app-item-0-action");
    EXPECT_EQ(f.text("app-item-0-action"), "Buka");
    EXPECT_GT(pill.size.width, 20);
    EXPECT_LE(pill.right(), row.right() + 0.01f);
    // The pill lies within the row and the row within the first node's bounds, so together they
    // show that the long name pushed neither out of view.
    EXPECT_LE(row.right(), f.ui().window().nodes().front().bounds.right() + 0.01f);
    const ui::FrameNode* name = only_text_in(f.ui(), "app-item-0");
    ASSERT_NE(name, nullptr);
    f.click("app-item-0-action");
    EXPECT_EQ(f.ws().launcher_mode, workspace::LAUNCHER_CLOSED);
    // The log carries the full package name, so the cut concerns only what is drawn and not the
    // name that is opened.
    EXPECT_TRUE(f.h->log_has("Membuka " + package + "..."));
}

// Every text the cockpit draws, in both themes and in the states that bring their own texts
// (update banner, hints, Wi-Fi device, camera chips, launcher, help), keeps a contrast of at
// least 3:1 with its ground, also under the pointer.
TEST(CockpitReadability, EveryTextHasContrastInBothThemes) {
    // Each theme gets a fresh fixture. The constructor always starts dark, so the light pass has
    // to click the theme button first.
    for (const bool light : {false, true}) {
        CockpitFixture f({.devices = testing::devices({{"u-1", "unauthorized"}, {"10.0.0.7:5555", "device"}})});
        if (light) f.click("win-theme-toggle");
        ASSERT_EQ(theme::light_theme(), light);
        // Read after the switch, so that it is the page background of the theme under test.
        const ui::Rgba base = theme::palette().page_background;
        // Reports each offending text with its theme and state, first at rest and then hovered.
        // ADD_FAILURE does not stop the test, so one run lists them all.
        auto check = [&](const char* state) {
            for (const std::string& s : ui::testing::low_contrast_texts(f.ui().window(), base))
                ADD_FAILURE() << (light ? "light " : "dark ") << state << ": " << s;
            for (const std::string& s : ui::testing::low_contrast_texts_hovered(f.ui(), base))
                ADD_FAILURE() << (light ? "light " : "dark ") << state << ", " << s;
        };
        check("plain");
        for (const std::uint8_t level : {15, 35, 90}) {
            f.update([level](TeskWorkspace& ws, WorkspaceContext&) {
                ws.battery = adb::BatteryInfo{level, false, 30};
            });
            check("battery");
        }
        // The states build on each other: the banner, the front camera and the running monitor
        // stay set while the launcher and help are checked below.
        f.update([](TeskWorkspace& ws, WorkspaceContext&) {
            ws.update_version = "9.9";
            ws.config.video_source = VideoSource::CameraFront;
            ws.pc_monitor_running = running_monitor(300);
        });
        check("banner, camera, monitor");
        // Fills the launcher by hand with loading already off, so the check needs no listing from
        // the bridge.
        f.update([](TeskWorkspace& ws, WorkspaceContext&) {
            ws.launcher_mode = workspace::LAUNCHER_APPS;
            ws.launcher_loading = false;
            ws.launcher_apps = {"com.example.notes", "org.sample.app"};
        });
        check("launcher apps");
        f.update([](TeskWorkspace& ws, WorkspaceContext&) {
            ws.launcher_mode = workspace::LAUNCHER_FILES;
            ws.launcher_files = {{"/sdcard/Download/a.txt", "a.txt", "Download"}};
        });
        check("launcher files");
        // Closes the launcher before opening help, so that the help texts are checked without it.
        f.update([](TeskWorkspace& ws, WorkspaceContext&) {
            ws.launcher_mode = workspace::LAUNCHER_CLOSED;
            ws.help_open = true;
        });
        check("help");
    }
}

}  // namespace
}  // namespace tesk::app::cockpit
