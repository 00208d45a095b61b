#pragma once
// Counters of the OpenGL renderer, for tests and benchmarks.
#include <cstddef>
#include <cstdint>

#include "tesk-ui/renderer.hpp"

namespace tesk::ui {

struct RenderStats {
    std::uint64_t frames = 0;
    std::uint64_t draw_calls = 0;     // in the last frame
    std::uint64_t instances = 0;      // primitives drawn in the last frame (glyphs count one each)
    std::uint64_t image_uploads = 0;  // since the start: texture uploads of image pixels
    std::uint64_t image_upload_bytes = 0;
    std::uint64_t vertex_upload_bytes = 0;  // since the start: primitives' vertex data sent to the GPU
    std::size_t live_image_textures = 0;
    std::size_t atlas_pages = 0;
    bool replayed = false;           // the last frame redrew the previous scene (only pictures refreshed)
    bool partial = false;            // the last frame redrew only the area that changed
    bool direct_picture = false;     // the last frame drew its one new picture straight to the window
    bool replay_to_window = false;   // the last frame redrew its pictures' areas straight into the window
    Bounds presented;                // device px of the window the last frame copied from its canvas
    std::size_t alone_pictures = 0;  // new opaque frames the last frame drew alone where nothing else shows
    // Primitives of the areas the last frame redrew that it left out: a later opaque one covers
    // all they may touch there.
    std::uint64_t hidden_instances = 0;
};

// The counters of a renderer made by make_gl_renderer (all zero for any other renderer).
RenderStats render_stats(const Renderer& renderer);

}  // namespace tesk::ui
