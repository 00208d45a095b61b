#pragma once
// Where the other parts of the application plug into the workspace: the main window's pieces
// (title bar, cockpit, live panel, help overlay, launcher modal, key handling) and the mirror
// window. The executable fills them; tests install what they test. An empty slot gets the
// workspace's own plain stand-in (or nothing).
//
// The executable (tesk-app/main.cpp) installs the views through:
//   tesk-app/cockpit/install.hpp:       void tesk::app::cockpit::install_main_window_parts(MainWindowParts&)
//   tesk-app/live_panel/install.hpp:    void tesk::app::live_panel::install_main_window_parts(MainWindowParts&)
//   tesk-app/mirror_window/install.hpp: void tesk::app::mirror_window::install_main_window_parts(MainWindowParts&)
//                                       std::shared_ptr<MirrorWindowSeam>
//                                       tesk::app::mirror_window::make_mirror_window_seam()
// and links tesk_app_cockpit, tesk_app_live_panel, tesk_app_mirror_window, tesk_app_taskora and
// tesk_app_theme. Tests build a workspace with
// tesk-app/workspace/testing/workspace_harness.hpp (library tesk_app_workspace_testing).
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tesk-platform/shell/path_prompt.hpp"
#include "tesk-ui/element.hpp"
#include "tesk-ui/events.hpp"
#include "tesk-ui/geometry.hpp"
#include "tesk-ui/window.hpp"

namespace tesk::ui {
class App;
template <typename T>
class Context;
template <typename T>
class WeakEntity;
}  // namespace tesk::ui

namespace tesk::app::workspace {

class TeskWorkspace;
using WorkspaceContext = ui::Context<TeskWorkspace>;

// The main window's pieces. Each builder runs inside TeskWorkspace::render on the UI thread.
struct MainWindowParts {
    using Builder = std::function<ui::Element(TeskWorkspace&, ui::Window&, WorkspaceContext&)>;
    Builder title_bar;        // empty: no title bar
    Builder cockpit_body;     // empty: the plain stand-in (devices, state, log, start button)
    Builder live_panel_body;  // empty: the plain stand-in
    Builder help_overlay;     // shown while help_open; empty: nothing
    Builder launcher_modal;   // shown while launcher_mode != 2; empty: nothing
    // The main window's keys and dropped files (capture phase on the root). Key handlers
    // answer whether they used the key.
    std::function<bool(TeskWorkspace&, const ui::KeyDownEvent&, ui::Window&, WorkspaceContext&)> key_down;
    std::function<bool(TeskWorkspace&, const ui::KeyUpEvent&, ui::Window&, WorkspaceContext&)> key_up;
    std::function<void(TeskWorkspace&, const ui::FileDropEvent&, ui::Window&, WorkspaceContext&)> file_drop;
    // Called with the new value whenever the workspace changes its light_theme (and once at
    // start-up), so that the theme's process-wide flag follows it.
    std::function<void(bool light)> apply_theme;
};

// The mirror window as the workspace sees it. All calls run on the UI thread.
class MirrorWindowSeam {
public:
    virtual ~MirrorWindowSeam() = default;
    // Opens the mirror window titled "Tesk Halvane — Mirror" with the given content size (the
    // view adds its title bar) for a stream of the given frame size (0 × 0: unknown), with its
    // own close hook (which defers log_mirror_window_closed on the workspace). The error text
    // is logged by the workspace as "Gagal membuka jendela mirror: {}".
    virtual std::expected<ui::WindowId, std::string> open(ui::App& app, ui::WeakEntity<TeskWorkspace> workspace,
                                                          ui::Size content, std::uint32_t frame_width,
                                                          std::uint32_t frame_height) = 0;
    // Fits the open window to a new frame size; false when the window no longer exists.
    virtual bool refit(ui::App& app, ui::WindowId window, std::uint32_t frame_width, std::uint32_t frame_height) = 0;
    // Closes the window; nothing when it is gone.
    virtual void close(ui::App& app, ui::WindowId window) = 0;
    // Brings the window to the front; nothing when it is gone.
    virtual void focus(ui::App& app, ui::WindowId window) = 0;
    virtual bool is_open(ui::App& app, ui::WindowId window) = 0;
    // Asks the window to draw again (the key-map editor's changes, the overlay panel).
    virtual void redraw(ui::App& app, ui::WindowId window) = 0;
};

// A mirror window that opens nothing and records every call, for tests.
class RecordingMirrorWindow final : public MirrorWindowSeam {
public:
    std::expected<ui::WindowId, std::string> open(ui::App& app, ui::WeakEntity<TeskWorkspace> workspace,
                                                  ui::Size content, std::uint32_t frame_width,
                                                  std::uint32_t frame_height) override;
    bool refit(ui::App& app, ui::WindowId window, std::uint32_t frame_width, std::uint32_t frame_height) override;
    void close(ui::App& app, ui::WindowId window) override;
    void focus(ui::App& app, ui::WindowId window) override;
    bool is_open(ui::App& app, ui::WindowId window) override;
    void redraw(ui::App& app, ui::WindowId window) override;

    // "open 420x720 frame 0x0", "refit 1001 1080x2400", "close 1001", "focus 1001", "redraw 1001".
    std::vector<std::string> calls;
    // Ids handed out by open (starting at 1001) that are still "open".
    std::vector<ui::WindowId> open_windows;
    // When set, open fails with this text.
    std::optional<std::string> fail_open;
    // Simulates the user closing the window from the system: it is gone for refit and focus.
    void forget(ui::WindowId window);

private:
    ui::WindowId next_ = 1001;
};

// Why a file prompt gave no answer (a cancel is an answer: no paths).
struct PromptFailure {
    bool no_chooser = false;  // no file dialog at all on this desktop: the user is told
    std::string message;
    std::string to_string() const { return message; }
};

// The activity line when a file prompt finds no file dialog on the desktop.
inline constexpr std::string_view NO_FILE_DIALOG_LINE =
    "Dialog pilih file tidak tersedia. Pasang zenity (sudo apt install zenity) atau xdg-desktop-portal.";

// The file prompts the workspace and the key-map editor show. Blocking: called on the
// runtime's blocking pool.
class FilePrompts {
public:
    virtual ~FilePrompts() = default;
    // Chosen paths; empty when the user cancels.
    virtual std::expected<std::vector<std::filesystem::path>, PromptFailure> open_paths(
        const platform::PathPromptOptions& options) = 0;
    virtual std::expected<std::optional<std::filesystem::path>, PromptFailure> save_path(
        const platform::PathPromptOptions& options) = 0;
};

// The desktop's own prompts (its portal chooser, zenity or kdialog).
std::shared_ptr<FilePrompts> system_file_prompts();

// Prompts that answer from a script, for tests; records the options it was shown.
class ScriptedFilePrompts final : public FilePrompts {
public:
    std::expected<std::vector<std::filesystem::path>, PromptFailure> open_paths(
        const platform::PathPromptOptions& options) override;
    std::expected<std::optional<std::filesystem::path>, PromptFailure> save_path(
        const platform::PathPromptOptions& options) override;

    std::mutex mutex;
    std::optional<PromptFailure> fail_with;                       // set: every prompt fails so
    std::deque<std::vector<std::filesystem::path>> open_answers;  // empty deque: cancel
    std::deque<std::optional<std::filesystem::path>> save_answers;
    std::vector<platform::PathPromptOptions> shown;
};

}  // namespace tesk::app::workspace
