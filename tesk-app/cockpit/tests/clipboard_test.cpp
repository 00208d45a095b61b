// "Salin Log" on a real X server (Xvfb in the test run): the joined log reaches the X clipboard
// through the framework, read back with xclip while the window keeps serving it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "tesk-app/cockpit/install.hpp"
#include "tesk-app/shell/assets.hpp"
#include "tesk-runtime/runtime.hpp"
#include "tesk-ui/sdl/sdl_platform.hpp"

namespace tesk::app::cockpit {
namespace {

namespace fs = std::filesystem;

// Runs xclip and gathers its output until end of file. The five-second timeout bounds a paste that
// is never served. A failed start or an empty clipboard gives an empty string, which the
// comparison at the end of the test then reports.
std::string read_x_clipboard() {
    std::string out;
    if (FILE* p = ::popen("timeout 5 xclip -o -selection clipboard 2>/dev/null", "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

TEST(CockpitClipboard, CopyReachesTheXClipboard) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set";
    if (std::system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "xclip is not installed";
    // The process id keeps parallel runs in separate directories.
    const fs::path root = fs::temp_directory_path() / ("tesk-cockpit-clip-" + std::to_string(::getpid()));
    fs::create_directories(root);
    // The temporary stream closes at the end of this statement, so the scenario is on disk before
    // the fake bridge reads it.
    std::ofstream(root / "scenario.json")
        << nlohmann::json{{"root", root.string()}, {"devices", nlohmann::json::array()}}.dump();
    ::setenv("FAKE_ADB_SCENARIO", (root / "scenario.json").c_str(), 1);
    auto platform = ui::sdl::make_default_sdl_platform(std::make_shared<shell::EmbeddedAssets>());
    if (!platform) GTEST_SKIP() << "no SDL video: " << platform.error().message;
    auto rt = std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{2, 2});
    // Declared outside the app's scope because the checks run after the app is gone.
    std::string copied;
    std::deque<std::string> log_after;
    {
        ui::App app(std::move(*platform));
        app.run([&](ui::App& a) {
            workspace::WorkspaceDeps deps;
            deps.runtime = rt;
            deps.adb_path = fs::path(TESK_FAKE_ADB_PATH);
            deps.settings_file = root / "tesk_settings.json";
            deps.keymap_file = root / "tesk_keymap.json";
            deps.run_startup_cleanup = false;
            deps.enumerate_monitors = [] { return std::vector<pc_monitor::MonitorInfo>{}; };
            auto parts = std::make_shared<workspace::MainWindowParts>();
            install_main_window_parts(*parts);
            deps.parts = parts;
            const ui::WindowId id = workspace::open_main_window(a, std::move(deps));
            a.spawn([&a, id, &copied, &log_after]() -> ui::Task {
                // The start-up device listing logs its line when it is done: wait for it, so that
                // it cannot land in the log that is copied.
                for (int i = 0; i < 3000; ++i) {
                    bool listed = false;
                    (void)a.update_window<TeskWorkspace>(id, [&](TeskWorkspace& ws, ui::Window&, WorkspaceContext&) {
                        // Both conditions count: no refresh pending and its line already in the
                        // log. The loop gives up after 3000 waits of 10 ms, about 30 seconds.
                        listed = !ws.device_refresh_pending &&
                                 std::ranges::any_of(ws.activity_log,
                                                     [](const std::string& l) { return l.starts_with("Ditemukan "); });
                    });
                    if (listed) break;
                    co_await a.timer(std::chrono::milliseconds(10));
                }
                (void)a.update_window<TeskWorkspace>(id, [](TeskWorkspace& ws, ui::Window&, WorkspaceContext& cx) {
                    ws.activity_log = {"satu", "dua • tiga", "empat"};
                    cx.notify();
                });
                const ui::FrameNode* n = nullptr;
                // The button is looked for after a timer wait so that a frame can be drawn. The
                // node belongs to that frame, so it is used below with no co_await in between.
                for (int i = 0; i < 3000 && !n; ++i) {
                    co_await a.timer(std::chrono::milliseconds(10));
                    if (ui::Window* w = a.window(id)) n = w->find("ck-copy-logs");
                }
                if (ui::Window* w = a.window(id)) {
                    if (n) {
                        const ui::Point c{n->bounds.origin.x + n->bounds.size.width / 2,
                                          n->bounds.origin.y + n->bounds.size.height / 2};
                        // Press and release at the same centre point make a click; bounds starting
                        // at x 100 with width 60 give x 130.
                        w->dispatch_mouse_move({c});
                        w->dispatch_mouse_down({ui::MouseButton::Left, c});
                        w->dispatch_mouse_up({ui::MouseButton::Left, c});
                    }
                }
                // The window owns the selection: keep the loop running while xclip asks for it.
                auto reader = std::async(std::launch::async, read_x_clipboard);
                // Polls instead of calling get() at once: a blocked UI thread could not answer
                // xclip, which would then run into its timeout and return nothing.
                while (reader.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
                    co_await a.timer(std::chrono::milliseconds(10));
                copied = reader.get();
                (void)a.update_window<TeskWorkspace>(id, [&](TeskWorkspace& ws, ui::Window&, WorkspaceContext& cx) {
                    log_after = ws.activity_log;
                    ws.teardown_session(cx);
                });
                if (ui::Window* w = a.window(id)) w->remove_window();
            });
        });
    }
    // Teardown gets up to two seconds to finish while the runtime still exists; only then is the
    // runtime shut down and the directory removed.
    TeskWorkspace::wait_for_teardown(std::chrono::seconds(2));
    rt->shutdown();
    std::error_code ec;
    fs::remove_all(root, ec);
    // The lines are joined by newlines with none at the end. The confirmation line is missing from
    // the copied text although it ends the log, so it has to be added after the text is taken.
    EXPECT_EQ(copied, "satu\ndua • tiga\nempat");
    ASSERT_FALSE(log_after.empty());
    EXPECT_EQ(log_after.back(), "Log aktivitas disalin ke clipboard.");
}

}  // namespace
}  // namespace tesk::app::cockpit
