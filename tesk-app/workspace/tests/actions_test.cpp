// Device actions against the fake bridge: listings, Wi-Fi, navigation keys, stay awake,
// sends, app launch, file pull, recording, settings saves, a workspace gone mid-task.
#include <gtest/gtest.h>

#include <fstream>

#include "tesk-app/settings/settings.hpp"
#include "tesk-app/workspace/testing/workspace_harness.hpp"

namespace tesk::app::workspace {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;  // the harness, its options and json

// Runs `f` as one workspace update and drops its result. The update has finished when this
// returns, so a test may check at once whatever the action does synchronously; work it hands to a
// task still needs `run_until` or `wait_until`.
template <typename F>
void act(WorkspaceHarness& h, F f) {
    h.update([&](TeskWorkspace& ws, WorkspaceContext& cx) { f(ws, cx); });
}

// Gives just the argument arrays of one phone tool, in the order the fake bridge recorded them. It
// reads the record afresh on each call, so it can be polled inside a wait condition.
std::vector<json> tools_named(WorkspaceHarness& h, const std::string& tool) {
    std::vector<json> out;
    for (auto& t : h.tool_calls())
        if (t.value("tool", "") == tool) out.push_back(t["args"]);
    return out;
}

// For lines whose tail is not fixed, such as error text or a path, where `log_has` with a full
// line would not fit.
bool has_line_starting(WorkspaceHarness& h, std::string_view prefix) {
    for (const auto& l : h.log_lines())
        if (l.starts_with(prefix)) return true;
    return false;
}

// A quiet listing is compared by serial and state. A changed model alone is thrown away, while an
// added phone is taken over without a log line and without moving the selection.
TEST(WorkspaceActions, QuietListingTakesOnlySerialAndStateChanges) {
    HarnessOptions o;
    o.devices = json::array({{{"serial", "a"}, {"state", "device"}, {"extra", "model:One"}}});
    WorkspaceHarness h(o);
    auto& fake = h.ui().fake(h.main_window());
    // A model-only change: discarded, no redraw.
    h.set_scenario({{"devices", json::array({{{"serial", "a"}, {"state", "device"}, {"extra", "model:Two"}}})}});
    // The first listing's battery read redraws when it comes back.
    ASSERT_TRUE(h.wait_reads_settled());
    // Draws everything still outstanding first, so that the count taken next is a baseline that
    // only the quiet listing could raise.
    h.ui().run_until_idle();
    const int presents = fake.presents;
    act(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { ws.refresh_devices_quiet(cx); });
    // The clock stands still: the supervisor's own ticks would redraw.
    ASSERT_TRUE(h.wait_until([](const TeskWorkspace& ws) { return !ws.device_refresh_pending; }));
    // The bridge already reports "Two" here. Still seeing "One" shows that the listing was
    // discarded as a whole, not merged field by field.
    EXPECT_EQ(h.ws().device_list[0].model, "One");
    EXPECT_EQ(fake.presents, presents);
    // A new device: taken, redrawn, no log line, selection kept.
    h.set_scenario(
        {{"devices", json::array({{{"serial", "a"}, {"state", "device"}}, {{"serial", "b"}, {"state", "device"}}})}});
    // Taken before the listing starts, since a quiet listing must leave the log at exactly this
    // length even when it changes the devices.
    const auto lines = h.log_lines().size();
    act(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { ws.refresh_devices_quiet(cx); });
    ASSERT_TRUE(h.run_until([](const TeskWorkspace& ws) { return ws.device_list.size() == 2; }));
    EXPECT_GT(fake.presents, presents);
    EXPECT_EQ(h.log_lines().size(), lines);
    EXPECT_EQ(h.ws().selected_serial, "a");
}

TEST(WorkspaceActions, OlderListingNeverOverwritesANewerOne) {
    HarnessOptions o;
    WorkspaceHarness h(o);
    // The first listing is slow and sees two phones; the second is quick and sees none.
    h.set_scenario({{"adb", json::array({{{"match", "^devices"}, {"delay", 1.0}}})},
                    {"devices", json::array({{{"serial", "old-1"}, {"state", "device"}},
                                             {{"serial", "old-2"}, {"state", "device"}}})}});
    // Counts the recorded bridge calls that have exactly two arguments and start with "devices".
    // Other calls, such as those aimed at one serial, do not match.
    auto listings = [&] {
        int n = 0;
        for (auto& c : h.bridge_calls()) n += c.size() == 2 && c[0] == "devices" ? 1 : 0;
        return n;
    };
    // The listing made at start-up is already in the record, so the test waits for the count to
    // rise above this value, not for a fixed number.
    const int before = listings();
    act(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { ws.refresh_devices(cx); });
    // The slow listing has started before the scenario changes (the fake bridge reads its
    // scenario before it records the call).
    ASSERT_TRUE(h.wait_until([&](const TeskWorkspace&) { return listings() > before; }));
    // Takes away the delay rule and the phones together, so the second listing returns quickly and
    // empty while the first one still sleeps for its second with two phones in hand.
    h.set_scenario({{"adb", json::array()}, {"devices", json::array()}});
    act(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { ws.refresh_devices(cx); });
    // The clock stands still: a quiet poll started meanwhile would be newer than both.
    ASSERT_TRUE(h.wait_until([&](const TeskWorkspace&) {
        int n = 0;
        for (auto& l : h.log_lines()) n += l.starts_with("Ditemukan") ? 1 : 0;
        return n >= 2;
    })) << ::testing::PrintToString(h.log_lines())
        << json(h.bridge_calls()).dump();
    // The slow one comes back last and is dropped.
    ASSERT_TRUE(h.wait_until([](const TeskWorkspace& ws) { return ws.listings_finished == ws.listing_generation; }));
    // Had the late listing been applied, old-1 and old-2 would be here. The list is checked only
    // after the finished count has caught up with the generation, as before that the late result
    // might still be on its way.
    EXPECT_TRUE(h.ws().device_list.empty());
}

// The counterpart of the test above: a result may be shown although a newer listing is still out,
// because it is newer than what is on screen. Only results older than the one shown are dropped.
TEST(WorkspaceActions, ListingBackFirstIsShownWhileALaterOneIsOut) {
    WorkspaceHarness h;
    auto listings = [&] {
        int n = 0;
        for (auto& c : h.bridge_calls()) n += c.size() == 2 && c[0] == "devices" ? 1 : 0;
        return n;
    };
    // The two listings differ in length, two phones against three, so the size of the list alone
    // tells which of them is shown.
    const json two = json::array({{{"serial", "p-1"}, {"state", "device"}}, {{"serial", "p-2"}, {"state", "device"}}});
    h.set_scenario({{"devices", two}});
    const int before = listings();
    act(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { ws.refresh_devices(cx); });
    // The refresh has read its scenario; the quiet poll after it is slow and sees a third phone.
    ASSERT_TRUE(h.wait_until([&](const TeskWorkspace&) { return listings() > before; }));
    json three = two;
    three.push_back({{"serial", "p-3"}, {"state", "device"}});
    // The delay of three seconds holds the quiet poll back long enough for the refresh to be seen
    // alone. It must be set after the refresh was recorded, or the refresh would be slowed too.
    h.set_scenario({{"adb", json::array({{{"match", "^devices"}, {"delay", 3.0}}})}, {"devices", three}});
    act(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { ws.refresh_devices_quiet(cx); });
    // The clock stands still: no supervisor poll joins in.
    ASSERT_TRUE(
        h.wait_until([&](const TeskWorkspace&) { return h.log_has("Ditemukan 2 perangkat Android (USB/Wi-Fi)."); }));
    // Guards the premise of the test: if the quiet poll were already back, the size check below
    // would say nothing about the order of results.
    ASSERT_TRUE(h.ws().device_refresh_pending) << "the quiet poll came back first";
    EXPECT_EQ(h.ws().device_list.size(), 2u);
    // The later listing replaces it on its return.
    ASSERT_TRUE(h.wait_until([](const TeskWorkspace& ws) { return !ws.device_refresh_pending; }));
    EXPECT_EQ(h.ws().device_list.size(), 3u);
}

TEST(WorkspaceActions, WifiSwitchArgvOrderGapAndFailures) {
    HarnessOptions o;
    o.bridge_extra = {{"ip_route", "192.168.1.0/24 dev wlan0 proto kernel scope link src 192.168.1.42\n"}};
    WorkspaceHarness h(o);
    // Real time, not the manual clock of the harness, as the pause between the bridge commands is
    // measured from outside, over the whole switch.
    const auto started = std::chrono::steady_clock::now();
    act(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { ws.switch_to_wifi(cx); });
    EXPECT_TRUE(h.log_has("Mengaktifkan ADB Wi-Fi (port 5555) & membaca IP wlan0 HP..."));
    // The switch counts as a stop by the user, and the flag is set within the same update, before
    // any bridge command has come back.
    EXPECT_TRUE(h.ws().stopped_by_user);
    ASSERT_TRUE(h.run_until([&](const TeskWorkspace&) {
        return h.log_has("Berhasil terhubung Wi-Fi (192.168.1.42:5555)! Kabel USB sudah boleh dicabut.");
    })) << ::testing::PrintToString(h.log_lines());
    // A lower bound only. The switch waits between its commands, and the whole sequence may take
    // longer on a slow machine but not less than 700 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 700ms);
    std::vector<std::string> wifi;
    for (auto& c : h.bridge_calls()) {
        const std::string s = c.dump();
        // The quotes are part of the search text: a "disconnect" argument contains the letters of
        // connect but not the quoted word, so it stays out of the list.
        if (s.find("tcpip") != std::string::npos || s.find("ip route") != std::string::npos ||
            s.find("\"connect\"") != std::string::npos)
            wifi.push_back(s);
    }
    // Compares the order as well as the arguments. The first two commands name the USB phone with
    // -s; connect has no serial, because it addresses the phone by its new network address.
    EXPECT_EQ(wifi,
              (std::vector<std::string>{R"(["-s","fake-1","tcpip","5555"])", R"(["-s","fake-1","shell","ip route"])",
                                        R"(["connect","192.168.1.42:5555"])"}));
    EXPECT_EQ(h.ws().selected_serial, "192.168.1.42:5555");
    EXPECT_EQ(h.ws().last_wifi_addr, "192.168.1.42:5555");
    // Reads the file back from disk, so the address is known to be saved and not just held in the
    // workspace.
    EXPECT_EQ(settings::load_settings_from(h.settings_file()).last_wifi_addr, "192.168.1.42:5555");

    // One failing step per case: the rules for the bridge, the route text it answers with, and the
    // start of the log line that must follow. The first case leaves the route empty because tcpip
    // fails before it is read.
    struct Case {
        json rules;
        std::string ip_route;
        std::string expected_prefix;
    } cases[] = {
        {json::array({{{"match", "tcpip"}, {"stderr", "error: closed"}, {"exit", 1}}}), "",
         "Gagal pindah ke Wi-Fi: adb command failed"},
        {json::array(), "default via 10.0.0.1 dev rmnet0\n",
         "Gagal pindah ke Wi-Fi: Gagal membaca IP Wi-Fi (wlan0) HP — pastikan Wi-Fi HP terhubung ke jaringan yang sama "
         "dengan PC"},
        // The bridge says it failed on standard output with exit code 0.
        {json::array({{{"match", "^connect"}, {"stdout", "failed to connect to 192.168.1.42:5555"}, {"exit", 0}}}),
         "192.168.1.0/24 dev wlan0 proto kernel scope link src 192.168.1.42\n", "Gagal pindah ke Wi-Fi: "},
    };
    for (const auto& c : cases) {
        h.set_scenario({{"adb", c.rules}, {"ip_route", c.ip_route}});
        act(h, [](TeskWorkspace& ws, WorkspaceContext& cx) {
            // The successful switch above left a network address selected. Without going back to
            // the USB serial, the call would end at once with the message that the phone is
            // already on Wi-Fi.
            ws.selected_serial = "fake-1";
            ws.switch_to_wifi(cx);
        });
        ASSERT_TRUE(h.run_until([&](const TeskWorkspace&) { return has_line_starting(h, c.expected_prefix); }))
            << c.expected_prefix << "\n"
            << ::testing::PrintToString(h.log_lines());
        // The last case's prefix, "Gagal pindah ke Wi-Fi: ", also begins the lines of the cases
        // before it. A log left over from them would end the wait before the new switch had
        // failed.
        act(h, [](TeskWorkspace& ws, WorkspaceContext&) { ws.activity_log.clear(); });
    }
    // A serial that is already a network address.
    act(h, [](TeskWorkspace& ws, WorkspaceContext& cx) {
        ws.selected_serial = "10.0.0.9:5555";
        ws.switch_to_wifi(cx);
    });
    // Checked without waiting: this branch logs inside the update and needs no answer from the
    // bridge.
    EXPECT_TRUE(h.log_has("Perangkat sudah terhubung lewat Wi-Fi (10.0.0.9:5555)."));
}

TEST(WorkspaceActions, WifiReconnectAndDisconnect) {
    HarnessOptions o;
    o.bridge_extra = {
        {"adb", json::array({{{"match", "^connect 10.0.0.7"}, {"stdout", "failed to connect to 10.0.0.7:5555"}}})}};
    WorkspaceHarness h(o);
    act(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { ws.reconnect_last_wifi("10.0.0.7:5555", cx); });
    ASSERT_TRUE(
        h.run_until([&](const TeskWorkspace&) { return has_line_starting(h, "Gagal sambung Wi-Fi 10.0.0.7:5555: "); }));
    act(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { ws.reconnect_last_wifi("10.0.0.8:5555", cx); });
    ASSERT_TRUE(
        h.run_until([&](const TeskWorkspace&) { return h.log_has("Terhubung kembali ke Wi-Fi 10.0.0.8:5555!"); }));
    EXPECT_EQ(h.ws().selected_serial, "10.0.0.8:5555");
    // One address connected, one not: the failure is logged, the success line is not.
    act(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { ws.disconnect_wifi({"10.0.0.8:5555", "10.0.0.9:5555"}, cx); });
    ASSERT_TRUE(h.run_until(
        [&](const TeskWorkspace&) { return has_line_starting(h, "Gagal putuskan Wi-Fi 10.0.0.9:5555: "); }));
    EXPECT_FALSE(h.log_has("Koneksi Wi-Fi berhasil diputuskan."));
    act(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { ws.reconnect_last_wifi("10.0.0.8:5555", cx); });
    // Looks at the last line only. The log still holds "Terhubung kembali" from the first
    // reconnect, so a search of the whole log would succeed before this one is done.
    ASSERT_TRUE(
        h.run_until([&](const TeskWorkspace& ws) { return ws.activity_log.back().starts_with("Terhubung kembali"); }));
    act(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { ws.disconnect_wifi({"10.0.0.8:5555"}, cx); });
    ASSERT_TRUE(h.run_until([&](const TeskWorkspace&) { return h.log_has("Koneksi Wi-Fi berhasil diputuskan."); }));
}

TEST(WorkspaceActions, NavigationKeysWithoutAndWithASession) {
    HarnessOptions o;
    // Only key 26 is refused by the phone's input tool, so one call can fail beside one that
    // succeeds.
    o.bridge_extra = {
        {"tools", {{"input", json::array({{{"match", "keyevent 26"}, {"stderr", "denied"}, {"exit", 1}}})}}}};
    WorkspaceHarness h(o);
    act(h, [](TeskWorkspace& ws, WorkspaceContext& cx) {
        ws.send_nav_key(3, "Home", cx);
        ws.send_nav_key(26, "Power", cx);
    });
    // Both conditions are needed: the failure of Power may be logged before the call for Home has
    // been recorded.
    ASSERT_TRUE(h.wait_until([&](const TeskWorkspace&) {
        return has_line_starting(h, "Power gagal: ") && tools_named(h, "input").size() == 2;
    }));
    EXPECT_FALSE(has_line_starting(h, "Home gagal"));
    auto inputs = tools_named(h, "input");
    ASSERT_EQ(inputs.size(), 2u);
    // The two calls are independent tasks and may reach the phone in either order, so Home is
    // accepted in both places.
    EXPECT_TRUE(inputs[0] == json::array({"keyevent", "3"}) || inputs[1] == json::array({"keyevent", "3"}));
    // With a session the keys go through its control channel: Back as BackOrScreenOn down
    // and up, others as a key code down and up.
    act(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { ws.toggle_mirroring(cx); });
    // A handle alone is not enough here; the test also waits for the streaming state before it
    // sends keys that must travel over the session.
    ASSERT_TRUE(
        h.run_until([](const TeskWorkspace& ws) { return ws.session_handle && ws.session_state.is_streaming(); }, 15s));
    act(h, [](TeskWorkspace& ws, WorkspaceContext& cx) {
        ws.send_nav_key(4, "Back", cx);
        ws.send_nav_key(187, "Recents", cx);
    });
    // The socket name picks out the records of this session's fake server.
    const std::string socket = h.ws().config.socket_name;
    std::vector<json> controls;
    ASSERT_TRUE(h.run_until([&](const TeskWorkspace&) {
        // The condition runs many times and `device_records` returns the full record each time.
        // Without clearing, the same messages would pile up and reach the count too early.
        controls.clear();
        for (auto& r : h.device_records(socket))
            if (r.value("event", "") == "control") controls.push_back(r);
        // Two keys, each sent as down and up, give four messages. More are allowed, since other
        // control messages may be among them.
        return controls.size() >= 4;
    })) << controls.size();
    EXPECT_EQ(tools_named(h, "input").size(), 2u);  // no bridge call for them
    // Back goes as BackOrScreenOn (type 4) down and up, never as key code 4; Recents as key code
    // 187 (type 0) down and up.
    std::vector<json> keys;
    for (auto& c : controls) {
        // A record without a type becomes -1 and matches neither branch. The kept ones are cut
        // down to the fields compared below, so other fields cannot break the comparison.
        const int type = c.value("type", -1);
        if (type == 4) keys.push_back({{"type", 4}, {"action", c["action"]}});
        if (type == 0) keys.push_back({{"type", 0}, {"action", c["action"]}, {"keycode", c["keycode"]}});
    }
    // Unlike the bridge calls before, the order is fixed here: the channel must carry Back down
    // and up, then Recents down and up.
    const std::vector<json> want{{{"type", 4}, {"action", 0}},
                                 {{"type", 4}, {"action", 1}},
                                 {{"type", 0}, {"action", 0}, {"keycode", 187}},
                                 {{"type", 0}, {"action", 1}, {"keycode", 187}}};
    EXPECT_EQ(keys, want) << json(controls).dump();
}

TEST(WorkspaceActions, StayAwakeSavesAndWritesSevenOrZeroWithASession) {
    WorkspaceHarness h;
    const bool initial = h.ws().config.stay_awake;
    act(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { ws.toggle_stay_awake(cx); });
    EXPECT_NE(h.ws().config.stay_awake, initial);
    // Checked straight after the update, so the save has to happen within the toggle and not in a
    // later task.
    EXPECT_EQ(settings::load_settings_from(h.settings_file()).config.stay_awake, !initial);
    EXPECT_TRUE(tools_named(h, "settings").empty());  // without a session the phone is left alone
    act(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { ws.toggle_mirroring(cx); });
    ASSERT_TRUE(h.run_until([](const TeskWorkspace& ws) { return ws.session_handle.has_value(); }, 15s));
    // Two rounds cover both directions whatever the starting value. If it was on, the toggle above
    // turned it off, and the rounds turn it on (7) and off again (0).
    for (int i = 0; i < 2; ++i) {
        act(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { ws.toggle_stay_awake(cx); });
        const bool on = h.ws().config.stay_awake;
        const std::string line = on ? "Stay Awake diaktifkan (layar tetap menyala)." : "Stay Awake dinonaktifkan.";
        ASSERT_TRUE(h.run_until([&](const TeskWorkspace& ws) { return ws.activity_log.back() == line; })) << line;
        bool found = false;
        // Searches all recorded calls, because the settings tool may have been run for other keys
        // too.
        for (auto& a : tools_named(h, "settings"))
            if (a == json::array({"put", "global", "stay_on_while_plugged_in", on ? "7" : "0"})) found = true;
        EXPECT_TRUE(found) << on;
    }
}

TEST(WorkspaceActions, SendsInstallApksAndPushTheRest) {
    WorkspaceHarness h;
    // The upper-case ending checks that a file counts as an APK whatever the case of its
    // extension; the photo stands for everything that is pushed instead.
    const fs::path apk = h.root() / "app.APK", jpg = h.root() / "photo.jpg";
    std::ofstream(apk) << "apk";
    std::ofstream(jpg) << "jpg";
    act(h, [&](TeskWorkspace& ws, WorkspaceContext& cx) { ws.send_files_to_device({apk, jpg}, cx); });
    // The notice names the first file as soon as the update ends, before the bridge has done
    // anything.
    EXPECT_EQ(h.ws().status_notice, "Menginstall app.APK...");
    EXPECT_TRUE(h.log_has("Menginstall app.APK..."));
    ASSERT_TRUE(h.run_until([&](const TeskWorkspace& ws) { return ws.status_notice == "Terkirim: photo.jpg"; }));
    EXPECT_TRUE(h.log_has("Terinstall: app.APK"));
    // The fake phone keeps its files below `device_dir()`, so /sdcard/Download on the phone is
    // this folder on disk.
    EXPECT_TRUE(fs::exists(h.device_dir() / "sdcard" / "Download" / "photo.jpg"));
    // The other order, with the install failing: the last outcome decides the notice.
    h.set_scenario(
        {{"adb",
          json::array({{{"match", "install"}, {"stdout", "Failure [INSTALL_FAILED_INVALID_APK]"}, {"exit", 1}}})}});
    // With the photo first, its success is followed by the failed install, and the notice ends on
    // the failure. In the first run the photo came last and its success stayed.
    act(h, [&](TeskWorkspace& ws, WorkspaceContext& cx) { ws.send_files_to_device({jpg, apk}, cx); });
    EXPECT_EQ(h.ws().status_notice, "Mengirim photo.jpg...");
    ASSERT_TRUE(h.run_until([&](const TeskWorkspace& ws) { return ws.status_notice == "Transfer gagal"; }));
    EXPECT_TRUE(has_line_starting(h, "Gagal install app.APK: "));
    // No device at all.
    act(h, [&](TeskWorkspace& ws, WorkspaceContext& cx) {
        // Clears both the selection and the list, so no phone is left to send to. The refusal
        // comes within the same update, hence the checks without a wait.
        ws.selected_serial.reset();
        ws.device_list.clear();
        ws.send_files_to_device({jpg}, cx);
    });
    EXPECT_TRUE(h.log_has("Gagal: belum ada perangkat Android yang terhubung."));
    EXPECT_EQ(h.ws().status_notice, "Tidak ada perangkat");
}

TEST(WorkspaceActions, FilePromptsOnTheBlockingPool) {
    WorkspaceHarness h;
    const fs::path apk = h.root() / "game.apk";
    std::ofstream(apk) << "apk";
    {
        // The prompts are used from another thread, so their data is touched under the mutex only.
        // The block frees it before the prompt is asked for, which would otherwise have to wait
        // for this thread.
        std::lock_guard lock(h.prompts().mutex);
        // Just one answer is queued: the first prompt takes it, and the second finds none and
        // counts as cancelled.
        h.prompts().open_answers.push_back({apk});
    }
    act(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { ws.pick_transfer_file(true, cx); });
    ASSERT_TRUE(h.run_until([](const TeskWorkspace& ws) { return ws.status_notice == "Terinstall: game.apk"; }));
    // A cancelled prompt does nothing; the send prompt offers all files first, several at once.
    const auto lines = h.log_lines().size();
    act(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { ws.pick_transfer_file(false, cx); });
    ASSERT_TRUE(h.run_until([&](const TeskWorkspace&) {
        std::lock_guard lock(h.prompts().mutex);
        return h.prompts().shown.size() == 2;
    }));
    // Gives an unwanted follow-up of the cancelled prompt a chance to run before the log length is
    // compared.
    h.advance(100ms);
    EXPECT_EQ(h.log_lines().size(), lines);
    // Held to the end, since the references below point into the guarded list. It is declared
    // after the harness and so is released before the harness is torn down.
    std::lock_guard lock(h.prompts().mutex);
    const auto& install = h.prompts().shown[0];
    EXPECT_EQ(install.title, "Pilih File APK untuk Diinstall ke Android");
    EXPECT_EQ(install.filters[0].caption, "Android APK (*.apk)");
    EXPECT_FALSE(install.multiple);
    const auto& send = h.prompts().shown[1];
    EXPECT_EQ(send.title, "Pilih File untuk Dikirim ke /sdcard/Download");
    EXPECT_EQ(send.filters[0].caption, "Semua File (*.*)");
    EXPECT_TRUE(send.multiple);
}

TEST(WorkspaceActions, LaunchChecksAndQuotesNames) {
    HarnessOptions o;
    // The phone answers the component query with a name that contains a shell separator. Unquoted,
    // the shell would take it as two commands, the second being reboot.
    o.bridge_extra = {
        {"tools", {{"cmd", json::array({{{"match", "resolve-activity"}, {"stdout", "com.ok/.Main;reboot\n"}}})}}}};
    WorkspaceHarness h(o);
    fs::create_directories(h.device_dir() / "data" / "local" / "tmp");
    std::ofstream(h.device_dir() / "data" / "local" / "tmp" / "tesk-server.display") << "7\n";
    // Names that are not package names never reach the phone.
    for (const char* bad : {"a;reboot", "x/y z", "$(id)"}) {
        act(h, [&](TeskWorkspace& ws, WorkspaceContext& cx) { ws.launch_app("fake-1", bad, cx); });
        // The name is checked before any task starts, so the refusal is already the last log line
        // when the update returns.
        EXPECT_TRUE(h.ws().activity_log.back().starts_with("Gagal buka app: ")) << bad;
    }
    EXPECT_TRUE(tools_named(h, "am").empty());
    EXPECT_TRUE(tools_named(h, "monkey").empty());
    // A component from the phone is passed quoted, as one word.
    act(h, [&](TeskWorkspace& ws, WorkspaceContext& cx) { ws.launch_app("fake-1", "com.ok", cx); });
    ASSERT_TRUE(h.run_until([&](const TeskWorkspace&) { return !tools_named(h, "am").empty(); }));
    const auto am = tools_named(h, "am")[0];
    // The whole text has to arrive as the last single argument, with the separator inside it and
    // without the line break that the phone sent.
    EXPECT_EQ(am.back(), "com.ok/.Main;reboot");
    // A second command split off at the separator would show up as a tool call of its own.
    EXPECT_TRUE(tools_named(h, "reboot").empty());
}

TEST(WorkspaceActions, PullNoticeClearsOnlyIfStillItsOwn) {
    HarnessOptions o;
    // Both variables lead into the harness's own folder: "dl" below it for downloads, and the
    // folder itself for the empty path.
    o.environment = {{"XDG_DOWNLOAD_DIR", "dl"}, {"HOME", ""}};
    WorkspaceHarness h(o);
    fs::create_directories(h.device_dir() / "sdcard" / "Download");
    std::ofstream(h.device_dir() / "sdcard" / "Download" / "a.txt") << "a";
    adb::MediaFile f{"/sdcard/Download/a.txt", "a.txt", "Download"};
    act(h, [&](TeskWorkspace& ws, WorkspaceContext& cx) { ws.pull_file("fake-1", f, cx); });
    ASSERT_TRUE(h.run_until([](const TeskWorkspace& ws) { return ws.status_notice == "Tersimpan: a.txt"; }))
        << ::testing::PrintToString(h.log_lines());
    EXPECT_TRUE(has_line_starting(h, "Tersimpan ke "));
    // The two steps bracket the timer on the manual clock: the notice still stands after 3400 ms
    // and is gone after 3600 ms in total.
    h.advance(3400ms);
    EXPECT_EQ(h.ws().status_notice, "Tersimpan: a.txt");
    h.advance(200ms);
    EXPECT_EQ(h.ws().status_notice, std::nullopt);
    // A newer notice is not cleared by the older pull's timer.
    act(h, [&](TeskWorkspace& ws, WorkspaceContext& cx) { ws.pull_file("fake-1", f, cx); });
    ASSERT_TRUE(h.run_until([](const TeskWorkspace& ws) { return ws.status_notice.has_value(); }));
    h.advance(1000ms);
    act(h, [&](TeskWorkspace& ws, WorkspaceContext& cx) {
        ws.send_files_to_device({}, cx);
        ws.status_notice = "Editor Keymap (Alt+K selesai)";
        // A new notice raises the generation along with its text. That is how the older timer can
        // tell that the notice on screen is no longer the one it was started for.
        ++ws.notice_generation;
    });
    // With the 1000 ms before, 4000 ms have passed since the second pull's notice was seen, more
    // than the 3600 ms after which the first one had gone.
    h.advance(3000ms);
    EXPECT_EQ(h.ws().status_notice, "Editor Keymap (Alt+K selesai)");
}

TEST(WorkspaceActions, RecordingStartsAndFinishes) {
    HarnessOptions o;
    // A real stream is needed because a recording is made from the session's video.
    o.fake_device_options = {{"video", testing::small_video()}};
    o.environment = {{"HOME", ""}, {"XDG_VIDEOS_DIR", "videos"}};
    WorkspaceHarness h(o);
    act(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { ws.toggle_recording(cx); });  // no session: nothing
    act(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { ws.toggle_mirroring(cx); });
    ASSERT_TRUE(
        h.run_until([](const TeskWorkspace& ws) { return ws.session_handle && ws.session_state.is_streaming(); }, 15s))
        << ::testing::PrintToString(h.log_lines());
    // The second round shows that a finished recording leaves the session ready to start another
    // one.
    for (int round = 0; round < 2; ++round) {
        act(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { ws.toggle_recording(cx); });
        ASSERT_TRUE(h.ws().activity_log.back().starts_with("Mulai merekam ke ")) << h.ws().activity_log.back();
        act(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { ws.toggle_recording(cx); });
        EXPECT_TRUE(h.ws().activity_log.back().starts_with("Rekaman selesai (")) << h.ws().activity_log.back();
    }
}

TEST(WorkspaceActions, FailedSaveGivesOneLine) {
    HarnessOptions o;
    WorkspaceHarness h(o);
    // The settings file's folder is replaced by a plain file: nothing can be written there.
    act(h, [](TeskWorkspace& ws, WorkspaceContext&) { ws.activity_log.clear(); });
    fs::remove(h.settings_file());
    // The folder gets a child so that it is not empty: a file can neither be opened for writing at
    // this path nor be renamed over it.
    fs::create_directories(h.settings_file() / "sub");  // a folder where the file should be
    // Each toggle tries to save and fails. The failure is reported for the first one, and the
    // repeats stay silent so that they do not flood the log.
    for (int i = 0; i < 3; ++i) act(h, [](TeskWorkspace& ws, WorkspaceContext& cx) { ws.toggle_stay_awake(cx); });
    int lines = 0;
    for (auto& l : h.log_lines()) lines += l.starts_with("Gagal menyimpan setelan") ? 1 : 0;
    EXPECT_EQ(lines, 1);
}

TEST(WorkspaceActions, WorkspaceGoneMidTaskHasNoEffect) {
    HarnessOptions o;
    // Holds the battery read for half a second, so it is still out when the workspace is
    // destroyed.
    o.bridge_extra = {{"adb", json::array({{{"match", "battery"}, {"delay", 0.5}}})}};
    WorkspaceHarness h(o);
    // A weak handle observes the workspace without keeping it alive; a strong one here would
    // defeat the test.
    auto weak = h.entity().downgrade();
    // Taken before the two actions start their tasks, so the later wait can tell when both have
    // ended.
    const std::size_t tasks = h.app().task_count();
    act(h, [](TeskWorkspace& ws, WorkspaceContext& cx) {
        ws.refresh_battery(cx);
        ws.open_apps_list(cx);
    });
    h.ui().request_close();  // the window and with it the workspace go
    // The harness holds a handle of its own besides the window, and the workspace goes only when
    // both are given up. From here on `ws()`, `update()` and the harness's waits must not be used,
    // as they read the entity.
    h.entity() = {};
    EXPECT_FALSE(weak.is_alive());
    // The two tasks come back to find nothing to change, and nothing breaks.
    ASSERT_TRUE(h.ui().run_until([&] { return h.app().task_count() <= tasks; }, 30s));
    EXPECT_FALSE(weak.is_alive());
}

}  // namespace
}  // namespace tesk::app::workspace
