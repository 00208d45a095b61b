/*
 * Opens the Taskora desktop window for one phone, or brings forward the one already open. A new
 * opening picks a device, gathers what the window needs in a DesktopOpening and hands it to a task
 * that opens the window later. taskora_opening turns away further calls until that task reports
 * back; from then on taskora_window holds the window id and the shared open marker.
 */
#include "tesk-app/taskora/taskora_mode.hpp"

#include <exception>
#include <fmt/format.h>

#include "tesk-app/taskora/desktop_view.hpp"

namespace tesk::app::taskora {

using workspace::TeskWorkspace;
using workspace::WorkspaceContext;

void start_taskora_mode(TeskWorkspace& ws, WorkspaceContext& cx) {
    start_taskora_mode_at(ws, cx, TaskoraPlaces{});
}

void start_taskora_mode_at(TeskWorkspace& ws, WorkspaceContext& cx, const TaskoraPlaces& places) {
    if (ws.taskora_opening) return;
    if (ws.taskora_window) {
        if (ws.taskora_window->open && ws.taskora_window->open->load()) {
            // Copied because the task runs after this call; the window may be gone by then, so it
            // is looked up again by id.
            const ui::WindowId id = ws.taskora_window->window;
            cx.spawn([id](ui::WeakEntity<TeskWorkspace>, ui::App& app) -> ui::Task {
                co_await app.timer(std::chrono::nanoseconds(0));
                if (auto* w = app.window(id); w && !app.is_shutting_down()) w->activate();
            });
            return;
        }
        ws.taskora_window.reset();
    }
    // A selected serial wins, whatever its state. Otherwise the first device in state Device is
    // taken: with A offline and B and C ready, B.
    std::optional<std::string> serial = ws.selected_serial;
    if (!serial) {
        for (const auto& d : ws.device_list) {
            if (d.state == adb::AdbDeviceState::Device) {
                serial = d.serial;
                break;
            }
        }
    }
    if (!serial) {
        ws.push_log_str("Belum ada perangkat Android yang terhubung untuk Mode Tesk Taskora.");
        cx.notify();
        return;
    }
    std::string label = *serial;
    for (const auto& d : ws.device_list) {
        if (d.serial == *serial) {
            label = adb::underscores_to_spaces(d);
            break;
        }
    }
    DesktopOpening opening;
    opening.adb = ws.adb;
    opening.serial = *serial;
    opening.device_label = label;
    opening.server_path = ws.server_path;
    opening.session_config = ws.config;
    opening.runtime = ws.runtime;
    opening.open_marker = std::make_shared<std::atomic<bool>>(true);
    opening.settings_file = ws.settings_file();
    opening.session_options = ws.deps().session_options;
    opening.clipboard = ws.deps().session_options.clipboard;
    opening.icon_folder = places.icon_folder;
    opening.wallpaper_folders = places.wallpaper_folders;
    opening.load_catalog = places.load_catalog;
    opening.start_loop = places.start_loop;
    // Taken before opening is moved into the task, so the window's side and TaskoraWindowRef share
    // one flag.
    auto marker = opening.open_marker;

    ws.taskora_opening = true;
    ws.push_log_line(fmt::format("Membuka Mode Tesk Taskora Desktop ({})...", label));
    cx.notify();

    cx.spawn(
        [opening = std::move(opening), marker](ui::WeakEntity<TeskWorkspace> weak, ui::App& app) mutable -> ui::Task {
            co_await app.timer(std::chrono::nanoseconds(0));
            std::optional<ui::WindowId> opened;
            std::string failure;
            try {
                opened = open_desktop_window(app, std::move(opening));
            } catch (const std::exception& e) {
                failure = e.what();
            }
            (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext& cx) {
                // Cleared on success and failure alike; left set, it would make every later call
                // return at once.
                ws.taskora_opening = false;
                if (!opened) {
                    ws.push_log_line(fmt::format("Gagal membuka Tesk Taskora: {}", failure));
                } else {
                    ws.taskora_window = workspace::TaskoraWindowRef{*opened, marker};
                }
                cx.notify();
            });
        });
}

}  // namespace tesk::app::taskora
