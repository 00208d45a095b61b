// The cockpit's actions against the fake bridge and a fake USB bus: refresh, the Wi-Fi buttons,
// the accessory mode, the launcher (acting on the list's device), the help overlay's presses,
// and the title bar's close and theme toggle.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "tesk-app/cockpit/tests/cockpit_fixture.hpp"
#include "tesk-runtime/log.hpp"
#include "tesk-app/theme/tests/ui_fixture.hpp"
#include "tesk-app/theme/workspace_titlebar.hpp"

namespace tesk::app::cockpit {
namespace {

using namespace std::chrono_literals;
using testing::CockpitFixture;
using testing::devices;
using testing::json;
namespace fs = std::filesystem;

// Counts calls whose whole argument list equals argv. A call with a leading -s and serial is a
// different list and is not counted, so the serial has to be part of argv when it matters.
std::size_t count_calls(CockpitFixture& f, const json& argv) {
    std::size_t n = 0;
    for (const json& c : f.h->bridge_calls())
        if (c == argv) ++n;
    return n;
}

TEST(CockpitDevices, RefreshListsAgain) {
    CockpitFixture f;
    // Start-up may already have listed the devices, so the test compares with this count. The
    // check below is greater-than and not plus one, because the supervisor makes listings of its
    // own.
    const std::size_t before = count_calls(f, json::array({"devices", "-l"}));
    f.h->set_scenario({{"devices", devices({{"fake-1", "device"}, {"fake-2", "device"}})}});
    f.click("ck-refresh");
    ASSERT_TRUE(f.wait_log("Ditemukan 2 perangkat Android (USB/Wi-Fi)."));
    EXPECT_GT(count_calls(f, json::array({"devices", "-l"})), before);
    EXPECT_EQ(f.ws().device_list.size(), 2u);
}

// The bridge calls made since `from`, joined with spaces, without the supervisor's own listings
// and battery reads.
std::vector<std::string> phone_calls_since(CockpitFixture& f, std::size_t from) {
    // The start index is the number of calls recorded earlier, so this works as long as the record
    // grows at its end. An empty result means that no call of interest has been made yet, which
    // callers use as a wait condition.
    std::vector<std::string> out;
    const auto calls = f.h->bridge_calls();
    for (std::size_t i = from; i < calls.size(); ++i) {
        std::string s;
        // A space goes in front of each argument but the first, so the list -s, fake-1, push
        // becomes "-s fake-1 push". The expected calls in the tests are written in that joined
        // form.
        for (const json& a : calls[i]) s += (s.empty() ? "" : " ") + a.get<std::string>();
        if (s == "devices -l" || s.find("dumpsys battery") != std::string::npos) continue;
        out.push_back(std::move(s));
    }
    return out;
}

// The cockpit's tool and key buttons and its USB → Wi-Fi button, one row each: the first call
// that reaches the fake phone, the settings file and the workspace's state after the press.
TEST(CockpitControls, EachToolKeyAndWifiButton) {
    CockpitFixture f(
        {.bridge_extra = {{"ip_route", "192.168.1.0/24 dev wlan0 proto kernel scope link src 192.168.1.23\n"}}});
    const std::string root = f.h->root().string();
    // The files must exist before their rows run, since the install and push buttons are answered
    // with these paths.
    std::ofstream(f.h->root() / "app.apk") << "apk";
    std::ofstream(f.h->root() / "notes.txt") << "notes";
    struct Row {
        const char* id;
        std::string prompt_answer;  // the file the prompt gives, if it asks
        std::string prompt_title;   // and the prompt's title
        std::string first_call;     // the first call the phone sees (its start, for listings)
        std::function<bool(const TeskWorkspace&)> state;
        const char* settings_key = nullptr;
        const char* settings_value = nullptr;
    };
    // Used by the key rows. Each row starts with the launcher closed, so this holds from the start
    // and shows that a key press opened no list.
    const auto closed = [](const TeskWorkspace& ws) { return ws.launcher_mode == workspace::LAUNCHER_CLOSED; };
    // The order matters for the last row: the Wi-Fi button moves selected_serial to the network
    // address, while the rows before it expect their calls to go to fake-1.
    const std::vector<Row> rows{
        {"ck-apk", root + "/app.apk", "Pilih File APK untuk Diinstall ke Android",
         "-s fake-1 install -r -t " + root + "/app.apk",
         [](const TeskWorkspace& ws) { return ws.status_notice == "Terinstall: app.apk"; }},
        {"ck-push", root + "/notes.txt", "Pilih File untuk Dikirim ke /sdcard/Download",
         "-s fake-1 push " + root + "/notes.txt /sdcard/Download/notes.txt",
         [](const TeskWorkspace& ws) { return ws.status_notice == "Terkirim: notes.txt"; }},
        {"ck-pull", "", "", "-s fake-1 shell ls -1t",
         [](const TeskWorkspace& ws) { return ws.launcher_mode == workspace::LAUNCHER_FILES && !ws.launcher_loading; }},
        {"ck-apps", "", "", "-s fake-1 shell pm list packages --user 0 -3",
         [](const TeskWorkspace& ws) { return ws.launcher_mode == workspace::LAUNCHER_APPS && !ws.launcher_loading; }},
        {"ck-voldn", "", "", "-s fake-1 shell input keyevent 25", closed},
        {"ck-volup", "", "", "-s fake-1 shell input keyevent 24", closed},
        {"ck-back", "", "", "-s fake-1 shell input keyevent 4", closed},
        {"ck-home", "", "", "-s fake-1 shell input keyevent 3", closed},
        {"ck-pwr", "", "", "-s fake-1 shell input keyevent 26", closed},
        {"ck-usb-wifi", "", "", "-s fake-1 tcpip 5555",
         [](const TeskWorkspace& ws) { return ws.selected_serial == "192.168.1.23:5555"; }, "last_wifi_addr",
         "192.168.1.23:5555"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        const json settings_before = f.settings();
        std::size_t prompts_before = 0;
        {
            // The answer is queued before the click, because the prompt takes it when it opens.
            // The count of prompts shown so far is read under the same lock, so the check after
            // the press can tell whether this row asked.
            std::lock_guard lock(f.h->prompts().mutex);
            prompts_before = f.h->prompts().shown.size();
            if (!row.prompt_answer.empty()) f.h->prompts().open_answers.push_back({row.prompt_answer});
        }
        // Read just before the click, so that calls made by earlier rows are left out of this
        // row's result.
        const std::size_t from = f.h->bridge_calls().size();
        f.click(row.id);
        ASSERT_TRUE(f.wait([&](const TeskWorkspace&) { return !phone_calls_since(f, from).empty(); }));
        const std::string first = phone_calls_since(f, from).front();
        // Compared by prefix because the listing commands go on after the part given in the table.
        // The full text is printed on a mismatch.
        EXPECT_TRUE(first.starts_with(row.first_call)) << first;
        EXPECT_TRUE(f.wait(row.state));
        {
            std::lock_guard lock(f.h->prompts().mutex);
            const auto& shown = f.h->prompts().shown;
            // One more prompt is expected when the row has a title, none otherwise. A key button
            // that opened a file prompt would fail here.
            ASSERT_EQ(shown.size(), prompts_before + (row.prompt_title.empty() ? 0 : 1));
            if (!row.prompt_title.empty()) {
                EXPECT_EQ(shown.back().title, row.prompt_title);
            }
        }
        // The settings file changes in the row's key only (or not at all).
        json after = f.settings(), before = settings_before;
        // The row's key is checked by value and then removed from both copies, so that the
        // comparison after this block covers all the other keys. Without a file beforehand there
        // is nothing to compare with, and before is set equal to after.
        if (row.settings_key) {
            ASSERT_TRUE(after.is_object());
            EXPECT_EQ(after.value(row.settings_key, ""), row.settings_value);
            after.erase(row.settings_key);
            if (before.is_object()) before.erase(row.settings_key);
            if (!before.is_object()) before = after;  // no file before: the other keys are the defaults
        }
        EXPECT_EQ(after.dump(), before.dump());
        // The pull and app rows leave their list open; closing it here gives the next row the
        // closed launcher it expects.
        f.update([](TeskWorkspace& ws, WorkspaceContext&) { ws.launcher_mode = workspace::LAUNCHER_CLOSED; });
    }
}

TEST(CockpitWifi, SwitchReconnectAndDisconnect) {
    CockpitFixture f(
        {.bridge_extra = {{"ip_route", "192.168.1.0/24 dev wlan0 proto kernel scope link src 192.168.1.23\n"}}});
    // No address has been stored and the one device is on USB, so neither optional Wi-Fi button is
    // drawn yet.
    EXPECT_EQ(f.ui().find("ck-wifi-last"), nullptr);
    EXPECT_EQ(f.ui().find("ck-wifi-disc"), nullptr);
    f.click("ck-wifi-go");
    // Checked without waiting, so this line has to be logged during the click itself. The success
    // line comes after the bridge calls and is waited for.
    EXPECT_TRUE(f.h->log_has("Mengaktifkan ADB Wi-Fi (port 5555) & membaca IP wlan0 HP..."));
    ASSERT_TRUE(f.wait_log("Berhasil terhubung Wi-Fi (192.168.1.23:5555)! Kabel USB sudah boleh dicabut."));
    EXPECT_TRUE(f.has_bridge_call({"-s", "fake-1", "tcpip", "5555"}));
    EXPECT_TRUE(f.has_bridge_call({"connect", "192.168.1.23:5555"}));
    EXPECT_EQ(f.settings()["last_wifi_addr"], "192.168.1.23:5555");

    // Storing the address is what makes the reconnect button appear.
    ASSERT_NE(f.ui().find("ck-wifi-last"), nullptr);
    f.click("ck-wifi-last");
    EXPECT_TRUE(f.h->log_has("Menyambung ulang ke Wi-Fi 192.168.1.23:5555..."));
    ASSERT_TRUE(f.wait_log("Terhubung kembali ke Wi-Fi 192.168.1.23:5555!"));
    // One connect came from the switch and one from the reconnect. A plain check that the call was
    // made would pass after the first alone.
    EXPECT_EQ(count_calls(f, {"connect", "192.168.1.23:5555"}), 2u);
}

TEST(CockpitWifi, TwoNetworkDevicesTwoDisconnects) {
    CockpitFixture f(
        {.devices = devices({{"fake-1", "device"}, {"10.0.0.2:5555", "offline"}, {"10.0.0.3:5555", "device"}})});
    // The button appears with network devices in the list, and the offline one is still
    // disconnected: both addresses count towards the 2 in the log line.
    ASSERT_NE(f.ui().find("ck-wifi-disc"), nullptr);
    EXPECT_EQ(f.look("ck-wifi-disc").text_color, ui::rgb(0xFCA5A5));
    f.click("ck-wifi-disc");
    EXPECT_TRUE(f.h->log_has("Memutuskan 2 koneksi Wi-Fi..."));
    // Waits for both calls together, so their order does not matter. The check after it makes sure
    // that the USB device is left alone.
    ASSERT_TRUE(f.wait([&](const TeskWorkspace&) {
        return f.has_bridge_call({"disconnect", "10.0.0.2:5555"}) && f.has_bridge_call({"disconnect", "10.0.0.3:5555"});
    }));
    EXPECT_FALSE(f.has_bridge_call({"disconnect", "fake-1"}));

    // Without a network device the handler only says so.
    f.update([](TeskWorkspace& ws, WorkspaceContext& cx) {
        // Cutting the list to one entry leaves just fake-1. The handler is called directly because
        // the button is not drawn without a network device.
        ws.device_list.resize(1);
        on_wifi_disconnect(ws, cx);
    });
    EXPECT_EQ(f.ws().activity_log.back(), "Tidak ada koneksi Wi-Fi yang sedang aktif.");
}

// Walks one cockpit through the outcomes of the OTG button. The steps build on each other: the
// same bus object is changed between clicks, so devices added earlier are still attached later.
TEST(CockpitOtg, FakeUsbOutcomes) {
    CockpitFixture f;
    auto last_line = [&] { return f.ws().activity_log.back(); };
    // Returns when the log has more lines than the count passed in. The count has to be read
    // before the click, or a line logged quickly would be missed and the wait would run out.
    auto wait_idle = [&](std::size_t lines) {
        return f.wait([lines](const TeskWorkspace& ws) { return ws.activity_log.size() > lines; });
    };

    // The bus cannot be listed.
    auto bus = std::make_shared<otg::testing::FakeBus>();
    bus->list_error = platform::usb::UsbError{platform::usb::UsbError::Kind::Other, "LIBUSB_ERROR_IO"};
    *f.bus = bus;
    // The count is renewed before each click below; an old value would let the wait succeed on a
    // line from the step before.
    std::size_t n = f.ws().activity_log.size();
    f.click("ck-otg");
    ASSERT_TRUE(wait_idle(n));
    EXPECT_EQ(last_line(), "OTG scan gagal: USB enumeration failed: LIBUSB_ERROR_IO");

    // Nothing of an Android maker attached.
    bus->list_error.reset();
    bus->add(0x046D, 0xC52B, "Receiver");
    n = f.ws().activity_log.size();
    f.click("ck-otg");
    ASSERT_TRUE(wait_idle(n));
    EXPECT_EQ(last_line(), "OTG: Tidak ada perangkat Android USB terdeteksi (pastikan kabel USB terpasang).");

    // The phone cannot be opened.
    auto phone = bus->add(0x18D1, 0x4EE7, "Pixel 7");
    // The receiver added before is still on the bus, so the scan also has to pick the phone out of
    // two devices. The pointer is kept to let the open succeed later.
    phone->open_fails = true;
    n = f.ws().activity_log.size();
    f.click("ck-otg");
    ASSERT_TRUE(wait_idle(n));
    EXPECT_TRUE(last_line().starts_with("OTG gagal: failed to open USB device")) << last_line();
    // A failed start leaves no session behind, so the button still offers to start.
    EXPECT_EQ(f.text("ck-otg"), "Mode OTG");

    // Success; the UI thread does not wait for the USB work, and a second click meanwhile is
    // ignored, so that two starts never race.
    phone->open_fails = false;
    *f.usb_delay = 300ms;
    n = f.ws().activity_log.size();
    const auto t0 = std::chrono::steady_clock::now();
    f.click("ck-otg");
    f.click("ck-otg");
    // The fake USB work takes 300 ms. If the UI thread waited for it, even one click would take
    // longer than this 250 ms limit.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 250ms);
    ASSERT_TRUE(wait_idle(n));
    *f.usb_delay = 0ms;
    EXPECT_EQ(last_line(), "Mode OTG (AOAv2) aktif di Pixel 7 — Keyboard/Mouse fisik siap tanpa ADB!");
    // Exactly one line was added by two clicks: a second start would have logged its own result.
    EXPECT_EQ(f.ws().activity_log.size(), n + 1);
    ASSERT_NE(f.ws().otg_session, nullptr);
    // Three ids are registered while the gamepad is enabled. The last step of the test turns it
    // off and expects 1 and 2 alone, so id 3 belongs to the gamepad.
    EXPECT_EQ(f.ws().otg_session->registered_ids(), (std::vector<std::uint16_t>{1, 2, 3}));
    EXPECT_EQ(f.text("ck-otg"), "Stop OTG");
    EXPECT_EQ(f.look("ck-otg").border_color, theme::palette().highlight);  // the primary look

    n = f.ws().activity_log.size();
    f.click("ck-otg");
    // Stopping is also confirmed through the log, so the session pointer and the caption are
    // checked after the line has arrived.
    ASSERT_TRUE(wait_idle(n));
    EXPECT_EQ(last_line(), "Mode OTG dihentikan (Pixel 7).");
    EXPECT_EQ(f.ws().otg_session, nullptr);
    EXPECT_EQ(f.text("ck-otg"), "Mode OTG");

    // Without the gamepad, keyboard and mouse only.
    f.update([](TeskWorkspace& ws, WorkspaceContext&) { ws.config.gamepad_enabled = false; });
    // The setting was changed with no session running, so this start has to read the current
    // config and not what the first session used.
    n = f.ws().activity_log.size();
    f.click("ck-otg");
    ASSERT_TRUE(wait_idle(n));
    ASSERT_NE(f.ws().otg_session, nullptr);
    EXPECT_EQ(f.ws().otg_session->registered_ids(), (std::vector<std::uint16_t>{1, 2}));
}

TEST(CockpitPcMonitor, StartButtonRunsTheServiceAndFollowsTheWorkspace) {
    CockpitFixture f({.adjust =
                          [](workspace::WorkspaceDeps& d) {
                              // A fixed list with one primary 640 by 480 monitor replaces the real
                              // enumeration, so the run does not depend on the machine's screens.
                              d.enumerate_monitors = [] {
                                  pc_monitor::MonitorInfo m;
                                  m.device_name = "Monitor";
                                  m.width = 640;
                                  m.height = 480;
                                  m.primary = true;
                                  return std::vector<pc_monitor::MonitorInfo>{m};
                              };
                          }},
                     true);
    // What reaches the diagnostic log of the activity lines.
    auto diagnostics = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(200);
    auto activity = runtime::logger("tesk_app::activity");
    // The logger is shared by the whole process. Its level is saved here, then restored below
    // together with the removal of the sink, so that later tests see it unchanged.
    const auto level = activity->level();
    activity->set_level(spdlog::level::info);  // whatever TESK_LOG says for the run
    activity->sinks().push_back(diagnostics);
    // The workspace keeps its activity lines out of the diagnostic log; whatever does reach it
    // (now or later) must not carry the viewer's token.
    f.click("ck-mode-pcmon");
    f.click("ck-btn-go");
    ASSERT_TRUE(f.ws().pc_monitor_running.has_value());
    EXPECT_EQ(f.text("ck-btn-go"), "Hentikan Monitor PC → HP");
    // Copied because the handle it lives in is dropped when the run stops, while the text is
    // needed for the log checks below.
    const std::string usb = f.ws().pc_monitor_running->usb_url;
    EXPECT_TRUE(usb.starts_with("http://127.0.0.1:27")) << usb;
    EXPECT_NE(usb.find("/?t="), std::string::npos);
    EXPECT_NE(f.text("ck-pm-addr").find(usb), std::string::npos);
    // The text of an element joins the text of its children with no separator, so the title and
    // the subtitle run together.
    EXPECT_EQ(f.text("ck-mode-pcmon"), "Monitor PC → HP (LIVE)PC → HP • Layar ke-2 / Mirror PC");
    // The phone listed on the bridge gets the page through a reverse mapping.
    EXPECT_EQ(f.ws().pc_monitor_reverse_serial, "fake-1");
    // The mapping is made after the click returns, hence the wait. In an argument list that begins
    // with -s and a serial, the command itself is at index 2; the size check keeps that index
    // valid for shorter calls.
    ASSERT_TRUE(f.wait([&](const TeskWorkspace&) {
        for (const json& c : f.h->bridge_calls())
            if (c.size() > 3 && c[2] == "reverse") return true;
        return false;
    }));

    // The start line names both addresses in the activity log; the token stays out of the
    // diagnostic log.
    ASSERT_TRUE(f.wait([&](const TeskWorkspace& ws) {
        for (const auto& l : ws.activity_log)
            if (l.find(usb) != std::string::npos) return true;
        return false;
    }));
    // Adding 3 skips the characters "?t=", so an address ending in "?t=abc" gives "abc". The start
    // line has been seen in the activity log by now, so a leak of that line into the diagnostic
    // sink would have had its chance to show.
    const std::string token = usb.substr(usb.find("?t=") + 3);
    for (const std::string& line : diagnostics->last_formatted())
        EXPECT_EQ(line.find(token), std::string::npos) << line;
    auto& sinks = activity->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), diagnostics), sinks.end());
    activity->set_level(level);

    // The same button stops the run. The handle is gone at once, while the log line is waited for.
    f.click("ck-btn-go");
    EXPECT_FALSE(f.ws().pc_monitor_running.has_value());
    EXPECT_TRUE(f.wait_log("Mode Monitor PC \u2192 HP dihentikan."));

    // A teardown drops the workspace's handle: the run stops through the shared flag, and the
    // next click starts a new run rather than reporting a stop.
    f.click("ck-btn-go");
    ASSERT_TRUE(f.ws().pc_monitor_running.has_value());
    // Copied before the teardown drops the handle. The copy shares its state with the running
    // service, so it can still show that the stop was requested.
    pc_monitor::PcMonitorStopFlag stop = f.ws().pc_monitor_running->stop;
    f.update([](TeskWorkspace& ws, WorkspaceContext& cx) { ws.teardown_session(cx); });
    EXPECT_TRUE(stop.is_set());
    f.click("ck-btn-go");
    EXPECT_TRUE(f.ws().pc_monitor_running.has_value());
    // The new run needs a flag of its own: reusing the old one, which is already set, would stop
    // it immediately.
    EXPECT_FALSE(f.ws().pc_monitor_running->stop.is_set());
}

TEST(CockpitLauncher, PullAndLaunchUseTheListsDevice) {
    CockpitFixture f({.devices = devices({{"fake-1", "device"}, {"fake-2", "device"}}),
                      .bridge_extra = {{"packages", json::array({"com.example.notes", "org.sample.app"})}}});
    // The file is put on the fake phone before any list is read, so the pull list opened later has
    // one entry.
    fs::create_directories(f.h->device_dir() / "sdcard" / "Download");
    std::ofstream(f.h->device_dir() / "sdcard" / "Download" / "report.pdf") << "pdf";
    ASSERT_EQ(f.ws().selected_serial, "fake-1");

    f.click("ck-apps");
    // The list opens at once in its loading state; the rows can be read after the wait that
    // follows.
    EXPECT_EQ(f.ws().launcher_mode, workspace::LAUNCHER_APPS);
    ASSERT_TRUE(f.wait([](const TeskWorkspace& ws) { return !ws.launcher_loading; }));
    EXPECT_EQ(f.text("launcher-title"), "Buka Aplikasi Android");
    // Name, package and button caption joined. The name is the last part of the package:
    // com.example.notes is shown as notes.
    EXPECT_EQ(f.text("app-item-0"), "notescom.example.notesBuka");
    // The user picks another phone while the list is shown: the row still acts on fake-1.
    f.update([](TeskWorkspace& ws, WorkspaceContext&) { ws.selected_serial = "fake-2"; });
    f.click("app-item-0");
    EXPECT_EQ(f.ws().launcher_mode, workspace::LAUNCHER_CLOSED);
    EXPECT_TRUE(f.h->log_has("Membuka com.example.notes..."));
    ASSERT_TRUE(f.wait([&](const TeskWorkspace&) {
        for (const json& c : f.h->bridge_calls())
            if (c.size() > 3 && c[0] == "-s" && c[2] == "shell" && c.dump().find("monkey") != std::string::npos)
                return true;
        return false;
    }));
    // Looks at every recorded call that names the package, not just the launch, so that a stray
    // call to the other phone would be caught too.
    for (const json& c : f.h->bridge_calls()) {
        if (c.dump().find("com.example.notes") != std::string::npos) {
            EXPECT_EQ(c[1], "fake-1") << c.dump();
        }
    }

    f.click("ck-pull");
    // The loading flag alone does not show that a file was found, so the wait also asks for a
    // non-empty list before the row is read.
    ASSERT_TRUE(f.wait([](const TeskWorkspace& ws) { return !ws.launcher_loading && !ws.launcher_files.empty(); }));
    EXPECT_EQ(f.text("launcher-title"), "Tarik File dari HP (/sdcard)");
    EXPECT_EQ(f.text("pull-item-0"), "report.pdfDownloadUnduh");
    f.update([](TeskWorkspace& ws, WorkspaceContext&) { ws.selected_serial = "fake-1"; });
    // ck-pull read the list from fake-2; the pull goes there too.
    f.click("pull-item-0");
    // Both texts are checked without waiting, so they have to appear on the click and not when the
    // transfer ends.
    EXPECT_EQ(f.ws().status_notice, "Mengunduh report.pdf...");
    EXPECT_TRUE(f.h->log_has("Menarik report.pdf ke Downloads\\Tesk Halvane..."));
    ASSERT_TRUE(f.wait([&](const TeskWorkspace&) {
        for (const json& c : f.h->bridge_calls())
            if (c.size() > 3 && c[2] == "pull") return true;
        return false;
    }));
    for (const json& c : f.h->bridge_calls()) {
        if (c.size() > 3 && c[2] == "pull") {
            EXPECT_EQ(c[1], "fake-2");
        }
    }
}

TEST(CockpitLauncher, AListOpenedFromTheLivePanelActsOnItsOwnPhone) {
    CockpitFixture f({.devices = devices({{"fake-1", "device"}, {"fake-2", "device"}}),
                      .bridge_extra = {{"packages", json::array({"com.example.notes"})}}});
    // The cockpit reads a list from fake-1 first.
    f.click("ck-apps");
    ASSERT_TRUE(f.wait([](const TeskWorkspace& ws) { return !ws.launcher_loading; }));
    // The first list is closed again, but the workspace has already read from fake-1. A device
    // remembered from that time would be the wrong one for the next list.
    f.click("modal-close");
    // Then the live panel's button (the same workspace operation) reads one from fake-2.
    f.update([](TeskWorkspace& ws, WorkspaceContext& cx) {
        ws.selected_serial = "fake-2";
        ws.open_apps_list(cx);
    });
    ASSERT_TRUE(f.wait([](const TeskWorkspace& ws) { return !ws.launcher_loading && !ws.launcher_apps.empty(); }));
    // The selection goes back to fake-1 before the row is clicked. The selected phone and the
    // first list's phone are now both fake-1, so a launch on fake-2 can come from the second list
    // alone.
    f.update([](TeskWorkspace& ws, WorkspaceContext&) { ws.selected_serial = "fake-1"; });
    f.click("app-item-0");
    auto launches = [&] {
        std::vector<json> out;
        for (const json& c : f.h->bridge_calls())
            if (c.size() > 3 && c[2] == "shell" && c.dump().find("monkey") != std::string::npos) out.push_back(c);
        return out;
    };
    ASSERT_TRUE(f.wait([&](const TeskWorkspace&) { return !launches().empty(); }));
    for (const json& c : launches()) EXPECT_EQ(c[1], "fake-2") << c.dump();
}

TEST(CockpitLauncher, BackdropCardAndEmptyTexts) {
    CockpitFixture f;
    // The launcher's state is set directly, with no phone read. A file is put in the list while
    // loading is true, to show that the loading text takes precedence over the rows.
    f.update([](TeskWorkspace& ws, WorkspaceContext&) {
        ws.launcher_mode = workspace::LAUNCHER_FILES;
        ws.launcher_loading = true;
        ws.launcher_files = {{"/sdcard/Download/a.txt", "a.txt", "Download"}};
    });
    EXPECT_EQ(f.text("modal-scroll"), "Memuat data dari perangkat...");
    // The modal covers the panel below the title bar, not the bar.
    EXPECT_FLOAT_EQ(f.ui().bounds("launcher-modal-backdrop").origin.y, 32);
    f.update([](TeskWorkspace& ws, WorkspaceContext&) {
        ws.launcher_loading = false;
        ws.launcher_files.clear();
    });
    EXPECT_EQ(f.text("modal-scroll"), "Tidak ada file ditemukan di /sdcard/Download atau DCIM/Camera.");
    const ui::Bounds card = f.ui().bounds("launcher-card");
    // The fixed card size is what makes the points below meaningful: 4 pixels in from the lower
    // left corner is still inside the card, on its padding.
    EXPECT_EQ(card.size, (ui::Size{460, 420}));
    // A press on the card's padding and a right press on the backdrop keep it open.
    f.ui().mouse_down({card.origin.x + 4, card.origin.y + card.size.height - 4});
    f.ui().mouse_up({card.origin.x + 4, card.origin.y + card.size.height - 4});
    f.ui().mouse_down({10, 100}, ui::MouseButton::Right);
    f.ui().mouse_up({10, 100}, ui::MouseButton::Right);
    EXPECT_EQ(f.ws().launcher_mode, workspace::LAUNCHER_FILES);
    f.ui().mouse_down({10, 100});
    // Checked before the button is released, so the backdrop has to close on the press. The
    // release after it leaves the mouse state balanced.
    EXPECT_EQ(f.ws().launcher_mode, workspace::LAUNCHER_CLOSED);
    f.ui().mouse_up({10, 100});
}

TEST(CockpitHelp, PressesAndClose) {
    CockpitFixture f;
    f.click("win-help-btn");
    ASSERT_TRUE(f.ws().help_open);
    const ui::Bounds card = f.ui().bounds("tesk-help-card");
    EXPECT_FLOAT_EQ(card.size.width, 580);
    EXPECT_LE(card.size.height, 620);
    // A point at the left edge, beside the 580-wide card and below the title bar. It is used for
    // presses that must keep the overlay open and for the one that closes it.
    const ui::Point outside{8, 400};
    for (ui::MouseButton b : {ui::MouseButton::Right, ui::MouseButton::Middle}) {
        f.ui().mouse_down(outside, b);
        f.ui().mouse_up(outside, b);
        f.redraw();
        EXPECT_TRUE(f.ws().help_open);
    }
    const ui::Point padding{card.origin.x + 5, card.origin.y + card.size.height - 5};
    f.ui().mouse_down(padding);
    f.ui().mouse_up(padding);
    f.redraw();
    EXPECT_TRUE(f.ws().help_open);
    // The backdrop closes on the press itself.
    f.ui().mouse_down(outside);
    EXPECT_FALSE(f.ws().help_open);
    f.ui().mouse_up(outside);
    f.redraw();
    EXPECT_EQ(f.ui().find("tesk-help-backdrop"), nullptr);

    f.click("win-help-btn");
    // Unlike the backdrop, the close button needs press and release. The redraw between them shows
    // that the press is still remembered when the frame has been built again.
    const ui::Point close = f.ui().center("tesk-help-close");
    f.ui().mouse_down(close);
    f.redraw();
    EXPECT_TRUE(f.ws().help_open);  // a press alone does not close
    f.ui().mouse_up(close);
    f.redraw();
    EXPECT_FALSE(f.ws().help_open);
}

TEST(CockpitTitleBar, ThemeToggleRewritesOnlyItsKey) {
    CockpitFixture f(
        {.settings_text = R"({"config": {"max_size": 720}, "last_serial": "fake-1", "taskora_sticky_note": "hi"})"});
    // Saves once first, so that the file already has the full set of keys. Otherwise the save made
    // by the toggle would add defaults too, and more than one key would differ.
    f.h->update([](TeskWorkspace& ws, WorkspaceContext&) { ws.persist_workspace_settings(); });
    const json before = f.settings();
    ASSERT_FALSE(before.is_discarded());
    // The caption names the theme that a click leads to: Terang while the page is dark, Gelap once
    // it is light.
    EXPECT_EQ(f.text("win-theme-toggle"), "Terang");
    const ui::Rgba dark_page = f.look("cockpit-root").background;
    f.click("win-theme-toggle");
    EXPECT_TRUE(theme::light_theme());
    EXPECT_EQ(f.text("win-theme-toggle"), "Gelap");
    EXPECT_EQ(f.look("cockpit-root").background, ui::rgb(0xD0D8EC));
    EXPECT_NE(f.look("cockpit-root").background, dark_page);
    // The whole document is compared, so the max_size in the config, the serial and the sticky
    // note all have to survive the save.
    json want = before;
    want["app_light_theme"] = true;
    EXPECT_EQ(f.settings(), want);
}

TEST(CockpitTitleBar, MainCloseTearsEverythingDownThenCloses) {
    CockpitFixture f({.fake_device = true});
    auto bus = std::make_shared<otg::testing::FakeBus>();
    bus->add(0x18D1, 0x4EE7, "Pixel 7");
    *f.bus = bus;
    f.click("ck-otg");
    ASSERT_TRUE(f.wait([](const TeskWorkspace& ws) { return ws.otg_session != nullptr; }));
    f.click("ck-btn-go");
    ASSERT_TRUE(f.wait([](const TeskWorkspace& ws) { return ws.session_state.is_streaming(); }, 30s));
    pc_monitor::PcMonitorStopFlag stop;
    // A handle is installed by hand, with no service behind it. The stop flag is copied out before
    // the move, because the handle is destroyed on closing and the shared flag is then the
    // remaining way to see that it was set.
    f.update([&](TeskWorkspace& ws, WorkspaceContext&) {
        pc_monitor::PcMonitorHandle h;
        h.live = std::make_shared<pc_monitor::PcMonitorLiveState>();
        stop = h.stop;
        ws.pc_monitor_running = std::move(h);
    });
    // The id is taken before the click, while the window still exists. The workspace can be read
    // afterwards, so it outlives its window.
    const ui::WindowId main = f.h->main_window();
    f.click("win-close");
    EXPECT_EQ(f.ws().session_handle, std::nullopt);
    EXPECT_EQ(f.ws().otg_session, nullptr);
    EXPECT_EQ(f.ws().pc_monitor_running, std::nullopt);
    EXPECT_TRUE(stop.is_set());
    EXPECT_EQ(f.h->app().window(main), nullptr);
}

TEST(CockpitTitleBar, MirrorCloseStopsOnlyTheSession) {
    CockpitFixture f({.fake_device = true});
    auto bus = std::make_shared<otg::testing::FakeBus>();
    bus->add(0x18D1, 0x4EE7, "Pixel 7");
    *f.bus = bus;
    f.click("ck-otg");
    ASSERT_TRUE(f.wait([](const TeskWorkspace& ws) { return ws.otg_session != nullptr; }));
    f.click("ck-btn-go");
    ASSERT_TRUE(f.wait([](const TeskWorkspace& ws) { return ws.session_state.is_streaming(); }, 30s));

    // A second window whose bar is the mirror window's, read from the same workspace.
    ui::Entity<TeskWorkspace> entity = f.h->entity();
    ui::App& app = f.h->app();
    const ui::WindowId main = f.h->main_window();
    // The bar is drawn in a second window but updates the same entity, so its close button acts on
    // the session started from the main window.
    const ui::WindowId mirror = theme::testing::show(f.ui(), {600, 400}, [entity, &app] {
        ui::Element bar;
        entity.update(app, [&](TeskWorkspace& ws, WorkspaceContext& cx) {
            bar = theme::render_workspace_titlebar(ws, theme::WindowKind::Mirror, ws.session_state.is_streaming(), cx);
        });
        return bar;
    });
    EXPECT_EQ(f.ui().find("win-theme-toggle"), nullptr);
    // Goes to the mirror window, which is the current one of the UI fixture at this point; the
    // call at the end of the test switches back to the main window.
    f.ui().click("win-close");
    EXPECT_EQ(app.window(mirror), nullptr);
    EXPECT_NE(app.window(main), nullptr);
    EXPECT_EQ(f.ws().session_handle, std::nullopt);
    EXPECT_TRUE(f.ws().session_state.is_idle());
    // The accessory session belongs to the workspace and not to the mirror, so it survives here,
    // while closing the main window in the test before this one ends it.
    EXPECT_NE(f.ws().otg_session, nullptr);
    EXPECT_TRUE(f.h->log_has("Jendela mirror ditutup — sesi mirroring dihentikan."));
    f.ui().use_window(main);
}

}  // namespace
}  // namespace tesk::app::cockpit
