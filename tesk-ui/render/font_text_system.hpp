#pragma once
// The font-backed text system: Inter in four real weights found through fontconfig, fallback
// faces per missing code point, HarfBuzz shaping, word wrapping, and the glyph rasteriser the
// renderer uses for text runs.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tesk-ui/text.hpp"

namespace tesk::ui {

// A rasterised glyph: an 8-bit coverage bitmap and its placement relative to the pen position
// (x to the right, y up from the baseline, as FreeType gives it).
struct GlyphBitmap {
    int width = 0;
    int height = 0;
    int left = 0;                        // pen x → left column
    int top = 0;                         // baseline → top row (positive is up)
    std::vector<std::uint8_t> coverage;  // width * height
};

// A rasterised colour glyph: straight-alpha BGRA at the requested size, placed like GlyphBitmap.
struct ColorGlyphBitmap {
    int width = 0;
    int height = 0;
    int left = 0;
    int top = 0;
    std::vector<std::uint8_t> bgra;  // width * height * 4
};

class FontTextSystem : public TextSystem {
public:
    // Glyph x positions are rasterised at this many sub-pixel offsets per pixel.
    static constexpr int SUBPIXEL_BUCKETS = 4;

    ~FontTextSystem() override;

    TextLayout layout(const TextRequest& request) override;
    float min_content_width(std::string_view text, const FontSpec& font) override;
    float max_content_width(std::string_view text, const FontSpec& font) override;
    float default_line_height(const FontSpec& font) override;

    // Rasterises one glyph of face `face` at `pixel_size` physical px, shifted right by
    // `subpixel_bucket / SUBPIXEL_BUCKETS` px. An empty bitmap for blank glyphs or bad indices.
    GlyphBitmap rasterize(std::uint32_t face, std::uint32_t glyph_id, float pixel_size, int subpixel_bucket);
    // Rasterises a colour glyph (ShapedGlyph::color) scaled from the face's bitmaps to
    // `pixel_size` physical px. Empty when the face has no colour glyph there.
    ColorGlyphBitmap rasterize_color(std::uint32_t face, std::uint32_t glyph_id, float pixel_size);

    // The font file behind a face index (tests, diagnostics); empty for a bad index.
    std::string face_path(std::uint32_t face) const;
    // The face index that draws `weight` text when no fallback is needed.
    std::uint32_t primary_face(FontWeight weight) const;
    // How many faces are loaded (the four weights plus fallbacks found so far).
    std::size_t face_count() const;

    struct Impl;

    explicit FontTextSystem(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tesk::ui
