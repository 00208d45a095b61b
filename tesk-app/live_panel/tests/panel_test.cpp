// The panel's element tree through the framework's test context: ids, texts and looks for a
// streaming, a connecting and a camera workspace, the column layout, the launcher modal and
// the log.
#include <gtest/gtest.h>

#include "tesk-app/live_panel/palette.hpp"
#include "tesk-app/live_panel/tests/live_fixture.hpp"
#include "tesk-ui/testing/contrast.hpp"

namespace tesk::app::live_panel::testing {
namespace {

using protocol::SessionState;
using protocol::VideoSource;

// Tests write workspace fields straight through `h.set`, which notifies and runs the UI until
// idle, then read ids, texts, looks and bounds from the resulting frame. No session has to start,
// so a state that is hard to reach on a device takes one assignment. Each test gets its own
// harness.
class PanelTree : public ::testing::Test {
protected:
    // The theme is set outside the harness, so a test that switched it could leak into the next
    // one. gtest builds `h` before it calls SetUp, so the dark theme counts from the first redraw
    // that follows.
    void SetUp() override { theme::set_light_theme(false); }
    LivePanelHarness h;

    // Puts the panel in a streaming state by hand. The session size (1080 by 2400) and the
    // published frame (1280 by 720, four bytes a pixel) differ on purpose, so a test can tell
    // which one a text comes from. Fields it doesn't set, such as `paused` or `status_notice`,
    // keep their earlier values.
    void streaming_with_stats(VideoSource source) {
        h.set([source](TeskWorkspace& ws) {
            ws.config.video_source = source;
            ws.session_state = SessionState::streaming("Pixel_9 Pro", 1080, 2400);
            ws.battery = adb::BatteryInfo{20, true, 38.0f};
            video::publish_video_frame(*ws.frame_slot, 1280, 720, 0, std::vector<std::uint8_t>(1280 * 720 * 4));
        });
    }
    std::string text(std::string_view id) { return h.ui().text_of(id); }
    // Absence is checked through `find`, which gives null for an id that was not drawn.
    bool shown(std::string_view id) { return h.ui().find(id) != nullptr; }
};

TEST_F(PanelTree, StreamingMirroring) {
    streaming_with_stats(VideoSource::Display);
    EXPECT_EQ(text("live-status-label"), "MIRRORING");
    EXPECT_EQ(text("live-device-name"), "Pixel_9 Pro");
    EXPECT_EQ(text("live-serial"), "fake-1");
    EXPECT_EQ(text("live-transport"), "USB");
    EXPECT_EQ(text("btn-stop-mirroring"), "Hentikan Mirroring");
    EXPECT_EQ(text("btn-live-pause"), "Pause");
    EXPECT_EQ(text("btn-live-rec"), "Rekam");
    EXPECT_EQ(text("btn-live-focus"), "Layar HP");
    // The published frame's size, not the 1080 by 2400 held in the session state.
    EXPECT_EQ(text("live-resolution"), "1280\u00d7720");
    EXPECT_EQ(text("live-codec"), "H.264");
    EXPECT_EQ(text("live-battery-level"), "20%");
    EXPECT_EQ(text("live-battery-caption"), "Mengisi daya");
    EXPECT_EQ(text("live-temp-value"), "38.0\u00b0C");
    EXPECT_EQ(text("live-temp-status"), "Status: Hangat");
    // The card's text runs on into its controls, so only the 15 characters of the heading are
    // compared.
    EXPECT_EQ(text("live-features").substr(0, 15), "FITUR & KONTROL");
    EXPECT_EQ(text("live-open-km-editor"), "Editor Keymap (Alt+K)");
    for (auto id : {"live-load-km", "live-rot-0", "live-rot-3", "live-toggle-mirror", "live-toggle-audio",
                    "live-toggle-awake", "live-rm-back", "live-rm-pwr", "live-btn-open-apps"})
        EXPECT_TRUE(shown(id)) << id;
    // Camera controls must be absent while the source is the display; CameraSession checks the
    // reverse.
    EXPECT_FALSE(shown("cam-pro-torch"));
    EXPECT_FALSE(shown("cam-toggle-vcam"));

    EXPECT_EQ(h.ui().look("live-header").border_color, ui::rgb(0x22C55E).with_alpha(0.33f));
    EXPECT_EQ(h.ui().look("live-status-pill").background, ui::rgb(0x5EC522).with_alpha(0.133f));
    EXPECT_EQ(h.ui().look("live-status-dot").background, GOOD);
    EXPECT_EQ(h.ui().look("btn-stop-mirroring").background, DANGER);
    // A level of 20 already counts as low, even while charging.
    EXPECT_EQ(h.ui().look("live-battery-fill").background, DANGER);
    EXPECT_EQ(h.ui().look("live-panel").background, DARK_PALETTE.panel_bg);
    // The fill covers the level's share of the bar.
    EXPECT_NEAR(h.ui().bounds("live-battery-fill").size.width, h.ui().bounds("live-battery-bar").size.width * 0.2f,
                0.5f);
}

TEST_F(PanelTree, ConnectingWithoutHandle) {
    // Neither a handle nor a battery reading exists here, so each value needs its placeholder: a
    // dash, or a text saying that it is still being read.
    h.set([](TeskWorkspace& ws) {
        ws.session_state = SessionState::connecting("Menyiapkan");
        ws.battery.reset();
    });
    EXPECT_EQ(text("live-status-label"), "CONNECTING");
    EXPECT_EQ(text("live-resolution"), "\u2014");
    EXPECT_EQ(text("live-rate"), "Menyambungkan...");
    // The connecting state carries no phone name, so the header shows another one than the
    // "Pixel_9 Pro" of a streaming session.
    EXPECT_EQ(text("live-device-name"), "Fake Phone");
    EXPECT_EQ(text("live-battery-level"), "\u2014");
    EXPECT_EQ(text("live-battery-caption"), "Membaca...");
    EXPECT_EQ(text("live-temp-status"), "Status: Membaca");
    EXPECT_EQ(h.ui().look("live-status-dot").background, WARNING);
    EXPECT_EQ(h.ui().look("live-status-pill").border_color, ui::rgb(0x0B9EF5).with_alpha(0.533f));
    EXPECT_EQ(h.ui().look("live-header").border_color, DARK_PALETTE.card_border);
    EXPECT_EQ(h.ui().look("live-battery-level").text_color, DARK_PALETTE.text_muted);
    // Without a reading the fill has no width at all, hence the exact comparison where the 20%
    // case allows half a pixel.
    EXPECT_EQ(h.ui().bounds("live-battery-fill").size.width, 0.0f);
}

TEST_F(PanelTree, CameraSession) {
    streaming_with_stats(VideoSource::CameraFront);
    EXPECT_EQ(text("live-status-label"), "KAMERA LIVE");
    EXPECT_EQ(text("btn-stop-mirroring"), "Hentikan Kamera");
    EXPECT_EQ(text("btn-live-focus"), "Preview");
    EXPECT_EQ(text("live-features").substr(0, 14), "KONTROL KAMERA");
    // The camera layout keeps rotation and the mirror toggle from the display layout and adds its
    // own controls.
    for (auto id : {"cam-pro-torch", "cam-pro-flip", "cam-pro-z-100", "cam-pro-z-150", "cam-pro-z-200",
                    "cam-pro-aelock", "live-rot-0", "live-toggle-mirror", "cam-toggle-vcam", "cam-toggle-audio",
                    "cam-toggle-screen-off", "cam-toggle-awake"})
        EXPECT_TRUE(shown(id)) << id;
    // Controls for keys, gamepad and clipboard belong to display mirroring and must go when a
    // camera is the source.
    for (auto id :
         {"live-load-km", "live-toggle-hid", "live-toggle-keymap", "live-toggle-gamepad", "live-toggle-clipboard"})
        EXPECT_FALSE(shown(id)) << id;
    // Zoom steps are named in hundredths: step 150 reads 1.5.
    EXPECT_EQ(text("cam-pro-z-150"), "1.5\u00d7");
    // Zoom 100 at start: only the first step is highlighted.
    EXPECT_EQ(h.ui().look("cam-pro-z-100").background, DARK_PALETTE.cam_selected_bg);
    EXPECT_EQ(h.ui().look("cam-pro-z-150").background, DARK_PALETTE.cam_bg);
}

TEST_F(PanelTree, LeftColumnKeepsItsWidth) {
    streaming_with_stats(VideoSource::Display);
    EXPECT_FLOAT_EQ(h.ui().bounds("live-left").size.width, 276.0f);
    // Narrows the window to 520, which leaves 244 beside the left column. The refresh and the idle
    // run come before the bounds are read, so they describe the new size.
    h.ui().fake(h.main_window()).set_content_size({520, 840});
    h.ui().window(h.main_window()).refresh();
    h.ui().run_until_idle();
    EXPECT_FLOAT_EQ(h.ui().bounds("live-left").size.width, 276.0f);
    // The right column still starts beyond the left one's edge: the columns stay side by side with
    // a gap rather than wrapping or overlapping.
    EXPECT_GT(h.ui().bounds("live-right").origin.x, h.ui().bounds("live-left").origin.x + 276.0f);
}

// A plain TEST, since the title bar must be in the options before the harness is built and the
// fixture builds its own with defaults. Only geometry is checked, so the theme doesn't matter.
TEST(PanelLayout, FillsTheWindowBelowTheTitleBar) {
    LiveOptions o;
    o.title_bar_height = 30;
    LivePanelHarness h(o);
    h.set([](TeskWorkspace& ws) { ws.session_state = SessionState::connecting("x"); });
    const ui::Bounds panel = h.ui().bounds("live-panel");
    EXPECT_FLOAT_EQ(panel.origin.y, 30.0f);
    // The window is 880 by 840; below a 30 high title bar, 840 - 30 = 810 remain.
    EXPECT_FLOAT_EQ(panel.size.height, 810.0f);
    EXPECT_FLOAT_EQ(panel.size.width, 880.0f);
    // The log card takes the rest of the right column, down to the panel's padding.
    const ui::Bounds log = h.ui().bounds("live-log-card");
    // The card's bottom edge lies at 828, the window's 840 less the padding of 12.
    EXPECT_NEAR(log.origin.y + log.size.height, 840.0f - 12.0f, 0.5f);
}

// Depth-first search that includes `e` itself, so callers needn't know how deep the panel sits
// inside the body.
bool holds(const ui::Element& e, std::string_view id) {
    if (e.element_id() == id) return true;
    for (const auto& c : e.child_elements())
        if (holds(c, id)) return true;
    return false;
}

TEST_F(PanelTree, LauncherModalIsTheLastChild) {
    streaming_with_stats(VideoSource::Display);
    // Modes 0 and 1 have the launcher open, 2 has it closed.
    for (std::uint8_t mode : {0, 1, 2}) {
        h.set([mode](TeskWorkspace& ws) { ws.launcher_mode = mode; });
        // The main window's root draws the modal over the body that holds the panel.
        const auto& root = h.ui().get("tesk-root").element->child_elements();
        // With the launcher closed the body itself is the last child, so nothing is left lying
        // over the panel.
        if (mode == 2) {
            EXPECT_FALSE(shown("launcher-stub"));
            EXPECT_TRUE(holds(root.back(), "live-panel"));
        } else {
            // Must stop the test when it fails: with fewer than two children, `size() - 2` would
            // wrap around to a huge index.
            ASSERT_GE(root.size(), 2u);
            // The mode is cast to int because a `uint8_t` would print as a character.
            EXPECT_EQ(root.back().element_id(), "launcher-stub") << int(mode);
            EXPECT_TRUE(holds(root[root.size() - 2], "live-panel")) << int(mode);
        }
    }
}

TEST_F(PanelTree, LogNewestFirstClearAndCopy) {
    streaming_with_stats(VideoSource::Display);
    h.set([](TeskWorkspace& ws) {
        // Lines logged before this point would spoil the exact comparisons below.
        ws.activity_log.clear();
        for (const char* line : {"satu", "dua", "tiga"}) ws.push_log_str(line);
    });
    // Row texts are joined without separators, so "tigaduasatu" is three rows, the newest on top.
    EXPECT_EQ(text("live-log-scroll"), "tigaduasatu");
    // A clipboard that refuses the text: no line claims the copy.
    h.ui().platform().clipboard_fails = true;
    h.ui().click("live-copy-logs");
    EXPECT_EQ(h.ws().activity_log.back(), "tiga");
    h.ui().platform().clipboard_fails = false;
    h.ui().click("live-copy-logs");
    // The copy runs oldest first, the reverse of the screen, with no newline at the end. The line
    // reporting the copy is logged afterwards and so isn't part of it.
    EXPECT_EQ(h.ui().platform().clipboard, "satu\ndua\ntiga");
    EXPECT_EQ(h.ws().activity_log.back(), "Log aktivitas disalin ke clipboard.");
    h.ui().click("live-clear-logs");
    EXPECT_TRUE(h.ws().activity_log.empty());
    EXPECT_EQ(text("live-log-scroll"), "");
    // Clearing an empty log must do nothing, not even log a line of its own.
    h.ui().click("live-clear-logs");
    EXPECT_TRUE(h.ws().activity_log.empty());
    // All 200 lines the log keeps are listed.
    h.set([](TeskWorkspace& ws) {
        for (int i = 0; i < 230; ++i) ws.push_log_line("baris " + std::to_string(i));
    });
    const auto& lines = h.ui().get("live-log-scroll").element->child_elements();
    // Guards the `front()` and `back()` calls below, which are undefined on an empty list.
    ASSERT_EQ(lines.size(), 200u);
    EXPECT_EQ(lines.front().child_elements().front().text_content(), "baris 229");
    EXPECT_EQ(lines.back().child_elements().front().text_content(), "baris 30");
}

TEST_F(PanelTree, NoticeAndPausedAndEditorLooks) {
    streaming_with_stats(VideoSource::Display);
    // An empty notice draws no element, rather than an empty one.
    EXPECT_FALSE(shown("live-status-notice"));
    h.set([](TeskWorkspace& ws) {
        ws.status_notice = "Editor Keymap (Alt+K selesai)";
        ws.paused = true;
        ws.keymap_editor_open = true;
    });
    EXPECT_EQ(text("live-status-notice"), "Editor Keymap (Alt+K selesai)");
    EXPECT_EQ(text("btn-live-pause"), "Lanjut");
    EXPECT_EQ(h.ui().look("btn-live-pause").background, ui::rgb(0xF59E0B).with_alpha(0.2f));
    EXPECT_EQ(h.ui().look("btn-live-pause").border_color, WARNING);
    // The same button opens and closes the editor; only its label follows `keymap_editor_open`.
    EXPECT_EQ(text("live-open-km-editor"), "Tutup Editor");
}

// The phone's name and serial stay on one line each, cut with an ellipsis inside the header
// card, with control characters shown as U+FFFD; the transport pill keeps its place.
TEST_F(PanelTree, HostileDeviceNameStaysInTheHeader) {
    const std::string serial = "fake-" + std::string(4000, '9');
    h.set([&](TeskWorkspace& ws) {
        // Three control characters (bell, escape, newline) sit among printable ones, followed by
        // 10240 wide letters. The newline would break the line if it reached the layout as it is.
        ws.session_state = SessionState::streaming("Pixel\x07\x1b[H\n" + std::string(10240, 'W'), 1080, 2400);
        // The list and the selection change together, so the selected serial still names a listed
        // device.
        ws.device_list = {adb::AdbDevice{.serial = serial, .state = adb::AdbDeviceState::Device}};
        ws.selected_serial = serial;
    });
    const ui::Bounds header = h.ui().bounds("live-header");
    EXPECT_FLOAT_EQ(h.ui().bounds("live-left").size.width, 276.0f);
    const std::string name = text("live-device-name");
    // Each control character becomes one U+FFFD, three bytes in UTF-8, while the printable "[H"
    // after the escape survives. The failure message is cut short, as the name is huge.
    EXPECT_TRUE(name.starts_with("Pixel\xEF\xBF\xBD\xEF\xBF\xBD[H\xEF\xBF\xBD")) << name.substr(0, 30);
    for (const char* id : {"live-device-name", "live-serial"}) {
        const ui::Bounds b = h.ui().bounds(id);
        EXPECT_LE(b.right(), header.right() + 0.01f) << id;
        const auto& nodes = h.ui().window().nodes();
        const ui::FrameNode& box = h.ui().get(id);
        const ui::FrameNode* line = nullptr;
        // Nodes form a flat array in which each holds its parent's index, negative for none. The
        // box's text node is found by comparing addresses, which works because `get` returns a
        // reference into that same array.
        for (const ui::FrameNode& n : nodes)
            if (n.parent >= 0 && &nodes[static_cast<std::size_t>(n.parent)] == &box) line = &n;
        ASSERT_NE(line, nullptr) << id;
        const auto& layout = *line->element->frame().text_layout;
        ASSERT_EQ(layout.lines.size(), 1u) << id;
        // Glyph ids equal code points here, so the last glyph must be U+2026, the ellipsis.
        EXPECT_EQ(layout.lines[0].glyphs.back().glyph_id, 0x2026u) << id;
        EXPECT_LE(line->bounds.right(), header.right() + 0.01f) << id;
    }
    const ui::Bounds transport = h.ui().bounds("live-transport");
    EXPECT_EQ(text("live-transport"), "USB");
    // A minimum width shows that the long serial hasn't squeezed the pill to nothing.
    EXPECT_GT(transport.size.width, 10);
    EXPECT_LE(transport.right(), header.right());
    // The pill starts where the serial ends or later, so the two don't overlap.
    EXPECT_GE(transport.left(), h.ui().bounds("live-serial").right());
}

// Every text of the panel keeps a contrast of at least 3:1 in both themes, also under the
// pointer, in the states with their own looks: streaming with a low battery, connecting, camera
// with flash and AE lock, paused with a notice.
TEST_F(PanelTree, EveryTextHasContrastInBothThemes) {
    for (const bool light : {false, true}) {
        theme::set_light_theme(light);
        // Scans the current frame twice, at rest and under the pointer, against the theme's page
        // background. Failures are non-fatal, so one run lists every text that falls short.
        auto check = [&](const char* state) {
            const ui::Rgba base = theme::palette_for(light).page_background;
            for (const std::string& s : ui::testing::low_contrast_texts(h.ui().window(h.main_window()), base))
                ADD_FAILURE() << (light ? "light " : "dark ") << state << ": " << s;
            // The hover scan takes no window argument, so the main window is selected first.
            h.ui().use_window(h.main_window());
            for (const std::string& s : ui::testing::low_contrast_texts_hovered(h.ui(), base))
                ADD_FAILURE() << (light ? "light " : "dark ") << state << ", " << s;
        };
        // The workspace holds its own theme flag, which has to agree with the global one set
        // above.
        h.set([light](TeskWorkspace& ws) { ws.light_theme = light; });
        streaming_with_stats(VideoSource::Display);
        check("streaming");
        h.set([](TeskWorkspace& ws) {
            ws.battery = adb::BatteryInfo{80, false, 46.0f};
            ws.status_notice = "Editor Keymap (Alt+K selesai)";
            ws.paused = true;
            ws.config.video_mirror = true;
        });
        check("paused, hot, notice");
        // Paused, notice and mirror stay set from the step before, so this state is checked
        // together with them.
        h.set([](TeskWorkspace& ws) {
            ws.session_state = SessionState::connecting("Menyiapkan");
            ws.battery = adb::BatteryInfo{50, false, 30.0f};
        });
        check("connecting");
        streaming_with_stats(VideoSource::CameraBack);
        h.set([](TeskWorkspace& ws) {
            ws.camera_torch = true;
            ws.camera_ae_awb_lock = true;
            // `streaming_with_stats` leaves `paused` alone, so it is reset here. The notice,
            // mirror, torch and lock are not, and carry over into the light pass.
            ws.paused = false;
        });
        check("camera");
    }
    // Hands the dark theme back to tests without the fixture's SetUp, such as PanelLayout.
    theme::set_light_theme(false);
}

}  // namespace
}  // namespace tesk::app::live_panel::testing
