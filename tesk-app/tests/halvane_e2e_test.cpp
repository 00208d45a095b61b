// The program as a user meets it, under the test run's X server: one window titled
// "Tesk Halvane" of 880 × 840 that lists the fake phone; a click on the start control (through
// XTest, at its place on the screen) reaches Streaming, a second click stops; closing the
// window exits 0 and leaves no fake server, forward or lock behind. Also: no bridge at all,
// and a second start that raises the first window and exits 0.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
// Xlib's macros (None, Bool, ...) come after the headers that use those names.
#include "tesk-app/tests/program_under_test.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using tesk::app::testing::Program;
using tesk::app::testing::read_text;
using tesk::app::testing::wait_for;

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Windows of other programs come and go meanwhile: a request about a window that just went
// away is not an error here.
int ignore_x_errors(Display*, XErrorEvent*) {
    return 0;
}

class X11 {
public:
    X11() : d_(XOpenDisplay(nullptr)) { XSetErrorHandler(&ignore_x_errors); }
    ~X11() {
        if (d_) XCloseDisplay(d_);
    }
    Display* get() const { return d_; }

    std::string title(Window w) const {
        Atom utf8 = XInternAtom(d_, "UTF8_STRING", False), net_name = XInternAtom(d_, "_NET_WM_NAME", False);
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        std::string s;
        if (XGetWindowProperty(d_, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success &&
            data) {
            s.assign(reinterpret_cast<char*>(data), n);
            XFree(data);
        }
        return s;
    }
    // Top-level windows (children of the root, and their children once: no window manager).
    std::vector<Window> windows_titled(const std::string& t) const {
        std::vector<Window> out;
        std::function<void(Window, int)> walk = [&](Window w, int depth) {
            Window root = 0, parent = 0, *kids = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(d_, w, &root, &parent, &kids, &n)) return;
            for (unsigned int i = 0; i < n; ++i) {
                if (title(kids[i]) == t) out.push_back(kids[i]);
                if (depth < 1) walk(kids[i], depth + 1);
            }
            if (kids) XFree(kids);
        };
        walk(DefaultRootWindow(d_), 0);
        return out;
    }
    // The process that owns the window (_NET_WM_PID), or 0.
    long pid_of(Window w) const {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        long pid = 0;
        if (XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                               &n, &after, &data) == Success &&
            data) {
            if (n == 1) pid = *reinterpret_cast<long*>(data);
            XFree(data);
        }
        return pid;
    }
    std::vector<Window> windows_of(pid_t pid, const std::string& t) const {
        std::vector<Window> out;
        for (Window w : windows_titled(t))
            if (pid_of(w) == pid) out.push_back(w);
        return out;
    }
    bool viewable(Window w) const {
        XWindowAttributes a{};
        return XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable;
    }
    std::pair<int, int> size(Window w) const {
        XWindowAttributes a{};
        XGetWindowAttributes(d_, w, &a);
        return {a.width, a.height};
    }
    // As a person would: bring the window to the front (the mirror window may lie over it), then
    // press and release at the point. Without a window manager the raise is applied at once.
    void click_at(Window w, int x, int y) const {
        XRaiseWindow(d_, w);
        XSync(d_, False);
        int rx = 0, ry = 0;
        Window child = 0;
        XTranslateCoordinates(d_, w, DefaultRootWindow(d_), x, y, &rx, &ry, &child);
        XTestFakeMotionEvent(d_, -1, rx, ry, 0);
        XSync(d_, False);
        std::this_thread::sleep_for(100ms);
        XTestFakeButtonEvent(d_, 1, True, 0);
        XSync(d_, False);
        std::this_thread::sleep_for(60ms);
        XTestFakeButtonEvent(d_, 1, False, 0);
        XSync(d_, False);
    }
    // What a window manager's close button sends.
    void request_close(Window w) const {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d_, w, False, NoEventMask, &e);
        XSync(d_, False);
    }

private:
    Display* d_;
};

class HalvaneE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") || !x.get()) GTEST_SKIP() << "needs an X server";
        root = fs::temp_directory_path() / ("tesk-e2e-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "rt");
        fs::permissions(root / "rt", fs::perms::owner_all, fs::perm_options::replace);
        json scenario = {{"root", root.string()},
                         {"devices", json::array({{{"serial", "fake-1"},
                                                   {"state", "device"},
                                                   {"extra", "product:fake model:Fake_Phone device:fake"}}})},
                         {"server", {{"command", json::array({TESK_FAKE_DEVICE_PATH})}}}};
        std::ofstream(root / "scenario.json") << scenario.dump(2);
        std::ofstream(root / "tesk-server.jar") << "jar";
        env = {{"ADB_PATH", TESK_FAKE_ADB_PATH},
               {"FAKE_ADB_SCENARIO", (root / "scenario.json").string()},
               {"TESK_SERVER_PATH", (root / "tesk-server.jar").string()},
               {"XDG_RUNTIME_DIR", (root / "rt").string()},
               {"TESK_UI_PROBE", (root / "probe.txt").string()},
               {"TESK_UI_SCALE", "1"},
               {"TESK_LOG", "info"},
               {"SDL_VIDEODRIVER", "x11"},
               {"SDL_AUDIODRIVER", "dummy"},
               {"LOCALAPPDATA", (root / "appdata").string()}};
    }
    void TearDown() override {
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
    void click_start(Window w) {
        const auto p = probe();
        // While a session runs the live panel shows its own stop control instead.
        const std::string id = p.contains("btn-stop-mirroring") ? "btn-stop-mirroring" : "ck-btn-go";
        ASSERT_TRUE(p.contains(id));
        std::istringstream in(p.at(id));
        float bx = 0, by = 0, bw = 0, bh = 0;
        in >> bx >> by >> bw >> bh;
        x.click_at(w, static_cast<int>(bx + bw / 2), static_cast<int>(by + bh / 2));
    }

    X11 x;
    fs::path root;
    std::map<std::string, std::string> env;
};

TEST_F(HalvaneE2E, NewcomersRoad) {
    Program app(root, env);
    const Window w = wait_main_window(app);
    ASSERT_NE(w, 0u) << app.log();
    EXPECT_EQ(x.windows_of(app.pid(), "Tesk Halvane").size(), 1u);
    EXPECT_EQ(x.size(w), (std::pair<int, int>{880, 840}));
    ASSERT_TRUE(wait_for([&] { return probe()["devices"] == "1"; }, 10s)) << app.log();
    EXPECT_TRUE(logged("Ditemukan 1 perangkat Android (USB/Wi-Fi)."));

    click_start(w);
    ASSERT_TRUE(wait_for([&] { return probe()["state"] == "2"; }, 20s)) << app.log();  // Streaming
    EXPECT_EQ(live_fake_servers(), 1);

    click_start(w);  // the same control stops
    ASSERT_TRUE(wait_for([&] { return probe()["state"] == "0"; }, 10s)) << app.log();
    EXPECT_TRUE(wait_for([&] { return live_fake_servers() == 0; }, 10s));
    EXPECT_TRUE(logged("Sesi mirroring dihentikan."));

    // Start again and close the window while streaming: everything ends with the process.
    click_start(w);
    ASSERT_TRUE(wait_for([&] { return probe()["state"] == "2"; }, 20s)) << app.log();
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
    Program app(root, env);
    const Window w = wait_main_window(app);
    ASSERT_NE(w, 0u) << app.log();
    ASSERT_TRUE(wait_for([&] { return probe()["devices"] == "1"; }, 10s)) << app.log();
    click_start(w);
    ASSERT_TRUE(wait_for([&] { return probe()["state"] == "2"; }, 20s)) << app.log();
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
    for (pid_t pid : processes_of_test(root, app.pid())) ::kill(pid, SIGKILL);  // xclip, fake servers
}

// A logout, a shutdown or Ctrl+C: the close button's teardown, then exit 0, with nothing left on
// the phone (forward, reverse mapping, server, the remembered stay-awake value) or the PC.
TEST_F(HalvaneE2E, SigtermRunsTheCloseTeardownAndExitsZero) {
    json scenario = json::parse(read_text(root / "scenario.json"));
    scenario["settings"] = {{"global", {{"stay_on_while_plugged_in", "3"}}}};
    std::ofstream(root / "scenario.json") << scenario.dump(2);
    Program app(root, env);
    const Window w = wait_main_window(app);
    ASSERT_NE(w, 0u) << app.log();
    ASSERT_TRUE(wait_for([&] { return probe()["devices"] == "1"; }, 10s)) << app.log();
    click_start(w);
    ASSERT_TRUE(wait_for([&] { return probe()["state"] == "2"; }, 20s)) << app.log();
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

// A second signal while the first one's teardown runs ends the program at once.
TEST_F(HalvaneE2E, ASecondSignalExitsAtOnce) {
    Program app(root, env);
    const Window w = wait_main_window(app);
    ASSERT_NE(w, 0u) << app.log();
    ASSERT_TRUE(wait_for([&] { return probe()["devices"] == "1"; }, 10s)) << app.log();  // started up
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
    Program first(root, env);
    const Window w = wait_main_window(first);
    ASSERT_NE(w, 0u) << first.log();
    XUnmapWindow(x.get(), w);  // as if hidden to the tray
    XSync(x.get(), False);
    ASSERT_TRUE(wait_for([&] { return !x.viewable(w); }, 5s));
    Program second(root, env);
    EXPECT_EQ(second.wait_exit(10s), std::optional<int>(0));
    EXPECT_TRUE(wait_for([&] { return x.viewable(w); }, 5s));
    EXPECT_EQ(x.windows_of(first.pid(), "Tesk Halvane").size(), 1u);
    x.request_close(w);
    EXPECT_EQ(first.wait_exit(25s), std::optional<int>(0)) << first.log();
}

}  // namespace
