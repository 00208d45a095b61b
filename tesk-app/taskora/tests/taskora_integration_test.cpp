// The desktop mode against the fake bridge and the fake device server: opening from the
// workspace, the catalogue with its icon batches and the fallback listing, several app windows
// with their own sessions on one phone, input reaching only its own session, closing one
// window, and the phone keys without a session.
#include <gtest/gtest.h>

#include <algorithm>
#include <fmt/format.h>

#include "tesk-app/shell/termination.hpp"
#include "tesk-app/taskora/desktop_view.hpp"
#include "tesk-app/taskora/taskora_mode.hpp"
#include "tesk-app/workspace/testing/workspace_harness.hpp"
#include "tesk-core/session.hpp"

namespace tesk::app::taskora {
namespace {

namespace fs = std::filesystem;
using workspace::TeskWorkspace;
using workspace::WorkspaceContext;
using workspace::testing::HarnessOptions;
using workspace::testing::json;
using workspace::testing::WorkspaceHarness;
using View = TaskoraDesktopView;
using namespace std::chrono_literals;

// Encodes three bytes at a time as four characters of six bits each, with "=" where the last group
// runs out of bytes. For example, the single byte 0x41 becomes 0x410000, whose first two six-bit
// parts are both 16, giving "QQ==".
std::string base64(const std::vector<std::uint8_t>& bytes) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (i + 1 < bytes.size()) v |= std::uint32_t{bytes[i + 1]} << 8;
        if (i + 2 < bytes.size()) v |= bytes[i + 2];
        out.push_back(ALPHABET[(v >> 18) & 63]);
        out.push_back(ALPHABET[(v >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? ALPHABET[(v >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? ALPHABET[v & 63] : '=');
    }
    return out;
}

// Builds one line of the icon dump as the fake server prints it. The package is inserted
// unchanged, which lets a test send names such as ".." or "a/b".
std::string icon_line(const std::string& package) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13,
                                     'I',  'H', 'D', 'R', 0,    0,    0,    72,   0, 0, 0, 72};
    png.insert(png.end(), 16, 0);
    return "ICON:" + package + ":" + base64(png) + "\n";
}

// Stream settings for the fake device server. Tests that need a running session pass them as the
// "video" option; the catalogue tests leave them out.
json video() {
    return {{"file", std::string(TESK_FIXTURE_DIR) + "/h264_320x240_2s.mkv"},
            {"codec", "h264"},
            {"width", 320},
            {"height", 240},
            {"pace", "realtime"},
            {"end", "hold"}};
}

// Owns the harness and drives the desktop window for the tests. A test calls start, or opens the
// mode itself, before it uses window, with_view or run_until, because these need the desktop
// window to be open.
class Taskora {
public:
    explicit Taskora(HarnessOptions options) : h(std::move(options)) {}
    // The desktop window goes first, so that its sessions end before the harness waits for the
    // running sessions and shuts the runtime down.
    ~Taskora() {
        // A test may have closed the desktop window already, so the stored reference is checked
        // against the windows that are still open.
        if (auto ref = h.ws().taskora_window; ref && h.app().window(ref->window)) {
            h.app().close_window_now(ref->window);
            h.ui().run_until_idle();
        }
    }

    // Opens the desktop with its icons and wallpapers under the harness root, so nothing is read
    // from or written to the user's own folders. Returns void because ASSERT_TRUE requires it.
    void start(bool load_catalog = true) {
        TaskoraPlaces places;
        places.icon_folder = h.root() / "icons";
        fs::create_directories(*places.icon_folder);
        places.wallpaper_folders = std::vector<fs::path>{h.root() / "wallpaper"};
        places.load_catalog = load_catalog;
        h.update([&](TeskWorkspace& ws, WorkspaceContext& cx) { start_taskora_mode_at(ws, cx, places); });
        ASSERT_TRUE(h.run_until([](const TeskWorkspace& ws) { return ws.taskora_window.has_value(); }));
    }
    // Valid only while taskora_window is set, as the optional is not checked here.
    ui::WindowId window() { return h.ws().taskora_window->window; }
    // Runs f on the view inside a window update, then lets the UI settle, so that the effects of f
    // can be checked as soon as this returns. Work that depends on the phone may still be under
    // way and needs run_until.
    template <typename F>
    void with_view(F f) {
        (void)h.app().update_window<View>(window(), [&](View& v, ui::Window&, ui::Context<View>& cx) {
            f(v);
            cx.notify();
        });
        h.ui().run_until_idle();
    }
    // Polls the view until done holds or the limit passes. The condition is tested before the
    // deadline, so it is looked at even with a limit of zero.
    bool run_until(const std::function<bool(View&)>& done, std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            h.ui().run_until_idle();
            bool ok = false;
            (void)h.app().update_window<View>(window(),
                                              [&](View& v, ui::Window&, ui::Context<View>&) { ok = done(v); });
            if (ok) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            // Two clocks are in play: the wait gives background work up to 5 ms of real time, and
            // the next line moves the UI's own clock on by 8 ms. The deadline counts real time.
            h.app().executor()->wait_for(5ms);
            h.ui().advance_clock(8ms);
        }
    }
    // The bridge invocations whose argv contains `needle`.
    std::vector<json> calls_with(const std::string& needle) {
        std::vector<json> out;
        for (const auto& c : h.bridge_calls()) {
            // The search runs over the JSON text of the whole call, so a needle also matches
            // inside a longer argument.
            if (c.dump().find(needle) != std::string::npos) out.push_back(c);
        }
        return out;
    }
    // The control messages that the fake server recorded on one socket. As each app window has its
    // own socket name, this shows which session an input reached.
    std::vector<json> controls(const std::string& socket) {
        std::vector<json> out;
        for (const auto& r : h.device_records(socket)) {
            if (r.value("event", "") == "control") out.push_back(r);
        }
        return out;
    }

    WorkspaceHarness h;
};

TEST(TaskoraDesktop, OpeningRoadFromTheWorkspace) {
    HarnessOptions o;
    o.fake_device = false;
    // The offline phone comes first in the list, so picking the first entry without looking at its
    // state would fail the serial check below.
    o.devices = json::array({{{"serial", "off-1"}, {"state", "offline"}},
                             {{"serial", "fake-1"}, {"state", "device"}, {"extra", "model:SM_A515F"}}});
    Taskora t(o);
    t.h.update([](TeskWorkspace& ws, WorkspaceContext& cx) {
        TaskoraPlaces places;
        places.load_catalog = false;
        start_taskora_mode_at(ws, cx, places);
        start_taskora_mode_at(ws, cx, places);  // a second press while opening is ignored
    });
    ASSERT_TRUE(t.h.run_until([](const TeskWorkspace& ws) { return ws.taskora_window.has_value(); }));
    EXPECT_TRUE(t.h.log_has("Membuka Mode Tesk Taskora Desktop (SM A515F)..."));
    // The workspace and one desktop window; a second press that was not ignored would make three.
    EXPECT_EQ(t.h.app().window_ids().size(), 2u);
    const auto first = t.window();
    std::string title;
    (void)t.h.app().update_window<View>(first, [&](View& v, ui::Window&, ui::Context<View>&) {
        title = v.state.device_label;
        EXPECT_EQ(v.state.serial, "fake-1");
    });
    // The label comes from the model field, with the underscore turned into a space.
    EXPECT_EQ(title, "SM A515F");

    // While it is open, the start button only raises it.
    t.h.update([](TeskWorkspace& ws, WorkspaceContext& cx) { start_taskora_mode(ws, cx); });
    t.h.ui().advance_clock(1ms);
    EXPECT_EQ(t.h.app().window_ids().size(), 2u);
    // The fake window keeps a list of the operations asked of it, which is how raising can be seen
    // without a real window system.
    EXPECT_NE(std::find(t.h.ui().fake(first).ops.begin(), t.h.ui().fake(first).ops.end(), "raise"),
              t.h.ui().fake(first).ops.end());

    // After the user closes it, the next press opens a new one.
    t.h.ui().use_window(first);
    // Takes the route of a user's close, unlike the direct close in the destructor, on the window
    // chosen just before.
    t.h.ui().request_close();
    t.h.ui().run_until_idle();
    EXPECT_EQ(t.h.app().window(first), nullptr);
    t.h.update([](TeskWorkspace& ws, WorkspaceContext& cx) {
        TaskoraPlaces places;
        places.load_catalog = false;
        start_taskora_mode_at(ws, cx, places);
    });
    // The id is compared with the old one, so that a leftover reference to the closed window
    // cannot satisfy the wait.
    ASSERT_TRUE(t.h.run_until(
        [&](const TeskWorkspace& ws) { return ws.taskora_window && ws.taskora_window->window != first; }));
}

TEST(TaskoraDesktop, NoReadyPhoneIsReported) {
    HarnessOptions o;
    o.fake_device = false;
    o.devices = json::array();
    Taskora t(o);
    t.h.update([](TeskWorkspace& ws, WorkspaceContext& cx) { start_taskora_mode(ws, cx); });
    EXPECT_TRUE(t.h.log_has("Belum ada perangkat Android yang terhubung untuk Mode Tesk Taskora."));
    // The refused start must not leave the mode marked as opening, since a press while opening is
    // ignored.
    EXPECT_FALSE(t.h.ws().taskora_opening);
}

TEST(TaskoraDesktop, CatalogueFromTheServerWithIconBatchesDefaultsFirst) {
    HarnessOptions o;
    std::string apps;
    // Numbering from 100 keeps the packages at equal length, so that name order and number order
    // agree. With the two known apps below this makes 30 usable entries.
    for (int i = 0; i < 28; ++i) apps += fmt::format("APP:org.app{}|App {}\n", 100 + i, i);
    apps += "APP:com.whatsapp|WhatsApp\nAPP:com.android.chrome|Chrome\nAPP:..|Dots\n";
    // The fake server answers each batch with this same text, so the two usable icons arrive again
    // with each of the three batches.
    const std::string icons = icon_line("com.whatsapp") + icon_line("..") + icon_line("a/b") + icon_line("org.app100");
    o.fake_device_options = {{"list_apps_output", apps}, {"dump_icons_output", icons}};
    Taskora t(o);
    t.start();
    ASSERT_TRUE(
        t.run_until([&](View& v) { return !v.state.apps_loading && t.calls_with("--dump-icons").size() >= 3; }));
    // A separate wait is needed because the third call being recorded does not mean that its
    // output has been handled.
    ASSERT_TRUE(t.run_until([](View& v) { return v.state.app_icons.size() == 2; }));
    t.with_view([](View& v) {
        ASSERT_EQ(v.state.app_list.size(), 30u);  // ".." is not a usable package name
        // The list itself does not put the default shortcuts first; that order applies to the icon
        // requests checked below.
        EXPECT_EQ(v.state.app_list.front(), "org.app100");
        EXPECT_EQ(app_display_name(v.state.app_labels, "org.app101"), "App 1");
    });
    const auto dumps = t.calls_with("--dump-icons");
    ASSERT_EQ(dumps.size(), 3u);
    // Counts the packages of one request. The last argument is a shell line with the list in
    // single quotes, so the size is the number of commas between the first and last quote plus
    // one: 'a,b,c' gives 3.
    auto batch_of = [](const json& call) {
        const std::string line = call.back().get<std::string>();
        const auto quote = line.find('\'');
        const std::string list = line.substr(quote + 1, line.rfind('\'') - quote - 1);
        return static_cast<std::size_t>(std::count(list.begin(), list.end(), ',') + 1);
    };
    EXPECT_EQ(batch_of(dumps[0]), 14u);
    EXPECT_EQ(batch_of(dumps[1]), 14u);
    // Thirty packages in batches of 14 leave 14, 14 and 2.
    EXPECT_EQ(batch_of(dumps[2]), 2u);
    // The opening quote in the search text ties the match to the start of the list, so the known
    // apps must lead the first batch.
    EXPECT_NE(dumps[0].back().get<std::string>().find("'com.android.chrome,com.whatsapp,org.app100"),
              std::string::npos);
    // Hostile icon names wrote nothing; the good icons were written once per batch.
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(t.h.root() / "icons")) files.push_back(e.path().filename().string());
    // A directory iterator gives no fixed order.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"com.whatsapp.png", "org.app100.png"}));
    EXPECT_FALSE(fs::exists(t.h.root() / "..png"));
    EXPECT_FALSE(fs::exists(t.h.root() / "icons" / "a"));
}

TEST(TaskoraDesktop, FallbackListingWhenTheServerListsNothing) {
    HarnessOptions o;
    // The text has no APP: line, so the server's answer yields no apps and the listing has to come
    // from the bridge.
    o.fake_device_options = {{"list_apps_output", "nothing here\n"}};
    o.bridge_extra = {{"packages", json::array({"org.user.b", "org.user.a"})},
                      {"system_packages", json::array({"com.android.systemui", "com.android.chrome"})}};
    Taskora t(o);
    t.start();
    // Two more refreshes while the first load runs make one more load after it, not two.
    (void)t.h.app().update_window<View>(t.window(), [](View& v, ui::Window&, ui::Context<View>& cx) {
        v.refresh_app_list(cx);
        v.refresh_app_list(cx);
    });
    ASSERT_TRUE(t.run_until([](View& v) { return !v.state.apps_loading; }));
    // One call is the first load and the other stands for both refreshes. The count is read after
    // apps_loading clears, so that flag must stay set until the follow-up load is done.
    EXPECT_EQ(t.calls_with("--list-apps").size(), 2u);
    t.with_view([](View& v) {
        // The fallback merges user and system packages in name order, keeps Chrome and leaves out
        // com.android.systemui.
        EXPECT_EQ(v.state.app_list, (std::vector<std::string>{"com.android.chrome", "org.user.a", "org.user.b"}));
        // The package listing has no labels, so the package stands in for one. app_display_name
        // ignores such a label and derives a name instead.
        EXPECT_EQ(v.state.app_labels.at("org.user.a"), "org.user.a");
    });
}

TEST(TaskoraDesktop, TwoWindowsHaveTheirOwnSessionsOnOnePhone) {
    HarnessOptions o;
    o.fake_device_options = {{"video", video()}, {"device_name", "Pixel"}};
    Taskora t(o);
    t.start(false);
    t.with_view([](View& v) {
        open_app_window(v.state, v.services, "com.example.alpha");
        open_app_window(v.state, v.services, "com.example.beta");
    });
    // Waits for a picture as well as a session in both windows, so that the input below meets
    // sessions that are already streaming.
    ASSERT_TRUE(t.run_until([](View& v) {
        return v.state.windows.size() == 2 && v.state.windows[0].image && v.state.windows[1].image &&
               v.state.windows[0].session && v.state.windows[1].session;
    }));
    EXPECT_EQ(t.h.live_servers(), 2);
    // Distinct socket names and ports, each server launched with its own app on a new display.
    const auto launches = t.calls_with("app_process");
    std::string all;
    // The calls are joined into one text because the two sessions may start in either order.
    for (const auto& c : launches) all += c.dump();
    EXPECT_NE(all.find("tesk_taskora_1"), std::string::npos);
    EXPECT_NE(all.find("tesk_taskora_2"), std::string::npos);
    EXPECT_NE(all.find("com.example.beta"), std::string::npos);
    const auto forwards = t.calls_with("forward");
    std::vector<std::string> ports;
    for (const auto& f : forwards) {
        for (const auto& a : f) {
            const auto s = a.get<std::string>();
            if (s.starts_with("tcp:")) ports.push_back(s);
        }
    }
    std::sort(ports.begin(), ports.end());
    // The same port may appear in more than one bridge call. unique drops only neighbouring
    // duplicates, so the sort above must come first.
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    EXPECT_GE(ports.size(), 2u);

    // A touch and a key on window 2 reach only its session.
    t.with_view([](View& v) {
        auto& w2 = v.state.windows[1];
        const Rect st = w2.stage_rect;
        // Presses the middle of the stage, well inside the video area. The key event that follows
        // names no window, so it has to reach the one that was just pressed.
        stage_mouse_down(v.state, w2.id, MouseButton::Left, {st.x + st.width / 2, st.y + st.height / 2});
        stage_mouse_up(v.state, w2.id, {st.x + st.width / 2, st.y + st.height / 2});
        KeyInput k;
        k.key = "a";
        k.text = "a";
        desktop_key_down(v.state, v.services, k);
    });
    ASSERT_TRUE(t.run_until([&](View&) { return t.controls("tesk_taskora_2").size() >= 3; }));
    const auto to_2 = t.controls("tesk_taskora_2");
    EXPECT_EQ(to_2[0].value("type", -1), 2);  // touch down
    EXPECT_EQ(to_2[1].value("type", -1), 2);  // touch up
    EXPECT_EQ(to_2[2].value("type", -1), 0);  // key
    // 29 is Android's key code for the letter A.
    EXPECT_EQ(to_2[2].value("keycode", 0), 29);
    EXPECT_TRUE(t.controls("tesk_taskora_1").empty());

    // Closing window 1 ends only its server.
    t.with_view([](View& v) { close_app_window(v.state, v.services, 1); });
    EXPECT_TRUE(t.run_until([&](View&) { return t.h.live_servers() == 1; }));
    // Repeats the check so that a failure prints the actual number of servers.
    EXPECT_EQ(t.h.live_servers(), 1);
    t.with_view([](View& v) {
        ASSERT_EQ(v.state.windows.size(), 1u);
        EXPECT_TRUE(v.state.windows[0].session.has_value());
    });
}

// What a termination signal does, with the main window mirroring and two app windows open: the
// close button's teardown and every window's own close, after which no session runs and nothing
// is left on the phone (servers, forwards, the remembered stay-awake value put back).
TEST(TaskoraDesktop, TerminationEndsTheMirroringAndEveryAppWindowsSession) {
    // Mirroring is started before the desktop opens, so that the teardown has to end three
    // sessions of two kinds: the main window's and those of the two app windows.
    HarnessOptions o;
    o.fake_device_options = {{"video", video()}};
    // The value the phone holds before mirroring starts. The last check expects it again after the
    // teardown.
    o.bridge_extra = {{"settings", {{"global", {{"stay_on_while_plugged_in", "3"}}}}}};
    Taskora t(o);
    t.h.update([](TeskWorkspace& ws, WorkspaceContext& cx) { ws.toggle_mirroring(cx); });
    ASSERT_TRUE(t.h.run_until(
        [](const TeskWorkspace& ws) { return ws.session_handle && ws.session_state.is_streaming(); }, 15s));
    t.start(false);
    t.with_view([](View& v) {
        open_app_window(v.state, v.services, "com.example.alpha");
        open_app_window(v.state, v.services, "com.example.beta");
    });
    ASSERT_TRUE(t.run_until([](View& v) {
        return v.state.windows.size() == 2 && v.state.windows[0].session && v.state.windows[1].session;
    }));
    ASSERT_EQ(t.h.live_servers(), 3);

    shell::close_for_termination(t.h.app(), t.h.main_window());
    // Three conditions must hold together: no server is alive, no port forward remains, and no
    // session task runs in this process.
    auto clean = [&] {
        return t.h.live_servers() == 0 && t.h.bridge_state().value("forwards", json::array()).empty() &&
               core::running_session_tasks() == 0;
    };
    const auto end = std::chrono::steady_clock::now() + 15s;
    // A loop of its own, because run_until looks up the desktop window, which is closed by now.
    while (!clean() && std::chrono::steady_clock::now() < end) {
        t.h.ui().run_until_idle();
        t.h.app().executor()->wait_for(10ms);
    }
    EXPECT_TRUE(clean()) << t.h.bridge_state().dump();
    EXPECT_TRUE(t.h.app().window_ids().empty());
    EXPECT_TRUE(t.h.app().should_exit());
    const json state = t.h.bridge_state();
    // Each lookup has a default, so a missing setting shows up as a failed comparison with "" and
    // not as an exception.
    EXPECT_EQ(
        state.value("settings", json::object()).value("global", json::object()).value("stay_on_while_plugged_in", ""),
        "3");
}

TEST(TaskoraDesktop, VolumeKeyWithoutASessionRunsTheBridge) {
    HarnessOptions o;
    o.fake_device = false;
    Taskora t(o);
    t.start(false);
    // No app window is open, so there is no session to carry the key and it has to go through the
    // bridge as a shell command.
    t.with_view([](View& v) { send_phone_key(v.state, v.services, KEYCODE_VOLUME_UP); });
    ASSERT_TRUE(t.run_until([&](View&) { return !t.calls_with("keyevent").empty(); }));
    // The bridge joins the shell words with spaces, so the phone runs "input keyevent 24".
    const auto call = t.calls_with("keyevent").front();
    std::string joined;
    for (const auto& a : call) joined += (joined.empty() ? "" : " ") + a.get<std::string>();
    EXPECT_EQ(joined, "-s fake-1 shell input keyevent 24");
}

}  // namespace
}  // namespace tesk::app::taskora
