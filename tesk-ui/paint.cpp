/*
 * Turns a laid-out element tree into drawing primitives appended to a scene. One recursive walk
 * visits each element before its children and pairs it with the next entry of a flat node list, so
 * that list must hold the same tree in the same order. For each element the walk settles the hover
 * and drag-over looks, stores the result in the frame, then emits shadows, the background quad,
 * its own content and its children. Text color passes down the recursion, while an optional
 * visible area drops primitives that would fall outside it.
 */
#include "tesk-ui/paint.hpp"

#include <algorithm>

namespace tesk::ui {

// Relative lengths of all four corners resolve against the width, and a length that doesn't
// resolve counts as 0. The cap is half the shorter side: a 100 by 20 box with a radius of 16 gets
// 10.
Corners resolve_radii(const Style& style, Size size, float rem) {
    const float limit = std::max(0.0f, std::min(size.width, size.height) / 2);
    auto r = [&](const Length& l) { return std::clamp(l.resolve(size.width, rem).value_or(0), 0.0f, limit); };
    return {r(style.radii[0]), r(style.radii[1]), r(style.radii[2]), r(style.radii[3])};
}

namespace {

// A corner of radius 0 stays square however far the box grows. A negative `by` shrinks the others,
// stopping at 0.
Corners grow_corners(Corners c, float by) {
    auto g = [by](float r) { return r > 0 ? std::max(0.0f, r + by) : 0.0f; };
    return {g(c.top_left), g(c.top_right), g(c.bottom_right), g(c.bottom_left)};
}

// Whether any of `b` lies inside `area`.
bool overlaps(const Bounds& b, const Bounds& area) {
    // The comparisons are strict, so boxes that merely share an edge don't overlap.
    return b.right() > area.left() && b.left() < area.right() && b.bottom() > area.top() && b.top() < area.bottom();
}

struct Painter {
    const std::vector<FrameNode>& nodes;
    float rem;
    Scene& scene;
    std::optional<Bounds> visible;
    // Index of the node for the next element visited; it advances once per `paint` call and isn't
    // checked against the size of `nodes`.
    std::size_t next = 0;

    void paint(Element& e, Rgba inherited_color) {
        const FrameNode& node = nodes[next++];
        ElementFrame& f = e.frame();
        const Style& s = e.style();

        // Local copies take the refinements, so the element's own style stays unchanged.
        Rgba background = s.background;
        Rgba border_color = s.border_color;
        Edges border_widths = s.border_widths;
        std::optional<Rgba> text_color = s.text.color;
        auto refine = [&](const StyleRefinement& r) {
            if (r.background_value) background = *r.background_value;
            if (r.border_color_value) border_color = *r.border_color_value;
            if (r.border_widths_value) border_widths = *r.border_widths_value;
            if (r.text_color_value) text_color = *r.text_color_value;
        };
        // Hover is applied before drag-over, so where both set a property the drag-over value
        // wins.
        if (f.hovered && e.hover_style()) refine(*e.hover_style());
        // A drag-over border marks the drop target: it is drawn above the element's content.
        const StyleRefinement* drag = f.drag_over ? e.drag_over_style() : nullptr;
        if (drag) refine(*drag);
        const bool border_above = drag && (drag->border_widths_value || drag->border_color_value);
        const Rgba color = text_color.value_or(inherited_color);
        f.look = {background, border_color, border_widths, color};

        const Bounds& b = node.bounds;
        // Culling tests against the part of the clip that is visible; without a visible area,
        // `shows` accepts everything.
        const Bounds area = visible ? node.clip.rect.intersect(*visible) : node.clip.rect;
        auto shows = [&](const Bounds& r) { return !visible || overlaps(r, area); };
        const Corners radii = resolve_radii(s, b.size, rem);
        for (std::uint8_t i = 0; i < s.shadow_count; ++i) {
            const BoxShadow& sh = s.shadows[i];
            Bounds sb{{b.origin.x + sh.offset.x - sh.spread, b.origin.y + sh.offset.y - sh.spread},
                      {std::max(0.0f, b.size.width + 2 * sh.spread), std::max(0.0f, b.size.height + 2 * sh.spread)}};
            if (sb.empty() || sh.color.is_transparent()) continue;
            // The blur spreads past the shadow's box, so culling tests a larger one: a blur of 10
            // adds 16 on every side.
            const float reach = sh.blur * 1.5f + 1;
            if (!shows(
                    {{sb.left() - reach, sb.top() - reach}, {sb.size.width + 2 * reach, sb.size.height + 2 * reach}}))
                continue;
            Corners sr = grow_corners(radii, sh.spread);
            const float lim = std::min(sb.size.width, sb.size.height) / 2;
            sr = {std::min(sr.top_left, lim), std::min(sr.top_right, lim), std::min(sr.bottom_right, lim),
                  std::min(sr.bottom_left, lim)};
            scene.primitives.emplace_back(Shadow{sb, sr, sh.blur, sh.color, node.clip});
        }
        const bool has_border = !border_widths.is_zero() && !border_color.is_transparent();
        if ((!background.is_transparent() || has_border) && shows(b)) {
            scene.primitives.emplace_back(Quad{b, background, has_border ? border_color : Rgba{},
                                               has_border ? border_widths : Edges{}, radii, node.clip});
        }

        // Uses the base style's border widths, not the refined ones, so a border that changes on
        // hover doesn't shift the content.
        const Bounds content{
            {b.origin.x + s.border_widths.left + f.padding.left, b.origin.y + s.border_widths.top + f.padding.top},
            {std::max(0.0f,
                      b.size.width - s.border_widths.left - s.border_widths.right - f.padding.left - f.padding.right),
             std::max(0.0f, b.size.height - s.border_widths.top - s.border_widths.bottom - f.padding.top -
                                f.padding.bottom)}};
        switch (e.kind()) {
            case ElementKind::Text:
                if (f.text_layout && !color.is_transparent()) {
                    const TextLayout& tl = *f.text_layout;
                    for (std::size_t i = 0; i < tl.lines.size(); ++i) {
                        const ShapedLine& line = tl.lines[i];
                        if (line.glyphs.empty()) continue;
                        float x = content.origin.x;
                        if (f.text.align == TextAlign::Center) x += (content.size.width - line.width) / 2;
                        // `y` is the baseline. With an ascent of 12 and a line height of 20, the
                        // third line sits 52 below the content's top; skipped empty lines still
                        // take up their height.
                        const float y = content.origin.y + tl.ascent + static_cast<float>(i) * tl.line_height;
                        // The line box, with room for glyphs that reach past it.
                        const float m = f.text.font.size * 0.25f;
                        if (!shows({{x - m, y - tl.ascent - m}, {line.width + 2 * m, tl.line_height + 2 * m}}))
                            continue;
                        scene.primitives.emplace_back(TextRun{{x, y}, f.text.font, color, line.glyphs, node.clip});
                    }
                }
                break;
            case ElementKind::Svg:
                if (!content.empty() && !e.svg_path().empty() && shows(content))
                    scene.primitives.emplace_back(Icon{content, e.svg_path(), color, node.clip});
                break;
            case ElementKind::Image:
                if (!content.empty() && shows(content))
                    scene.primitives.emplace_back(Image{content, e.image_source(), s.fit, radii, f.key, node.clip});
                break;
            case ElementKind::Container:
                break;
        }
        // Children are visited even when this element was culled: they may reach outside it, and
        // skipping them would leave `next` out of step with the tree.
        for (Element& c : e.child_elements()) paint(c, color);
        // The fill is transparent, so this second quad adds just the border over the children.
        if (border_above && has_border && shows(b))
            scene.primitives.emplace_back(Quad{b, Rgba{}, border_color, border_widths, radii, node.clip});
    }
};

}  // namespace

void paint_tree(Element& root, const std::vector<FrameNode>& nodes, float rem, Scene& scene,
                std::optional<Bounds> visible) {
    Painter p{nodes, rem, scene, visible};
    // The root has no parent to inherit from, so the walk starts with the text color already
    // resolved in its frame.
    p.paint(root, root.frame().text.color);
}

}  // namespace tesk::ui
