// The desktop's operations on its state with fake sessions and services: opening and closing
// windows, the loop's tick on a manual clock, window management, pointer and key input, the
// phone keys, the screen switch, the clipboard send, recording and the settings writers.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <unistd.h>

#include "tesk-app/settings/settings.hpp"
#include "tesk-app/taskora/clock.hpp"
#include "tesk-app/taskora/desktop_ops.hpp"
#include "tesk-app/taskora/tests/fake_session.hpp"
#include "tesk-protocol/frame_rotate.hpp"

namespace tesk::app::taskora {
namespace {

namespace fs = std::filesystem;
using testing::drain;
using testing::FakeSession;
using namespace std::chrono_literals;
using protocol::ControlMessage;

class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("taskora-ops-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        s.settings_file = dir_ / "tesk_settings.json";
        s.desktop_size = {1240, 648};
        s.open_marker = std::make_shared<std::atomic<bool>>(true);
        s.clock_at = s.telemetry_at = s.caret_blink_at = now;
        svc.now = [this] { return now; };
        svc.wall = [this] { return wall; };
        svc.start_session = [this](std::uint32_t id) { started.push_back(id); };
        svc.send_keyevent = [this](std::uint32_t code) { keyevents.push_back(code); };
        svc.read_clipboard = [this] { return clipboard; };
        svc.release_image = [this](const std::shared_ptr<const ui::PixelImage>&) { ++released; };
        svc.show_picture = [this](std::uint32_t id, const std::shared_ptr<const ui::PixelImage>&) {
            shown.push_back(id);
        };
        svc.save_sticky_note = [this](const std::string& text) { notes_saved.push_back(text); };
        svc.open_web_search = [this] { ++searches; };
        svc.toggle_fullscreen = [this] { ++fullscreens; };
        svc.refresh_telemetry = [this] { ++telemetry; };
        svc.recording_folder = [this] { return dir_ / "rec"; };
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Opens a window for the package and gives it a live fake session.
    std::uint32_t open_live(const std::string& package, FakeSession& fake) {
        EXPECT_TRUE(open_app_window(s, svc, package));
        const std::uint32_t id = s.windows.back().id;
        store_session_started(s, id, std::move(fake.handle));
        return id;
    }
    std::string toast() const { return s.toast ? s.toast->first : std::string(); }

    fs::path dir_;
    DesktopState s;
    DesktopServices svc;
    Instant now = std::chrono::steady_clock::time_point(1000s);
    std::time_t wall = 1766130000;
    std::vector<std::uint32_t> started, keyevents, shown;
    std::optional<std::string> clipboard;
    std::vector<std::string> notes_saved;
    int released = 0, searches = 0, fullscreens = 0, telemetry = 0;
};

TEST_F(Desktop, OpeningReusesAPackageWindowAndUsesStoredPresets) {
    s.app_presets = app_presets_from_settings({{"com.whatsapp", {7, 5}}});
    EXPECT_EQ(s.app_presets["com.whatsapp"], (std::pair{WindowPreset::Phone, std::uint8_t{1}}));
    ASSERT_TRUE(open_app_window(s, svc, "com.whatsapp"));
    const auto& w = s.windows.back();
    EXPECT_EQ(w.orientation, 1);
    EXPECT_EQ(w.rect.width, 604 * w.rect.height / 340);  // landscape Phone size
    EXPECT_EQ(w.state, protocol::SessionState::connecting("Membuka WhatsApp..."));
    EXPECT_EQ(s.status_line, "Membuka WhatsApp di Virtual Display...");

    s.new_window_preset = WindowPreset::Tablet;
    s.drawer_open = true;
    ASSERT_TRUE(open_app_window(s, svc, "com.android.chrome"));
    EXPECT_EQ(s.windows.back().preset, WindowPreset::Tablet);
    EXPECT_FALSE(s.drawer_open);
    minimize_app_window(s, 1);
    s.drawer_open = s.notifications_open = s.wallpaper_picker_open = true;
    ASSERT_TRUE(open_app_window(s, svc, "com.whatsapp"));  // reuse: restored and focused
    EXPECT_EQ(s.windows.size(), 2u);
    EXPECT_EQ(s.windows.back().id, 1u);
    EXPECT_FALSE(s.windows.back().minimized);
    EXPECT_EQ(s.focused_window, 1u);
    EXPECT_FALSE(s.drawer_open || s.notifications_open);
    EXPECT_TRUE(s.wallpaper_picker_open);
    EXPECT_EQ(started, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_FALSE(open_app_window(s, svc, "../../etc"));  // unsafe names open nothing
    EXPECT_EQ(s.windows.size(), 2u);
}

TEST_F(Desktop, ClosingMovesFocusToTheTopVisibleWindowAndEndsOnlyThatSession) {
    FakeSession a = FakeSession::make(), b = FakeSession::make(), c = FakeSession::make();
    const auto stop_a = a.handle.stop_token();
    const auto stop_c = c.handle.stop_token();
    const auto ia = open_live("com.a", a), ib = open_live("com.b", b), ic = open_live("com.c", c);
    minimize_app_window(s, ib);
    ASSERT_TRUE(close_app_window(s, svc, ic));
    EXPECT_TRUE(stop_c.stopped());
    EXPECT_FALSE(stop_a.stopped());
    EXPECT_EQ(s.focused_window, ia);  // b is minimised
    close_app_window(s, svc, ia);
    EXPECT_EQ(s.focused_window, std::nullopt);  // only a minimised window is left
    EXPECT_FALSE(close_app_window(s, svc, 99));

    // A session that arrives after its window was closed is ended at once.
    FakeSession late = FakeSession::make();
    const auto stop_late = late.handle.stop_token();
    store_session_started(s, ic, std::move(late.handle));
    EXPECT_TRUE(stop_late.stopped());

    close_all_app_windows(s);
    EXPECT_TRUE(s.windows.empty());
    EXPECT_FALSE(s.open_marker->load());
}

TEST_F(Desktop, SessionStartOutcomes) {
    open_app_window(s, svc, "com.a");
    s.windows.back().orientation = 3;
    s.audio_muted = true;
    FakeSession f = FakeSession::make();
    store_session_started(s, 1, std::move(f.handle));
    EXPECT_EQ(f.shared->video_rotation.load(), 3);
    EXPECT_FALSE(f.shared->video_mirror.load());
    EXPECT_TRUE(f.shared->audio_muted.load());

    open_app_window(s, svc, "com.b");
    store_session_failed(s, 2, "adb not found", true);
    EXPECT_EQ(s.windows.back().state, protocol::SessionState::failed("adb not found"));
    EXPECT_EQ(s.status_line, "Gagal buka B: adb not found");
    open_app_window(s, svc, "com.c");
    store_session_failed(s, 3, "task cancelled", false);  // the task's own failure: no status line
    EXPECT_EQ(s.windows.back().state, protocol::SessionState::failed("task cancelled"));
    EXPECT_EQ(s.status_line, "Membuka C di Virtual Display...");
}

// A phone display of 2 x 4 pixels whose every pixel holds its own device coordinates.
std::vector<std::uint8_t> coordinate_pixels(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            px.insert(px.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0, 255});
        }
    }
    return px;
}

using AppWindowSessionSettings = Desktop;

// The main window's rotation chip and mirror button turn only the main session: an app window's
// session shows the phone turned by the window's own orientation, so that a press lands on the
// phone pixel drawn under the pointer.
TEST_F(AppWindowSessionSettings, IgnoreTheMainWindowsRotationAndMirror) {
    s.session_config.video_rotation = protocol::VideoRotation::Deg90;
    s.session_config.video_mirror = true;
    constexpr std::uint32_t DW = 2, DH = 4;
    for (std::uint8_t orientation : {std::uint8_t{0}, std::uint8_t{3}}) {
        SCOPED_TRACE(static_cast<int>(orientation));
        close_all_app_windows(s);
        s.app_presets["com.a"] = {WindowPreset::Phone, orientation};
        ASSERT_TRUE(open_app_window(s, svc, "com.a"));
        TaskoraAppWindow& w = s.windows.back();
        const auto config = app_window_config(s.session_config, w.package, w.id, w.preset, w.orientation, true);
        EXPECT_EQ(config.video_rotation, protocol::rotation_from_turns(orientation));
        EXPECT_FALSE(config.video_mirror);

        FakeSession f = FakeSession::make(config);
        store_session_started(s, w.id, std::move(f.handle));
        EXPECT_EQ(f.shared->video_rotation.load(), orientation);
        EXPECT_FALSE(f.shared->video_mirror.load());

        // The picture as the session turns it, shown 10 px a pixel.
        auto shown = protocol::rotate_flip_bgra(DW, DH, coordinate_pixels(DW, DH), f.shared->video_rotation.load(),
                                                f.shared->video_mirror.load());
        video::publish_video_frame(*w.frame_slot, shown.width, shown.height, 0, shown.pixels);
        const float sw = 10.0f * static_cast<float>(shown.width), sh = 10.0f * static_cast<float>(shown.height);
        w.stage_rect = {0, 0, sw, sh};
        const std::pair<Point, std::pair<std::uint32_t, std::uint32_t>> corners[] = {
            {{2, 2}, {0, 0}}, {{sw - 2, sh - 2}, {shown.width - 1, shown.height - 1}}};
        for (const auto& [press, pixel] : corners) {
            stage_mouse_down(s, w.id, MouseButton::Left, press);
            stage_mouse_up(s, w.id, press);
            const auto sent = drain(f.sent);
            ASSERT_EQ(sent.size(), 2u);
            const auto& down = std::get<protocol::InjectTouch>(sent[0]);
            const std::size_t at = 4 * (pixel.second * shown.width + pixel.first);
            EXPECT_EQ(down.x, shown.pixels[at]);
            EXPECT_EQ(down.y, shown.pixels[at + 1]);
            EXPECT_EQ(down.screen_width, DW);
            EXPECT_EQ(down.screen_height, DH);
        }
    }
}

TEST_F(Desktop, SecondWindowHasNoAudioEvenWhenTheFirstIsMinimised) {
    s.session_config.audio_enabled = true;
    open_app_window(s, svc, "com.a");
    minimize_app_window(s, 1);
    const auto first = app_window_config(s.session_config, "com.a", 1, WindowPreset::Phone, 0, true);
    const auto second = app_window_config(s.session_config, "com.b", 2, WindowPreset::Phone, 0, s.windows.empty());
    EXPECT_TRUE(first.audio_enabled);
    EXPECT_FALSE(second.audio_enabled);
}

// ---- the loop's tick ----

void publish(video::FrameSlot& slot, std::uint32_t w, std::uint32_t h, std::size_t bytes) {
    video::publish_video_frame(slot, w, h, 0, std::vector<std::uint8_t>(bytes, 0x7F));
}

TEST_F(Desktop, PumpShowsTheNewestFrameOnceAndKeepsAMinimisedWindowsFrame) {
    open_app_window(s, svc, "com.a");
    auto& w = s.windows.back();
    EXPECT_FALSE(pump_tick(s, svc));  // nothing happened: no redraw
    publish(*w.frame_slot, 2, 2, 16);
    publish(*w.frame_slot, 4, 2, 32);  // the newest wins
    EXPECT_TRUE(pump_tick(s, svc));
    ASSERT_TRUE(w.image);
    EXPECT_EQ(w.image->width, 4);
    EXPECT_EQ(w.shown_seq, 2u);
    EXPECT_FALSE(pump_tick(s, svc));  // the same frame is not shown twice

    publish(*w.frame_slot, 4, 4, 20);  // shorter than 4 x 4 x 4 bytes
    EXPECT_FALSE(pump_tick(s, svc));
    EXPECT_EQ(w.image->width, 4);
    EXPECT_EQ(w.image->height, 2);

    w.minimized = true;
    publish(*w.frame_slot, 8, 2, 64);
    EXPECT_FALSE(pump_tick(s, svc));
    EXPECT_EQ(w.image->width, 4);  // not uploaded while minimised
    w.minimized = false;
    EXPECT_FALSE(pump_tick(s, svc));  // a later picture goes to the screen without a redraw
    EXPECT_EQ(w.image->width, 8);     // and shown on restore
    EXPECT_EQ(shown, (std::vector<std::uint32_t>{1, 1}));
    EXPECT_EQ(released, 1);  // the replaced picture's texture was freed
}

TEST_F(Desktop, PumpStateEventsDropTheSessionAndEndTheRecordingFlag) {
    FakeSession f = FakeSession::make();
    const auto stop = f.handle.stop_token();
    const auto id = open_live("com.a", f);
    auto [tx, rx] = runtime::unbounded_channel<core::SessionEventEnvelope>();
    auto* w = find_window(s, id);
    w->events.emplace(std::move(rx));
    w->recording = true;
    tx.send({1, protocol::StateEvent{protocol::SessionState::streaming("Pixel", 540, 960)}});
    tx.send({1, protocol::LogEvent{"Video 540x960"}});
    EXPECT_TRUE(pump_tick(s, svc));
    EXPECT_TRUE(w->session.has_value());
    EXPECT_EQ(s.status_line, "Video 540x960");
    tx.send({1, protocol::StateEvent{protocol::SessionState::idle()}});
    EXPECT_TRUE(pump_tick(s, svc));
    EXPECT_FALSE(w->session.has_value());
    EXPECT_TRUE(stop.stopped());
    EXPECT_FALSE(w->recording);
    EXPECT_TRUE(w->state.is_idle());
}

// The phone's server dies under an app window: the stage drops the frozen picture and says so,
// the status line tells what to do, and opening the app again starts a new session; a window
// whose session still runs is only brought forward.
TEST_F(Desktop, ASessionThatEndsByItselfSaysSoAndReopensOnTheNextOpen) {
    FakeSession f = FakeSession::make();
    const auto id = open_live("com.a", f);
    auto [tx, rx] = runtime::unbounded_channel<core::SessionEventEnvelope>();
    auto* w = find_window(s, id);
    w->events.emplace(std::move(rx));
    publish(*w->frame_slot, 2, 2, 16);
    pump_tick(s, svc);
    ASSERT_TRUE(w->image);
    EXPECT_TRUE(open_app_window(s, svc, "com.a"));
    EXPECT_EQ(started, (std::vector<std::uint32_t>{id}));  // live: no second start

    tx.send({1, protocol::StateEvent{protocol::SessionState::idle()}});
    EXPECT_TRUE(pump_tick(s, svc));
    EXPECT_FALSE(w->session.has_value());
    EXPECT_TRUE(w->session_lost);
    EXPECT_FALSE(w->image);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(s.status_line, session_lost_line(w->name));
    EXPECT_NE(s.status_line.find(w->name), std::string::npos);

    EXPECT_TRUE(open_app_window(s, svc, "com.a"));
    EXPECT_EQ(started, (std::vector<std::uint32_t>{id, id}));
    EXPECT_FALSE(w->session_lost);
    EXPECT_TRUE(w->state.is_connecting());
    EXPECT_EQ(s.windows.size(), 1u);
}

TEST_F(Desktop, PumpTimersOnAManualClock) {
    show_toast(s, svc, "Halo");
    now += 3900ms;
    pump_tick(s, svc);
    EXPECT_EQ(toast(), "Halo");
    now += 100ms;
    EXPECT_TRUE(pump_tick(s, svc));
    EXPECT_EQ(toast(), "");

    // The clock text: refreshed every 5 s, redraw only when it changed.
    s.clock_text = clock_text(wall);
    now = s.clock_at + 4999ms;
    wall += 60;
    EXPECT_FALSE(pump_tick(s, svc));
    now = s.clock_at + 5000ms;
    EXPECT_TRUE(pump_tick(s, svc));
    EXPECT_EQ(s.clock_text, clock_text(wall));
    now += 5000ms;
    EXPECT_FALSE(pump_tick(s, svc));  // same minute: no redraw

    // Telemetry every 6 s.
    EXPECT_EQ(telemetry, 1);

    // The caret blinks every 530 ms only while something takes typing.
    s.caret_blink_at = now;
    now += 600ms;
    pump_tick(s, svc);
    EXPECT_TRUE(s.caret_visible);
    s.note_editing = true;
    s.caret_blink_at = now;
    now += 529ms;
    EXPECT_FALSE(pump_tick(s, svc));
    now += 1ms;
    EXPECT_TRUE(pump_tick(s, svc));
    EXPECT_FALSE(s.caret_visible);
}

// ---- window management ----

TEST_F(Desktop, ManagementOperationsOnTheWindowList) {
    open_app_window(s, svc, "com.a");
    open_app_window(s, svc, "com.b");
    toggle_maximize_app_window(s, 1);
    EXPECT_EQ(s.windows.back().id, 1u);
    EXPECT_EQ(s.windows.back().rect, (Rect{8, 8, 1224, 600}));
    refresh_layout(s, {1000, 500});
    EXPECT_EQ(s.windows.back().rect, (Rect{8, 8, 984, 452}));
    EXPECT_EQ(s.windows.back().stage_rect, (Rect{8, 70, 984, 452}));
    toggle_maximize_app_window(s, 1);
    EXPECT_EQ(s.windows.back().rect, (Rect{24, 16, 324, 576}));

    // A header press starts a move, a move without the button ends it.
    on_header_press(s, 2, {400, 80});
    EXPECT_EQ(s.window_drag.mode, WindowDragMode::Move);
    EXPECT_TRUE(drag_app_window(s, {410, 90}, true));
    EXPECT_TRUE(drag_app_window(s, {410, 90}, false));
    EXPECT_EQ(s.window_drag.mode, WindowDragMode::Inactive);
    EXPECT_FALSE(end_window_drag(s));

    // The grip of a maximised window keeps the rect and forgets the remembered one.
    toggle_maximize_app_window(s, 2);
    on_resize_grip_press(s, 2, {900, 500});
    EXPECT_FALSE(s.windows.back().maximized);
    EXPECT_FALSE(s.windows.back().restore_rect);
    EXPECT_EQ(s.windows.back().rect, maximized_rect(s.desktop_size));

    // The dock item hides the window in front and brings it back.
    on_dock_window_item(s, 2);
    EXPECT_TRUE(s.windows.back().minimized);
    EXPECT_EQ(s.focused_window, 2u);
    on_dock_window_item(s, 2);
    EXPECT_FALSE(s.windows.back().minimized);

    EXPECT_TRUE(tile_app_windows(s));
    minimize_app_window(s, 1);
    minimize_app_window(s, 2);
    EXPECT_FALSE(tile_app_windows(s));
}

TEST_F(Desktop, RotationTurnsTheSessionAndIsRemembered) {
    FakeSession f = FakeSession::make();
    const auto id = open_live("com.a", f);
    rotate_app_window(s, id);
    EXPECT_EQ(f.shared->video_rotation.load(), 3);
    EXPECT_EQ(s.windows.back().rect, (Rect{24, 16, 576, 324}));
    rotate_app_window(s, id);
    EXPECT_EQ(f.shared->video_rotation.load(), 1);
    const auto stored = settings::load_settings_from(s.settings_file);
    EXPECT_EQ(stored.taskora_app_presets.at("com.a"), (std::array<std::uint8_t, 2>{0, 1}));
}

// ---- pointer input ----

TEST_F(Desktop, TouchesAndWheelReachOnlyTheirOwnWindowsSession) {
    FakeSession one = FakeSession::make(), two = FakeSession::make();
    open_live("com.a", one);
    const auto id2 = open_live("com.b", two);
    auto* w = find_window(s, id2);
    w->stage_rect = {100, 100, 360, 480};
    w->state = protocol::SessionState::streaming("Pixel", 540, 960);

    stage_mouse_down(s, id2, MouseButton::Left, {280, 340});
    stage_mouse_move(s, id2, {2000, 340}, true);  // dragged off the stage: clamped
    stage_mouse_up(s, id2, {2000, 2000});
    stage_mouse_up(s, id2, {280, 340});  // no touch held: nothing
    stage_scroll(s, id2, {280, 340}, 0, 100, true);
    stage_scroll(s, id2, {120, 340}, 0, -1, false);  // over the bar: nothing
    stage_mouse_down(s, id2, MouseButton::Right, {110, 110});
    stage_mouse_down(s, id2, MouseButton::Middle, {110, 110});
    const auto sent = drain(two.sent);
    const std::vector<ControlMessage> expected = {
        protocol::InjectTouch{0, 0, 270, 480, 540, 960, 1.0f, 1, 1},
        protocol::InjectTouch{2, 0, 539, 480, 540, 960, 1.0f, 1, 1},
        protocol::InjectTouch{1, 0, 539, 959, 540, 960, 0.0f, 0, 0},
        protocol::InjectScroll{270, 480, 540, 960, 0, 3, 0},
        protocol::BackOrScreenOn{0},
        protocol::BackOrScreenOn{1},
        protocol::InjectKeycode{0, 3, 0, 0},
        protocol::InjectKeycode{1, 3, 0, 0},
    };
    EXPECT_EQ(sent, expected);
    EXPECT_TRUE(drain(one.sent).empty());
    EXPECT_EQ(wheel_steps(10, true), 0);
    EXPECT_EQ(wheel_steps(-1, false), -1);
    EXPECT_EQ(wheel_steps(std::nanf(""), false), 0);
    EXPECT_EQ(wheel_steps(1e20f, false), std::numeric_limits<std::int32_t>::max());
}

TEST_F(Desktop, TouchBeforeTheFirstFrameUsesTheTurnedStreamingSize) {
    FakeSession f = FakeSession::make();
    const auto id = open_live("com.a", f);
    auto* w = find_window(s, id);
    w->orientation = 1;
    w->stage_rect = {0, 0, 960, 540};
    w->state = protocol::SessionState::streaming("Pixel", 540, 960);  // the display, not turned
    stage_mouse_down(s, id, MouseButton::Left, {0, 0});
    const auto sent = drain(f.sent);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (ControlMessage{protocol::InjectTouch{0, 0, 0, 959, 540, 960, 1.0f, 1, 1}}));
}

// ---- keys ----

KeyInput key(std::string name, std::optional<std::string> text = std::nullopt) {
    KeyInput k;
    k.key = std::move(name);
    k.text = std::move(text);
    return k;
}
KeyInput alt(std::string name) {
    KeyInput k = key(std::move(name));
    k.alt = true;
    return k;
}

TEST_F(Desktop, KeyTableShortcutsTypingAndForwarding) {
    // Alt+Tab with no window and Alt+W with no focused window are used up.
    EXPECT_TRUE(desktop_key_down(s, svc, alt("tab")));
    EXPECT_TRUE(desktop_key_down(s, svc, alt("w")));
    FakeSession a = FakeSession::make(), b = FakeSession::make(), c = FakeSession::make();
    open_live("com.a", a);
    open_live("com.b", b);
    open_live("com.c", c);
    minimize_app_window(s, 1);
    desktop_key_down(s, svc, alt("Tab"));  // [A, B, C], C focused: A
    EXPECT_EQ(s.focused_window, 1u);
    EXPECT_FALSE(find_window(s, 1)->minimized);
    desktop_key_down(s, svc, alt("tab"));  // [B, C, A], A focused: B
    EXPECT_EQ(s.focused_window, 2u);
    EXPECT_TRUE(desktop_key_down(s, svc, alt("f")));
    EXPECT_EQ(fullscreens, 1);

    // Escape with nothing open goes to the phone; with the note open it saves and closes.
    desktop_key_down(s, svc, key("escape"));
    s.note_editing = true;
    s.sticky_note = "ab";
    EXPECT_TRUE(desktop_key_down(s, svc, key("escape")));
    EXPECT_FALSE(s.note_editing);
    EXPECT_EQ(notes_saved, (std::vector<std::string>{"ab"}));

    // Typing: the note, then the search box, then the drawer.
    s.note_editing = true;
    desktop_key_down(s, svc, key("x", "x"));
    desktop_key_down(s, svc, key("enter"));
    desktop_key_down(s, svc, key("backspace"));
    desktop_key_down(s, svc, key("left"));  // not taken: reaches the phone
    EXPECT_EQ(s.sticky_note, "abx");
    EXPECT_EQ(notes_saved.size(), 4u);
    s.note_editing = false;
    s.search_focused = true;
    desktop_key_down(s, svc, key("q", "q"));
    desktop_key_down(s, svc, key("tab", "\t"));  // control characters are not typed
    desktop_key_down(s, svc, key("enter"));
    EXPECT_EQ(s.search_text, "q");
    EXPECT_EQ(searches, 1);
    s.search_focused = false;
    s.drawer_open = true;
    s.app_list = {"com.android.chrome", "com.d"};
    for (auto ch : {"c", "h", "r"}) desktop_key_down(s, svc, key(ch, ch));
    EXPECT_EQ(s.drawer_query, "chr");
    desktop_key_down(s, svc, key("enter"));
    EXPECT_EQ(s.drawer_query, "");
    EXPECT_EQ(s.windows.back().package, "com.android.chrome");
    EXPECT_FALSE(s.drawer_open);

    const auto to_b = drain(b.sent);
    const std::vector<ControlMessage> expected_b = {
        protocol::InjectKeycode{0, 111, 0, 0},  // escape with nothing open
        protocol::InjectKeycode{0, 21, 0, 0},   // left while typing into the note
        protocol::InjectKeycode{0, 61, 0, 0},   // tab while typing into the search box
    };
    EXPECT_EQ(to_b, expected_b);
}

TEST_F(Desktop, CtrlVSendsTheClipboardWithPasteAndNoKeyDown) {
    FakeSession f = FakeSession::make();
    open_live("com.a", f);
    clipboard = "";
    KeyInput v = key("v", "v");
    v.ctrl = true;
    desktop_key_down(s, svc, v);
    desktop_key_up(s, svc, v);
    clipboard = std::nullopt;
    desktop_key_down(s, svc, v);  // nothing on the clipboard: nothing sent
    KeyInput shifted = key("a", "A");
    shifted.shift = true;
    desktop_key_down(s, svc, shifted);
    desktop_key_down(s, svc, key("F5"));
    desktop_key_down(s, svc, key("unidentified", "\xC3\xA9"));
    const auto sent = drain(f.sent);
    const std::vector<ControlMessage> expected = {
        protocol::SetClipboard{1, 1, ""},
        protocol::InjectKeycode{1, 50, 0, 0x1000},
        protocol::InjectKeycode{0, 29, 0, 0x1},
        protocol::InjectText{"\xC3\xA9"},
    };
    EXPECT_EQ(sent, expected);
}

TEST_F(Desktop, AKeyHeldWhileTheFocusMovesIsReleasedOnBothWindows) {
    FakeSession a = FakeSession::make(), b = FakeSession::make();
    open_live("com.a", a);
    open_live("com.b", b);
    desktop_key_down(s, svc, key("a", "a"));  // goes to B
    desktop_key_down(s, svc, alt("tab"));     // focus moves to A
    desktop_key_up(s, svc, key("a"));
    const std::vector<ControlMessage> up{protocol::InjectKeycode{1, 29, 0, 0}};
    const std::vector<ControlMessage> down_up{protocol::InjectKeycode{0, 29, 0, 0}, up[0]};
    EXPECT_EQ(drain(b.sent), down_up);
    EXPECT_EQ(drain(a.sent), up);
    desktop_key_up(s, svc, key("a"));  // a second key-up goes to the focused window only
    EXPECT_EQ(drain(a.sent), up);
    EXPECT_TRUE(drain(b.sent).empty());

    // Alt+W closes the focused window; the W's key-up goes to the window that got the focus.
    desktop_key_down(s, svc, alt("w"));
    KeyInput w_up = alt("w");
    desktop_key_up(s, svc, w_up);
    EXPECT_EQ(drain(b.sent), (std::vector<ControlMessage>{protocol::InjectKeycode{1, 51, 0, 0x2}}));
}

TEST_F(Desktop, AHeldKeyRepeatedAfterAStageClickIsReleasedOnceOnEveryWindowThatGotIt) {
    FakeSession a = FakeSession::make(), b = FakeSession::make(), c = FakeSession::make();
    const auto ida = open_live("com.a", a);
    const auto idb = open_live("com.b", b);
    open_live("com.c", c);
    const protocol::InjectKeycode down{0, 29, 0, 0}, up{1, 29, 0, 0};
    stage_mouse_down(s, idb, MouseButton::Left, {0, 0});
    desktop_key_down(s, svc, key("a", "a"));  // held on B
    stage_mouse_down(s, ida, MouseButton::Left, {0, 0});
    desktop_key_down(s, svc, key("a", "a"));  // repeats on A
    stage_mouse_down(s, idb, MouseButton::Left, {0, 0});
    desktop_key_down(s, svc, key("a", "a"));  // and on B again
    desktop_key_up(s, svc, key("a"));
    EXPECT_EQ(drain(a.sent), (std::vector<ControlMessage>{down, up}));
    EXPECT_EQ(drain(b.sent), (std::vector<ControlMessage>{down, down, up}));
    EXPECT_TRUE(drain(c.sent).empty());

    // A window closed while the key is held is left out of the release.
    desktop_key_down(s, svc, key("a", "a"));  // B
    stage_mouse_down(s, ida, MouseButton::Left, {0, 0});
    desktop_key_down(s, svc, key("a", "a"));  // A
    close_app_window(s, svc, idb);
    desktop_key_up(s, svc, key("a"));
    EXPECT_EQ(drain(a.sent), (std::vector<ControlMessage>{down, up}));
}

// ---- phone keys, screen and clipboard ----

TEST_F(Desktop, PhoneKeysGoToTheLowestLiveSessionElseThroughTheBridge) {
    send_phone_key(s, svc, KEYCODE_VOLUME_UP);
    send_phone_key(s, svc, KEYCODE_MEDIA_PLAY_PAUSE);
    EXPECT_EQ(keyevents, (std::vector<std::uint32_t>{24, 85}));
    open_app_window(s, svc, "com.connecting");
    FakeSession live = FakeSession::make();
    open_live("com.live", live);
    send_phone_key(s, svc, KEYCODE_VOLUME_UP);
    EXPECT_EQ(drain(live.sent), (std::vector<ControlMessage>{protocol::InjectKeycode{0, 24, 0, 0},
                                                             protocol::InjectKeycode{1, 24, 0, 0}}));
    EXPECT_EQ(keyevents.size(), 2u);

    toggle_desktop_audio(s, svc);
    EXPECT_EQ(toast(), "Audio Taskora dibisukan");
    EXPECT_TRUE(find_window(s, 2)->session->audio_muted());
    toggle_desktop_audio(s, svc);
    EXPECT_EQ(toast(), "Audio Taskora diaktifkan");
}

TEST_F(Desktop, ScreenSwitchThroughASessionOrTheBridge) {
    toggle_phone_screen(s, svc);
    EXPECT_EQ(toast(), "Menidurkan layar HP...");
    toggle_phone_screen(s, svc);
    EXPECT_EQ(toast(), "Menyalakan layar HP...");
    EXPECT_EQ(keyevents, (std::vector<std::uint32_t>{223, 224}));
    FakeSession f = FakeSession::make();
    open_live("com.a", f);
    toggle_phone_screen(s, svc);
    EXPECT_EQ(toast(), "Layar HP dimatikan (hemat baterai)");
    toggle_phone_screen(s, svc);
    EXPECT_EQ(toast(), "Layar HP dinyalakan kembali");
    EXPECT_EQ(drain(f.sent), (std::vector<ControlMessage>{protocol::SetDisplayPower{0}, protocol::SetDisplayPower{2}}));
}

TEST_F(Desktop, ClipboardSendReportsSuccessOnlyWhenItCanArrive) {
    send_clipboard_to_phone(s, svc);
    EXPECT_EQ(toast(), "Clipboard PC kosong");
    clipboard = "halo";
    send_clipboard_to_phone(s, svc);
    EXPECT_EQ(toast(), "Buka minimal 1 aplikasi Taskora untuk sinkron clipboard");

    FakeSession lower = FakeSession::make(), focused = FakeSession::make();
    open_live("com.lower", lower);
    const auto id = open_live("com.focused", focused);
    send_clipboard_to_phone(s, svc);
    send_clipboard_to_phone(s, svc);
    EXPECT_EQ(toast(), "Clipboard PC berhasil dikirim ke HP");
    EXPECT_EQ(drain(focused.sent), (std::vector<ControlMessage>{protocol::SetClipboard{1, 0, "halo"},
                                                                protocol::SetClipboard{2, 0, "halo"}}));
    EXPECT_TRUE(drain(lower.sent).empty());

    clipboard = std::string(protocol::MAX_CLIPBOARD_TEXT + 1, 'x');
    send_clipboard_to_phone(s, svc);
    EXPECT_NE(toast().find("terlalu panjang"), std::string::npos);
    EXPECT_TRUE(drain(focused.sent).empty());

    clipboard = "halo";
    find_window(s, id)->session->stop();  // ended, not yet reported by the loop
    send_clipboard_to_phone(s, svc);
    EXPECT_EQ(toast(), "Gagal kirim clipboard: sesi Focused sudah berakhir");
    EXPECT_TRUE(drain(focused.sent).empty());

    // A session whose control writer ended on its own (the phone went away) takes nothing either.
    FakeSession gone = FakeSession::make();
    open_live("com.gone", gone);
    gone.sent = {};
    send_clipboard_to_phone(s, svc);
    EXPECT_EQ(toast(), "Gagal kirim clipboard: sesi Gone sudah berakhir");
}

// ---- recording ----

TEST_F(Desktop, RecordingStartAndStopToasts) {
    EXPECT_EQ(recording_file_name("Chrome Beta!", 1700000000), "Tesk_Taskora_Chrome_Beta__1700000000.mkv");
    EXPECT_EQ(recording_file_name("Caf\xC3\xA9", -5), "Tesk_Taskora_Caf__0.mkv");
    FakeSession f = FakeSession::make();
    const auto id = open_live("com.a", f);
    toggle_window_recording(s, svc, id);
    EXPECT_TRUE(find_window(s, id)->recording) << toast();
    EXPECT_EQ(toast(), "Merekam jendela A...");
    toggle_window_recording(s, svc, id);
    EXPECT_FALSE(find_window(s, id)->recording);
    const auto path = dir_ / "rec" / recording_file_name("A", wall);
    // The toast names the window and the folder as the user knows it, not the whole path.
    EXPECT_EQ(toast(), "Rekaman A disimpan di Downloads/Tesk Halvane");
    EXPECT_TRUE(fs::exists(path));

    // Stopping a recording that is no longer there says so.
    find_window(s, id)->recording = true;
    toggle_window_recording(s, svc, id);
    EXPECT_EQ(toast().rfind("Gagal", 0), 0u);

    // A folder that cannot be created makes the start fail with the reason.
    std::ofstream(dir_ / "blocked") << "file";
    svc.recording_folder = [this] { return dir_ / "blocked" / "sub"; };
    toggle_window_recording(s, svc, id);
    EXPECT_FALSE(find_window(s, id)->recording);
    EXPECT_EQ(toast().rfind("Gagal rekam A: ", 0), 0u);
}

// ---- settings writers ----

TEST_F(Desktop, PinsThemesAndWallpapersAreSavedWithoutTouchingOtherKeys) {
    settings::update_settings_at(s.settings_file, [](settings::Settings& f) { f.taskora_sticky_note = "keep"; });
    s.app_list = {"com.whatsapp", "com.x"};
    toggle_desktop_pin(s, svc, "com.whatsapp");
    EXPECT_EQ(toast(), "WhatsApp dilepas dari Desktop");
    EXPECT_EQ(desktop_shortcuts(s), (std::vector<std::string>{"com.x"}));
    toggle_desktop_pin(s, svc, "com.whatsapp");
    EXPECT_EQ(toast(), "WhatsApp di-pin ke Desktop");
    toggle_taskbar_pin(s, svc, "com.not.listed");
    EXPECT_EQ(toast(), "Listed di-pin ke Taskbar");
    choose_glass_theme(s, svc, 1);
    EXPECT_EQ(toast(), "Tema Frosted Light Glass aktif");
    choose_glass_theme(s, svc, 9);
    EXPECT_EQ(s.glass_theme, 2);
    choose_gallery_wallpaper(s, svc, {"sunset", dir_ / "sunset.png"});
    EXPECT_EQ(toast(), "Wallpaper diganti ke sunset");

    const auto f = settings::load_settings_from(s.settings_file);
    EXPECT_EQ(f.taskora_sticky_note, "keep");
    EXPECT_EQ(f.taskora_pinned_desktop, (std::vector<std::string>{"com.x", "com.whatsapp"}));
    EXPECT_EQ(f.taskora_pinned_taskbar, (std::vector<std::string>{"com.not.listed"}));
    EXPECT_EQ(f.taskora_glass_theme, 2);
    EXPECT_EQ(f.taskora_wallpaper_path, (dir_ / "sunset.png").string());

    // A path that is not valid UTF-8 is refused and the stored one stays.
    choose_wallpaper_file(s, svc, dir_ / "\xFF\xFE.png");
    EXPECT_EQ(s.wallpaper_path, dir_ / "sunset.png");
    EXPECT_NE(toast().find("ditolak"), std::string::npos);
    EXPECT_EQ(settings::load_settings_from(s.settings_file).taskora_wallpaper_path, (dir_ / "sunset.png").string());
}

TEST_F(Desktop, CatalogueResults) {
    s.app_icons = {{"com.b", "/icons/com.b.png"}};
    const auto missing = apply_catalog(s, {{"com.a", "Alpha"}, {"x/y", "Bad"}, {"com.b", "Beta"}});
    EXPECT_EQ(s.app_list, (std::vector<std::string>{"com.a", "com.b"}));
    EXPECT_EQ(missing, (std::vector<std::string>{"com.a"}));
    EXPECT_EQ(app_display_name(s.app_labels, "com.a"), "Alpha");
    apply_catalog_error(s, "adb failed");
    EXPECT_EQ(s.status_line, "Gagal muat aplikasi: adb failed");
    EXPECT_EQ(s.app_list.size(), 2u);
}

}  // namespace
}  // namespace tesk::app::taskora
