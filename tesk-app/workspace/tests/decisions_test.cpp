// The workspace's pure decisions: device choice, selection after a listing, panel choice,
// the clean-up duration line, the log cap, the mirror window's first size.
#include <gtest/gtest.h>

#include "tesk-app/workspace/workspace.hpp"

namespace tesk::app::workspace {
namespace {

using namespace std::chrono_literals;
using adb::AdbDevice;
using adb::AdbDeviceState;

// Feeds hand-made values to the workspace's decision functions and compares the returned choice,
// size or text, without a window, a phone or a bridge. This helper builds the device entries for
// the listing tests, with only the serial, state and network flag set. Several tests keep one
// state object and change it step by step, so an expectation there depends on the lines before it.
// The others run tables of inputs, chosen mostly around a limit or a special case.
AdbDevice dev(std::string serial, AdbDeviceState st, bool net = false) {
    AdbDevice d;
    d.serial = std::move(serial);
    d.state = st;
    d.is_network = net;
    return d;
}

TEST(WorkspaceDecisions, DeviceChoiceSkipsDevicesNotReady) {
    WorkspaceState s;
    EXPECT_EQ(choose_device(s), std::nullopt);
    s.device_list = {dev("u1", AdbDeviceState::Unauthorized), dev("o1", AdbDeviceState::Offline),
                     dev("d1", AdbDeviceState::Device), dev("d2", AdbDeviceState::Device)};
    // The unauthorized and offline entries come first in the list and are passed over; of the two
    // ready devices the earlier one wins.
    EXPECT_EQ(choose_device(s), "d1");
    s.selected_serial = "gone";  // a selection wins even when it is not listed
    EXPECT_EQ(choose_device(s), "gone");
}

TEST(WorkspaceDecisions, WifiSwitchTakesTheFirstUsbDeviceWhateverItsState) {
    WorkspaceState s;
    // The network entry is first and ready, yet the USB one is chosen although it is unauthorized.
    // Cutting the list to one entry then leaves no USB device, and so no choice.
    s.device_list = {dev("10.0.0.2:5555", AdbDeviceState::Device, true), dev("u1", AdbDeviceState::Unauthorized)};
    EXPECT_EQ(choose_wifi_device(s), "u1");
    s.device_list.resize(1);
    EXPECT_EQ(choose_wifi_device(s), std::nullopt);
}

TEST(WorkspaceDecisions, SelectionAfterListing) {
    const std::vector<AdbDevice> list = {dev("u1", AdbDeviceState::Unauthorized), dev("d1", AdbDeviceState::Device)};
    struct Case {
        std::optional<std::string> selected;
        std::vector<AdbDevice> devices;
        std::optional<std::string> expected;
    } cases[] = {
        {"u1", list, "u1"},    // still listed: kept, whatever its state
        {"gone", list, "d1"},  // not listed: first ready device
        {std::nullopt, list, "d1"}, {"gone", {dev("o1", AdbDeviceState::Offline)}, "o1"},  // none ready: first listed
        {"gone", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(serial_after_listing(c.selected, c.devices), c.expected);
}

TEST(WorkspaceDecisions, PanelFollowsStateAndHandle) {
    WorkspaceState s;
    EXPECT_EQ(main_panel(s), MainPanel::Cockpit);
    s.session_state = protocol::SessionState::connecting("x");
    EXPECT_EQ(main_panel(s), MainPanel::LivePanel);
    s.session_state = protocol::SessionState::streaming("p", 1, 1);
    EXPECT_EQ(main_panel(s), MainPanel::LivePanel);
    s.session_state = protocol::SessionState::failed("x");
    EXPECT_EQ(main_panel(s), MainPanel::Cockpit);
    // The state is still the failed one from the step above, which by itself gave the cockpit.
    s.session_handle.emplace();  // a handle shows the live panel whatever the state says
    EXPECT_EQ(main_panel(s), MainPanel::LivePanel);
}

TEST(WorkspaceDecisions, CleanupDurationLine) {
    // Exactly 300 ms gives no line, and one nanosecond more does, so the limit is exclusive and
    // the duration must not be cut to whole milliseconds before the comparison.
    EXPECT_EQ(cleanup_duration_line(300ms), std::nullopt);
    EXPECT_EQ(cleanup_duration_line(300'000'001ns), "Pemulihan setelan HP selesai (0.3s)");
    EXPECT_EQ(cleanup_duration_line(2500ms), "Pemulihan setelan HP selesai (2.5s)");
}

TEST(WorkspaceDecisions, LogKeepsTheNewest200) {
    std::deque<std::string> log;
    for (int i = 0; i < 250; ++i) {
        append_log(log, std::to_string(i));
        // Entry 199 is the 200th and fills the log without loss; entry 200 is the first to push
        // one out. After 250 entries the oldest 50 are gone, which leaves 50 to 249.
        if (i == 199) {
            EXPECT_EQ(log.size(), 200u);
            EXPECT_EQ(log.front(), "0");
        }
        if (i == 200) {
            EXPECT_EQ(log.size(), 200u);
            EXPECT_EQ(log.front(), "1");
        }
    }
    EXPECT_EQ(log.front(), "50");
    EXPECT_EQ(log.back(), "249");
}

TEST(WorkspaceDecisions, MirrorWindowFirstSize) {
    struct Case {
        std::uint32_t w, h;
        // The proportions are kept while fitting: 1080x2400 at a height of 768 is 345.6 wide,
        // rounded to 346, and 1920x1080 at a width of 1280 is 720 high. The small 200x100 gets 240
        // on both sides, so its proportions are lost. A zero on either side gives the fixed
        // 420x720.
        ui::Size expected;
    } cases[] = {{1080, 2400, {346, 768}}, {1920, 1080, {1280, 720}}, {720, 1280, {432, 768}},
                 {200, 100, {240, 240}},   {0, 1080, {420, 720}},     {1080, 0, {420, 720}}};
    for (const auto& c : cases) EXPECT_EQ(mirror_content_size(c.w, c.h), c.expected) << c.w << "x" << c.h;
}

TEST(WorkspaceDecisions, ClipboardLineShowsTheFirst40Characters) {
    EXPECT_EQ(clipboard_line("hello world!"), "Clipboard dari Android: \"hello world!\"");
    // The text is cut at 40 with no mark to show that something was left out.
    EXPECT_EQ(clipboard_line(std::string(100, 'a')), "Clipboard dari Android: \"" + std::string(40, 'a') + "\"");
    // Characters, not bytes: 41 two-byte letters keep 40 of them whole.
    std::string e;
    // The 41 letters take 82 bytes in UTF-8, and 80 of them must remain. A cut after 40 bytes
    // would keep only 20 letters.
    for (int i = 0; i < 41; ++i) e += "é";
    std::string expected;
    for (int i = 0; i < 40; ++i) expected += "é";
    EXPECT_EQ(clipboard_line(e), "Clipboard dari Android: \"" + expected + "\"");
}

TEST(WorkspaceDecisions, PackageNamesAndApkRule) {
    for (const char* ok : {"com.example.app", "a", "A_b.c1"}) EXPECT_TRUE(is_valid_package_name(ok)) << ok;
    // Besides shell characters and spaces, this refuses empty parts between dots and a leading
    // digit. A single part without a dot is accepted above.
    for (const char* bad : {"a;reboot", "x/y z", "$(id)", "", ".a", "a.", "a..b", "1a", "a b", "a'b"})
        EXPECT_FALSE(is_valid_package_name(bad)) << bad;
    for (const char* apk : {"/x/app.apk", "/x/APP.APK", "/x/a.b.Apk"}) EXPECT_TRUE(is_apk_path(apk)) << apk;
    // Only the last extension counts, and a name that consists of nothing but the extension is
    // refused.
    for (const char* other : {"/x/.apk", "/x/a.apks", "/x/a.apk.zip", "/x/apk", "/x/photo.jpg"})
        EXPECT_FALSE(is_apk_path(other)) << other;
}

TEST(WorkspaceDecisions, RecordingLineInMebibytes) {
    // The divisor is 1048576 although the text says MB: 3145728 bytes give 3.00, where a divisor
    // of a million would give 3.15.
    EXPECT_EQ(recording_done_line(3'145'728, 90, "/v/a.mkv"), "Rekaman selesai (3.00 MB, 90 frame): /v/a.mkv");
    EXPECT_EQ(recording_done_line(1'572'864, 1, "/v/b.mkv"), "Rekaman selesai (1.50 MB, 1 frame): /v/b.mkv");
}

}  // namespace
}  // namespace tesk::app::workspace
