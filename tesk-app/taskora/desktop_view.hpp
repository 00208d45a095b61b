#pragma once
// The desktop-mode window's root view: the desktop state, its services, the 8 ms loop, and the
// render of the root, the title bar, the body and the app-window frames. Everything here runs on
// the UI thread.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tesk-adb/transport.hpp"
#include "tesk-app/taskora/desktop_ops.hpp"
#include "tesk-core/clipboard.hpp"
#include "tesk-core/session.hpp"
#include "tesk-ui/app.hpp"

namespace tesk::runtime {
class Runtime;
}

namespace tesk::app::taskora {

inline constexpr std::string_view DESKTOP_WINDOW_TITLE = "Tesk Taskora Desktop";
inline constexpr ui::Size DESKTOP_WINDOW_SIZE{1240, 740};

// What the desktop window is opened with, copied from the workspace.
struct DesktopOpening {
    adb::AdbClient adb{std::filesystem::path("adb")};
    std::string serial;
    std::string device_label;
    std::filesystem::path server_path;
    protocol::SessionConfig session_config;
    std::shared_ptr<runtime::Runtime> runtime;
    std::shared_ptr<std::atomic<bool>> open_marker;

    // Where things are; the defaults are the program's own places, tests point them elsewhere.
    std::filesystem::path settings_file;               // empty: the settings file beside the executable
    std::optional<std::filesystem::path> icon_folder;  // none: icon_cache_dir()
    std::optional<std::vector<std::filesystem::path>> wallpaper_folders;  // none: wallpaper_candidates()
    std::shared_ptr<core::HostClipboard> clipboard;                       // none: the UI framework's clipboard
    core::SessionOptions session_options;
    bool start_loop = true;    // the 8 ms desktop loop
    bool load_catalog = true;  // the catalogue load at creation
};

// What the view owns, kept at one address for the services' closures while the view itself is
// moved into its entity.
struct DesktopModel {
    DesktopState state;
    DesktopServices services;
    DesktopOpening opening;
    std::filesystem::path icon_folder;
    // One picture per app window, by id: new frames redraw only the picture.
    std::unordered_map<std::uint32_t, std::shared_ptr<ui::PictureSource>> pictures;
};

class TaskoraDesktopView {
public:
    TaskoraDesktopView(DesktopOpening opening, ui::Window& window, ui::Context<TaskoraDesktopView>& cx);
    TaskoraDesktopView(TaskoraDesktopView&&) noexcept = default;
    TaskoraDesktopView& operator=(TaskoraDesktopView&&) = delete;
    // Clears the open marker, then closes every app window and its session.
    ~TaskoraDesktopView();

    ui::Element render(ui::Window& window, ui::Context<TaskoraDesktopView>& cx);

private:
    std::unique_ptr<DesktopModel> model_;

public:
    DesktopState& state;
    DesktopServices& services;
    DesktopOpening& opening;
    std::filesystem::path& icon_folder;
    std::unordered_map<std::uint32_t, std::shared_ptr<ui::PictureSource>>& pictures;
    ui::FocusHandle focus_handle;

    // Operations that start UI tasks (they need the view's context).
    void refresh_app_list(ui::Context<TaskoraDesktopView>& cx);
    void pick_wallpaper_file(ui::Context<TaskoraDesktopView>& cx);
    // One loop tick: the state's tick, then the pictures of the windows.
    bool tick();

private:
    void install_services(ui::Context<TaskoraDesktopView>& cx, ui::WindowId window);
};

// The square icon of an app: its cached icon, else a lettered colour tile.
ui::Element app_icon_tile(const DesktopState& state, const std::string& package, float size, float radius);

// Opens the desktop window for the opening arguments; the window's id.
ui::WindowId open_desktop_window(ui::App& app, DesktopOpening opening);

// The 8 ms loop of a desktop window, as a UI task; ends when the view or the window is gone.
void spawn_desktop_pump_loop(ui::App& app, ui::WeakEntity<TaskoraDesktopView> view, ui::WindowId window);

}  // namespace tesk::app::taskora
