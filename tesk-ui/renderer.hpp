#pragma once
// The GPU renderer behind every window. One Renderer per OpenGL context; the window layer makes
// the context current before calling it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "tesk-ui/scene.hpp"
#include "tesk-ui/text.hpp"

namespace tesk::ui {

// Embedded files (SVG icons, logos) by exact, case-sensitive path.
class AssetSource {
public:
    virtual ~AssetSource() = default;
    virtual std::optional<std::span<const std::uint8_t>> load(std::string_view path) const = 0;
};

class Renderer {
public:
    virtual ~Renderer() = default;

    // Draws the scene into the current context's default framebuffer of the given physical
    // size, with `scale` physical pixels per logical pixel. Does not swap.
    virtual void draw(const Scene& scene, int physical_width, int physical_height, float scale) = 0;
    // How many presents ago the default framebuffer's contents were drawn (1: it still holds
    // the last frame; 0: unknown). The window layer sets it before each draw; a renderer that
    // knows it may copy to the window only what changed since then.
    virtual void set_back_buffer_age(int presents) { (void)presents; }
    // After a draw: whether it changed what the window shows, so that the window layer swaps.
    // False when the scene came out as the window already shows it: the window keeps its
    // pixels and its back buffer, whatever that holds, stays as it is.
    virtual bool window_changed() const { return true; }
    // After a draw: the device px of the window (top row first) that it brought up to date;
    // none when the renderer does not tell (take the whole window).
    virtual std::optional<Bounds> window_area() const { return std::nullopt; }
    // The window's pixels were lost (an expose) or are about to be read back: the next draw
    // brings the whole window up to date even when the scene did not change.
    virtual void invalidate_window() {}

    // Reads the framebuffer back as tightly packed RGBA rows, top row first (tests, screenshots).
    virtual std::vector<std::uint8_t> read_pixels(int physical_width, int physical_height) = 0;
};

struct RendererResources {
    std::shared_ptr<TextSystem> text;           // the real text system (fonts)
    std::shared_ptr<const AssetSource> assets;  // SVG icons
    // Called from any thread when a file image finished decoding, so the window layer can
    // schedule a redraw.
    std::function<void()> on_image_ready;
};

// The OpenGL 3.3 core renderer. Needs a current context (libepoxy loads the functions).
std::unique_ptr<Renderer> make_gl_renderer(RendererResources resources);

// The real text system: Inter through fontconfig, with fallback fonts for missing code points.
std::shared_ptr<TextSystem> make_font_text_system();

}  // namespace tesk::ui
