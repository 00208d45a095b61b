#pragma once
// Style values of an element: lengths that stay symbolic (px, rem, percent, auto) until layout,
// flexbox properties, box decoration and the inherited text properties.
//
// Defaults (what a plain `div()` is, unlike CSS): a flex ROW that does not wrap, whose items
// stretch across (align-items: stretch), start on the main axis (justify-content: start), do not
// grow and may shrink (flex: 0 1 auto). Stack blocks with `flex_col()`; wrapped lines stretch
// into the free cross space unless `align_content` says otherwise. Text children of a container
// with `text_center()` take the container's width (as blocks do in CSS) and centre each line.
// Border widths are logical px, snapped to device pixels at paint, like the box edges.
#include <array>
#include <cstdint>
#include <optional>

#include "tesk-ui/color.hpp"
#include "tesk-ui/geometry.hpp"
#include "tesk-ui/scene.hpp"
#include "tesk-ui/text.hpp"

namespace tesk::ui {

struct Length {
    enum class Unit : std::uint8_t { Auto, Px, Rem, Percent };
    Unit unit = Unit::Auto;
    float value = 0;

    bool is_auto() const { return unit == Unit::Auto; }
    // The length in px, or nullopt for auto or for a percentage of an unknown base.
    std::optional<float> resolve(std::optional<float> percent_base, float rem) const {
        switch (unit) {
            case Unit::Px:
                return value;
            case Unit::Rem:
                return value * rem;
            case Unit::Percent:
                if (percent_base) return value / 100.0f * *percent_base;
                return std::nullopt;
            case Unit::Auto:
                break;
        }
        return std::nullopt;
    }
    friend bool operator==(const Length&, const Length&) = default;
};

constexpr Length px(float v) {
    return {Length::Unit::Px, v};
}
constexpr Length rems(float v) {
    return {Length::Unit::Rem, v};
}
constexpr Length percent(float v) {
    return {Length::Unit::Percent, v};
}
constexpr Length auto_length() {
    return {};
}

struct LengthEdges {
    Length top = px(0), right = px(0), bottom = px(0), left = px(0);
};

enum class Display : std::uint8_t { Flex, Block };
enum class FlexDirection : std::uint8_t { Row, Column };
enum class FlexWrap : std::uint8_t { NoWrap, Wrap };
enum class AlignItems : std::uint8_t { Stretch, Start, Center, End };
enum class JustifyContent : std::uint8_t { Start, Center, SpaceBetween };
// How the lines of a wrapping flex container share its cross size (CSS align-content). Stretch
// (the default) grows every line by an equal share of the free space; the others keep each line
// at its content size. With no free space, Stretch and SpaceBetween fall back to Start.
enum class AlignContent : std::uint8_t { Stretch, Start, Center, End, SpaceBetween };
enum class Position : std::uint8_t { Static, Relative, Absolute };
enum class Overflow : std::uint8_t { Visible, Clip, Scroll };
enum class TextAlign : std::uint8_t { Left, Center };

enum class CursorStyle : std::uint8_t { Arrow, PointingHand, IBeam, OpenHand, ClosedHand, ResizeNwse };

struct BoxShadow {
    Point offset;
    float blur = 0;
    float spread = 0;
    Rgba color;
};

// The properties that children inherit. Unset fields come from the parent, then the window's
// defaults.
struct TextStyle {
    std::optional<Length> size;
    std::optional<FontWeight> weight;
    std::optional<Rgba> color;
    std::optional<Length> line_height;
    std::optional<TextAlign> align;
    std::optional<TextWrap> wrap;
    std::optional<std::uint16_t> max_lines;  // 0: no limit
};

// The resolved text properties of one element.
struct ResolvedText {
    FontSpec font;
    Rgba color{0, 0, 0, 1};
    std::optional<float> line_height;
    TextAlign align = TextAlign::Left;
    TextWrap wrap = TextWrap::Wrap;
    std::uint16_t max_lines = 0;  // lines past it are dropped, cut lines end with an ellipsis
};

struct Style {
    static constexpr int MAX_SHADOWS = 3;

    Display display = Display::Flex;
    FlexDirection direction = FlexDirection::Row;
    FlexWrap wrap = FlexWrap::NoWrap;
    AlignItems align_items = AlignItems::Stretch;
    JustifyContent justify = JustifyContent::Start;
    AlignContent align_content = AlignContent::Stretch;  // wrapping containers only
    float grow = 0;
    float shrink = 1;
    Length basis;  // auto
    Length row_gap = px(0), column_gap = px(0);

    Length width, height;
    Length min_width, min_height;  // auto: the automatic minimum for flex items
    std::optional<Length> max_width, max_height;

    LengthEdges padding;
    LengthEdges margin;

    Position position = Position::Static;
    Length inset_top, inset_right, inset_bottom, inset_left;  // auto

    Overflow overflow_x = Overflow::Visible;
    Overflow overflow_y = Overflow::Visible;

    Rgba background;
    Edges border_widths;
    Rgba border_color;
    std::array<Length, 4> radii{px(0), px(0), px(0), px(0)};  // top-left, top-right, bottom-right, bottom-left
    std::array<BoxShadow, MAX_SHADOWS> shadows{};
    std::uint8_t shadow_count = 0;

    std::optional<CursorStyle> cursor;
    ObjectFit fit = ObjectFit::Fill;
    // Pointer input passes through the element and its subtree to what lies beneath.
    bool pointer_transparent = false;

    TextStyle text;
};

// A state look (hover, drag-over): only the named properties replace the element's own.
struct StyleRefinement {
    std::optional<Rgba> background_value;
    std::optional<Rgba> border_color_value;
    std::optional<Rgba> text_color_value;
    std::optional<Edges> border_widths_value;

    StyleRefinement& bg(Rgba c) {
        background_value = c;
        return *this;
    }
    StyleRefinement& border_color(Rgba c) {
        border_color_value = c;
        return *this;
    }
    StyleRefinement& text_color(Rgba c) {
        text_color_value = c;
        return *this;
    }
    StyleRefinement& border(float w) {
        border_widths_value = Edges::all(w);
        return *this;
    }
    StyleRefinement& border_2() { return border(2); }
    bool empty() const { return !background_value && !border_color_value && !text_color_value && !border_widths_value; }
    void apply_to(Style& s) const {
        if (background_value) s.background = *background_value;
        if (border_color_value) s.border_color = *border_color_value;
        if (text_color_value) s.text.color = *text_color_value;
        if (border_widths_value) s.border_widths = *border_widths_value;
    }
};

}  // namespace tesk::ui
