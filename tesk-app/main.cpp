// Tesk Halvane: start-up only. One instance per user session (a second start asks the first
// one, through the socket beside its lock, to bring its window back, and exits), logging, the async runtime, the UI application with the
// embedded assets, and the main window whose root is the workspace.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "tesk-app/cockpit/install.hpp"
#include "tesk-app/live_panel/install.hpp"
#include "tesk-app/mirror_window/install.hpp"
#include "tesk-app/shell/assets.hpp"
#include "tesk-app/shell/termination.hpp"
#include "tesk-app/shell/tray.hpp"
#include "tesk-app/shell/update.hpp"
#include "tesk-app/workspace/workspace.hpp"
#include "tesk-core/session.hpp"
#include "tesk-platform/instance/instance.hpp"
#include "tesk-runtime/log.hpp"
#include "tesk-runtime/runtime.hpp"
#include "tesk-ui/sdl/sdl_platform.hpp"

namespace {

using namespace std::chrono_literals;
namespace ws = tesk::app::workspace;

constexpr std::string_view MAIN_WINDOW_TITLE = "Tesk Halvane";
constexpr std::string_view INSTANCE_NAME = "tesk-halvane";

// The views in place of the workspace's plain stand-ins: the cockpit (title bar, body, help
// overlay, launcher modal), the live session panel, and the mirror window's key handling. The
// desktop mode is reached through the cockpit's mode card.
std::shared_ptr<ws::MainWindowParts> main_window_parts() {
    auto parts = std::make_shared<ws::MainWindowParts>();
    tesk::app::cockpit::install_main_window_parts(*parts);
    tesk::app::live_panel::install_main_window_parts(*parts);
    tesk::app::mirror_window::install_main_window_parts(*parts);
    return parts;
}

std::shared_ptr<ws::MirrorWindowSeam> mirror_window_seam() {
    return tesk::app::mirror_window::make_mirror_window_seam();
}

// With TESK_UI_PROBE naming a file, the main window's start and stop controls (and its title
// bar's drag area, help button, help card and tray button, and the cockpit's "Install APK"),
// session state, device count and activity lines are written there every 200 ms ("ck-btn-go X Y W H"
// and the like in window coordinates, "state N", "devices N", "log LINE"), so
// that an outside driver (the end-to-end test) can click and follow it. Off by default.
void start_ui_probe(tesk::ui::App& app, tesk::ui::WindowId main_window) {
    const char* path = std::getenv("TESK_UI_PROBE");
    if (!path || !*path) return;
    std::string file(path);
    app.spawn([&app, main_window, file]() -> tesk::ui::Task {
        std::string written;
        for (;;) {
            co_await app.timer(200ms);
            tesk::ui::Window* w = app.window(main_window);
            if (!w) co_return;
            std::string out;
            // The cockpit's start control and "Install APK", the live panel's stop control while a
            // session runs; the title bar's drag area, help and tray buttons, and the help card.
            for (const char* id : {"ck-btn-go", "btn-stop-mirroring", "main-titlebar-drag", "win-help-btn",
                                   "tesk-help-card", "win-tray", "ck-apk"})
                if (const auto* n = w->find(id))
                    out += fmt::format("{} {} {} {} {}\n", id, n->bounds.origin.x, n->bounds.origin.y,
                                       n->bounds.size.width, n->bounds.size.height);
            (void)app.update_window<ws::TeskWorkspace>(
                main_window, [&](ws::TeskWorkspace& view, tesk::ui::Window&, ws::WorkspaceContext&) {
                    out += fmt::format("state {}\n", view.session_state.value.index());
                    out += fmt::format("devices {}\n", view.device_list.size());
                    for (const auto& line : view.activity_log)
                        if (!line.starts_with("Clipboard dari Android")) out += fmt::format("log {}\n", line);
                });
            // The file changes only when what it tells does (no writes while a session just runs).
            if (out == written) continue;
            std::ofstream(file + ".tmp") << out;
            std::filesystem::rename(file + ".tmp", file);
            written = std::move(out);
        }
    });
}

}  // namespace

int main() {
#ifdef __GLIBC__
    // Blocks of a picture's size (frames, decoder buffers, the GL driver's copies) come from the
    // system and go back to it when freed: with glibc's moving threshold they would stay in the
    // allocator's arenas, and a session's memory would not come back when it ends.
    mallopt(M_MMAP_THRESHOLD, 2 * 1024 * 1024);
#endif
    auto lock = tesk::platform::instance::acquire_instance_lock(INSTANCE_NAME);
    if (!lock && lock.error().kind == tesk::platform::instance::InstanceError::Kind::AlreadyRunning) {
        // The running instance shows its own window; an older one without the socket is
        // reached through its window title.
        if (!tesk::platform::instance::request_show(INSTANCE_NAME))
            (void)tesk::platform::instance::activate_running_instance(MAIN_WINDOW_TITLE);
        return 0;
    }

    tesk::runtime::init_logging();
    auto log = tesk::runtime::logger("tesk_app::main");
    if (!lock) log->warn("running without the single-instance lock: {}", lock.error().to_string());

    std::shared_ptr<tesk::runtime::Runtime> runtime;
    try {
        runtime = std::make_shared<tesk::runtime::Runtime>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tesk-halvane: cannot start the async runtime: %s\n", e.what());
        return 1;
    }

    auto platform = tesk::ui::sdl::make_default_sdl_platform(std::make_shared<tesk::app::shell::EmbeddedAssets>());
    if (!platform) {
        std::fprintf(stderr, "tesk-halvane: cannot start the UI: %s\n", platform.error().to_string().c_str());
        return 1;
    }
    tesk::ui::App app(std::move(*platform));
    // A second start's "show" request arrives on the listener's thread; the window is brought
    // back on the UI thread. Ended before the application it posts to.
    std::optional<tesk::ui::WindowId> main_window_id;
    std::unique_ptr<tesk::platform::instance::ShowListener> show_listener;
    if (lock) {
        auto listener = tesk::platform::instance::ShowListener::start(INSTANCE_NAME, [&app, &main_window_id] {
            app.executor()->post([&app, &main_window_id] {
                if (main_window_id) tesk::app::shell::bring_back_window(app, *main_window_id);
            });
        });
        if (listener)
            show_listener = std::move(*listener);
        else
            log->warn("a second start cannot reach this instance: {}", listener.error().to_string());
    }
    app.run([&](tesk::ui::App& a) {
        ws::WorkspaceDeps deps;
        deps.runtime = runtime;
        deps.backend_base_url = tesk::app::shell::configured_backend_base_url();
        deps.backend_api_key = tesk::app::shell::configured_backend_api_key();
        deps.parts = main_window_parts();
        deps.mirror = mirror_window_seam();
        const auto main_window = ws::open_main_window(a, std::move(deps));
        main_window_id = main_window;
        start_ui_probe(a, main_window);
        // SIGTERM, SIGINT, SIGHUP: the close button's teardown (on this thread), then every other
        // window closes with its sessions, and the program exits as below.
        tesk::app::shell::install_termination_signals(a.executor(), [&a, main_window, log](int signal) {
            log->info("closing on a signal signal={}", signal);
            tesk::app::shell::close_for_termination(a, main_window);
        });
    });
    show_listener.reset();
    // A start still under way (the window closed while connecting) stops at its next step and
    // removes its forward and server; the wait below covers it.
    tesk::core::refuse_session_starts();
    // The teardown started detached bridge work (disconnects, reverse removal) and stopped the
    // session, whose run loop now ends its server and forward: wait for both, bounded. The
    // runtime ends before the UI application, whose executor its last completions post to.
    ws::TeskWorkspace::wait_for_teardown(3s);
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (tesk::core::running_session_tasks() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    runtime->shutdown();
    log->info("exit");
    return 0;
}
