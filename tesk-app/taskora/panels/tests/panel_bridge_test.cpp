// The panels' phone work against the fake bridge: the screenshot's commands and its one-at-a-
// time rule, the file listing and pulls, notification reads, sending batches, drops, the
// browser intent through the phone's shell, the media keys without a session, and a table of
// the panels' controls pressed on the real view.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>

#include "tesk-app/settings/settings.hpp"
#include "tesk-app/taskora/geometry.hpp"
#include "tesk-app/taskora/panels/panels.hpp"
#include "tesk-app/taskora/taskora_mode.hpp"
#include "tesk-app/workspace/testing/workspace_harness.hpp"

namespace tesk::app::taskora::panels {
namespace {

using workspace::TeskWorkspace;
using workspace::WorkspaceContext;
using workspace::testing::HarnessOptions;
using workspace::testing::json;
using workspace::testing::WorkspaceHarness;
using namespace std::chrono_literals;

// Arguments are joined by single spaces, so ["-s","fake-1","shell"] reads "-s fake-1 shell". The
// separator depends on whether the output is still empty. An argument that itself holds spaces
// can't be told from several, so tests that care about argument limits look at the tool calls
// instead.
std::string joined(const json& argv) {
    std::string out;
    for (const auto& a : argv) out += (out.empty() ? "" : " ") + a.get<std::string>();
    return out;
}

// A running desktop window on the fake bridge. Tests change it through with_view, wait for
// background work through run_until, and then read state() or the recorded calls. Harness and
// window live as long as the object, so each test begins with its own phone folder and profile.
class Desktop {
public:
    // The harness is built first, because every other path hangs off its root. The icon and
    // wallpaper folders are moved below that root as well, so the desktop started here reads and
    // writes inside the test's own tree.
    explicit Desktop(json bridge_extra = json::object(), bool fake_device = false)
        : h(options(std::move(bridge_extra), fake_device)) {
        profile = h.root() / "profile";
        TaskoraPlaces places;
        places.icon_folder = h.root() / "icons";
        fs::create_directories(*places.icon_folder);
        places.wallpaper_folders = std::vector<fs::path>{h.root() / "wallpaper"};
        places.load_catalog = false;
        h.update([&](TeskWorkspace& ws, WorkspaceContext& cx) { start_taskora_mode_at(ws, cx, places); });
        // Starting the mode doesn't promise a window at once. window() dereferences this optional,
        // so the wait has to come before use_window.
        EXPECT_TRUE(h.run_until([](const TeskWorkspace& ws) { return ws.taskora_window.has_value(); }));
        h.ui().use_window(window());
        h.ui().run_until_idle();
    }
    ~Desktop() {
        // The prompt is set through a free function, not through this object. Left in place, it
        // would carry a finished test's captured references into whatever runs next.
        set_path_prompt({});
        // A test may have closed the window itself, as the web search test does, so both the
        // stored handle and the application's own lookup are checked before closing.
        if (auto ref = h.ws().taskora_window; ref && h.app().window(ref->window)) {
            h.app().close_window_now(ref->window);
            h.ui().run_until_idle();
        }
    }
    // Static because it runs in the initialiser of h, before any member exists. The video options
    // are filled in just for a fake device, and USERPROFILE is what puts the Downloads folder
    // below profile.
    static HarnessOptions options(json extra, bool fake_device) {
        HarnessOptions o;
        o.fake_device = fake_device;
        if (fake_device) o.fake_device_options = {{"video", workspace::testing::small_video()}};
        o.bridge_extra = std::move(extra);
        o.environment = {{"USERPROFILE", "profile"}};
        return o;
    }
    // Needs taskora_window to be set, which the constructor waits for.
    ui::WindowId window() { return h.ws().taskora_window->window; }
    template <typename F>
    void with_view(F f) {
        (void)h.app().update_window<View>(window(), [&](View& v, ui::Window&, VCx& cx) {
            f(v, cx);
            cx.notify();
        });
        h.ui().run_until_idle();
    }
    // The view's state is handed out by reference from inside the update. The pointer is filled by
    // the callback, so the window must still be open: after closing it, neither this nor
    // run_until, toast or toast_is may be used.
    DesktopState& state() {
        DesktopState* s = nullptr;
        (void)h.app().update_window<View>(window(), [&](View& v, ui::Window&, VCx&) { s = &v.state; });
        return *s;
    }
    // Each round settles the UI, tests the condition, then the deadline, and only then waits. The
    // condition is therefore tried at least once even with a zero limit. The deadline and the 5 ms
    // wait are real time, which the fake bridge's processes need, while the 8 ms step moves the
    // UI's own clock so that its timers come due. A time-out gives false and no failure of its
    // own, so callers must check the result.
    bool run_until(const std::function<bool(DesktopState&)>& done, std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            h.ui().run_until_idle();
            if (done(state())) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            h.app().executor()->wait_for(5ms);
            h.ui().advance_clock(8ms);
        }
    }
    // No toast reads as the empty string, so comparing with "" also means that nothing was shown.
    std::string toast() { return state().toast ? state().toast->first : std::string(); }
    bool toast_is(const std::string& t) {
        return run_until([&](DesktopState& s) { return s.toast && s.toast->first == t; });
    }
    // Matches a plain substring, not a pattern, and keeps the order of the calls. The search
    // covers the calls from the start of the test, so counts add up over its steps: after a second
    // screenshot "rm -f" is expected twice, not once.
    std::vector<std::string> calls_with(const std::string& needle) {
        std::vector<std::string> out;
        for (const auto& c : h.bridge_calls()) {
            const std::string line = joined(c);
            if (line.find(needle) != std::string::npos) out.push_back(line);
        }
        return out;
    }
    void phone_files(const std::string& folder, int n, const std::string& prefix) {
        const fs::path dir = h.device_dir() / folder;
        fs::create_directories(dir);
        // One base time for the whole batch keeps the files exactly a second apart. With n = 30,
        // file 0 is 1000 s old and file 29 is 971 s old, so a listing by time has a single right
        // order.
        const auto base = fs::file_time_type::clock::now();
        for (int i = 0; i < n; ++i) {
            const fs::path p = dir / (prefix + std::to_string(i) + ".jpg");
            std::ofstream(p) << i;
            fs::last_write_time(p, base - std::chrono::seconds(1000 - i));  // higher i is newer
        }
    }
    fs::path downloads() const { return profile / "Downloads" / "Tesk Halvane"; }

    // The destructor's body runs before the members are destroyed, so the window is closed while
    // the harness is still alive.
    WorkspaceHarness h;
    fs::path profile;
};

TEST(PanelBridge, ScreenshotCommandsInOrderOneAtATime) {
    Desktop d;
    d.with_view([](View& v, VCx& cx) { take_phone_screenshot(v, cx); });
    EXPECT_EQ(d.toast(), "Mengambil screenshot HP...");
    // with_view settles the UI but doesn't wait for the phone, so the first shot is still under
    // way here and the second press is turned away.
    d.with_view([](View& v, VCx& cx) { take_phone_screenshot(v, cx); });
    EXPECT_EQ(d.toast(), "Screenshot masih diproses...");
    ASSERT_TRUE(
        d.run_until([](DesktopState& s) { return s.toast && s.toast->first.starts_with("Screenshot tersimpan"); }));
    // The temporary file's name appears in the capture, the pull and the removal. Exactly three
    // lines thus also show that the refused press sent nothing.
    const auto shots = d.calls_with("tesk_taskora_shot.png");
    ASSERT_EQ(shots.size(), 3u);
    EXPECT_EQ(shots[0], "-s fake-1 shell screencap -p /data/local/tmp/tesk_taskora_shot.png");
    // The saved file's name is chosen at run time, so the check stops at the target folder. The
    // toast below ties the name to the file really found there.
    EXPECT_TRUE(shots[1].starts_with("-s fake-1 pull /data/local/tmp/tesk_taskora_shot.png " + d.downloads().string()));
    EXPECT_EQ(shots[2], "-s fake-1 shell rm -f /data/local/tmp/tesk_taskora_shot.png");
    std::vector<fs::path> saved;
    for (const auto& e : fs::directory_iterator(d.downloads())) saved.push_back(e.path());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(d.toast(), "Screenshot tersimpan: Downloads/Tesk Halvane/" + saved[0].filename().string());

    // The next shot in the same second gets a name of its own.
    d.with_view([](View& v, VCx& cx) { take_phone_screenshot(v, cx); });
    // The removal is the last of the three commands, so once it has been seen twice the second
    // picture has already been pulled. The count of 2 includes the first shot's removal.
    ASSERT_TRUE(d.run_until([&](DesktopState&) { return d.calls_with("rm -f").size() == 2; }));
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(d.downloads())) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2u);
}

TEST(PanelBridge, AFailedCaptureCreatesNoFolderAndAFailedPullRunsNoRm) {
    Desktop d(json{{"tools", {{"screencap", json::array({{{"match", ""}, {"stderr", "no display"}, {"exit", 1}}})}}}});
    d.with_view([](View& v, VCx& cx) { take_phone_screenshot(v, cx); });
    ASSERT_TRUE(
        d.run_until([](DesktopState& s) { return s.toast && s.toast->first.starts_with("Gagal screenshot: "); }));
    EXPECT_NE(d.toast().find("no display"), std::string::npos);
    // Even the parent Downloads folder is missing, which shows that the target folder is made
    // after a capture has succeeded and not before.
    EXPECT_FALSE(fs::exists(d.profile / "Downloads"));

    // Emptying the tools lets the capture work again, so this second attempt gets as far as the
    // pull and fails there.
    d.h.set_scenario(json{{"tools", json::object()},
                          {"adb", json::array({{{"match", " pull "}, {"stderr", "device gone"}, {"exit", 1}}})}});
    d.with_view([](View& v, VCx& cx) { take_phone_screenshot(v, cx); });
    // Waiting for "device gone" and not for the common "Gagal screenshot: " start keeps the first
    // failure's toast from satisfying the wait.
    ASSERT_TRUE(d.run_until(
        [](DesktopState& s) { return s.toast && s.toast->first.find("device gone") != std::string::npos; }));
    // This covers both attempts: neither the failed capture nor the failed pull was followed by a
    // removal.
    EXPECT_TRUE(d.calls_with(" rm ").empty());
}

TEST(PanelBridge, FileListingPullsAndOverlappingListings) {
    Desktop d;
    // Thirty files in each folder are more than the listing takes, so the cut to the newest ones
    // can be seen.
    d.phone_files("sdcard/Download", 30, "d");
    d.phone_files("sdcard/DCIM/Camera", 30, "IMG_");
    d.h.ui().click("taskora-files-btn");
    // The flag is raised by the click itself, before any answer from the phone. Without that, the
    // wait below could end on the state from before the listing.
    EXPECT_TRUE(d.state().files_loading);
    ASSERT_TRUE(d.run_until([](DesktopState& s) { return !s.files_loading; }));
    const auto& rows = d.state().phone_files;
    // Of the 30 files in each folder 25 are kept, newest first, with Download ahead of Camera. Row
    // 0 is d29 and row 24 is d5 (29 - 24), and row 25 begins Camera's part with IMG_29.
    ASSERT_EQ(rows.size(), 50u);
    EXPECT_EQ(rows[0].name, "d29.jpg");
    EXPECT_EQ(rows[24].name, "d5.jpg");
    EXPECT_EQ(rows[25], (adb::MediaFile{"/sdcard/DCIM/Camera/IMG_29.jpg", "IMG_29.jpg", "Camera"}));
    d.h.ui().run_until_idle();
    // The row's text is the file name followed directly by the folder's label. Row 2 is the third
    // newest file, 29 - 2 = 27.
    EXPECT_EQ(d.h.ui().text_of("taskora-file-row-2"), "d27.jpgDownload");

    // A click on a row pulls it into the Downloads folder.
    d.h.ui().click("taskora-file-row-0");
    EXPECT_EQ(d.toast(), "Menarik d29.jpg ke PC...");
    ASSERT_TRUE(d.toast_is("Tersimpan di Downloads/Tesk Halvane/d29.jpg"));
    EXPECT_TRUE(fs::exists(d.downloads() / "d29.jpg"));
    d.with_view([](View& v, VCx& cx) { pull_phone_file(v, cx, "/sdcard/DCIM/Camera/IMG_29.jpg"); });
    EXPECT_EQ(d.toast(), "Menarik IMG_29.jpg ke PC...");
    ASSERT_TRUE(d.toast_is("Tersimpan di Downloads/Tesk Halvane/IMG_29.jpg"));
    d.with_view([](View& v, VCx& cx) { pull_phone_file(v, cx, "/sdcard/Download/missing.txt"); });
    ASSERT_TRUE(d.run_until(
        [](DesktopState& s) { return s.toast && s.toast->first.starts_with("Gagal tarik missing.txt: "); }));

    // The older of two listings ends last: the folder the newer one read stays.
    d.h.set_scenario(json{{"tools", {{"ls", json::array({{{"match", "Download"}, {"delay", 1.5}}})}}}});
    // Counts runs of ls on the fake phone and not calls to the bridge, so a rise means that the
    // listing has really begun there.
    auto ls_runs = [&] {
        std::size_t n = 0;
        for (const auto& t : d.h.tool_calls()) n += t["tool"] == "ls" ? 1 : 0;
        return n;
    };
    const std::size_t ls_before = ls_runs();
    d.with_view([](View& v, VCx& cx) { refresh_phone_files(v, cx); });
    // The slow listing must have started under the delaying scenario before that scenario is
    // replaced. Otherwise it would run without the delay and the two listings wouldn't overlap in
    // the order wanted.
    ASSERT_TRUE(d.run_until([&](DesktopState&) { return ls_runs() > ls_before; }));  // the slow one waits now
    d.h.set_scenario(json{{"tools", json::object()}});
    // With the folders gone, the newer listing comes back empty, which makes its result easy to
    // tell from that of the older one.
    fs::remove_all(d.h.device_dir() / "sdcard");
    d.with_view([](View& v, VCx& cx) { refresh_phone_files(v, cx); });
    ASSERT_TRUE(d.run_until([](DesktopState& s) { return !s.files_loading; }));
    EXPECT_TRUE(d.state().phone_files.empty());
    d.phone_files("sdcard/Download", 3, "late");  // what the slow listing will see
    d.h.ui().run_until_idle();
    EXPECT_EQ(d.h.ui().text_of("taskora-files-scroll"), "Belum ada file di /sdcard/Download atau Camera.");
    // Let the slow listing end: it changes nothing.
    const auto slow_end = std::chrono::steady_clock::now() + 2500ms;
    while (std::chrono::steady_clock::now() < slow_end) d.run_until([](DesktopState&) { return false; }, 100ms);
    // The UI was kept running for 2.5 s against a delay of 1.5 s, time enough for the older
    // listing to come back. Had its result been taken, the three "late" files would be in the
    // list.
    EXPECT_TRUE(d.state().phone_files.empty());
    EXPECT_FALSE(d.state().files_loading);
}

TEST(PanelBridge, PullsNameWhatTheyWroteAndTakeWholeFolders) {
    Desktop d;
    const fs::path phone = d.h.device_dir() / "sdcard/Download";
    fs::create_directories(phone / "Album" / "sub");
    std::ofstream(phone / "a b.txt") << "new";
    std::ofstream(phone / "Album" / "x.jpg") << "x";
    std::ofstream(phone / "Album" / "sub" / "y.jpg") << "y";
    fs::create_directories(d.downloads());
    // A file of the same name already lies in the target folder, which forces the pull to look for
    // a free name. The space in the name must survive the trip to the phone and back.
    std::ofstream(d.downloads() / "a b.txt") << "old";

    d.with_view([](View& v, VCx& cx) { pull_phone_file(v, cx, "/sdcard/Download/a b.txt"); });
    // The number goes before the extension: "a b.txt" is taken, so the next name is "a b (1).txt".
    ASSERT_TRUE(d.toast_is("Tersimpan di Downloads/Tesk Halvane/a b (1).txt")) << d.toast();
    std::ifstream written(d.downloads() / "a b (1).txt");
    // Reading the content back shows that the toast names the file this pull wrote, not the older
    // one next to it.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "new");

    // A folder becomes a folder of its own, twice under two free names.
    for (const std::string name : {"Album", "Album (1)"}) {
        // The same folder is pulled both times. The first pull finds "Album" free, the second
        // finds it taken and uses "Album (1)".
        d.with_view([](View& v, VCx& cx) { pull_phone_file(v, cx, "/sdcard/Download/Album"); });
        ASSERT_TRUE(d.toast_is("Tersimpan di Downloads/Tesk Halvane/" + name)) << d.toast();
        // The file lies directly below the chosen name. Pulling into an existing folder could have
        // nested it as Album/Album/x.jpg instead.
        EXPECT_TRUE(fs::is_regular_file(d.downloads() / name / "x.jpg"));
        EXPECT_TRUE(fs::is_regular_file(d.downloads() / name / "sub" / "y.jpg"));
    }
}

TEST(PanelBridge, PullsAndCatalogueLoadsEndAtTheLongTimeOut) {
    // Pulls and the catalogue's app_process call hang for 60 s, far beyond run_until's 10 s, so
    // the waits below can succeed only if the time-out cuts the calls off.
    Desktop d(
        json{{"adb", json::array({{{"match", " pull "}, {"delay", 60}}, {{"match", "app_process"}, {"delay", 60}}})}});
    std::ofstream(d.h.device_dir() / "sdcard/Download/big.bin") << "x";
    // with_long_timeout gives back a changed adb, which has to be stored again. It is set before
    // the first pull, so that the pull starts with the 300 ms limit.
    d.with_view([](View& v, VCx&) { v.opening.adb = v.opening.adb.with_long_timeout(300ms); });

    d.with_view([](View& v, VCx& cx) { pull_phone_file(v, cx, "/sdcard/Download/big.bin"); });
    ASSERT_TRUE(d.run_until([](DesktopState& s) {
        return s.toast && s.toast->first.starts_with("Gagal tarik big.bin: ");
    })) << d.toast();
    // The failure text carries the limit that ran out, here 300.
    EXPECT_NE(d.toast().find("300"), std::string::npos) << d.toast();

    // A screenshot whose pull hangs ends too, and the next one is taken.
    d.with_view([](View& v, VCx& cx) { take_phone_screenshot(v, cx); });
    ASSERT_TRUE(d.run_until([](DesktopState& s) {
        return s.toast && s.toast->first.starts_with("Gagal screenshot: ");
    })) << d.toast();
    d.with_view([](View& v, VCx& cx) { take_phone_screenshot(v, cx); });
    // The start toast, and not "Screenshot masih diproses...", shows that the timed-out shot gave
    // up its one-at-a-time hold.
    EXPECT_EQ(d.toast(), "Mengambil screenshot HP...");

    // A catalogue load ends with its failure text, and Refresh loads again.
    d.with_view([](View& v, VCx& cx) { v.refresh_app_list(cx); });
    ASSERT_TRUE(d.run_until([](DesktopState& s) { return !s.apps_loading; }));
    // The catalogue's failure is read from status_line. The screenshot begun above is still to
    // fail in its own time and writes to the toast, so the toast wouldn't be a steady place to
    // look.
    EXPECT_TRUE(d.state().status_line.starts_with("Gagal muat aplikasi: ")) << d.state().status_line;
    // An empty scenario takes the 60 s delay away, so the second load can run its course.
    d.h.set_scenario(json::object());
    d.with_view([](View& v, VCx& cx) { v.refresh_app_list(cx); });
    EXPECT_TRUE(d.state().apps_loading);
    ASSERT_TRUE(d.run_until([](DesktopState& s) { return !s.apps_loading; }));
}

TEST(PanelBridge, NotificationsFromADumpAndAFailedRead) {
    // Three records, each with its own twist: a text with brackets inside it, a system package,
    // and a title that is null.
    const std::string dump =
        "  NotificationRecord(0x1: pkg=com.whatsapp user=UserHandle{0} id=1)\n"
        "    extras={\n      android.title=String (Ani)\n      android.text=String (Halo (lagi))\n    }\n"
        "  NotificationRecord(0x2: pkg=com.android.systemui user=0)\n      android.title=String (USB)\n"
        "  NotificationRecord(0x3: pkg=com.mail user=0)\n      android.title=null\n"
        "      android.text=String (3 pesan)\n";
    Desktop d(json{{"dumpsys", {{"notification", dump}}}});
    // A window for the package is already open before its notification is clicked, which the
    // window count further down relies on.
    d.with_view([](View& v, VCx&) { open_app_window(v.state, v.services, "com.whatsapp"); });
    d.h.ui().click("taskora-notif-btn");
    ASSERT_TRUE(d.run_until([](DesktopState& s) { return !s.notifications_loading; }));
    // Only the outer brackets of "String (Halo (lagi))" are taken off, leaving "Halo (lagi)". The
    // systemui record is left out, and the null title becomes an empty string while its text is
    // kept.
    const std::vector<adb::DeviceNotification> expected = {{"com.whatsapp", "Ani", "Halo (lagi)"},
                                                           {"com.mail", "", "3 pesan"}};
    EXPECT_EQ(d.state().notifications, expected);
    ASSERT_FALSE(d.calls_with("dumpsys notification --noredact").empty());
    d.h.ui().run_until_idle();
    d.h.ui().click("taskora-notif-item-0");
    // Still one window: the click went to the WhatsApp window opened earlier and didn't add a
    // second.
    EXPECT_EQ(d.state().windows.size(), 1u);
    EXPECT_FALSE(d.state().notifications_open);

    d.h.set_scenario(
        json{{"tools", {{"dumpsys", json::array({{{"match", "notification"}, {"stderr", "denied"}, {"exit", 1}}})}}}});
    d.with_view([](View& v, VCx& cx) { refresh_notifications(v, cx); });
    ASSERT_TRUE(d.run_until([](DesktopState& s) { return !s.notifications_loading; }));
    EXPECT_TRUE(d.toast().starts_with("Gagal membaca notifikasi: ")) << d.toast();
    EXPECT_NE(d.toast().find("denied"), std::string::npos);
    // A failed read leaves the last good list standing, and just the toast tells of the failure.
    EXPECT_EQ(d.state().notifications, expected);
}

TEST(PanelBridge, BatchesOfSentFiles) {
    // The match is a pattern, hence the escaped dot. It fails pushes of b.txt and lets the other
    // files through.
    Desktop d(json{{"adb", json::array({{{"match", "push .*b\\.txt"}, {"stderr", "no space"}, {"exit", 1}}})}});
    const fs::path pc = d.h.root() / "pc";
    fs::create_directories(pc);
    // The upper-case ending of game.APK checks that an APK is recognised whatever the case of its
    // extension.
    for (auto n : {"a.txt", "b.txt", "c.txt", "game.APK"}) std::ofstream(pc / n) << n;

    d.with_view([&](View& v, VCx& cx) { push_files_to_phone(v, cx, {pc / "a.txt", pc / "b.txt", pc / "c.txt"}); });
    EXPECT_EQ(d.toast(), "Memproses 3 file ke HP...");
    ASSERT_TRUE(
        d.run_until([](DesktopState& s) { return s.toast && s.toast->first.find("dari") != std::string::npos; }));
    // b.txt stands in the middle, so a count of 2 means that c.txt was still sent after the
    // failure.
    EXPECT_TRUE(d.toast().starts_with("2 dari 3 file terkirim; gagal: b.txt: ")) << d.toast();
    EXPECT_TRUE(fs::exists(d.h.device_dir() / "sdcard/Download/c.txt"));
    EXPECT_EQ(d.state().files_request, 0u);  // the file list is closed: no listing

    // An APK and a file, dropped on the root: the APK is installed and the catalogue reloads;
    // the open file manager lists again.
    d.with_view([](View& v, VCx&) { v.state.files_open = true; });
    const auto listings = d.state().files_request;
    d.h.ui().drop({600, 300}, {(pc / "game.APK").string(), (pc / "a.txt").string()});
    ASSERT_TRUE(d.toast_is("Terkirim ke /sdcard/Download/a.txt"));
    EXPECT_EQ(d.calls_with("install -r -t").size(), 1u);
    EXPECT_TRUE(d.state().apps_loading);
    // One listing for the whole drop, not one for each file in it.
    EXPECT_EQ(d.state().files_request, listings + 1);

    // A failed file neither stops the batch nor keeps the catalogue from reloading after the APK.
    d.with_view([](View& v, VCx&) { v.state.apps_loading = false; });
    d.with_view([&](View& v, VCx& cx) { push_files_to_phone(v, cx, {pc / "b.txt", pc / "game.APK", pc / "c.txt"}); });
    ASSERT_TRUE(
        d.run_until([](DesktopState& s) { return s.toast && s.toast->first.find("dari") != std::string::npos; }));
    EXPECT_TRUE(d.toast().starts_with("2 dari 3 file terkirim; gagal: b.txt: ")) << d.toast();
    // One install from the drop and one from this batch.
    EXPECT_EQ(d.calls_with("install -r -t").size(), 2u);
    EXPECT_TRUE(d.state().apps_loading);

    // Two batches side by side each end with their own toast.
    d.with_view([&](View& v, VCx& cx) {
        push_files_to_phone(v, cx, {pc / "c.txt"});
        push_files_to_phone(v, cx, {pc / "b.txt"});
    });
    // The plain files sent above account for 3 + 1 + 2 = 6 pushes, so waiting for a seventh aims
    // past them at the two new batches.
    ASSERT_TRUE(d.run_until([&](DesktopState&) { return d.calls_with("push").size() >= 7; }));
    ASSERT_TRUE(d.run_until([](DesktopState& s) { return s.toast && !s.toast->first.starts_with("Memproses"); }));
}

TEST(PanelBridge, PromptsSendTheChosenFiles) {
    Desktop d;
    // The name holds ".apk" in the middle but ends in ".txt", so it must be treated as a plain
    // file.
    const fs::path file = d.h.root() / "notes.apk.txt";
    std::ofstream(file) << "x";
    std::vector<platform::PathPromptOptions> asked;
    // An empty list stands for a cancelled dialog, an error for a dialog that failed. The call is
    // recorded first, so the first call sees a size of 1 and cancels, and the next one gets the
    // file.
    set_path_prompt([&](const platform::PathPromptOptions& o) -> std::expected<std::vector<fs::path>, std::string> {
        asked.push_back(o);
        if (asked.size() == 1) return std::vector<fs::path>{};  // cancelled
        return std::vector<fs::path>{file};
    });
    d.with_view([](View& v, VCx& cx) { prompt_files_to_send(v, cx, false); });
    ASSERT_TRUE(d.run_until([&](DesktopState&) { return asked.size() == 1; }));
    EXPECT_TRUE(asked[0].multiple);
    EXPECT_EQ(asked[0].title, "Pilih File untuk Dikirim ke HP");
    d.with_view([](View& v, VCx& cx) { prompt_files_to_send(v, cx, true); });
    // The prompt was opened for an APK, yet the file was pushed and not installed: its extension
    // decides, not the button that asked for it.
    ASSERT_TRUE(d.toast_is("Terkirim ke /sdcard/Download/notes.apk.txt"));
    EXPECT_FALSE(asked[1].multiple);
    EXPECT_EQ(asked[1].title, "Pilih File APK untuk Di-install");
}

TEST(PanelBridge, APromptWithoutAFileDialogSaysWhatToInstall) {
    Desktop d;
    int asked = 0;
    set_path_prompt([&](const platform::PathPromptOptions&) -> std::expected<std::vector<fs::path>, std::string> {
        ++asked;
        // The first failure has no text and must stay silent. The second carries the line about
        // the missing dialog, which must be shown.
        return std::unexpected(asked == 1 ? std::string() : std::string(workspace::NO_FILE_DIALOG_LINE));
    });
    d.with_view([](View& v, VCx& cx) { prompt_files_to_send(v, cx, false); });
    ASSERT_TRUE(d.run_until([&](DesktopState&) { return asked == 1; }));
    EXPECT_EQ(d.toast(), "") << "a failed dialog is as quiet as a cancel";
    d.with_view([](View& v, VCx& cx) { prompt_files_to_send(v, cx, true); });
    EXPECT_TRUE(d.toast_is(std::string(workspace::NO_FILE_DIALOG_LINE)));
}

TEST(PanelBridge, WebSearchAddressReachesTheBrowserAsOneArgument) {
    Desktop d;
    const std::string typed = "https://a.b/\"q\"$HOME`id`'x';y&z";
    d.with_view([&](View& v, VCx&) {
        v.state.search_text = typed;
        v.state.search_focused = true;
        v.services.open_web_search();
    });
    EXPECT_EQ(d.toast(), "Membuka pencarian Google: " + typed);
    // The fake tool's record shows the arguments after the phone's shell has parsed the line,
    // which the bridge's own call list can't show.
    ASSERT_TRUE(d.run_until([&](DesktopState&) {
        for (const auto& t : d.h.tool_calls()) {
            if (t["tool"] == "am" && t.dump().find("VIEW") != std::string::npos) return true;
        }
        return false;
    }));
    json am;
    for (const auto& t : d.h.tool_calls()) {
        if (t["tool"] == "am" && t.dump().find("VIEW") != std::string::npos) am = t["args"];
    }
    const std::vector<std::string> args = am.get<std::vector<std::string>>();
    const std::vector<std::string> want = {
        "start", "--user", "0", "-a", "android.intent.action.VIEW", "-d", typed, "-p", "com.android.chrome"};
    EXPECT_EQ(args, want);
}

TEST(PanelBridge, AWebSearchReachesThePhoneAfterTheDesktopWindowClosed) {
    Desktop d;
    d.with_view([&](View& v, VCx&) {
        v.state.search_text = "cuaca";
        v.state.search_focused = true;
        v.services.open_web_search();
    });
    // The window goes while the request may still be on its way, so the request must not depend on
    // the view. From here the test needs its own waiting loop, since run_until reads the view's
    // state.
    d.h.app().close_window_now(d.window());
    d.h.ui().run_until_idle();
    auto intent_sent = [&] {
        for (const auto& t : d.h.tool_calls()) {
            if (t["tool"] == "am" && t.dump().find("search?q=cuaca") != std::string::npos) return true;
        }
        return false;
    };
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!intent_sent() && std::chrono::steady_clock::now() < end) {
        d.h.ui().advance_clock(50ms);
        d.h.app().executor()->wait_for(5ms);
        d.h.ui().run_until_idle();
    }
    EXPECT_TRUE(intent_sent());
}

TEST(PanelBridge, MediaKeysWithoutASessionAndTheBatteryRead) {
    // The temperature is in tenths of a degree, so 314 is shown as 31 °C with the fraction
    // dropped. The level 85 has nothing to do with key code 85 below.
    Desktop d(json{{"dumpsys", {{"battery", "  AC powered: true\n  level: 85\n  temperature: 314\n"}}}});
    d.h.ui().click("taskora-media-play");
    ASSERT_TRUE(d.run_until([&](DesktopState&) { return !d.calls_with("keyevent 85").empty(); }));
    // Without a session, the key goes through the phone's input command over the bridge.
    EXPECT_EQ(d.calls_with("keyevent").front(), "-s fake-1 shell input keyevent 85");
    ASSERT_TRUE(d.run_until([](DesktopState& s) { return s.battery.has_value(); }));
    d.h.ui().run_until_idle();
    const std::string dock = d.h.ui().text_of("taskora-floating-dock");
    // The plus sign marks external power, here from "AC powered: true". The dock's text runs on
    // into the clock without a space, so the clock's own text is added to the expected ending.
    EXPECT_TRUE(dock.ends_with("85%+ \u2022 31\u00B0C" + d.state().clock_text)) << dock;
}

// The phone calls made since `from`, joined with spaces, without the supervisor's listings and
// the battery reads.
std::vector<std::string> phone_calls_since(Desktop& d, std::size_t from) {
    std::vector<std::string> out;
    const auto calls = d.h.bridge_calls();
    for (std::size_t i = from; i < calls.size(); ++i) {
        std::string line = joined(calls[i]);
        // These calls come on their own schedule and not from the control being pressed. Left in,
        // they would make the rows that expect no call fail at random.
        if (line == "devices -l" || line.find("dumpsys battery") != std::string::npos) continue;
        out.push_back(std::move(line));
    }
    return out;
}

// The panels' controls pressed on the real desktop view without a session, one row each: the
// call the fake phone sees (or that it sees none), the settings file and the state after it.
TEST(PanelControls, EachPanelControlOnTheRealView) {
    Desktop d(json{{"dumpsys",
                    {{"notification",
                      "  NotificationRecord(0x1: pkg=com.whatsapp user=0)\n      android.title=String (Ani)\n"}}}});
    const fs::path pc = d.h.root() / "pc";
    fs::create_directories(pc);
    std::ofstream(pc / "a.txt") << "a";
    std::ofstream(pc / "game.apk") << "apk";
    // Two files, which is the count the refresh row waits for.
    d.phone_files("sdcard/Download", 2, "d");
    d.with_view([](View& v, VCx&) {
        v.state.app_list = {"com.whatsapp", "com.example.notes"};
        v.state.apps_loading = false;
    });

    // Guards asked and answers, which the prompt callback and the test's own code both touch.
    std::mutex prompt_mutex;
    std::vector<platform::PathPromptOptions> asked;
    std::deque<fs::path> answers;
    // Each prompt is recorded, even one that gets no answer. An answer is taken off the queue when
    // used, so one queued file serves one prompt, and an unexpected prompt reads as cancelled.
    set_path_prompt([&](const platform::PathPromptOptions& o) -> std::expected<std::vector<fs::path>, std::string> {
        std::lock_guard lock(prompt_mutex);
        asked.push_back(o);
        if (answers.empty()) return std::vector<fs::path>{};
        std::vector<fs::path> chosen{answers.front()};
        answers.pop_front();
        return chosen;
    });

    // Only the row's panel open, so that no other card lies over its control.
    using Flag = bool DesktopState::*;
    // Gives a setup step for a row: it shuts the five panels, opens the one named by the member
    // pointer, then runs the extra step. A null pointer leaves them all shut, for controls on the
    // bare desktop.
    const auto only = [](Flag flag, std::function<void(View&)> more = {}) {
        return [flag, more](View& v) {
            auto& s = v.state;
            s.drawer_open = s.files_open = s.notifications_open = s.quick_settings_open = s.wallpaper_picker_open =
                false;
            if (flag) s.*flag = true;
            if (more) more(v);
        };
    };
    const auto toast_is = [](std::string t) { return [t](DesktopState& s) { return s.toast && s.toast->first == t; }; };
    // One press and what must follow. Call and state are waited for together, while the settings
    // file and the prompts are compared after the UI has settled.
    struct Row {
        const char* id;
        std::function<void(View&)> before;
        std::string call;  // a call the phone sees; empty: none at all
        std::function<bool(DesktopState&)> state;
        std::function<void(settings::Settings&)> stored = {};  // the change to the settings file
        bool right_press = false;
        fs::path answer = {};  // the file the prompt gives
        // Left empty, it means that no prompt may appear at all.
        std::string prompt_title = {};
    };
    const std::string send_title = "Pilih File untuk Dikirim ke HP";
    const std::string apk_title = "Pilih File APK untuk Di-install";
    // The rows share one desktop and run in this order, so what one leaves behind is there for the
    // next. The search row needs the windows opened by the tile row. Rows that wait for a list
    // first clear it, so that an old list can't pass for a new one.
    const std::vector<Row> rows{
        {"taskora-drawer-refresh", only(&DesktopState::drawer_open), "-s fake-1 shell pm list packages",
         [](DesktopState& s) { return !s.apps_loading && s.drawer_open; }},
        {"taskora-drawer-app-1",
         only(&DesktopState::drawer_open,
              [](View& v) {
                  // The refresh row before this one may have replaced the app list, so it is set
                  // again. With both apps pinned, entry 1 is com.example.notes, and a right press
                  // takes it off and leaves com.whatsapp in the settings.
                  v.state.app_list = {"com.whatsapp", "com.example.notes"};
                  v.state.pinned_desktop = v.state.app_list;
                  v.state.apps_loading = false;
              }),
         "",
         [](DesktopState& s) {
             // No window may open: a right press changes the pin and doesn't launch the app.
             return s.toast && s.toast->first == "Notes dilepas dari Desktop" && s.windows.empty() && s.drawer_open;
         },
         [](settings::Settings& f) { f.taskora_pinned_desktop = std::vector<std::string>{"com.whatsapp"}; }, true},
        {"taskora-files-refresh", only(&DesktopState::files_open, [](View& v) { v.state.phone_files.clear(); }),
         "-s fake-1 shell ls -1t",
         [](DesktopState& s) { return !s.files_loading && s.phone_files.size() == 2 && s.files_open; }},
        {"taskora-files-close", only(&DesktopState::files_open), "", [](DesktopState& s) { return !s.files_open; }},
        {"taskora-files-push",
         only(&DesktopState::files_open),
         "-s fake-1 push " + (pc / "a.txt").string() + " /sdcard/Download/a.txt",
         [](DesktopState& s) {
             // With the file panel open, a send starts a new listing. Waiting for its end keeps
             // its calls from being counted against a later row.
             return s.toast && s.toast->first == "Terkirim ke /sdcard/Download/a.txt" && !s.files_loading;
         },
         {},
         false,
         pc / "a.txt",
         send_title},
        {"taskora-files-apk",
         only(&DesktopState::files_open),
         "-s fake-1 install -r -t " + (pc / "game.apk").string(),
         [](DesktopState& s) {
             // An install reloads the catalogue as well as the file list, so both have to end
             // before the next row.
             return s.toast && s.toast->first == "APK terpasang: game.apk" && !s.files_loading && !s.apps_loading;
         },
         {},
         false,
         pc / "game.apk",
         apk_title},
        {"taskora-notif-refresh",
         only(&DesktopState::notifications_open, [](View& v) { v.state.notifications.clear(); }),
         "-s fake-1 shell dumpsys notification --noredact",
         [](DesktopState& s) {
             return !s.notifications_loading && s.notifications.size() == 1 && s.notifications_open;
         }},
        {"taskora-notif-close", only(&DesktopState::notifications_open), "",
         [](DesktopState& s) { return !s.notifications_open; }},
        {"taskora-qs-close", only(&DesktopState::quick_settings_open), "",
         [](DesktopState& s) { return !s.quick_settings_open; }},
        {"taskora-qs-screenshot", only(&DesktopState::quick_settings_open),
         "-s fake-1 shell screencap -p /data/local/tmp/tesk_taskora_shot.png",
         [](DesktopState& s) {
             return s.toast && s.toast->first.starts_with("Screenshot tersimpan: Downloads/Tesk Halvane/") &&
                    s.quick_settings_open;
         }},
        {"taskora-w-prev", only(nullptr), "-s fake-1 shell input keyevent 88", [](DesktopState&) { return true; }},
        {"taskora-w-play", only(nullptr), "-s fake-1 shell input keyevent 85", [](DesktopState&) { return true; }},
        {"taskora-w-next", only(nullptr), "-s fake-1 shell input keyevent 87", [](DesktopState&) { return true; }},
        {"taskora-vol-mute", only(nullptr), "",
         [](DesktopState& s) { return s.audio_muted && s.toast && s.toast->first == "Audio Taskora dibisukan"; }},
        {"taskora-tb-pin-0", only(nullptr, [](View& v) { v.state.pinned_taskbar = {"com.whatsapp"}; }), "",
         [&](DesktopState& s) { return s.pinned_taskbar.empty() && toast_is("WhatsApp dilepas dari Taskbar")(s); },
         [](settings::Settings& f) { f.taskora_pinned_taskbar.clear(); }, true},
        // Two windows whose sessions are not started, so that the phone sees nothing of them.
        {"taskora-tile-btn",
         only(nullptr,
              [](View& v) {
                  // The exchange leaves an empty starter in place while the two windows open, and
                  // the move puts the real one back. Without that last step, later windows would
                  // get no session either.
                  auto start = std::exchange(v.services.start_session, {});
                  open_app_window(v.state, v.services, "com.whatsapp");
                  open_app_window(v.state, v.services, "com.example.notes");
                  v.services.start_session = std::move(start);
              }),
         "",
         [](DesktopState& s) {
             if (s.windows.size() != 2) return false;
             // The wanted places come from the same tiling function, fed with the current desktop
             // size and each window's preset. Requiring the two to differ rules out windows lying
             // on top of each other.
             const auto want = tiled_rects(s.desktop_size, {s.windows[0].preset, s.windows[1].preset});
             return s.windows[0].rect == want[0] && s.windows[1].rect == want[1] && want[0] != want[1];
         }},
        // The windows above lie over the search box: minimised, they leave it free.
        {"taskora-widget-google-go",
         only(nullptr,
              [](View& v) {
                  for (auto& w : v.state.windows) w.minimized = true;
                  v.state.search_text = "cuaca";
              }),
         "-s fake-1 shell am start --user 0 -a android.intent.action.VIEW -d 'https://www.google.com/search?q=cuaca' "
         "-p com.android.chrome",
         [](DesktopState& s) {
             // The search empties its box and adds the browser's window last in the list. The call
             // is matched with its single quotes, as the phone's shell has yet to parse it.
             return s.search_text.empty() && !s.windows.empty() && s.windows.back().package == BROWSER_PACKAGE &&
                    s.toast && s.toast->first == "Membuka pencarian Google: cuaca";
         }},
    };
    const fs::path file = d.state().settings_file;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        d.with_view([&](View& v, VCx&) { row.before(v); });
        // Read after the row's setup and before the press, so that any difference found later
        // belongs to the press.
        const auto stored_before = settings::load_settings_from(file);
        std::size_t prompts_before = 0;
        {
            std::lock_guard lock(prompt_mutex);
            prompts_before = asked.size();
            if (!row.answer.empty()) answers.push_back(row.answer);
        }
        // The calls already recorded are counted after the setup, so finished setup work isn't
        // taken for the control's.
        const std::size_t from = d.h.bridge_calls().size();
        ASSERT_NE(d.h.ui().find(row.id), nullptr);
        if (row.right_press) {
            const auto at = d.h.ui().center(row.id);
            d.h.ui().mouse_down(at, ui::MouseButton::Right);
            d.h.ui().mouse_up(at, ui::MouseButton::Right);
        } else {
            d.h.ui().click(row.id);
        }
        // A row without a call is met at once here. That nothing was sent is checked separately
        // once the UI has settled, since a wait can't prove an absence.
        const auto called = [&] {
            if (row.call.empty()) return true;
            for (const auto& c : phone_calls_since(d, from))
                if (c.starts_with(row.call)) return true;
            return false;
        };
        EXPECT_TRUE(d.run_until([&](DesktopState& s) { return called() && row.state(s); }))
            << "toast: " << d.toast() << "\ncalls: " << ::testing::PrintToString(phone_calls_since(d, from));
        d.h.ui().run_until_idle();
        if (row.call.empty()) {
            EXPECT_EQ(phone_calls_since(d, from), std::vector<std::string>{});
        }
        // The row's change is applied to a copy of the earlier settings and the whole is compared,
        // so a press that also touches another setting fails, as does one that should store
        // nothing but does.
        auto stored_want = stored_before;
        if (row.stored) row.stored(stored_want);
        EXPECT_TRUE(settings::load_settings_from(file) == stored_want) << "the settings file changed otherwise";
        {
            std::lock_guard lock(prompt_mutex);
            // One prompt more if the row names a title, otherwise none.
            ASSERT_EQ(asked.size(), prompts_before + (row.prompt_title.empty() ? 0 : 1));
            if (!row.prompt_title.empty()) {
                EXPECT_EQ(asked.back().title, row.prompt_title);
                // Sending takes several files at once, installing takes one.
                EXPECT_EQ(asked.back().multiple, row.prompt_title == send_title);
            }
        }
    }
    // The mutex and both lists were declared after the desktop and so are destroyed before its
    // destructor runs. Clearing the prompt here keeps it from outliving what it refers to.
    set_path_prompt({});
}

// The phone's key buttons of the dock and the telemetry card with an app window's session: each
// press is a key down and up to that session's fake device server, and nothing goes through the
// bridge's input tool; mute mutes the desktop without a message to the phone.
TEST(PanelControls, KeyButtonsWithASession) {
    Desktop d(json::object(), true);
    d.with_view([](View& v, VCx&) { open_app_window(v.state, v.services, "com.whatsapp"); });
    // Both a session and a first picture are needed before the buttons are pressed. The longer
    // limit leaves room for the fake device server to start.
    ASSERT_TRUE(d.run_until(
        [](DesktopState& s) { return s.windows.size() == 1 && s.windows[0].session && s.windows[0].image; }, 20s));
    // Minimised, the window leaves the telemetry card free; its session goes on.
    d.with_view([](View& v, VCx&) { v.state.windows[0].minimized = true; });
    // Picks this session's key messages out of the device's records. The default of -1 for a
    // missing type drops other records instead of failing on them.
    const auto keys = [&] {
        std::vector<std::pair<int, int>> out;  // {action, keycode}
        for (const auto& r : d.h.device_records("tesk_taskora_1")) {
            if (r.value("event", "") == "control" && r.value("type", -1) == 0)
                out.emplace_back(r.value("action", -1), r.value("keycode", -1));
        }
        return out;
    };
    // Counts runs of the phone's input command, the way the keys take when there is no session.
    const auto input_calls = [&] {
        std::size_t n = 0;
        for (const auto& t : d.h.tool_calls()) n += t.value("tool", "") == "input" ? 1 : 0;
        return n;
    };
    struct Row {
        const char* id;
        int keycode;
    };
    // The dock's media buttons and those of the telemetry card are separate controls that must
    // send the same codes.
    const Row rows[] = {
        {"taskora-media-prev", 88}, {"taskora-media-play", 85}, {"taskora-media-next", 87}, {"taskora-vol-dn", 25},
        {"taskora-vol-up", 24},     {"taskora-w-prev", 88},     {"taskora-w-play", 85},     {"taskora-w-next", 87},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        const std::size_t before = keys().size();
        d.h.ui().click(row.id);
        // A press makes two records, down and up, so the wait is for two more than before.
        ASSERT_TRUE(d.run_until([&](DesktopState&) { return keys().size() >= before + 2; }));
        const auto after = keys();
        // Just the records added by this press are compared, as an exact list: action 0, then
        // action 1, with the row's code. A repeated or swapped message fails.
        const std::vector<std::pair<int, int>> sent(after.begin() + static_cast<std::ptrdiff_t>(before), after.end());
        EXPECT_EQ(sent, (std::vector<std::pair<int, int>>{{0, row.keycode}, {1, row.keycode}}));
    }
    const std::size_t before = keys().size();
    d.h.ui().click("taskora-vol-mute");
    EXPECT_TRUE(d.state().audio_muted);
    EXPECT_EQ(d.toast(), "Audio Taskora dibisukan");
    d.h.ui().run_until_idle();
    // The key count hasn't moved, so muting sent no key to the phone.
    EXPECT_EQ(keys().size(), before);
    EXPECT_EQ(input_calls(), 0u) << "with a session the keys never go through the bridge";
}

}  // namespace
}  // namespace tesk::app::taskora::panels
