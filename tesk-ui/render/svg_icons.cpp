/*
 * Draws an SVG into a cairo surface that holds alpha only, so the icon's colours are dropped and
 * its coverage remains, then copies that into a tightly packed mask. Bad bytes, a failed drawing
 * or a side outside 1 to 4096 give nullopt.
 */
#include "tesk-ui/render/svg_icons.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>

namespace tesk::ui {

std::optional<AlphaMask> render_svg_mask(std::span<const std::uint8_t> svg, int width, int height) {
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096 || svg.empty()) return std::nullopt;
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(svg.data(), svg.size(), &error);
    if (!handle) {
        if (error) g_error_free(error);
        return std::nullopt;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    cairo_t* cr = cairo_create(surface);
    const RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
    const bool ok = rsvg_handle_render_document(handle, cr, &viewport, &error);
    if (error) g_error_free(error);
    cairo_destroy(cr);
    std::optional<AlphaMask> out;
    if (ok && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        // Cairo may hold back drawing, so the surface is flushed before its bytes are read
        // directly.
        cairo_surface_flush(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        AlphaMask mask;
        mask.width = width;
        mask.height = height;
        mask.alpha.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            // Cairo pads rows to a multiple of 4 bytes, so a 10 px wide row takes 12; copying row
            // by row leaves the padding out.
            const unsigned char* row = data + static_cast<std::ptrdiff_t>(y) * stride;
            std::copy(row, row + width, mask.alpha.begin() + static_cast<std::ptrdiff_t>(y) * width);
        }
        out = std::move(mask);
    }
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    return out;
}

}  // namespace tesk::ui
