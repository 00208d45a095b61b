// The program as a user meets it, under the test run's X server: one window titled
// "Tesk Halvane" of 880 × 840 that lists the fake phone; a click on the start control (through
// XTest, at its place on the screen) reaches Streaming, a second click stops; closing the
// window exits 0 and leaves no fake server, forward or lock behind. Also: no bridge at all,
// and a second start that raises the first window and exits 0. Under openbox: a second start
// brings back a window hidden to the tray, minimised or maximised; "Install APK" opens
// zenity's chooser and the file typed there reaches the fake phone.
#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
// Xlib's macros (None, Bool, ...) come after the headers that use those names.
#include "tesk-app/tests/fake_phone.hpp"
#include "tesk-app/tests/program_under_test.hpp"
#include "tesk-platform/shell/tests/private_bus.hpp"
#include "tesk-app/tests/x11_client.hpp"
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tesk::app::testing;  // the program, the X client, waits

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// A session bus of the test's own, with a stand-in for the desktop's tray host on it (it
// takes every icon's registration), so that a window hidden to the tray stays hidden.
class TrayHostBus {
public:
    explicit TrayHostBus(const fs::path& dir) : bus_(dir / "bus") {
        if (!bus_.ready()) return;
        conn_ = dbus_connection_open_private(bus_.address().c_str(), nullptr);
        if (!conn_ || !dbus_bus_register(conn_, nullptr)) return;
        if (dbus_bus_request_name(conn_, "org.kde.StatusNotifierWatcher", DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            return;
        static const DBusObjectPathVTable vtable{nullptr, &TrayHostBus::on_message, nullptr, nullptr, nullptr, nullptr};
        if (!dbus_connection_register_object_path(conn_, "/StatusNotifierWatcher", &vtable, this)) return;
        thread_ = std::thread([this] {
            while (!stop_ && dbus_connection_read_write_dispatch(conn_, 50)) {}
        });
        ready_ = true;
    }
    ~TrayHostBus() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (conn_) {
            dbus_connection_close(conn_);
            dbus_connection_unref(conn_);
        }
    }
    bool ready() const { return ready_; }
    const std::string& address() const { return bus_.address(); }
    int registrations() const { return registrations_; }

private:
    static DBusHandlerResult on_message(DBusConnection* c, DBusMessage* msg, void* data) {
        if (!dbus_message_is_method_call(msg, "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem"))
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        ++static_cast<TrayHostBus*>(data)->registrations_;
        DBusMessage* reply = dbus_message_new_method_return(msg);
        dbus_connection_send(c, reply, nullptr);
        dbus_message_unref(reply);
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    tesk::platform::testing::PrivateBus bus_;
    DBusConnection* conn_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> registrations_{0};
    bool ready_ = false;
};

class HalvaneE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") || !x.get()) GTEST_SKIP() << "needs an X server";
        // A short name: the fake bridge's forwards are Unix sockets below it (107 bytes at most).
        root = fs::temp_directory_path() / ("e2e-" + std::to_string(::getpid()));
        env = set_up_fake_phone(root, {.extra = "product:fake model:Fake_Phone device:fake"});
    }
    void TearDown() override {
        tray_host.reset();  // its socket lies in the folder
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::map<std::string, std::string> probe() const {
        std::map<std::string, std::string> out;
        std::istringstream in(read_text(root / "probe.txt"));
        std::string line;
        while (std::getline(in, line)) {
            const auto sp = line.find(' ');
            if (sp == std::string::npos) continue;
            const std::string key = line.substr(0, sp);
            if (key == "log")
                out["log"] += line.substr(sp + 1) + "\n";
            else
                out[key] = line.substr(sp + 1);
        }
        return out;
    }
    bool logged(const std::string& line) const { return probe()["log"].find(line + "\n") != std::string::npos; }
    json bridge_state() const {
        auto j = json::parse(read_text(root / ".fake-adb" / "state.json"), nullptr, false);
        return j.is_discarded() ? json::object() : j;
    }
    int live_fake_servers() const {
        int n = 0;
        for (auto& s : bridge_state().value("servers", json::array()))
            if (::kill(s.value("pid", 0), 0) == 0) ++n;
        return n;
    }
    Window wait_main_window(const Program& app) {
        Window w = 0;
        wait_for(
            [&] {
                auto ws = x.windows_of(app.pid(), "Tesk Halvane");
                if (ws.size() == 1 && x.viewable(ws[0])) w = ws[0];
                return w != 0;
            },
            15s);
        return w;
    }
    // The main window once it lists the fake phone; 0, with the failure said, when either does
    // not come.
    Window wait_phone_listed(const Program& app) {
        const Window w = wait_main_window(app);
        if (w == 0) {
            ADD_FAILURE() << "no main window\n" << app.log();
        } else if (!wait_for([&] { return probe()["devices"] == "1"; }, 10s)) {
            ADD_FAILURE() << "the fake phone is not listed\n" << app.log();
            return 0;
        }
        return w;
    }
    // The programs' session bus from now on: the test's own, with the tray host on it.
    ::testing::AssertionResult use_tray_host() {
        tray_host = std::make_unique<TrayHostBus>(root);
        if (!tray_host->ready()) return ::testing::AssertionFailure() << "no private session bus";
        env["DBUS_SESSION_BUS_ADDRESS"] = tray_host->address();
        return ::testing::AssertionSuccess();
    }
    // A press of the start control, and whether the session then streams.
    ::testing::AssertionResult start_streaming(const Program& app, Window w) {
        click_start(w);
        if (wait_for([&] { return probe()["state"] == "2"; }, 20s)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no session streams\n" << app.log();
    }
    void click_start(Window w) {
        const auto p = probe();
        // While a session runs the live panel shows its own stop control instead.
        const std::string id = p.contains("btn-stop-mirroring") ? "btn-stop-mirroring" : "ck-btn-go";
        ASSERT_TRUE(p.contains(id));
        std::istringstream in(p.at(id));
        float bx = 0, by = 0, bw = 0, bh = 0;
        in >> bx >> by >> bw >> bh;
        x.raise(w);  // the mirror window may lie over it
        x.click_at(w, static_cast<int>(bx + bw / 2), static_cast<int>(by + bh / 2));
    }

    // Clicks the centre of a control the program's probe reports.
    void click_control(Window w, const std::string& id) {
        ASSERT_TRUE(wait_for([&] { return probe().contains(id); }, 10s)) << id;
        std::istringstream in(probe().at(id));
        float bx = 0, by = 0, bw = 0, bh = 0;
        in >> bx >> by >> bw >> bh;
        x.click_at(w, static_cast<int>(bx + bw / 2), static_cast<int>(by + bh / 2));
    }

    X11 x = X11::from_environment();
    fs::path root;
    std::map<std::string, std::string> env;
    std::unique_ptr<TrayHostBus> tray_host;
};

TEST_F(HalvaneE2E, NewcomersRoad) {
    Program app(root, env);
    const Window w = wait_main_window(app);
    ASSERT_NE(w, 0u) << app.log();
    // It runs from this test's folder, so the settings and key map it keeps beside itself are
    // the test's own, not what a developer's run of the build left there.
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(app.pid()) + "/exe", ec).parent_path(), root / "bin");
    EXPECT_EQ(x.windows_of(app.pid(), "Tesk Halvane").size(), 1u);
    EXPECT_EQ(x.size(w), (std::pair<int, int>{880, 840}));
    ASSERT_TRUE(wait_for([&] { return probe()["devices"] == "1"; }, 10s)) << app.log();
    EXPECT_TRUE(logged("Ditemukan 1 perangkat Android (USB/Wi-Fi)."));

    ASSERT_TRUE(start_streaming(app, w));
    EXPECT_EQ(live_fake_servers(), 1);

    click_start(w);  // the same control stops
    ASSERT_TRUE(wait_for([&] { return probe()["state"] == "0"; }, 10s)) << app.log();
    EXPECT_TRUE(wait_for([&] { return live_fake_servers() == 0; }, 10s));
    EXPECT_TRUE(logged("Sesi mirroring dihentikan."));

    // Start again and close the window while streaming: everything ends with the process.
    ASSERT_TRUE(start_streaming(app, w));
    x.request_close(w);
    const auto status = app.wait_exit(15s);
    ASSERT_TRUE(status) << app.log();
    EXPECT_EQ(*status, 0) << app.log();
    EXPECT_EQ(live_fake_servers(), 0);
    EXPECT_TRUE(bridge_state().value("forwards", json::array()).empty()) << bridge_state().dump();
    EXPECT_FALSE(fs::exists(root / "rt" / "tesk-halvane.lock"));
}

// Processes started for this test's program (they carry its runtime folder in their
// environment), the program itself excepted: children, and what they left running.
std::vector<pid_t> processes_of_test(const fs::path& root, pid_t except) {
    std::vector<pid_t> out;
    const std::string mark = "XDG_RUNTIME_DIR=" + (root / "rt").string();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (pid == except || pid == ::getpid()) continue;
        const std::string status = read_text(entry.path() / "status");
        if (status.find("State:\tZ") != std::string::npos) continue;
        std::string env = read_text(entry.path() / "environ");
        std::replace(env.begin(), env.end(), '\0', '\n');
        if (("\n" + env).find("\n" + mark + "\n") != std::string::npos) out.push_back(pid);
    }
    return out;
}

// What the fake device server recorded, one JSON object per line.
std::vector<json> device_records(const fs::path& root) {
    std::vector<json> out;
    std::istringstream in(read_text(root / "device" / "fake-device-plenyx.jsonl"));
    std::string line;
    while (std::getline(in, line)) {
        auto j = json::parse(line, nullptr, false);
        if (!j.is_discarded()) out.push_back(j);
    }
    return out;
}

bool device_recorded(const fs::path& root, const std::string& event) {
    for (const auto& r : device_records(root))
        if (r.value("event", "") == event) return true;
    return false;
}

// (Test names stay short: the fake bridge puts a Unix socket under a folder named after them.)
// The phone's clipboard reaches the PC, so xclip serves it from the background; a kill -9 of the
// program then leaves nothing holding the phone's connections: the server sees them close.
TEST_F(HalvaneE2E, SigkillWhileXclipServesTheClipboard) {
    json scenario = json::parse(read_text(root / "scenario.json"));
    scenario["fake_device"] = {
        {"device_messages", json::array({{{"after_ms", 300}, {"type", "clipboard"}, {"text", "dari HP"}}})}};
    std::ofstream(root / "scenario.json") << scenario.dump(2);
    // However the case ends: an xclip left serving "dari HP" would make the next start's
    // clipboard hold the phone's text already, so that nothing new is written.
    struct EndLeftovers {
        const fs::path& root;
        ~EndLeftovers() {
            for (pid_t pid : processes_of_test(root, 0)) ::kill(pid, SIGKILL);  // xclip, fake servers
        }
    } leftovers{root};
    Program app(root, env);
    const Window w = wait_phone_listed(app);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(start_streaming(app, w));
    // xclip -i has taken the phone's text and serves it.
    auto xclips = [&] {
        std::vector<pid_t> out;
        for (pid_t pid : processes_of_test(root, app.pid()))
            if (read_text("/proc/" + std::to_string(pid) + "/comm") == "xclip\n") out.push_back(pid);
        return out;
    };
    ASSERT_TRUE(wait_for([&] { return device_recorded(root, "device_message_sent") && !xclips().empty(); }, 10s))
        << app.log();
    ASSERT_FALSE(device_recorded(root, "control_closed"));

    ::kill(app.pid(), SIGKILL);
    ASSERT_TRUE(app.wait_exit(5s));
    const auto killed = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_for([&] { return device_recorded(root, "control_closed"); }, 1s))
        << "the phone's connections stayed open after the program died";
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 1500ms);
}

// A logout, a shutdown or Ctrl+C: the close button's teardown, then exit 0, with nothing left on
// the phone (forward, reverse mapping, server, the remembered stay-awake value) or the PC.
TEST_F(HalvaneE2E, SigtermRunsTheCloseTeardownAndExitsZero) {
    json scenario = json::parse(read_text(root / "scenario.json"));
    scenario["settings"] = {{"global", {{"stay_on_while_plugged_in", "3"}}}};
    std::ofstream(root / "scenario.json") << scenario.dump(2);
    Program app(root, env);
    const Window w = wait_phone_listed(app);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(start_streaming(app, w));
    ASSERT_EQ(live_fake_servers(), 1);
    ASSERT_FALSE(bridge_state().value("forwards", json::array()).empty());

    ::kill(app.pid(), SIGTERM);
    const auto status = app.wait_exit(15s);
    ASSERT_TRUE(status) << app.log();
    EXPECT_EQ(*status, 0) << app.log();
    EXPECT_EQ(live_fake_servers(), 0);
    const json state = bridge_state();
    EXPECT_TRUE(state.value("forwards", json::array()).empty()) << state.dump();
    EXPECT_TRUE(state.value("reverses", json::array()).empty()) << state.dump();
    EXPECT_EQ(
        state.value("settings", json::object()).value("global", json::object()).value("stay_on_while_plugged_in", ""),
        "3")
        << state.dump();
    EXPECT_FALSE(fs::exists(root / "device" / "data" / "local" / "tmp" / "tesk-server.stay-on"));
    EXPECT_TRUE(wait_for([&] { return processes_of_test(root, app.pid()).empty(); }, 5s));
    EXPECT_NE(app.log().find("closing on a signal signal=15"), std::string::npos);
}

// A signal while the start is still under way (forward set up, server not yet answering): the
// start is called off and removes what it set up before the program ends.
TEST_F(HalvaneE2E, SigtermWhileConnectingLeavesNoForward) {
    json scenario = json::parse(read_text(root / "scenario.json"));
    scenario["adb"] = json::array({{{"match", "app_process"}, {"delay", 3}}});
    std::ofstream(root / "scenario.json") << scenario.dump(2);
    Program app(root, env);
    const Window w = wait_phone_listed(app);
    ASSERT_NE(w, 0u);
    click_start(w);
    ASSERT_TRUE(wait_for([&] { return !bridge_state().value("forwards", json::array()).empty(); }, 15s)) << app.log();
    // Still connecting (the probe is written every 200 ms, so it may tell the forward's step late).
    ASSERT_TRUE(wait_for([&] { return probe()["state"] == "1"; }, 2s)) << probe()["state"];

    ::kill(app.pid(), SIGTERM);
    const auto status = app.wait_exit(15s);
    ASSERT_TRUE(status) << app.log();
    EXPECT_EQ(*status, 0) << app.log();
    const json state = bridge_state();
    EXPECT_TRUE(state.value("forwards", json::array()).empty()) << state.dump();
    EXPECT_EQ(live_fake_servers(), 0);
    EXPECT_TRUE(wait_for([&] { return processes_of_test(root, app.pid()).empty(); }, 5s));
}

// A second signal while the first one's teardown runs ends the program at once.
TEST_F(HalvaneE2E, ASecondSignalExitsAtOnce) {
    Program app(root, env);
    const Window w = wait_phone_listed(app);
    ASSERT_NE(w, 0u);  // started up
    ::kill(app.pid(), SIGTERM);
    ::kill(app.pid(), SIGINT);  // another signal, so that the two are not merged while pending
    const auto status = app.wait_exit(15s);
    ASSERT_TRUE(status) << app.log();
    EXPECT_TRUE(*status == 128 + SIGTERM || *status == 128 + SIGINT) << *status;
    for (pid_t pid : processes_of_test(root, app.pid())) ::kill(pid, SIGKILL);
}

TEST_F(HalvaneE2E, NoBridgeAtAll) {
    env["ADB_PATH"] = (root / "no-such-adb").string();
    env["PATH"] = (root / "empty-bin").string();
    env["ANDROID_HOME"] = "";
    env["ANDROID_SDK_ROOT"] = "";
    Program app(root, env);
    const Window w = wait_main_window(app);
    ASSERT_NE(w, 0u) << app.log();
    EXPECT_TRUE(
        wait_for([&] { return probe()["log"].find("ADB: adb executable not found") != std::string::npos; }, 10s))
        << read_text(root / "probe.txt");
    x.request_close(w);
    EXPECT_EQ(app.wait_exit(15s), std::optional<int>(0));
}

TEST_F(HalvaneE2E, SecondStartRaisesTheFirstAndExits) {
    ASSERT_TRUE(use_tray_host());
    Program first(root, env);
    const Window w = wait_main_window(first);
    ASSERT_NE(w, 0u) << first.log();
    click_control(w, "win-tray");
    ASSERT_TRUE(wait_for([&] { return !x.viewable(w) && tray_host->registrations() >= 1; }, 10s)) << first.log();
    Program second(root, env);
    EXPECT_EQ(second.wait_exit(10s), std::optional<int>(0));
    EXPECT_TRUE(wait_for([&] { return x.viewable(w); }, 5s));
    EXPECT_EQ(x.windows_of(first.pid(), "Tesk Halvane").size(), 1u);
    x.request_close(w);
    EXPECT_EQ(first.wait_exit(25s), std::optional<int>(0)) << first.log();
}

// The program on a display of its own that openbox manages.
class HalvaneUnderOpenbox : public HalvaneE2E {
protected:
    void SetUp() override {
        HalvaneE2E::SetUp();
        if (IsSkipped()) return;
        if (std::system("command -v openbox >/dev/null 2>&1") != 0) GTEST_SKIP() << "openbox is not installed";
        display_ = std::make_unique<OwnDisplay>(true);
        if (display_->name().empty()) GTEST_SKIP() << "no Xvfb";
        x = X11(display_->name());
        ASSERT_NE(x.get(), nullptr);
        ASSERT_TRUE(wait_for([&] { return x.managed(); }, 15s)) << "openbox did not take the display";
        env["DISPLAY"] = display_->name();
        env["DBUS_SESSION_BUS_ADDRESS"] = "";  // no desktop services unless a test brings them
    }
    void TearDown() override {
        x = X11();
        display_.reset();
        HalvaneE2E::TearDown();
    }
    int xdotool(const std::string& args) const {
        return std::system(("DISPLAY=" + display_->name() + " xdotool " + args + " >/dev/null 2>&1").c_str());
    }

    std::unique_ptr<OwnDisplay> display_;
};

TEST_F(HalvaneUnderOpenbox, SecondStartBringsBackAHiddenMinimisedOrMaximisedWindow) {
    ASSERT_TRUE(use_tray_host());
    Program first(root, env);
    const Window w = wait_main_window(first);
    ASSERT_NE(w, 0u) << first.log();
    ASSERT_TRUE(wait_for([&] { return x.size(w) == std::pair{880, 840} && !x.maximized(w); }, 10s));
    const auto second_start = [&] {
        Program second(root, env);
        return second.wait_exit(15s);
    };
    const auto back = [&] {
        return x.viewable(w) && !x.minimized(w) && !x.maximized(w) && x.size(w) == std::pair{880, 840} &&
               x.active_window() == w;
    };
    struct Case {
        const char* name;
        std::function<void()> act;
        std::function<bool()> done;
    };
    const Case cases[] = {
        {"hidden to the tray", [&] { click_control(w, "win-tray"); },
         [&] { return !x.viewable(w) && tray_host->registrations() >= 1; }},
        {"minimised", [&] { x.minimize(w); }, [&] { return x.minimized(w) && !x.viewable(w); }},
        {"maximised", [&] { x.maximize(w); },
         [&] {
             return x.maximized(w) && x.size(w) != std::pair{880, 840};
         }},
    };
    for (const auto& c : cases) {
        c.act();
        ASSERT_TRUE(wait_for(c.done, 10s)) << c.name << "\n" << first.log();
        EXPECT_EQ(second_start(), std::optional<int>(0)) << c.name;
        EXPECT_TRUE(wait_for(back, 10s)) << c.name << ": viewable " << x.viewable(w) << " minimised " << x.minimized(w)
                                         << " maximised " << x.maximized(w) << " size " << x.size(w).first << "x"
                                         << x.size(w).second << " active " << (x.active_window() == w);
    }
    EXPECT_EQ(x.windows_of(first.pid(), "Tesk Halvane").size(), 1u);
    x.request_close(w);
    EXPECT_EQ(first.wait_exit(25s), std::optional<int>(0)) << first.log();
}

TEST_F(HalvaneUnderOpenbox, InstallApkThroughTheDesktopsChooserReachesThePhone) {
    if (std::system("command -v zenity >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "zenity and xdotool are needed";
    const fs::path apk = root / "My Apps" / "game one.apk";
    fs::create_directories(apk.parent_path());
    std::ofstream(apk) << "not really an apk";
    // zenity (GTK) without a desktop session: no settings daemon, no accessibility bus.
    env["GSETTINGS_BACKEND"] = "memory";
    env["NO_AT_BRIDGE"] = "1";
    Program app(root, env);
    const Window w = wait_phone_listed(app);
    ASSERT_NE(w, 0u);
    // A click that a busy machine lost starts no chooser program: click again until one runs,
    // then wait for its window.
    const auto chooser_running = [&] {
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::istringstream stat(read_text(e.path() / "stat"));
            std::string pid, comm, state;
            long ppid = 0;
            if (stat >> pid >> comm >> state >> ppid && ppid == app.pid() && comm == "(zenity)") return true;
        }
        return false;
    };
    for (int attempt = 0; attempt < 3 && !chooser_running(); ++attempt) {
        click_control(w, "ck-apk");
        wait_for(chooser_running, 10s);
    }
    ASSERT_TRUE(chooser_running()) << "Install APK started no chooser\n" << app.log();
    Window chooser = 0;
    ASSERT_TRUE(wait_for(
        [&] {
            auto ws = x.windows_titled("Pilih File APK untuk Diinstall ke Android");
            if (!ws.empty() && x.viewable(ws[0])) chooser = ws[0];
            return chooser != 0;
        },
        60s))
        << "the chooser shows no window\n"
        << app.log();
    // Typed as a person would: the location field, the full path, Return. GTK's location field
    // may swallow the first keys while it opens, so the path is typed again until it is taken.
    const auto installed = [&] { return !bridge_state().value("installed", json::array()).empty(); };
    for (int attempt = 0; attempt < 6 && !installed(); ++attempt) {
        xdotool("windowactivate --sync " + std::to_string(chooser));
        xdotool("key --clearmodifiers ctrl+l");
        xdotool("key --clearmodifiers ctrl+a");
        xdotool("type --delay 20 '" + apk.string() + "'");
        xdotool("key Return");
        wait_for(installed, 5s);
    }
    ASSERT_TRUE(installed()) << app.log();
    const auto entry = bridge_state()["installed"][0];
    EXPECT_EQ(entry.value("apk", ""), apk.string());
    EXPECT_EQ(entry.value("serial", ""), "fake-1");
    EXPECT_TRUE(wait_for([&] { return logged("Menginstall game one.apk..."); }, 5s)) << probe()["log"];
    x.request_close(w);
    EXPECT_EQ(app.wait_exit(25s), std::optional<int>(0)) << app.log();
}

}  // namespace
