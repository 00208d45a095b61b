#pragma once
// The SDL2 platform: borderless windows with an OpenGL 3.3 core context each, the event loop
// (SDL_WaitEventTimeout until the next deadline, woken by SDL_PushEvent), input translation
// and the X11 extras (move loop, drag-over, scale).
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "tesk-ui/platform.hpp"
#include "tesk-ui/renderer.hpp"

namespace tesk::ui::sdl {

struct SdlPlatformOptions {
    // Text for layout; the renderer draws with the same system.
    std::shared_ptr<TextSystem> text;
    std::shared_ptr<const AssetSource> assets;
    // Makes a renderer for a window's context (the context is current). May return null
    // (nothing is drawn, e.g. in tests of the window layer).
    std::function<std::unique_ptr<Renderer>(RendererResources)> make_renderer;
};

struct SdlError {
    std::string message;
    std::string to_string() const { return message; }
};

std::expected<std::unique_ptr<Platform>, SdlError> make_sdl_platform(SdlPlatformOptions options);

// The platform with the real renderer and fonts (needs the renderer library).
std::expected<std::unique_ptr<Platform>, SdlError> make_default_sdl_platform(std::shared_ptr<const AssetSource> assets);

// The resize zone of a borderless window that a point (physical px, window-relative) lies in,
// with edges `band` px wide. With CornersAndTop only the top edge and the corners resize.
enum class EdgeZone { None, Top, Bottom, Left, Right, TopLeft, TopRight, BottomLeft, BottomRight };
EdgeZone edge_zone(int x, int y, int width, int height, int band, EdgeResize mode);

// The layout key name of an SDL key code ("a", "1", "enter", "f5", "shift"), or empty.
std::string key_name(int sdl_keycode);

}  // namespace tesk::ui::sdl
