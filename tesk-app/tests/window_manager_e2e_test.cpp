// The program under a real window manager (openbox on an X server of the test's own): a move
// started from the title bar is handed to the window manager, which keeps that press's release;
// the next click on the window still works.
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
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using tesk::app::testing::Program;
using tesk::app::testing::read_text;
using tesk::app::testing::wait_for;

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// A child process ended (SIGTERM, then waited for) with the test.
class Child {
public:
    Child() = default;
    Child(std::vector<std::string> args, const std::map<std::string, std::string>& extra_env, int display_fd = -1) {
        std::vector<std::string> entries;
        for (char** e = environ; *e; ++e) {
            std::string kv(*e);
            if (!extra_env.contains(kv.substr(0, kv.find('=')))) entries.push_back(kv);
        }
        for (const auto& [k, v] : extra_env) entries.push_back(k + "=" + v);
        std::vector<char*> envp, argv;
        for (auto& s : entries) envp.push_back(s.data());
        envp.push_back(nullptr);
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (display_fd >= 0) posix_spawn_file_actions_adddup2(&fa, display_fd, 3);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    Child(Child&& o) noexcept : pid_(std::exchange(o.pid_, -1)) {}
    Child& operator=(Child&& o) noexcept {
        std::swap(pid_, o.pid_);
        return *this;
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// What the test needs of X: windows by title, where they are, and the pointer through XTest.
class X11 {
public:
    X11() = default;
    explicit X11(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
    X11(const X11&) = delete;
    X11& operator=(X11&& o) noexcept {
        std::swap(d_, o.d_);
        return *this;
    }
    ~X11() {
        if (d_) XCloseDisplay(d_);
    }
    Display* get() const { return d_; }

    bool window_manager_running() const {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        const bool ok =
            XGetWindowProperty(d_, DefaultRootWindow(d_), XInternAtom(d_, "_NET_SUPPORTING_WM_CHECK", False), 0, 1,
                               False, XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
            data && n == 1;
        if (data) XFree(data);
        return ok;
    }
    std::string title(Window w) const {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        std::string s;
        if (XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_NAME", False), 0, 1024, False,
                               XInternAtom(d_, "UTF8_STRING", False), &type, &format, &n, &after, &data) == Success &&
            data) {
            s.assign(reinterpret_cast<char*>(data), n);
            XFree(data);
        }
        return s;
    }
    // A client window by title: a child of the root, or of the window manager's frame.
    Window find(const std::string& t) const {
        Window found = 0;
        std::function<void(Window, int)> walk = [&](Window w, int depth) {
            Window root = 0, parent = 0, *kids = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(d_, w, &root, &parent, &kids, &n)) return;
            for (unsigned int i = 0; i < n && !found; ++i) {
                XWindowAttributes a{};
                if (title(kids[i]) == t && XGetWindowAttributes(d_, kids[i], &a) && a.map_state == IsViewable)
                    found = kids[i];
                else if (depth < 2)
                    walk(kids[i], depth + 1);
            }
            if (kids) XFree(kids);
        };
        walk(DefaultRootWindow(d_), 0);
        return found;
    }
    std::pair<int, int> on_screen(Window w, int x, int y) const {
        int rx = 0, ry = 0;
        Window child = 0;
        XTranslateCoordinates(d_, w, DefaultRootWindow(d_), x, y, &rx, &ry, &child);
        return {rx, ry};
    }
    void pointer_to(int rx, int ry) const {
        XTestFakeMotionEvent(d_, -1, rx, ry, 0);
        XSync(d_, False);
    }
    void button(bool down) const {
        XTestFakeButtonEvent(d_, 1, down ? True : False, 0);
        XSync(d_, False);
    }
    // A press and a release with a short pause between (a quick click on a title bar starts a
    // move under openbox that follows the pointer).
    void click(Window w, int x, int y) const {
        const auto [rx, ry] = on_screen(w, x, y);
        pointer_to(rx, ry);
        std::this_thread::sleep_for(100ms);
        button(true);
        std::this_thread::sleep_for(80ms);
        button(false);
    }

private:
    Display* d_ = nullptr;
};

struct Box {
    float x = 0, y = 0, w = 0, h = 0;
};

class WindowManagerE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists("/usr/bin/openbox")) GTEST_SKIP() << "no openbox";
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        xvfb_ = Child({"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, {}, fds[1]);
        ::close(fds[1]);
        std::string number;
        char c;
        while (xvfb_.started() && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) GTEST_SKIP() << "no Xvfb";
        display_ = ":" + number;
        x_ = X11(display_);
        ASSERT_TRUE(x_.get());
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        root_ = fs::temp_directory_path() / ("tesk-wm-e2e-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "rt");
        fs::create_directories(root_ / "config");
        fs::permissions(root_ / "rt", fs::perms::owner_all, fs::perm_options::replace);
        openbox_ = Child({"openbox"}, {{"DISPLAY", display_}, {"XDG_CONFIG_HOME", (root_ / "config").string()}});
        ASSERT_TRUE(wait_for([&] { return x_.window_manager_running(); }, 10s)) << "openbox did not start";
        json scenario = {
            {"root", root_.string()},
            {"devices", json::array({{{"serial", "fake-1"}, {"state", "device"}, {"extra", "model:Fake_Phone"}}})},
            {"server", {{"command", json::array({TESK_FAKE_DEVICE_PATH})}}}};
        std::ofstream(root_ / "scenario.json") << scenario.dump(2);
        std::ofstream(root_ / "tesk-server.jar") << "jar";
        env_ = {{"ADB_PATH", TESK_FAKE_ADB_PATH},
                {"FAKE_ADB_SCENARIO", (root_ / "scenario.json").string()},
                {"TESK_SERVER_PATH", (root_ / "tesk-server.jar").string()},
                {"XDG_RUNTIME_DIR", (root_ / "rt").string()},
                {"TESK_UI_PROBE", (root_ / "probe.txt").string()},
                {"TESK_UI_SCALE", "1"},
                {"TESK_LOG", "info"},
                {"SDL_VIDEODRIVER", "x11"},
                {"DISPLAY", display_},
                {"SDL_AUDIODRIVER", "dummy"},
                {"LOCALAPPDATA", (root_ / "appdata").string()}};
    }
    void TearDown() override {
        openbox_ = Child();
        x_ = X11();
        xvfb_ = Child();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // The probe's element boxes (window coordinates), by id.
    std::map<std::string, Box> boxes() const {
        std::map<std::string, Box> out;
        std::istringstream in(read_text(root_ / "probe.txt"));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream l(line);
            std::string id;
            Box b;
            if (l >> id >> b.x >> b.y >> b.w >> b.h) out[id] = b;
        }
        return out;
    }

    Child xvfb_, openbox_;
    std::string display_;
    X11 x_;
    fs::path root_;
    std::map<std::string, std::string> env_;
};

TEST_F(WindowManagerE2E, ClickAfterATitleBarDragIsNotLost) {
    Program app(root_, env_);
    Window main = 0;
    ASSERT_TRUE(wait_for(
        [&] {
            main = x_.find("Tesk Halvane");
            return main != 0 && boxes().contains("win-help-btn");
        },
        20s))
        << app.log();
    const auto b = boxes();
    const Box drag = b.at("main-titlebar-drag"), help = b.at("win-help-btn");

    // Drag the window by its title bar; the window manager moves it.
    const auto before = x_.on_screen(main, 0, 0);
    const auto [gx, gy] = x_.on_screen(main, static_cast<int>(drag.x + 40), static_cast<int>(drag.y + drag.h / 2));
    x_.pointer_to(gx, gy);
    std::this_thread::sleep_for(100ms);
    x_.button(true);
    std::this_thread::sleep_for(150ms);
    for (int i = 1; i <= 10; ++i) {
        x_.pointer_to(gx - 12 * i, gy + 6 * i);
        std::this_thread::sleep_for(20ms);
    }
    x_.button(false);
    ASSERT_TRUE(wait_for([&] { return x_.on_screen(main, 0, 0) != before; }, 5s)) << "the window did not move";
    EXPECT_FALSE(boxes().contains("tesk-help-card"));

    // The next click on "Panduan" opens the help.
    x_.click(main, static_cast<int>(help.x + help.w / 2), static_cast<int>(help.y + help.h / 2));
    EXPECT_TRUE(wait_for([&] { return boxes().contains("tesk-help-card"); }, 5s)) << app.log();
}

}  // namespace
