#pragma once
// The element tree: what a view's render returns. Elements are plain values built with chained
// calls and moved into their parents; the whole tree is built anew on every render.
//
// Layout defaults (see style.hpp): `div()` is a non-wrapping flex row with stretched items; use
// `flex_col()` to stack children as blocks. `text_center()` centres the lines of the text
// children, which then span the container's width. Other views are embedded with
// `.child(entity)`: the window renders them and redraws when they notify. Video and other
// often-changing pictures go through `picture(source)` (a PictureSource, see scene.hpp), so that a
// new frame redraws only the picture. tesk-ui/README.md lists the idioms.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tesk-ui/events.hpp"
#include "tesk-ui/scene.hpp"
#include "tesk-ui/style.hpp"

namespace tesk::ui {

class Window;
class App;
class Element;
template <typename T>
class Entity;
using EntityId = std::uint64_t;

// A view to render in place of an element: set by `.child(entity)`, replaced by the view's
// tree when the window builds the frame.
struct EmbeddedView {
    EntityId entity = 0;
    std::function<Element(Window&, App&)> render;
};

// A focus target. Create one per view; an element that tracks it receives the window's keys
// while it is focused.
class FocusHandle {
public:
    static FocusHandle create();
    std::uint64_t id() const { return id_; }
    bool is_focused(const Window& window) const;
    void focus(Window& window) const;
    friend bool operator==(const FocusHandle&, const FocusHandle&) = default;

private:
    std::uint64_t id_ = 0;
};

enum class ElementKind : std::uint8_t { Container, Text, Image, Svg };

enum class ListenerKind : std::uint8_t {
    MouseDown,
    MouseUp,
    MouseUpOut,
    Click,
    MouseMove,
    ScrollWheel,
    FileDrop,
    KeyDown,
    KeyUp
};
enum class Phase : std::uint8_t { Capture, Bubble };

template <typename E>
using Listener = std::function<void(const E&, Window&, App&)>;

template <typename L>
struct ListenerEvent;
template <typename E>
struct ListenerEvent<Listener<E>> {
    using type = E;
};

// The listener as given (no second wrapper), by event type.
using AnyListener =
    std::variant<Listener<MouseDownEvent>, Listener<MouseUpEvent>, Listener<ClickEvent>, Listener<MouseMoveEvent>,
                 Listener<ScrollWheelEvent>, Listener<FileDropEvent>, Listener<KeyDownEvent>, Listener<KeyUpEvent>>;

struct ListenerEntry {
    ListenerKind kind;
    Phase phase = Phase::Bubble;
    std::optional<MouseButton> button;  // mouse down/up: which button, nullopt = any
    AnyListener callback;
    // Calls the listener with the event of its type.
    void call(const void* event, Window& w, App& app) const {
        std::visit(
            [&](const auto& f) {
                using E = typename ListenerEvent<std::remove_cvref_t<decltype(f)>>::type;
                if (f) f(*static_cast<const E*>(event), w, app);
            },
            callback);
    }
};

// Frame state filled by layout and prepaint.
struct ElementFrame {
    Point offset;       // border-box origin relative to the parent's border-box origin
    Size size;          // border box
    Bounds bounds;      // absolute, after scrolling
    Size content_size;  // extent of the children (scroll containers)
    Edges padding;      // resolved padding
    std::uint64_t key = 0;
    ResolvedText text;                        // inherited text properties (with hover)
    std::shared_ptr<TextLayout> text_layout;  // text elements, at the laid-out width
    bool hovered = false;
    bool drag_over = false;
    // What paint used, after hover and drag-over looks and text colour inheritance.
    struct Look {
        Rgba background;
        Rgba border_color;
        Edges border_widths;
        Rgba text_color;
    } look;
    bool percent_w = false;          // the element's own lengths use percentages of the parent's width
    bool percent_h = false;          // ... of the parent's height
    std::uint32_t index = 0;         // pre-order position, for per-frame side tables
    std::uint64_t layout_hash = 0;   // of everything the subtree's sizes depend on
    bool contains_absolute = false;  // an absolutely positioned element lies below this one
};

#define TESK_UI_SETTER(name, params, ...) \
    Element& name params& {               \
        __VA_ARGS__;                      \
        return *this;                     \
    }                                     \
    Element&& name params&& {             \
        __VA_ARGS__;                      \
        return std::move(*this);          \
    }

class Element {
public:
    Element() = default;
    explicit Element(ElementKind kind) : kind_(kind) {}
    Element(Element&&) noexcept = default;
    Element& operator=(Element&&) noexcept = default;
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    // Identity.
    TESK_UI_SETTER(id, (std::string value), id_ = std::move(value))

    // Display and flex container properties.
    TESK_UI_SETTER(flex, (), style_.display = Display::Flex)
    TESK_UI_SETTER(block, (), style_.display = Display::Block)
    TESK_UI_SETTER(flex_row, (), style_.display = Display::Flex; style_.direction = FlexDirection::Row)
    TESK_UI_SETTER(flex_col, (), style_.display = Display::Flex; style_.direction = FlexDirection::Column)
    TESK_UI_SETTER(flex_wrap, (), style_.wrap = FlexWrap::Wrap)
    TESK_UI_SETTER(flex_nowrap, (), style_.wrap = FlexWrap::NoWrap)
    TESK_UI_SETTER(items_start, (), style_.align_items = AlignItems::Start)
    TESK_UI_SETTER(items_center, (), style_.align_items = AlignItems::Center)
    TESK_UI_SETTER(items_end, (), style_.align_items = AlignItems::End)
    TESK_UI_SETTER(items_stretch, (), style_.align_items = AlignItems::Stretch)
    TESK_UI_SETTER(justify_start, (), style_.justify = JustifyContent::Start)
    TESK_UI_SETTER(justify_center, (), style_.justify = JustifyContent::Center)
    TESK_UI_SETTER(justify_between, (), style_.justify = JustifyContent::SpaceBetween)
    // Lines of a wrapping container in its cross size (default: stretch).
    TESK_UI_SETTER(align_content, (AlignContent a), style_.align_content = a)
    TESK_UI_SETTER(content_start, (), style_.align_content = AlignContent::Start)
    TESK_UI_SETTER(content_center, (), style_.align_content = AlignContent::Center)
    TESK_UI_SETTER(content_end, (), style_.align_content = AlignContent::End)
    TESK_UI_SETTER(content_between, (), style_.align_content = AlignContent::SpaceBetween)
    TESK_UI_SETTER(content_stretch, (), style_.align_content = AlignContent::Stretch)
    TESK_UI_SETTER(gap, (Length g), style_.row_gap = g; style_.column_gap = g)
    TESK_UI_SETTER(gap_x, (Length g), style_.column_gap = g)  // between items of a row
    TESK_UI_SETTER(gap_y, (Length g), style_.row_gap = g)     // between items of a column / rows
    // Flex item properties.
    TESK_UI_SETTER(flex_grow, (float g = 1), style_.grow = g)
    TESK_UI_SETTER(flex_shrink, (float s = 1), style_.shrink = s)
    TESK_UI_SETTER(flex_shrink_0, (), style_.shrink = 0)
    TESK_UI_SETTER(flex_basis, (Length b), style_.basis = b)
    // grow 1, shrink 1, basis 0 %: siblings share the space equally.
    TESK_UI_SETTER(flex_1, (), style_.grow = 1; style_.shrink = 1; style_.basis = percent(0))
    TESK_UI_SETTER(flex_none, (), style_.grow = 0; style_.shrink = 0)

    // Sizes.
    TESK_UI_SETTER(w, (Length v), style_.width = v)
    TESK_UI_SETTER(h, (Length v), style_.height = v)
    TESK_UI_SETTER(size, (Length v), style_.width = v; style_.height = v)
    TESK_UI_SETTER(w_full, (), style_.width = percent(100))
    TESK_UI_SETTER(h_full, (), style_.height = percent(100))
    TESK_UI_SETTER(size_full, (), style_.width = percent(100); style_.height = percent(100))
    TESK_UI_SETTER(min_w, (Length v), style_.min_width = v)
    TESK_UI_SETTER(min_h, (Length v), style_.min_height = v)
    TESK_UI_SETTER(max_w, (Length v), style_.max_width = v)
    TESK_UI_SETTER(max_h, (Length v), style_.max_height = v)

    // Padding and margins.
    TESK_UI_SETTER(p, (Length v), style_.padding = {v, v, v, v})
    TESK_UI_SETTER(px, (Length v), style_.padding.left = v; style_.padding.right = v)
    TESK_UI_SETTER(py, (Length v), style_.padding.top = v; style_.padding.bottom = v)
    TESK_UI_SETTER(pt, (Length v), style_.padding.top = v)
    TESK_UI_SETTER(pr, (Length v), style_.padding.right = v)
    TESK_UI_SETTER(pb, (Length v), style_.padding.bottom = v)
    TESK_UI_SETTER(pl, (Length v), style_.padding.left = v)
    TESK_UI_SETTER(m, (Length v), style_.margin = {v, v, v, v})
    TESK_UI_SETTER(mx, (Length v), style_.margin.left = v; style_.margin.right = v)
    TESK_UI_SETTER(my, (Length v), style_.margin.top = v; style_.margin.bottom = v)
    TESK_UI_SETTER(mt, (Length v), style_.margin.top = v)
    TESK_UI_SETTER(mr, (Length v), style_.margin.right = v)
    TESK_UI_SETTER(mb, (Length v), style_.margin.bottom = v)
    TESK_UI_SETTER(ml, (Length v), style_.margin.left = v)
    TESK_UI_SETTER(mt_auto, (), style_.margin.top = auto_length())
    TESK_UI_SETTER(ml_auto, (), style_.margin.left = auto_length())
    TESK_UI_SETTER(mr_auto, (), style_.margin.right = auto_length())
    TESK_UI_SETTER(mb_auto, (), style_.margin.bottom = auto_length())

    // Positioning.
    TESK_UI_SETTER(relative, (), style_.position = Position::Relative)
    TESK_UI_SETTER(absolute, (), style_.position = Position::Absolute)
    TESK_UI_SETTER(top, (Length v), style_.inset_top = v)
    TESK_UI_SETTER(right, (Length v), style_.inset_right = v)
    TESK_UI_SETTER(bottom, (Length v), style_.inset_bottom = v)
    TESK_UI_SETTER(left, (Length v), style_.inset_left = v)
    TESK_UI_SETTER(inset_0, (),
                   style_.inset_top = style_.inset_right = style_.inset_bottom = style_.inset_left = ui::px(0))

    // Overflow.
    TESK_UI_SETTER(overflow_hidden, (), style_.overflow_x = style_.overflow_y = Overflow::Clip)
    TESK_UI_SETTER(overflow_x_hidden, (), style_.overflow_x = Overflow::Clip)
    TESK_UI_SETTER(overflow_y_hidden, (), style_.overflow_y = Overflow::Clip)
    // A vertical scroll container (content clipped on both axes).
    TESK_UI_SETTER(overflow_y_scroll, (), style_.overflow_x = Overflow::Clip; style_.overflow_y = Overflow::Scroll)

    // Decoration.
    TESK_UI_SETTER(bg, (Rgba c), style_.background = c)
    TESK_UI_SETTER(border, (float w), style_.border_widths = Edges::all(w))
    TESK_UI_SETTER(border_1, (), style_.border_widths = Edges::all(1))
    TESK_UI_SETTER(border_2, (), style_.border_widths = Edges::all(2))
    TESK_UI_SETTER(border_t, (float w), style_.border_widths.top = w)
    TESK_UI_SETTER(border_r, (float w), style_.border_widths.right = w)
    TESK_UI_SETTER(border_b, (float w), style_.border_widths.bottom = w)
    TESK_UI_SETTER(border_l, (float w), style_.border_widths.left = w)
    TESK_UI_SETTER(border_color, (Rgba c), style_.border_color = c)
    TESK_UI_SETTER(rounded, (Length r), style_.radii = {r, r, r, r})
    TESK_UI_SETTER(rounded_full, (), style_.radii.fill(ui::px(9999)))
    TESK_UI_SETTER(rounded_tl, (Length r), style_.radii[0] = r)
    TESK_UI_SETTER(rounded_tr, (Length r), style_.radii[1] = r)
    TESK_UI_SETTER(rounded_br, (Length r), style_.radii[2] = r)
    TESK_UI_SETTER(rounded_bl, (Length r), style_.radii[3] = r)
    TESK_UI_SETTER(shadow, (BoxShadow s),
                   if (style_.shadow_count < Style::MAX_SHADOWS) style_.shadows[style_.shadow_count++] = s)
    // 0 4 6 -1 and 0 2 4 -2, black at 0.1.
    TESK_UI_SETTER(shadow_md, (), style_.shadow_count = 2;
                   style_.shadows[0] = BoxShadow{{0, 4}, 6, -1, {0, 0, 0, 0.1f}};
                   style_.shadows[1] = BoxShadow{{0, 2}, 4, -2, {0, 0, 0, 0.1f}})
    // 0 10 15 -3 and 0 4 6 -4, black at 0.1.
    TESK_UI_SETTER(shadow_lg, (), style_.shadow_count = 2;
                   style_.shadows[0] = BoxShadow{{0, 10}, 15, -3, {0, 0, 0, 0.1f}};
                   style_.shadows[1] = BoxShadow{{0, 4}, 6, -4, {0, 0, 0, 0.1f}})
    TESK_UI_SETTER(cursor, (CursorStyle c), style_.cursor = c)
    TESK_UI_SETTER(cursor_pointer, (), style_.cursor = CursorStyle::PointingHand)
    TESK_UI_SETTER(object_fit, (ObjectFit f), style_.fit = f)

    // Presses, moves and the wheel pass through this element and everything inside it to what
    // lies beneath (a notice drawn over the content, with no controls of its own).
    TESK_UI_SETTER(pointer_events_none, (), style_.pointer_transparent = true)
    // Text (inherited by the children).
    TESK_UI_SETTER(text_size, (Length v), style_.text.size = v)
    TESK_UI_SETTER(text_color, (Rgba c), style_.text.color = c)
    TESK_UI_SETTER(font_weight, (FontWeight w), style_.text.weight = w)
    TESK_UI_SETTER(line_height, (Length v), style_.text.line_height = v)
    // Centres every line of the text children; a text child then spans its container's width
    // (in a row it takes the free space, in a column it stretches across).
    TESK_UI_SETTER(text_center, (), style_.text.align = TextAlign::Center)
    TESK_UI_SETTER(text_left, (), style_.text.align = TextAlign::Left)
    TESK_UI_SETTER(whitespace_nowrap, (), style_.text.wrap = TextWrap::NoWrap)
    TESK_UI_SETTER(whitespace_normal, (), style_.text.wrap = TextWrap::Wrap)
    // One line, cut with an ellipsis to the box: the text never wraps nor runs past its box, and
    // as a flex item it may shrink to nothing (its min-content width is 0).
    TESK_UI_SETTER(truncate, (), style_.text.wrap = TextWrap::NoWrap; style_.text.max_lines = 1)
    // Wrapped at the box's width and cut to at most n lines, the last ending with an ellipsis
    // when text was dropped (0: no limit).
    TESK_UI_SETTER(line_clamp, (std::uint16_t n), style_.text.wrap = TextWrap::Wrap; style_.text.max_lines = n)

    // Direct access to the style for refinements that have no shorthand.
    Style& style() { return style_; }
    const Style& style() const { return style_; }

    // State looks: `f(StyleRefinement&)` names the properties that change.
    template <typename F>
    Element& hover(F&& f) & {
        hover_ = std::make_unique<StyleRefinement>();
        f(*hover_);
        return *this;
    }
    template <typename F>
    Element&& hover(F&& f) && {
        return std::move(hover(std::forward<F>(f)));
    }
    // Drag-over: shown while files are dragged over this element; the default adds a 2 px border.
    template <typename F>
    Element& drag_over(F&& f) & {
        drag_over_ = std::make_unique<StyleRefinement>();
        f(*drag_over_);
        return *this;
    }
    template <typename F>
    Element&& drag_over(F&& f) && {
        return std::move(drag_over(std::forward<F>(f)));
    }

    // Children.
    // (Children are taken by rvalue reference: an element is moved once, into its parent.)
    TESK_UI_SETTER(child, (Element && c), add_child(std::move(c)))
    TESK_UI_SETTER(child, (std::string text), add_child(make_text(std::move(text))))
    TESK_UI_SETTER(child, (const char* text), add_child(make_text(text)))
    TESK_UI_SETTER(children, (std::vector<Element> cs), children_.reserve(children_.size() + cs.size());
                   for (auto& c
                        : cs) children_.push_back(std::move(c)))
    TESK_UI_SETTER(child_if, (bool cond, Element&& c), if (cond) add_child(std::move(c)))
    // Another view, rendered in this place by the window for this frame (its render's root
    // element takes this place). The window redraws whenever that view notifies, for as long as
    // it is embedded; a view no longer embedded stops doing so. Defined in app.hpp.
    template <typename V>
    Element& child(const Entity<V>& view) &;
    template <typename V>
    Element&& child(const Entity<V>& view) && {
        return std::move(child(view));
    }
    // Calls f(*this) when cond holds: conditional refinements in a chain.
    template <typename F>
    Element& when(bool cond, F&& f) & {
        if (cond) f(*this);
        return *this;
    }
    template <typename F>
    Element&& when(bool cond, F&& f) && {
        return std::move(when(cond, std::forward<F>(f)));
    }

    // Listeners. Mouse listeners run in the bubble phase while the pointer is over the element,
    // unless named otherwise.
    TESK_UI_SETTER(on_mouse_down, (MouseButton b, Listener<MouseDownEvent> f),
                   add_listener(ListenerKind::MouseDown, Phase::Bubble, b, std::move(f)))
    TESK_UI_SETTER(on_any_mouse_down, (Listener<MouseDownEvent> f),
                   add_listener(ListenerKind::MouseDown, Phase::Bubble, std::nullopt, std::move(f)))
    TESK_UI_SETTER(capture_any_mouse_down, (Listener<MouseDownEvent> f),
                   add_listener(ListenerKind::MouseDown, Phase::Capture, std::nullopt, std::move(f)))
    TESK_UI_SETTER(on_mouse_up, (MouseButton b, Listener<MouseUpEvent> f),
                   add_listener(ListenerKind::MouseUp, Phase::Bubble, b, std::move(f)))
    // A release anywhere outside the element (also outside the window), in the capture phase.
    TESK_UI_SETTER(on_mouse_up_out, (MouseButton b, Listener<MouseUpEvent> f),
                   add_listener(ListenerKind::MouseUpOut, Phase::Capture, b, std::move(f)))
    // A left press and release on this element (or a descendant, bubbling).
    TESK_UI_SETTER(on_click, (Listener<ClickEvent> f),
                   add_listener(ListenerKind::Click, Phase::Bubble, MouseButton::Left, std::move(f)))
    TESK_UI_SETTER(on_mouse_move, (Listener<MouseMoveEvent> f),
                   add_listener(ListenerKind::MouseMove, Phase::Bubble, std::nullopt, std::move(f)))
    TESK_UI_SETTER(on_scroll_wheel, (Listener<ScrollWheelEvent> f),
                   add_listener(ListenerKind::ScrollWheel, Phase::Bubble, std::nullopt, std::move(f)))
    TESK_UI_SETTER(on_drop, (Listener<FileDropEvent> f),
                   add_listener(ListenerKind::FileDrop, Phase::Bubble, std::nullopt, std::move(f)))
    TESK_UI_SETTER(on_key_down, (Listener<KeyDownEvent> f),
                   add_listener(ListenerKind::KeyDown, Phase::Bubble, std::nullopt, std::move(f)))
    TESK_UI_SETTER(capture_key_down, (Listener<KeyDownEvent> f),
                   add_listener(ListenerKind::KeyDown, Phase::Capture, std::nullopt, std::move(f)))
    TESK_UI_SETTER(on_key_up, (Listener<KeyUpEvent> f),
                   add_listener(ListenerKind::KeyUp, Phase::Bubble, std::nullopt, std::move(f)))
    TESK_UI_SETTER(capture_key_up, (Listener<KeyUpEvent> f),
                   add_listener(ListenerKind::KeyUp, Phase::Capture, std::nullopt, std::move(f)))
    // Keys of the window route along this element's path while the handle is focused.
    TESK_UI_SETTER(track_focus, (const FocusHandle& h), focus_id_ = h.id())

    // Read access (layout, paint, tests).
    ElementKind kind() const { return kind_; }
    const std::string& element_id() const { return id_; }
    const std::string& text_content() const { return text_; }
    const std::vector<Element>& child_elements() const { return children_; }
    std::vector<Element>& child_elements() { return children_; }
    const StyleRefinement* hover_style() const { return hover_.get(); }
    const StyleRefinement* drag_over_style() const { return drag_over_.get(); }
    const std::vector<ListenerEntry>& listeners() const { return listeners_; }
    bool has_listener(ListenerKind k) const;
    bool has_pointer_listener() const;
    std::uint64_t focus_id() const { return focus_id_; }
    const ImageSource& image_source() const { return image_; }
    const std::string& svg_path() const { return text_; }
    ElementFrame& frame() { return frame_; }
    const ElementFrame& frame() const { return frame_; }
    // The view this element stands for until the window renders it (see child(entity)).
    const EmbeddedView* embedded_view() const { return view_.get(); }
    std::unique_ptr<EmbeddedView> take_embedded_view() { return std::move(view_); }
    static Element make_view(EmbeddedView view) {
        Element e(ElementKind::Container);
        e.view_ = std::make_unique<EmbeddedView>(std::move(view));
        return e;
    }

    static Element make_text(std::string text) {
        Element e(ElementKind::Text);
        e.text_ = std::move(text);
        return e;
    }
    static Element make_image(ImageSource source) {
        Element e(ElementKind::Image);
        e.image_ = std::move(source);
        return e;
    }
    static Element make_svg(std::string path) {
        Element e(ElementKind::Svg);
        e.text_ = std::move(path);
        return e;
    }

private:
    void add_child(Element&& c) {
        if (children_.empty()) children_.reserve(4);  // most containers have a few children
        children_.push_back(std::move(c));
    }
    template <typename E>
    void add_listener(ListenerKind kind, Phase phase, std::optional<MouseButton> button, Listener<E> f) {
        listeners_.push_back(
            ListenerEntry{kind, phase, button, AnyListener(std::in_place_type<Listener<E>>, std::move(f))});
    }

    ElementKind kind_ = ElementKind::Container;
    std::uint64_t focus_id_ = 0;
    Style style_;
    std::string id_;
    std::string text_;  // text content, or the SVG path
    ImageSource image_;
    std::unique_ptr<StyleRefinement> hover_;
    std::unique_ptr<StyleRefinement> drag_over_;
    std::unique_ptr<EmbeddedView> view_;
    std::vector<Element> children_;
    std::vector<ListenerEntry> listeners_;
    ElementFrame frame_;
};

#undef TESK_UI_SETTER

using AnyElement = Element;

inline Element div() {
    return Element(ElementKind::Container);
}
inline Element text(std::string s) {
    return Element::make_text(std::move(s));
}
// A pixel buffer or an image file (PNG, JPEG, WebP) by path. Give file images the size they
// are drawn at (w/h): the file is decoded at that size.
inline Element img(ImageSource source) {
    return Element::make_image(std::move(source));
}
// An image bound to a picture source: new frames redraw only this image (size it with w/h or
// size_full; its intrinsic size is the current frame's).
inline Element picture(std::shared_ptr<PictureSource> source) {
    return Element::make_image(ImageSource(std::move(source)));
}
// An embedded SVG icon by exact path, tinted with the text colour.
inline Element svg(std::string path) {
    return Element::make_svg(std::move(path));
}

}  // namespace tesk::ui
