// Device operations against the fake bridge: the exact command lines, the fallbacks, and the
// mended faults (shell lines as one element with quoted outside text, safe local names, the
// connect check, the device listing's notices).
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "tesk-adb/local_files.hpp"
#include "tesk-adb/tests/fake_bridge.hpp"
#include "tesk-runtime/log.hpp"

namespace tesk::adb {
namespace {

using testing::Argv;
using ::testing::ElementsAre;
using testing::ToolRun;
namespace fs = std::filesystem;
using json = nlohmann::json;

// Adds nothing to the base fixture. A test starts with one device, SER1, and no recorded calls,
// which is why calls() can be compared as a complete list.
class Operations : public testing::FakeBridgeTest {};

TEST_F(Operations, ListDevices) {
    // The devices array replaces the default one, so SER1 is gone and exactly two entries are
    // expected. The model comes from the "model:" word of the extra text, and the unauthorized
    // phone is still listed, with its state.
    scenario({{"devices",
               {{{"serial", "emulator-5554"},
                 {"state", "device"},
                 {"extra", "product:sdk model:Pixel_7 device:emu transport_id:1"}},
                {{"serial", "R58M"}, {"state", "unauthorized"}, {"extra", "usb:1-1 transport_id:2"}}}}});
    auto devices = run(client().list_devices());
    ASSERT_TRUE(devices) << devices.error().to_string();
    ASSERT_EQ(devices->size(), 2u);
    EXPECT_EQ((*devices)[0].serial, "emulator-5554");
    EXPECT_EQ((*devices)[0].model, "Pixel_7");
    EXPECT_EQ((*devices)[1].state, AdbDeviceState::Unauthorized);
    EXPECT_EQ(calls(), (std::vector<Argv>{{"devices", "-l"}}));
}

TEST_F(Operations, ListDevicesSkipsDaemonNoticesWhereverTheyStand) {
    // Two notices come before the header here. A parser that dropped just the first line would be
    // left with a notice and the header, and would report them as devices.
    scenario({{"devices_output",
               "* daemon not running; starting now at tcp:5037\n* daemon started successfully\n"
               "List of devices attached\nSER1\tdevice\n\n"}});
    auto devices = run(client().list_devices());
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 1u);  // not "List" or "*" as devices
    EXPECT_EQ((*devices)[0].serial, "SER1");
}

TEST_F(Operations, ShellCommandLines) {
    // battery_info fails without a level, so dumpsys needs an answer here. The pattern is tied to
    // the whole argument "battery" and leaves the later "dumpsys notification" alone. No
    // temperature is given, and the call must succeed without one.
    scenario({{"tools", {{"dumpsys", {{{"match", "^battery$"}, {"stdout", "  level: 85\n  USB powered: true\n"}}}}}}});
    auto c = client();
    EXPECT_TRUE(run(c.send_keyevent("SER1", 0)));
    EXPECT_TRUE(run(c.battery_info("SER1")));
    EXPECT_TRUE(run(c.list_system_packages("SER1")));
    EXPECT_TRUE(run(c.open_url_on_device("SER1", "https://example.invalid/a?b=1&c=2")));
    EXPECT_TRUE(run(c.read_notifications("SER1")));
    EXPECT_TRUE(run(c.run_shell("SER1", "getprop ro.product.model")));
    EXPECT_TRUE(run(c.add_reverse("SER1", 27190)));
    // The outcome is not checked at this point; the recorded command line and the empty list of
    // reverses at the end show that the removal took place.
    run(c.remove_reverse("SER1", 27190));
    EXPECT_EQ(
        calls(),
        (std::vector<Argv>{
            {"-s", "SER1", "shell", "input keyevent 0"},
            {"-s", "SER1", "shell", "dumpsys battery"},
            {"-s", "SER1", "shell", "pm list packages --user 0 -s"},
            {"-s", "SER1", "shell", "am start -a android.intent.action.VIEW -d 'https://example.invalid/a?b=1&c=2'"},
            {"-s", "SER1", "shell", "dumpsys notification --noredact"},
            {"-s", "SER1", "shell", "getprop ro.product.model"},
            {"-s", "SER1", "reverse", "tcp:27190", "tcp:27190"},
            {"-s", "SER1", "reverse", "--remove", "tcp:27190"},
        }));
    // The phone's tools got their arguments whole: the '&' of the URL started nothing.
    EXPECT_EQ(tool_runs("am"),
              (std::vector<ToolRun>{
                  {"am", {"start", "-a", "android.intent.action.VIEW", "-d", "https://example.invalid/a?b=1&c=2"}}}));
    EXPECT_EQ(tool_runs("input"), (std::vector<ToolRun>{{"input", {"keyevent", "0"}}}));
    // A missing key would read as null, which also counts as empty, so this holds whether the fake
    // keeps an empty list or drops the entry.
    EXPECT_TRUE(state()["reverses"].empty());
}

TEST_F(Operations, BatteryWithoutLevelIsAnError) {
    // The command itself succeeds and prints text, but the level is missing. That must become an
    // error and not a battery at 0 percent, and the error names the short command "dumpsys
    // battery" instead of the whole adb line.
    scenario({{"dumpsys", {{"battery", "  AC powered: true\n"}}}});
    auto r = run(client().battery_info("SER1"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "adb command failed (dumpsys battery): Gagal membaca info baterai");
    scenario({{"dumpsys", {{"battery", "level: 85\ntemperature: 312\nUSB powered: true\n"}}}});
    // The phone reports tenths of a degree: 312 becomes 31.2. The level is taken as it is, and the
    // USB line sets the charging flag.
    EXPECT_EQ(run(client().battery_info("SER1")), (BatteryInfo{85, true, 31.2f}));
}

TEST_F(Operations, ListPackagesFallsBackWithoutUserAndSorts) {
    // The packages are listed out of order on purpose, so a result in alphabetical order proves
    // the sorting. The pm rule refuses just the line with "--user 0", which makes the second,
    // shorter line the one that delivers the names.
    scenario({{"packages", {"com.zeta", "com.alpha", "com.mid"}},
              {"tools", {{"pm", {{{"match", "--user 0"}, {"stderr", "Unknown option --user"}, {"exit", 1}}}}}}});
    auto r = run(client().list_packages("SER1"));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, (std::vector<std::string>{"com.alpha", "com.mid", "com.zeta"}));
    EXPECT_EQ(calls(), (std::vector<Argv>{{"-s", "SER1", "shell", "pm list packages --user 0 -3"},
                                          {"-s", "SER1", "shell", "pm list packages -3"}}));
    // Both failing: the second error is the result.
    scenario({{"tools",
               {{"pm",
                 {{{"match", "--user"}, {"stderr", "first"}, {"exit", 1}},
                  {{"match", ""}, {"stderr", "second"}, {"exit", 1}}}}}}});
    // The retry has no "--user" in it, so only the catch-all rule fits it and its error is
    // "second". Getting "first" here would mean that the error of the abandoned attempt was passed
    // on.
    auto both = run(client().list_packages("SER1"));
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().output, "second");
}

TEST_F(Operations, InstallApk) {
    // The space in the name matters: an install path is one argument of the bridge and not part of
    // a shell line, so it must arrive unquoted and in one piece.
    auto apk = local_file("in/app release.apk", "PK");
    auto r = run(client().install_apk("SER1", apk));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_THAT(*r, ::testing::HasSubstr("Success"));
    EXPECT_EQ(calls(), (std::vector<Argv>{{"-s", "SER1", "install", "-r", "-t", apk.string()}}));
}

TEST_F(Operations, PushFileScansTheNameLiterally) {
    // The name holds a space, both forms of command substitution and a single quote. The push
    // takes it raw as an argument, while the scan line must quote it for the phone's shell. Inside
    // single quotes only the quote itself needs care: it's becomes it'\''s, which closes the
    // quotes, adds an escaped quote and opens them again.
    auto local = local_file("in/a b $(id) `id` it's.txt", "hello");
    auto r = run(client().push_file("SER1", local, "/sdcard/Download/"));
    ASSERT_TRUE(r) << r.error().to_string();
    std::string remote = "/sdcard/Download/a b $(id) `id` it's.txt";
    EXPECT_EQ(*r, remote);
    EXPECT_EQ(read_file(device_file(remote)), "hello");
    EXPECT_EQ(calls(), (std::vector<Argv>{
                           {"-s", "SER1", "push", local.string(), remote},
                           {"-s", "SER1", "shell",
                            "am broadcast -a android.intent.action.MEDIA_SCANNER_SCAN_FILE -d "
                            "'file:///sdcard/Download/a b $(id) `id` it'\\''s.txt'"},
                       }));
    EXPECT_EQ(
        tool_runs("am"),
        (std::vector<ToolRun>{
            {"am", {"broadcast", "-a", "android.intent.action.MEDIA_SCANNER_SCAN_FILE", "-d", "file://" + remote}}}));
    // Had the shell expanded $(id) or the backticks, the fake phone would have been asked to run
    // id.
    EXPECT_TRUE(tool_runs("id").empty());
}

TEST_F(Operations, PushFileSucceedsWhenTheScanFails) {
    // The file has already arrived when the media scan runs, so a scan that exits with 3 must not
    // turn the push into a failure. The target folder comes without a trailing slash here and with
    // one in the test above; both give a single slash before the name.
    scenario({{"tools", {{"am", {{{"match", "broadcast"}, {"stderr", "boom"}, {"exit", 3}}}}}}});
    auto r = run(client().push_file("SER1", local_file("in/x.bin", "1"), "/sdcard/Download"));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "/sdcard/Download/x.bin");
}

TEST_F(Operations, PushFileFailureIsTheResult) {
    // The client does not look for the local file beforehand: the one recorded call is the push
    // itself, and the failure comes from the bridge.
    auto r = run(client().push_file("SER1", root_ / "in" / "missing.txt", "/sdcard/Download"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, AdbError::Kind::CommandFailed);
    EXPECT_EQ(calls().size(), 1u);  // no scan after a failed push
}

TEST_F(Operations, LocalNamesThatAreNotUtf8AreStillFound) {
    // Linux file names are bytes: "caf\xE9" (Latin-1) is a real file that a U+FFFD in its
    // place would not name.
    auto c = client();
    // A lone E9 byte is not valid UTF-8. The bridge has to be given the byte unchanged to open the
    // file, whereas the name on the phone gets U+FFFD in its place, which is EF BF BD in UTF-8.
    // One push therefore carries two different spellings of the same name.
    auto local = local_file("in/caf\xE9.bin", "bytes");
    auto pushed = run(c.push_file("SER1", local, "/sdcard/Download"));
    ASSERT_TRUE(pushed) << pushed.error().to_string();
    EXPECT_EQ(*pushed, "/sdcard/Download/caf\xEF\xBF\xBD.bin");  // the phone's name is text
    EXPECT_EQ(read_file(device_file(*pushed)), "bytes");
    auto installed = run(c.install_apk("SER1", local_file("in/\xE9.apk", "PK")));
    EXPECT_TRUE(installed) << installed.error().to_string();
    auto archive = local_file("in/server\xE9.jar", "JAR");
    // Success is proof enough for the APK and the archive: with the byte replaced, the path would
    // name a file that does not exist and the bridge would fail.
    EXPECT_TRUE(run(c.push_server_archive("SER1", archive)));
    // Error texts show the name as text.
    auto missing = run(c.push_file("SER1", root_ / "in" / "gone\xE9.txt", "/sdcard/Download"));
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().to_string(), ::testing::HasSubstr("gone\xEF\xBF\xBD.txt"));
    EXPECT_THAT(missing.error().to_string(), ::testing::Not(::testing::HasSubstr("\xE9")));
    EXPECT_THAT(AdbError::server_not_found(root_ / "x\xE9.jar").to_string(), ::testing::HasSubstr("x\xEF\xBF\xBD.jar"));
}

TEST_F(Operations, PullFileIntoDownloads) {
    write_device_file("/sdcard/Download/photo.jpg", "JPEG");
    auto c = client();
    auto first = run(c.pull_file("SER1", "/sdcard/Download/photo.jpg"));
    ASSERT_TRUE(first) << first.error().to_string();
    // The profile folder is the one SetUp put into USERPROFILE, so downloads land inside the
    // test's folder and not in the real user's.
    fs::path folder = root_ / "profile" / "Downloads" / "Tesk Halvane";
    EXPECT_EQ(*first, folder / "photo.jpg");
    EXPECT_EQ(read_file(*first), "JPEG");
    EXPECT_EQ(calls().back(),
              (Argv{"-s", "SER1", "pull", "/sdcard/Download/photo.jpg", (folder / "photo.jpg").string()}));
    // A name already taken locally is kept; the new file gets a suffix.
    write_device_file("/sdcard/Download/photo.jpg", "NEWER");
    // The number goes before the extension, so the copy keeps its type: photo.jpg is taken, photo
    // (1).jpg is used. The local name has to be settled before the pull, because the bridge is
    // handed a complete file path and would write over an existing file.
    auto second = run(c.pull_file("SER1", "/sdcard/Download/photo.jpg"));
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, folder / "photo (1).jpg");
    EXPECT_EQ(read_file(*first), "JPEG");
    EXPECT_EQ(read_file(*second), "NEWER");
}

TEST_F(Operations, PullFileNamesFromThePhoneStayInTheDownloadFolder) {
    fs::path folder = root_ / "profile" / "Downloads" / "Tesk Halvane";
    struct Case {
        std::string remote;
        std::string local_name;
    } cases[] = {
        {"/sdcard/Download/..", "downloaded_file"},
        {"/sdcard/Download/", "downloaded_file"},
        {"..", "downloaded_file"},
        {"/sdcard/Download/..\\..\\evil.txt", ".._.._evil.txt"},
        {"/sdcard/Download/a\nb", "a_b"},
    };
    for (const auto& c : cases) {
        auto r = run(client().pull_file("SER1", c.remote));
        ASSERT_FALSE(r);  // nothing on the fake phone: the pull fails...
        // Element 4 is the local path, after "-s", the serial, "pull" and the remote path. Three
        // cases share the name downloaded_file and still expect it without a number, which works
        // because the placeholder of a failed pull is removed before the next case starts.
        EXPECT_EQ(calls().back()[4], (folder / c.local_name).string()) << c.remote;
        EXPECT_FALSE(fs::exists(folder / c.local_name)) << "the placeholder is removed";
    }
    EXPECT_TRUE(fs::exists(folder)) << "...into the download folder, never beside it";
    EXPECT_FALSE(fs::exists(root_ / "profile" / "Downloads" / "downloaded_file"));
}

TEST_F(Operations, PullRunsWhenTheDownloadFolderCannotBeMade) {
    // "Downloads" is a file: the folder cannot be created, the pull still runs and its own error
    // is the result.
    fs::create_directories(root_ / "profile");
    std::ofstream(root_ / "profile" / "Downloads") << "not a folder";
    write_device_file("/sdcard/Download/photo.jpg", "JPEG");
    const fs::path folder = root_ / "profile" / "Downloads" / "Tesk Halvane";
    // With no folder there can be no placeholder either, so the pull gets the plain name without a
    // number. The caller sees the bridge's error for that pull, not one about creating folders.
    auto pulled = run(client().pull_file("SER1", "/sdcard/Download/photo.jpg"));
    ASSERT_FALSE(pulled);
    EXPECT_EQ(calls().back(),
              (Argv{"-s", "SER1", "pull", "/sdcard/Download/photo.jpg", (folder / "photo.jpg").string()}));
    EXPECT_THAT(pulled.error().to_string(), ::testing::StartsWith("adb command failed (adb -s SER1 pull "));

    auto shot = run(client().take_screenshot("SER1"));
    ASSERT_FALSE(shot);
    auto c = calls();
    // Guards the index below: with fewer than two calls, size() - 2 would wrap round to a huge
    // number.
    ASSERT_GE(c.size(), 2u);
    EXPECT_EQ(c[c.size() - 2][3], "screencap -p /data/local/tmp/tesk_taskora_shot.png");
    EXPECT_EQ(c.back()[2], "pull");
    EXPECT_THAT(shot.error().to_string(), ::testing::StartsWith("adb command failed (adb -s SER1 pull "));
}

TEST_F(Operations, ListMediaFiles) {
    // Thirty photos exceed the limit of 25 that head applies to each folder. Download holds two
    // files, but ls leaves out names that begin with a dot, so it contributes one: 1 + 25 = 26
    // entries, with Download first.
    for (int i = 0; i < 30; ++i) write_device_file("/sdcard/DCIM/Camera/IMG_" + std::to_string(100 + i) + ".jpg", "x");
    write_device_file("/sdcard/Download/.nomedia", "");
    write_device_file("/sdcard/Download/doc.pdf", "");
    auto files = run(client().list_media_files("SER1"));
    EXPECT_EQ(calls(), (std::vector<Argv>{
                           {"-s", "SER1", "shell", "ls -1t \"/sdcard/Download\" 2>/dev/null | head -n 25"},
                           {"-s", "SER1", "shell", "ls -1t \"/sdcard/DCIM/Camera\" 2>/dev/null | head -n 25"},
                       }));
    ASSERT_EQ(files.size(), 26u);
    EXPECT_EQ(files[0], (MediaFile{"/sdcard/Download/doc.pdf", "doc.pdf", "Download"}));
    // Which photo comes first is left open. The listing is sorted by time, and files written so
    // quickly one after another can have equal times. What must hold is that the path is the
    // folder plus the listed name.
    EXPECT_EQ(files[1].folder, "Camera");
    EXPECT_EQ(files[1].path, "/sdcard/DCIM/Camera/" + files[1].name);
}

TEST_F(Operations, ListMediaFilesOfMissingFoldersOrAFailingDevice) {
    // A missing folder produces no output, since its message goes to /dev/null, while the unknown
    // device makes the bridge itself fail. Both end as an empty list, so a caller cannot tell them
    // apart from the result.
    EXPECT_TRUE(run(client().list_media_files("SER1")).empty());
    EXPECT_TRUE(run(client().list_media_files("GONE")).empty());  // "device not found" each time
}

TEST_F(Operations, SwitchToWifi) {
    scenario(
        {{"ip_route",
          "10.1.2.0/24 dev rmnet0 src 10.1.2.3\n192.168.1.0/24 dev wlan0 proto kernel scope link src 192.168.1.37\n"}});
    auto start = std::chrono::steady_clock::now();
    auto r = run(client().switch_device_to_wifi("SER1"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "192.168.1.37:5555");
    // The operation contains a real wait of at least 700 ms. Only the lower bound is checked, so a
    // slow machine cannot fail the test, and the steady clock is not disturbed by changes of the
    // system time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
    EXPECT_EQ(calls(), (std::vector<Argv>{{"-s", "SER1", "tcpip", "5555"},
                                          {"-s", "SER1", "shell", "ip route"},
                                          {"connect", "192.168.1.37:5555"}}));
}

TEST_F(Operations, SwitchToWifiFailures) {
    scenario({{"ip_route", "10.1.2.0/24 dev rmnet0 src 10.1.2.3\n"}});
    auto no_route = run(client().switch_device_to_wifi("SER1"));
    ASSERT_FALSE(no_route);
    EXPECT_EQ(no_route.error(),
              "Gagal membaca IP Wi-Fi (wlan0) HP — pastikan Wi-Fi HP terhubung ke jaringan yang sama dengan PC");
    // The two calls are tcpip and "ip route". Without a Wi-Fi address no connect is tried,
    // although the phone has been told to switch to TCP by then.
    EXPECT_EQ(calls().size(), 2u);
    // The bridge prints a refused connect on standard output and exits 0: still a failure.
    scenario({{"ip_route", "192.168.1.0/24 dev wlan0 src 192.168.1.37\n"},
              {"adb",
               {{{"match", "^connect "},
                 {"stdout", "failed to connect to '192.168.1.37:5555': Connection refused\n"},
                 {"exit", 0}}}}});
    auto refused = run(client().switch_device_to_wifi("SER1"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "adb command failed (adb connect 192.168.1.37:5555): failed to connect to '192.168.1.37:5555': "
              "Connection refused");
}

TEST_F(Operations, ConnectChecksWhatTheBridgeSaid) {
    struct Case {
        std::string stdout_text;
        bool ok;
    } cases[] = {
        {"connected to 10.0.0.2:5555\n", true},
        {"already connected to 10.0.0.2:5555\n", true},
        {"* daemon started successfully\nconnected to 10.0.0.2:5555\n", true},
        {"failed to connect to '10.0.0.2:5555': Connection refused\n", false},
        {"cannot connect to 10.0.0.2:5555: No route to host (113)\n", false},
        {"failed to authenticate to 10.0.0.2:5555\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // The bridge exits with 0 in all of these cases, so the text alone decides. A notice ahead
        // of the real answer does no harm, "already connected" counts as success, and saying
        // nothing counts as failure. The rule list is replaced on each round, so one case cannot
        // answer for another.
        scenario({{"adb", {{{"match", "^connect "}, {"stdout", c.stdout_text}, {"exit", 0}}}}});
        auto r = run(client().connect_device("10.0.0.2:5555"));
        EXPECT_EQ(r.has_value(), c.ok) << c.stdout_text;
        if (r) {
            // On success the text comes back untouched, with its notice line and its final line
            // break.
            EXPECT_EQ(*r, c.stdout_text);
        }
    }
    EXPECT_EQ(calls().back(), (Argv{"connect", "10.0.0.2:5555"}));
}

TEST_F(Operations, DisconnectEachAndIgnoreFailures) {
    auto c = client();
    // An empty list must not reach the bridge: "adb disconnect" without an address drops all
    // network connections.
    run(c.disconnect_devices({}));
    EXPECT_TRUE(calls().empty());
    // The second address is still tried after the first one has failed.
    run(c.disconnect_devices({"10.0.0.9:5555", "SER1"}));  // neither is connected: both fail quietly
    EXPECT_EQ(calls(), (std::vector<Argv>{{"disconnect", "10.0.0.9:5555"}, {"disconnect", "SER1"}}));
}

TEST_F(Operations, LaunchOnServerDisplay) {
    // The display file ends with a line break, which must not get into the command: "7\n" becomes
    // "--display 7".
    write_device_file("/data/local/tmp/tesk-server.display", "7\n");
    // The resolver prints a priority line before the component. The "tail -n 1" in the command
    // keeps the last line, com.app/.Main, which is then quoted for am start.
    scenario({{"tools", {{"cmd", {{{"match", "resolve-activity"}, {"stdout", "priority=0\ncom.app/.Main\n"}}}}}}});
    auto r = run(client().launch_on_server_display("SER1", "com.app"));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(
        calls(),
        (std::vector<Argv>{
            {"-s", "SER1", "shell", "cat /data/local/tmp/tesk-server.display 2>/dev/null"},
            {"-s", "SER1", "shell",
             "cmd package resolve-activity --user 0 --brief -c android.intent.category.LAUNCHER 'com.app' | tail -n 1"},
            {"-s", "SER1", "shell", "am start --user 0 --display 7 --windowingMode 5 -n 'com.app/.Main'"},
        }));
}

TEST_F(Operations, LaunchOnServerDisplayFallbacks) {
    // The second am start succeeds: its output, no monkey.
    write_device_file("/data/local/tmp/tesk-server.display", "+3");
    // "+3" has to pass as display 3: if it were refused, monkey would run at once. The rule for
    // windowingMode makes the first am start fail, and the second attempt, which leaves that
    // option out, supplies the result.
    scenario({{"tools",
               {{"cmd", {{{"match", "resolve-activity"}, {"stdout", "com.app/.Main"}}}},
                {"am", {{{"match", "windowingMode"}, {"exit", 1}}, {{"match", ""}, {"stdout", "Starting second"}}}}}}});
    auto second = run(client().launch_on_server_display("SER1", "com.app"));
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, "Starting second");
    EXPECT_TRUE(tool_runs("monkey").empty());

    // Display 0, no display file, an unusable component: monkey, with the package quoted.
    for (std::string display : {"0", "", "abc"}) {
        // The empty string stands for a missing file. The rules for cmd and am from above still
        // apply, so it is the display value alone that sends these three rounds to monkey.
        if (display.empty())
            fs::remove(device_file("/data/local/tmp/tesk-server.display"));
        else
            write_device_file("/data/local/tmp/tesk-server.display", display);
        auto r = run(client().launch_on_server_display("SER1", "com.app"));
        ASSERT_TRUE(r);
        EXPECT_EQ(calls().back(),
                  (Argv{"-s", "SER1", "shell", "monkey -p 'com.app' -c android.intent.category.LAUNCHER 1"}));
    }
    // Now the display is good but the resolver's last line is a sentence and not a
    // package/activity pair, so the launch has to end in monkey again. That cmd answer stays in
    // force for the failing monkey below.
    write_device_file("/data/local/tmp/tesk-server.display", "3");
    scenario({{"tools", {{"cmd", {{{"match", ""}, {"stdout", "No activity found"}}}}}}});
    EXPECT_TRUE(run(client().launch_on_server_display("SER1", "com.app")));
    EXPECT_EQ(calls().back()[3].substr(0, 6), "monkey");
    // Only the fallback's failure reaches the caller.
    scenario({{"tools", {{"monkey", {{{"match", ""}, {"stderr", "No activities found to run"}, {"exit", 252}}}}}}});
    auto failed = run(client().launch_on_server_display("SER1", "com.app"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().output, "No activities found to run");
}

TEST_F(Operations, PackageNamesCannotStartCommandsOnThePhone) {
    // Literal command lines would run "touch /x" on the phone's shell.
    auto c = client();
    (void)run(c.launch_on_server_display("SER1", "a;touch /x"));
    // The first launch had no display file and went to monkey with the package name. From here on
    // a display exists, so the component printed by the phone is used as well. It comes from
    // outside too and must be quoted: ${IFS} stands for blanks in a shell, so unquoted text after
    // the semicolon would run touch without containing a space.
    write_device_file("/data/local/tmp/tesk-server.display", "5");
    scenario({{"tools", {{"cmd", {{{"match", ""}, {"stdout", "com.a/.M;touch${IFS}x"}}}}}}});
    (void)run(c.launch_on_server_display("SER1", "a;touch /x"));
    (void)run(c.dump_icons_via_server("SER1", {"a;touch /x", "b$(id)"}));
    (void)run(c.open_url_on_device("SER1", "http://x/;touch /x"));
    EXPECT_TRUE(tool_runs("touch").empty());
    EXPECT_TRUE(tool_runs("id").empty());
    auto monkeys = tool_runs("monkey");
    // One monkey run, from the first launch. The second launch found a display and a component, so
    // its command is the first am entry, ahead of the one that opens the URL.
    ASSERT_EQ(monkeys.size(), 1u);
    EXPECT_EQ(monkeys[0].args, (Argv{"-p", "a;touch /x", "-c", "android.intent.category.LAUNCHER", "1"}));
    auto ams = tool_runs("am");
    ASSERT_GE(ams.size(), 1u);
    EXPECT_EQ(ams[0].args,
              (Argv{"start", "--user", "0", "--display", "5", "--windowingMode", "5", "-n", "com.a/.M;touch${IFS}x"}));
}

TEST_F(Operations, SetStayOnRemembersThePhonesOwnValueOnce) {
    // The phone's own value is 3. Switching on saves it and writes 7, switching off writes 0, and
    // switching on again finds the memo in place and leaves it. Saving once more would store the 0
    // and lose the 3.
    scenario({{"settings", {{"global", {{"stay_on_while_plugged_in", "3"}}}}}});
    auto c = client();
    ASSERT_TRUE(run(c.set_stay_on("SER1", true)));
    ASSERT_TRUE(run(c.set_stay_on("SER1", false)));
    ASSERT_TRUE(run(c.set_stay_on("SER1", true)));
    // Switching on keeps the phone's value first; the switch itself is the plain eight-argument put.
    EXPECT_EQ(calls()[1], (Argv{"-s", "SER1", "shell", "settings", "put", "global", "stay_on_while_plugged_in", "7"}));
    EXPECT_EQ(calls()[2], (Argv{"-s", "SER1", "shell", "settings", "put", "global", "stay_on_while_plugged_in", "0"}));
    EXPECT_EQ(state()["settings"]["global"]["stay_on_while_plugged_in"], "7");
    EXPECT_EQ(read_file(device_file("/data/local/tmp/tesk-server.stay-on")), "3\n");  // not 7 or 0
    EXPECT_EQ(tool_runs("settings").back().args, (Argv{"put", "global", "stay_on_while_plugged_in", "7"}));
}

TEST_F(Operations, TakeScreenshot) {
    auto c = client();
    auto first = run(c.take_screenshot("SER1"));
    auto second = run(c.take_screenshot("SER1"));
    ASSERT_TRUE(first && second) << (first ? second.error().to_string() : first.error().to_string());
    fs::path folder = root_ / "profile" / "Downloads" / "Tesk Halvane";
    EXPECT_EQ(first->parent_path(), folder);
    // The name carries a run of digits. The pattern is checked on the first shot alone, because
    // the second may need something extra in its name to stay different.
    EXPECT_THAT(first->filename().string(), ::testing::MatchesRegex("Tesk_Screenshot_[0-9]+\\.png"));
    EXPECT_NE(*first, *second);  // two in the same second do not overwrite each other
    EXPECT_THAT(read_file(*first), ::testing::StartsWith("\x89PNG"));
    auto c3 = calls();
    // Two shots of three calls each: take the picture on the phone, pull it, delete it there. The
    // deletion has to come last, since the pull reads that file.
    ASSERT_EQ(c3.size(), 6u);
    EXPECT_EQ(c3[0], (Argv{"-s", "SER1", "shell", "screencap -p /data/local/tmp/tesk_taskora_shot.png"}));
    EXPECT_EQ(c3[1], (Argv{"-s", "SER1", "pull", "/data/local/tmp/tesk_taskora_shot.png", first->string()}));
    EXPECT_EQ(c3[2], (Argv{"-s", "SER1", "shell", "rm -f /data/local/tmp/tesk_taskora_shot.png"}));
    EXPECT_FALSE(fs::exists(device_file("/data/local/tmp/tesk_taskora_shot.png")));
}

TEST_F(Operations, ScreenshotFailures) {
    scenario({{"tools", {{"screencap", {{{"match", ""}, {"stderr", "no display"}, {"exit", 1}}}}}}});
    auto r = run(client().take_screenshot("SER1"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "adb command failed (adb -s SER1 shell screencap -p /data/local/tmp/tesk_taskora_shot.png): no display");
    // A failed capture ends the operation: there is no picture to pull and nothing to delete.
    EXPECT_EQ(calls().size(), 1u);
}

// The bridge's log lines ("level message"), captured while it lives.
class LogCapture {
public:
    // The logger is shared by the whole process, so its level is remembered here and put back by
    // the destructor. Debug is needed because the forward writes its line at that level.
    LogCapture() : logger_(runtime::logger("tesk_adb::transport")), level_(logger_->level()) {
        // Level and text only: a time stamp would make exact comparison impossible.
        sink_->set_pattern("%l %v");
        logger_->sinks().push_back(sink_);
        logger_->set_level(spdlog::level::debug);
    }
    ~LogCapture() {
        logger_->set_level(level_);
        // Takes off the last sink, which is this one as long as nobody has added another in the
        // meantime; captures that overlap must end in reverse order.
        logger_->sinks().pop_back();
    }
    // The lines written since the last call.
    std::vector<std::string> take() {
        // The sink returns everything it holds, and seen_ counts how many lines earlier calls have
        // handed out. With 3 lines held and seen_ at 2, the third is returned. This relies on the
        // buffer of 1000 entries not filling up, since the count stops growing once old lines are
        // pushed out.
        auto all = sink_->last_formatted();
        std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
        seen_ = all.size();
        for (auto& l : lines)
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        return lines;
    }

private:
    // Must stay declared before level_: members are initialised in this order, and level_ is read
    // from the logger.
    std::shared_ptr<spdlog::logger> logger_;
    spdlog::level::level_enum level_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ =
        std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000);
    std::size_t seen_ = 0;
};

TEST_F(Operations, LogEvents) {
    LogCapture log;
    auto c = client();
    auto apk = local_file("in/app.apk", "PK");
    auto file = local_file("in/x.bin", "1");
    fs::path folder = root_ / "profile" / "Downloads" / "Tesk Halvane";
    (void)run(c.install_apk("SER1", apk));
    EXPECT_THAT(log.take(), ElementsAre("info Installing APK serial=SER1 apk=" + apk.string()));
    (void)run(c.push_file("SER1", file, "/sdcard/Download"));
    EXPECT_THAT(log.take(), ElementsAre("info Pushing file to /sdcard serial=SER1 local=" + file.string() +
                                        " remote=/sdcard/Download/x.bin"));
    (void)run(c.pull_file("SER1", "/sdcard/Download/missing.jpg"));  // written before the pull runs
    // The phone has no such file and the pull fails, yet the line is there, already with the local
    // path that was chosen for it.
    EXPECT_THAT(log.take(),
                ElementsAre("info Pulling file from Android serial=SER1 remote=/sdcard/Download/missing.jpg local=" +
                            (folder / "missing.jpg").string()));
    (void)run(c.push_server_archive("SER1", file));
    EXPECT_THAT(log.take(), ElementsAre("info Pushing Android server archive serial=SER1 path=" + file.string()));
    (void)run(c.forward_server_port("SER1", 27183, "plenyx"));
    EXPECT_THAT(
        log.take(),
        ElementsAre("debug Setting up ADB forward serial=SER1 local_spec=tcp:27183 remote_spec=localabstract:plenyx"));
    (void)run(run_adb(c, {"forward", "--remove-all"}));
    {
        // The block ends the server handle's life before the quiet operations start. Lines written
        // while it is being dropped would still be caught by the last check.
        auto server = run(c.spawn_server("SER1", {"socket_name=plenyx"}));
        ASSERT_TRUE(server);
        EXPECT_THAT(log.take(),
                    ElementsAre("info Starting Android server via app_process serial=SER1 shell_cmd="
                                "CLASSPATH=/data/local/tmp/tesk-server.jar app_process / com.tesk.server.Server "
                                "'socket_name=plenyx'"));
    }
    // Nothing else writes a line, not even the screenshot's pull.
    (void)run(c.list_devices());
    (void)run(c.battery_info("SER1"));
    (void)run(c.take_screenshot("SER1"));
    (void)run(c.list_media_files("SER1"));
    // ElementsAre without arguments matches an empty list only. The screenshot does pull a file,
    // but without the "Pulling file" line that pull_file writes.
    EXPECT_THAT(log.take(), ElementsAre());
}

TEST_F(Operations, DownloadFolderFallsBackToTheRelativeFolder) {
    ::unsetenv("USERPROFILE");
    ::unsetenv("HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    // With none of the three variables set there is no profile to build on, and the result is a
    // bare relative folder, so it depends on the working folder.
    EXPECT_EQ(download_folder(), fs::path("downloads"));
    ::setenv("USERPROFILE", "/home/u", 1);
    EXPECT_EQ(download_folder(), fs::path("/home/u/Downloads/Tesk Halvane"));
}

}  // namespace
}  // namespace tesk::adb
