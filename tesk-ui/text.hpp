#pragma once
// Text measuring and shaping, used by layout (sizes) and paint (glyph positions). The real
// implementation (fontconfig + FreeType + HarfBuzz, Inter with a fallback chain) lives in
// tesk-ui/render; tests use a stub with fixed advances.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesk::ui {

enum class FontWeight : std::uint16_t { Normal = 400, Medium = 500, Semibold = 600, Bold = 700 };

struct FontSpec {
    float size = 16;  // logical px, fractional sizes allowed
    FontWeight weight = FontWeight::Normal;
    friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

// One glyph of a shaped line: which face (an index into the text system's face list, covering
// fallback fonts), which glyph in it, and its pen position relative to the line's baseline
// origin, in logical px.
struct ShapedGlyph {
    std::uint32_t face = 0;
    std::uint32_t glyph_id = 0;
    float x = 0;
    float y = 0;
    bool monochrome_emoji = false;  // drawn as a tinted mask like other glyphs
    bool color = false;             // a colour glyph (emoji): drawn as an image, not tinted
    std::size_t byte = 0;           // start of the glyph's cluster in the source text
};

struct ShapedLine {
    std::vector<ShapedGlyph> glyphs;
    float width = 0;             // advance width of the line
    std::size_t byte_begin = 0;  // range of the source text this line shows
    std::size_t byte_end = 0;
};

struct TextLayout {
    std::vector<ShapedLine> lines;
    float width = 0;        // widest line
    float height = 0;       // lines × line height
    float line_height = 0;  // distance between baselines
    float ascent = 0;       // baseline offset of the first line from the top of its line box
};

enum class TextWrap : std::uint8_t { Wrap, NoWrap };

struct TextRequest {
    std::string_view text;
    FontSpec font;
    TextWrap wrap = TextWrap::Wrap;
    std::optional<float> max_width;    // wrap width (ignored for NoWrap)
    std::optional<float> line_height;  // explicit line height in px; default from the font
    // At most this many lines (0: no limit), each cut to max_width with an ellipsis; see
    // layout_text.
    std::uint16_t max_lines = 0;
};

class TextSystem {
public:
    virtual ~TextSystem() = default;

    // Shapes and breaks the text: at word boundaries against max_width, and at every '\n'.
    // No ellipsis: a line wider than max_width that cannot be broken stays wider.
    virtual TextLayout layout(const TextRequest& request) = 0;

    // The width of the widest unbreakable word (min-content) and of the longest '\n'-separated
    // line (max-content).
    virtual float min_content_width(std::string_view text, const FontSpec& font) = 0;
    virtual float max_content_width(std::string_view text, const FontSpec& font) = 0;

    // The default line height for a font size.
    virtual float default_line_height(const FontSpec& font) = 0;
};

// The mark that ends a cut line.
inline constexpr std::string_view ELLIPSIS = "\u2026";

// Lays out a request through `system`, keeping to `request.max_lines`: the lines past the limit
// are dropped, and the last line kept when some were dropped, and every line wider than
// max_width, ends with ELLIPSIS, cut at a cluster boundary (never inside a UTF-8 sequence or a
// shaped cluster) so that it fits max_width. Trailing spaces before the mark go. Without a limit
// this is `system.layout(request)`.
TextLayout layout_text(TextSystem& system, const TextRequest& request);

}  // namespace tesk::ui
