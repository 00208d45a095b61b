#pragma once
// MirrorWindowView: the mirror window's root view (title bar, canvas with the phone's picture,
// the key-map editor layer and the overlay panel), its fit to the stream, and the seam through
// which the workspace opens, refits, closes and focuses the window.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tesk-app/mirror_window/frame_loop.hpp"
#include "tesk-app/workspace/workspace.hpp"
#include "tesk-ui/app.hpp"

namespace tesk::app::mirror_window {

class MirrorWindowView {
public:
    ui::FocusHandle focus_handle;
    ui::Entity<workspace::TeskWorkspace> workspace;
    // The last frame shown (current_image), its sequence and the size fitted for.
    FrameView frame;
    // The canvas's picture: a new frame of the same size redraws only the picture.
    std::shared_ptr<ui::PictureSource> picture = ui::PictureSource::create();

    ui::Element render(ui::Window& window, ui::Context<MirrorWindowView>& cx);
    // Sizes the window to the frame's aspect (nothing for a side of 0 or the size fitted last;
    // in full screen the size is recorded without a resize).
    void fit_mirror_window(std::uint32_t width, std::uint32_t height, ui::Window& window);
    // Takes the image out of the view (closing the window).
    void release_image();
};

inline constexpr const char* MIRROR_WINDOW_TITLE = "Tesk Halvane — Mirror";

// How the seam opens a window: the framework's open, or a test's (which may refuse).
using WindowOpener = std::function<std::expected<ui::WindowId, std::string>(
    ui::App&, const ui::WindowOptions&, std::function<ui::Entity<MirrorWindowView>(ui::Window&, ui::App&)>)>;

// The workspace's mirror window: opens it (closing a window it opened before that is still
// there, so there are never two), refits, closes, focuses and redraws it.
class MirrorWindows final : public workspace::MirrorWindowSeam {
public:
    explicit MirrorWindows(WindowOpener opener = {});
    std::expected<ui::WindowId, std::string> open(ui::App& app, ui::WeakEntity<workspace::TeskWorkspace> workspace,
                                                  ui::Size content, std::uint32_t frame_width,
                                                  std::uint32_t frame_height) override;
    bool refit(ui::App& app, ui::WindowId window, std::uint32_t frame_width, std::uint32_t frame_height) override;
    void close(ui::App& app, ui::WindowId window) override;
    void focus(ui::App& app, ui::WindowId window) override;
    bool is_open(ui::App& app, ui::WindowId window) override;
    void redraw(ui::App& app, ui::WindowId window) override;

private:
    WindowOpener opener_;
    std::optional<ui::WindowId> last_;
};

// What the executable installs: the mirror window seam in the workspace's dependencies, and the
// keys and dropped files of the main window (the same handlers as the mirror window's root).
void install_mirror_window(workspace::WorkspaceDeps& deps, workspace::MainWindowParts& parts);

}  // namespace tesk::app::mirror_window
