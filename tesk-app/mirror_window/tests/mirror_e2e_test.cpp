// The program itself under the test run's X server, with the fake bridge and the fake device
// streaming an H.264 fixture: the mirror window opens fitted to the stream, shows the picture
// (checked against ffmpeg's decode at chosen points), and clicks and keys on it reach the fake
// device as touches and key codes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
// Xlib's macros (None, Bool, ...) come after the headers that use those names.
#include "tesk-app/mirror_window/tests/fixture_stream.hpp"
#include "tesk-app/tests/fake_phone.hpp"
#include "tesk-app/tests/program_under_test.hpp"
#include "tesk-app/tests/x11_client.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include <utility>
#include <vector>

namespace {

using namespace tesk::app::testing;                 // the program, the X client, waits
using namespace tesk::app::mirror_window::testing;  // the fixture stream

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// The window's canvas (below the 32 px bar) as BGRA, read from the X server.
std::vector<std::uint8_t> grab_canvas(Display* d, Window w) {
    std::vector<std::uint8_t> out(W * H * 4);
    XImage* img = XGetImage(d, w, 0, 32, W, H, AllPlanes, ZPixmap);
    if (!img) return {};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            std::uint8_t* q = &out[(static_cast<std::size_t>(y) * W + x) * 4];
            q[0] = p & 0xFF;
            q[1] = (p >> 8) & 0xFF;
            q[2] = (p >> 16) & 0xFF;
            q[3] = 255;
        }
    XDestroyImage(img);
    return out;
}

class MirrorE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // An X server of the test's own, so that other programs' windows (tests running beside
        // this one on the shared display) are not in the way.
        own_display = std::make_unique<OwnDisplay>(false);
        if (own_display->name().empty()) GTEST_SKIP() << "no Xvfb";
        display = own_display->name();
        x = X11(display);
        if (!x.get()) GTEST_SKIP() << "cannot open " << display;
        root = fs::temp_directory_path() / ("tesk-mirror-e2e-" + std::to_string(::getpid()));
        env = set_up_fake_phone(root, {.scenario = {{"fake_device", fixture_video()}}});
        env["DISPLAY"] = display;
    }
    void TearDown() override {
        x = X11();
        own_display.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::map<std::string, std::string> probe() const {
        std::map<std::string, std::string> out;
        std::istringstream in(read_text(root / "probe.txt"));
        std::string line;
        while (std::getline(in, line)) {
            const auto sp = line.find(' ');
            if (sp != std::string::npos) out[line.substr(0, sp)] = line.substr(sp + 1);
        }
        return out;
    }
    Window wait_window(const std::string& title, bool suffix = false) {
        Window w = 0;
        wait_for(
            [&] {
                auto ws = suffix ? x.windows_ending(title) : x.windows_titled(title);
                if (ws.size() == 1 && x.viewable(ws[0])) w = ws[0];
                return w != 0;
            },
            20s);
        return w;
    }
    // Control messages the fake device recorded.
    std::vector<json> controls() const {
        std::vector<json> out;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
            const auto name = e.path().filename().string();
            if (!name.starts_with("fake-device-") || e.path().extension() != ".jsonl") continue;
            std::istringstream in(read_text(e.path()));
            std::string line;
            while (std::getline(in, line)) {
                auto j = json::parse(line, nullptr, false);
                if (!j.is_discarded() && j.value("event", "") == "control") out.push_back(j);
            }
        }
        return out;
    }
    void key(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(x.get(), sym);
        XTestFakeKeyEvent(x.get(), code, True, 0);
        XSync(x.get(), False);
        std::this_thread::sleep_for(40ms);
        XTestFakeKeyEvent(x.get(), code, False, 0);
        XSync(x.get(), False);
    }
    std::unique_ptr<OwnDisplay> own_display;
    std::string display;
    X11 x;
    fs::path root;
    std::map<std::string, std::string> env;
};

// AltGr the way the X server's core keymap has it: the right Alt key (108) is the mode switch,
// and e types é in the second group.
void altgr_e_types_eacute(Display* d) {
    KeySym mode_switch[] = {XK_Mode_switch};
    XChangeKeyboardMapping(d, 108, 1, mode_switch, 1);
    KeySym e[] = {XK_e, XK_E, XK_eacute, XK_Eacute};
    XChangeKeyboardMapping(d, XKeysymToKeycode(d, XK_e), 4, e, 1);
    XModifierKeymap* mods = XGetModifierMapping(d);
    mods = XDeleteModifiermapEntry(mods, 108, Mod1MapIndex);
    mods = XInsertModifiermapEntry(mods, 108, Mod5MapIndex);
    XSetModifierMapping(d, mods);
    XFreeModifiermap(mods);
    XSync(d, False);
}

TEST_F(MirrorE2E, PictureClicksAndKeys) {
    altgr_e_types_eacute(x.get());
    Program app(root, env);
    const Window main = wait_window("Tesk Halvane");
    ASSERT_NE(main, 0u) << app.log();
    ASSERT_TRUE(wait_for([&] { return probe()["devices"] == "1"; }, 10s)) << app.log();
    {
        const auto p = probe();
        // While a session runs the live panel shows its own stop control instead.
        const std::string id = p.contains("btn-stop-mirroring") ? "btn-stop-mirroring" : "ck-btn-go";
        ASSERT_TRUE(p.contains(id));
        std::istringstream in(p.at(id));
        float bx = 0, by = 0, bw = 0, bh = 0;
        in >> bx >> by >> bw >> bh;
        x.click_at(main, static_cast<int>(bx + bw / 2), static_cast<int>(by + bh / 2));
    }
    const Window mirror = wait_window(" Mirror", true);
    ASSERT_NE(mirror, 0u) << app.log();
    // Fitted one to one to the 320 x 240 stream, under the 32 px bar.
    ASSERT_TRUE(wait_for(
        [&] {
            return x.size(mirror) == std::pair<int, int>{W, H + 32};
        },
        5s))
        << x.size(mirror).first << "x" << x.size(mirror).second;

    // The picture: wait until the canvas shows more than its background, then compare.
    const auto frames = ffmpeg_frames(root);
    ASSERT_FALSE(frames.empty());
    int best = 255;
    wait_for(
        [&] {
            const auto shot = grab_canvas(x.get(), mirror);
            if (shot.empty()) return false;
            for (const auto& f : frames) best = std::min(best, point_difference(shot, f));
            return best <= 6;
        },
        10s);
    EXPECT_LE(best, 6) << "the window shows no frame of ffmpeg's decode";

    // A click at canvas (100, 50) and the key "a" (the pointer stays over the window, which then
    // has the keyboard on a server without a window manager).
    x.click_at(mirror, 100, 32 + 50);
    key(XK_a);
    ASSERT_TRUE(wait_for(
        [&] {
            auto c = controls();
            return std::count_if(c.begin(), c.end(), [](const json& m) { return m["type"] == 0; }) >= 2;
        },
        10s))
        << app.log();
    std::vector<json> touches, keys;
    for (auto& m : controls()) {
        if (m["type"] == 2) touches.push_back(m);
        if (m["type"] == 0) keys.push_back(m);
    }
    ASSERT_GE(touches.size(), 2u);
    EXPECT_EQ(touches.front()["action"], 0);
    EXPECT_EQ(touches.front()["x"], 100);
    EXPECT_EQ(touches.front()["y"], 50);
    EXPECT_EQ(touches.front()["screen_width"], W);
    EXPECT_EQ(touches.back()["action"], 1);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0]["keycode"], 29);
    EXPECT_EQ(keys[0]["action"], 0);
    EXPECT_EQ(keys[1]["action"], 1);

    // The picture's edges take touches: the last column and the last row reach the phone (no
    // resize zone over them), the far right as width - 1.
    x.click_at(mirror, W - 1, 32 + 100);
    x.click_at(mirror, 150, 32 + H - 1);
    const auto down_at = [&](int px, int py) {
        auto c = controls();
        return std::any_of(c.begin(), c.end(), [&](const json& m) {
            return m["type"] == 2 && m["action"] == 0 && m["x"] == px && m["y"] == py;
        });
    };
    EXPECT_TRUE(wait_for([&] { return down_at(W - 1, 100) && down_at(150, H - 1); }, 10s)) << app.log();

    // The B of Alt+B is released with the alt meta state (its press is the Back shortcut).
    const KeyCode alt_key = XKeysymToKeycode(x.get(), XK_Alt_L);
    XTestFakeKeyEvent(x.get(), alt_key, True, 0);
    XSync(x.get(), False);
    std::this_thread::sleep_for(40ms);
    key(XK_b);
    std::this_thread::sleep_for(40ms);
    XTestFakeKeyEvent(x.get(), alt_key, False, 0);
    XSync(x.get(), False);
    const auto b_release = [](const json& m) { return m["type"] == 0 && m["action"] == 1 && m["keycode"] == 30; };
    ASSERT_TRUE(wait_for(
        [&] {
            auto c = controls();
            return std::any_of(c.begin(), c.end(), b_release);
        },
        10s))
        << app.log();
    for (const auto& m : controls()) {
        if (b_release(m)) {
            EXPECT_EQ(m["metastate"].get<int>() & 0x2, 0x2) << m.dump();
        }
    }

    // AltGr+e reaches the phone as "é", not as the E key (code 33), on press or release.
    XTestFakeKeyEvent(x.get(), 108, True, 0);
    XSync(x.get(), False);
    std::this_thread::sleep_for(40ms);
    key(XK_e);
    std::this_thread::sleep_for(40ms);
    XTestFakeKeyEvent(x.get(), 108, False, 0);
    XSync(x.get(), False);
    EXPECT_TRUE(wait_for(
        [&] {
            auto c = controls();
            return std::any_of(c.begin(), c.end(), [](const json& m) { return m["type"] == 1 && m["text"] == "é"; });
        },
        10s))
        << app.log();
    for (const auto& m : controls()) EXPECT_FALSE(m["type"] == 0 && m["keycode"] == 33) << m.dump();

    // Closing the main window ends everything; the process exits 0.
    x.request_close(main);
    const auto status = app.wait_exit(15s);
    ASSERT_TRUE(status) << app.log();
    EXPECT_EQ(*status, 0);
}

}  // namespace
