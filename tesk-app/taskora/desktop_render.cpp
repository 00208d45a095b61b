// The desktop window's element tree: root and title bar, the body with its layers, the
// wallpaper and glass-theme picker, the toast, the app-window frames and the icon tiles.
#include <fmt/format.h>
#include <system_error>

#include "tesk-app/taskora/desktop_view.hpp"
#include "tesk-app/taskora/glass.hpp"
#include "tesk-app/taskora/panels/panel_elements.hpp"
#include "tesk-app/taskora/panels/panels.hpp"
#include "tesk-app/taskora/tile.hpp"
#include "tesk-app/taskora/wallpaper.hpp"
#include "tesk-app/theme/palette.hpp"
#include "tesk-app/theme/phone_text.hpp"

namespace tesk::app::taskora {

using namespace tesk::ui;
using ui::text;  // not the tesk::text library namespace
using View = TaskoraDesktopView;
using VCx = Context<View>;

namespace {

// Window and frame colours of the app-wide light or dark theme.
struct DesktopColours {
    // LIGHT and DARK in colours() fill these fields by position, nine values each. A field added
    // or moved here needs the same change in both tables, or the later colours shift by one
    // without a compile error.
    Rgba window_bg, accent, border, title, muted, button_hover, stage_text, titlebar_line;
    Rgba toast_text;  // on the toast's fixed dark ground, in both themes
    // (stage_text lies on the fixed dark stage: the same light grey in both themes)
};
// Asks for the current theme on each call, so a theme change shows at the next render. Both tables
// are static, so the reference stays valid after the caller returns.
const DesktopColours& colours() {
    static const DesktopColours LIGHT{rgb(0xE4E8F2), rgb(0x7EC4F0), rgb(0x9AA8CC), rgb(0x151B21), rgb(0x3B456B),
                                      rgb(0xB2BFDF), rgb(0x8896C7), rgb(0x9AA8CC), rgb(0xFFF9F3)};
    static const DesktopColours DARK{rgb(0x0E1217), rgb(0x99D5F9), rgb(0x2D3652), rgb(0xFFF9F3), rgb(0xB1BDED),
                                     rgb(0x252F42), rgb(0x8896C7), rgb(0x2D3652), rgb(0xFFF9F3)};
    return theme::light_theme() ? LIGHT : DARK;
}
constexpr Rgba RED = rgb(0xEF4444);
// A window's name on its header while it moves (the glass accent): the primary buttons' dark text.
constexpr Rgba MOVING_HEADER_TEXT = rgb(0x151B21);
// Fixed in both themes, like the grip colours below, because the stage is the ground for the
// phone's picture and not part of the themed frame.
constexpr Rgba STAGE_BG = rgb(0x06080C);
constexpr Rgba GRIP = rgba(0x3B82F644);
constexpr Rgba GRIP_MARK = rgb(0xFFF9F3);  // on the grip over the fixed dark stage

// Swallows a press so that it does not bubble to the elements around. The header's button row uses
// it to keep a press on a button from starting a window move, and the shortcut tiles use it to
// keep the press from the body's handler.
void stop(const MouseDownEvent&, Window& w, App&) {
    w.stop_propagation();
}

// Whether the element with `id` (or one inside it) is what a press at `p` lands on.
bool pressed_on(const Window& w, ui::Point p, std::string_view id) {
    // The node list is flat and each node holds the index of its parent. The walk starts at the
    // node that was hit and climbs until the id matches or the index turns negative, so a press on
    // a child of the element counts too. A miss, or an index past the end, gives false.
    const auto& nodes = w.nodes();
    for (int i = w.hit_test(p); i >= 0 && static_cast<std::size_t>(i) < nodes.size();) {
        const auto& node = nodes[static_cast<std::size_t>(i)];
        if (node.element->element_id() == id) return true;
        i = node.parent;
    }
    return false;
}

// The UI library and the desktop's geometry each have their own Point type; the operations in
// desktop_ops.hpp take the latter.
Point to_point(ui::Point p) {
    return {p.x, p.y};
}

}  // namespace

// ---- icon tile ----

Element app_icon_tile(const DesktopState& s, const std::string& package, float size, float radius) {
    // A known icon file wins; otherwise the tile falls back to a coloured square with a letter.
    // Both branches use the same size and radius and refuse to shrink, so a layout does not move
    // when apply_icons delivers the picture later.
    if (auto it = s.app_icons.find(package); it != s.app_icons.end()) {
        return div()
            .w(px(size))
            .h(px(size))
            .flex_shrink_0()
            .rounded(px(radius))
            .overflow_hidden()
            .child(img(it->second.string()).w(px(size)).h(px(size)).object_fit(ObjectFit::Cover));
    }
    // The letter comes from the display name, but the colour is derived from the package. A label
    // that arrives or changes later can therefore alter the letter while the tile keeps its
    // colour.
    const std::string name = app_display_name(s.app_labels, package);
    return div()
        .w(px(size))
        .h(px(size))
        .flex_shrink_0()
        .rounded(px(radius))
        .bg(tile_colour(tile_colour_index(package)))
        .flex()
        .items_center()
        .justify_center()
        .text_center()
        .font_weight(FontWeight::Bold)
        .text_size(px(tile_font_size(size)))
        .text_color(tile_letter_colour(theme::light_theme()))
        .child(text(tile_letter(name)));
}

// ---- app-window frame ----

namespace {

// Builds the look only; the caller attaches the click. The id must differ between windows, which
// is why callers put the window id into it. The hover fill is the shared one, unlike in
// glyph_button, and it also replaces an active fill such as the red of a running recording.
Element icon_button(std::string id, std::string icon, float icon_size, Rgba icon_colour, Rgba fill) {
    const auto& c = colours();
    return div()
        .id(std::move(id))
        .w(px(22))
        .h(px(20))
        .rounded(rems(0.25f))
        .bg(fill)
        .hover([&](StyleRefinement& r) { r.bg(c.button_hover); })
        .flex()
        .items_center()
        .justify_center()
        .cursor_pointer()
        .text_color(icon_colour)
        .child(svg(std::move(icon)).size(px(icon_size)));
}

// The hover colour is a parameter so that the close button can turn red while minimise and
// maximise use the common hover fill.
Element glyph_button(std::string id, std::string glyph, Rgba colour, Rgba hover) {
    const auto& c = colours();
    return div()
        .id(std::move(id))
        .px(rems(0.375f))
        .py(px(1))
        .rounded(rems(0.25f))
        .bg(c.window_bg)
        .hover([&](StyleRefinement& r) { r.bg(hover); })
        .cursor_pointer()
        .text_size(px(10))
        .text_color(colour)
        .child(text(std::move(glyph)));
}

template <typename F>
Listener<ClickEvent> on_window(VCx& cx, std::uint32_t id, F f) {
    // Captures the window's id, not a reference to the window, since the list of windows may have
    // changed between render and click. The operation receives the id and finds the window itself.
    // Its bool decides whether a redraw is asked for.
    return cx.listener<ClickEvent>([id, f](View& v, const ClickEvent&, Window&, VCx& cx) {
        if (f(v, id, cx)) cx.notify();
    });
}

// Builds one window: the header with its buttons, then the stage with the picture or a status
// text, and the resize grip over the stage. Nothing is changed directly in the handlers; they pass
// the id and the pointer to the operations and redraw when those return true. The element is
// rebuilt on each render, so everything shown here must come from `w` or the view's state.
Element app_window_frame(View& v, const TaskoraAppWindow& w, VCx& cx) {
    const auto& c = colours();
    const auto& glass = glass_palette(v.state.glass_theme);
    const std::uint32_t id = w.id;
    const bool focused = v.state.focused_window == id;
    // Both parts are needed: the mode rules out a resize in progress, and the id rules out a move
    // of another window.
    const bool moving = v.state.window_drag.mode == WindowDragMode::Move && v.state.window_drag.window_id == id;
    // Moving takes precedence over focus, so a focused window that is being dragged shows the
    // accent and not the focused header colour.
    const Rgba header_bg = moving ? glass.accent : focused ? glass.header_focused : glass.header_other;

    // Shared by the header and the whole frame, and the body and root have the same handler, so a
    // drag goes on when the pointer outruns the window. One move can pass through several of them
    // as it bubbles, so drag_app_window has to cope with the same position twice.
    auto drag_move = cx.listener<MouseMoveEvent>([](View& v, const MouseMoveEvent& e, Window&, VCx& cx) {
        if (drag_app_window(v.state, to_point(e.position), e.left_pressed)) cx.notify();
    });
    // Runs for any left release over the frame, including those that end no drag; only a true
    // result causes a redraw.
    auto drag_release = cx.listener<MouseUpEvent>([](View& v, const MouseUpEvent&, Window&, VCx& cx) {
        if (end_window_drag(v.state)) cx.notify();
    });

    // The row swallows left presses as a whole. Without that, a press on a button, or in the gap
    // between two, would reach the header and begin a move. Clicks are still handled by the
    // buttons themselves.
    Element buttons =
        div()
            .flex_shrink_0()
            .flex()
            .items_center()
            .gap(rems(0.25f))
            .on_mouse_down(ui::MouseButton::Left, &stop)
            .child(icon_button(fmt::format("taskora-rec-{}", id), w.recording ? "icons/stop.svg" : "icons/record.svg",
                               10, w.recording ? c.title : RED, w.recording ? RED : c.window_bg)
                       .on_click(on_window(cx, id,
                                           [](View& v, std::uint32_t id, VCx&) {
                                               // Goes through the services because a recording
                                               // needs the clock and the folder for its file. The
                                               // icon and colours above follow w.recording, so they
                                               // change only once the view is drawn again.
                                               return toggle_window_recording(v.state, v.services, id);
                                           })))
            .child(icon_button(fmt::format("taskora-rot-{}", id), "icons/rotate-cw.svg", 11.5f,
                               w.orientation != 0 ? c.title : c.muted, w.orientation != 0 ? c.accent : c.window_bg)
                       .on_click(on_window(
                           cx, id, [](View& v, std::uint32_t id, VCx&) { return rotate_app_window(v.state, id); })))
            .child(icon_button(fmt::format("taskora-back-{}", id), "icons/back.svg", 12, c.muted, c.window_bg)
                       .on_click(on_window(cx, id,
                                           [](View& v, std::uint32_t id, VCx&) {
                                               // Only sends a key to the phone. The effect comes
                                               // back as new frames, so there is nothing to redraw
                                               // and the handler reports false; Home below does the
                                               // same.
                                               window_back(v.state, id);
                                               return false;
                                           })))
            .child(icon_button(fmt::format("taskora-home-{}", id), "icons/home.svg", 11.5f, c.muted, c.window_bg)
                       .on_click(on_window(cx, id,
                                           [](View& v, std::uint32_t id, VCx&) {
                                               window_home(v.state, id);
                                               return false;
                                           })))
            .child(
                icon_button(fmt::format("taskora-snap-l-{}", id), "icons/panel-left.svg", 11.5f, c.muted, c.window_bg)
                    .on_click(on_window(
                        cx, id, [](View& v, std::uint32_t id, VCx&) { return snap_app_window(v.state, id, false); })))
            .child(
                icon_button(fmt::format("taskora-snap-r-{}", id), "icons/panel-right.svg", 11.5f, c.muted, c.window_bg)
                    .on_click(on_window(
                        cx, id, [](View& v, std::uint32_t id, VCx&) { return snap_app_window(v.state, id, true); })))
            .child(glyph_button(fmt::format("taskora-min-{}", id), "\u2014", c.muted, c.button_hover)
                       .on_click(on_window(
                           cx, id, [](View& v, std::uint32_t id, VCx&) { return minimize_app_window(v.state, id); })))
            .child(glyph_button(fmt::format("taskora-max-{}", id), w.maximized ? "\u2750" : "\u25A1", c.muted,
                                c.button_hover)
                       .on_click(on_window(
                           cx, id,
                           [](View& v, std::uint32_t id, VCx&) { return toggle_maximize_app_window(v.state, id); })))
            .child(glyph_button(fmt::format("taskora-cls-{}", id), "\u00D7", c.title, RED)
                       .on_click(on_window(cx, id, [](View& v, std::uint32_t id, VCx&) {
                           // The window may be gone from the state after this call, so nothing
                           // here may use data of the window afterwards; the handler holds only
                           // its id.
                           return close_app_window(v.state, v.services, id);
                       })));

    Element header =
        div()
            .id(fmt::format("taskora-hdr-{}", id))
            .h(px(HEADER_HEIGHT))
            .w_full()
            .flex_shrink_0()
            .px(rems(0.5f))
            .bg(header_bg)
            .border_b(1)
            .border_color(glass.border)
            .cursor(moving ? CursorStyle::ClosedHand : CursorStyle::OpenHand)
            .flex()
            .items_center()
            .justify_between()
            .gap(rems(0.25f))
            .on_mouse_down(ui::MouseButton::Left,
                           cx.listener<MouseDownEvent>([id](View& v, const MouseDownEvent& e, Window& win, VCx& cx) {
                               // The root tracks this focus handle, so taking the focus back here
                               // lets the root's key handlers receive what is typed next.
                               v.focus_handle.focus(win);
                               // Ends the press at the header. The body's left-press handler,
                               // which closes open panels, therefore does not run when a window is
                               // grabbed by its header.
                               win.stop_propagation();
                               const ui::Point p = e.position;
                               if (on_header_press(v.state, id, {p.x, p.y})) cx.notify();
                           }))
            .on_mouse_move(drag_move)
            .on_mouse_up(ui::MouseButton::Left, drag_release)
            .child(div()
                       .flex_1()
                       .min_w(px(0))
                       .h_full()
                       .flex()
                       .items_center()
                       .gap(rems(0.375f))
                       .overflow_hidden()
                       .child(app_icon_tile(v.state, w.package, 18, 4))
                       .child(div()
                                  .id(fmt::format("taskora-name-{}", id))
                                  .min_w(px(0))
                                  .text_size(rems(0.75f))
                                  .font_weight(FontWeight::Semibold)
                                  .text_color(moving ? MOVING_HEADER_TEXT : glass.text_primary)
                                  .child(theme::phone_label(w.name))))
            .child(std::move(buttons));

    Element content;
    // A window that has a picture shows it whatever the session's state says, so the status texts
    // below appear only while there is none.
    if (w.image) {
        // One picture source per window id is kept in the view across renders, and the reference
        // creates an empty entry on first use. The source is made and filled once; w.image is not
        // set again on later renders, because new frames reach the image through show_picture
        // without a redraw.
        auto& picture_source = v.pictures[id];
        if (!picture_source) {
            picture_source = PictureSource::create();
            picture_source->set(w.image);
        }
        content =
            picture(picture_source).id(fmt::format("taskora-pic-{}", id)).size_full().object_fit(ObjectFit::Contain);
    } else {
        // The default text is replaced by whichever later check applies. A connecting session
        // supplies its own text; a session that ended by itself counts only while the state is
        // idle; a failure is shown with an "Error: " prefix. The state holds one alternative at a
        // time, so connecting and failed cannot both match.
        std::string status = "Memuat layar aplikasi...";
        if (const auto* c2 = std::get_if<protocol::SessionConnecting>(&w.state.value)) status = c2->text;
        if (w.session_lost && w.state.is_idle()) status = session_lost_line(w.name);
        if (const auto* f = std::get_if<protocol::SessionFailed>(&w.state.value))
            status = fmt::format("Error: {}", f->text);
        content = div()
                      .id(fmt::format("taskora-status-{}", id))
                      .p(rems(1))
                      .text_size(rems(0.75f))
                      .text_color(c.stage_text)
                      .child(text(std::move(status)));
    }

    // Makes the press handler for one button, so that three registrations share one body. The
    // outer lambda fixes the button, the inner one runs on the event.
    auto stage_down = [id](ui::MouseButton b) {
        return [id, b](View& v, const MouseDownEvent& e, Window& win, VCx& cx) {
            v.focus_handle.focus(win);
            // The library and the desktop each have a MouseButton enum, hence the qualified names.
            // Left and Right map to their counterparts and whatever else comes in becomes Middle,
            // so a fourth button would need its own case here.
            const ui::MouseButton which = b;
            const auto button = which == ui::MouseButton::Left    ? taskora::MouseButton::Left
                                : which == ui::MouseButton::Right ? taskora::MouseButton::Right
                                                                  : taskora::MouseButton::Middle;
            // The press is not stopped, unlike one on the header or the grip. A left press on a
            // stage thus also bubbles to the body's handler, which closes the open panels.
            if (stage_mouse_down(v.state, id, button, to_point(e.position))) cx.notify();
        };
    };
    // Registered for releases both on the stage and outside it, so a touch that began on the stage
    // is still ended when the pointer has left it. The outside case means that a release elsewhere
    // runs this for other windows' stages as well, each with its own id.
    auto stage_up = cx.listener<MouseUpEvent>([id](View& v, const MouseUpEvent& e, Window&, VCx& cx) {
        if (stage_mouse_up(v.state, id, to_point(e.position))) cx.notify();
    });

    Element stage =
        div()
            .id(fmt::format("taskora-stage-{}", id))
            .relative()
            .flex_1()
            .w_full()
            .bg(STAGE_BG)
            .flex()
            .items_center()
            .justify_center()
            .overflow_hidden()
            .on_mouse_down(ui::MouseButton::Left, cx.listener<MouseDownEvent>(stage_down(ui::MouseButton::Left)))
            .on_mouse_down(ui::MouseButton::Right, cx.listener<MouseDownEvent>(stage_down(ui::MouseButton::Right)))
            .on_mouse_down(ui::MouseButton::Middle, cx.listener<MouseDownEvent>(stage_down(ui::MouseButton::Middle)))
            .on_mouse_move(cx.listener<MouseMoveEvent>([id](View& v, const MouseMoveEvent& e, Window&, VCx& cx) {
                // The button state travels with the move, so the operation can tell a drag from a
                // hover and can notice that the button is no longer held.
                if (stage_mouse_move(v.state, id, to_point(e.position), e.left_pressed)) cx.notify();
            }))
            .on_mouse_up(ui::MouseButton::Left, stage_up)
            .on_mouse_up_out(ui::MouseButton::Left, stage_up)
            .on_scroll_wheel(cx.listener<ScrollWheelEvent>([id](View& v, const ScrollWheelEvent& e, Window&, VCx&) {
                // The event says whether its amounts are lines while the operation asks whether
                // they are pixels, hence the negation. The result is dropped: scrolling acts on
                // the phone, and the change arrives as a new picture.
                stage_scroll(v.state, id, to_point(e.position), e.dx, e.dy, !e.in_lines);
            }))
            .child(std::move(content))
            .child(div()
                       .id(fmt::format("taskora-resize-{}", id))
                       .absolute()
                       .right(px(0))
                       .bottom(px(0))
                       .w(px(16))
                       .h(px(16))
                       .rounded_tl(rems(0.375f))
                       .bg(GRIP)
                       .hover(panels::hover_bg_and_ink(c.accent, panels::DARK_INK))
                       .flex()
                       .items_center()
                       .justify_center()
                       .cursor(CursorStyle::ResizeNwse)
                       .text_size(px(9))
                       .text_color(GRIP_MARK)
                       .on_mouse_down(
                           ui::MouseButton::Left,
                           cx.listener<MouseDownEvent>([id](View& v, const MouseDownEvent& e, Window& win, VCx& cx) {
                               // The grip lies inside the stage, so the press must end here.
                               // Otherwise the stage's handler would also take it as a press on
                               // the phone's screen, in the middle of starting a resize.
                               win.stop_propagation();
                               v.focus_handle.focus(win);
                               if (on_resize_grip_press(v.state, id, to_point(e.position))) cx.notify();
                           }))
                       .child(text("\u25E2")));

    // The rect's height covers the stage only, so the frame adds the header on top: a rect 600
    // high gives a frame of 600 plus HEADER_HEIGHT. Code that places or clamps windows by the rect
    // has to allow for the same extra. The frame clips its children to keep the picture within the
    // rounded corners.
    return div()
        .id(fmt::format("taskora-app-win-{}", id))
        .absolute()
        .left(px(w.rect.x))
        .top(px(w.rect.y))
        .w(px(w.rect.width))
        .h(px(w.rect.height + HEADER_HEIGHT))
        .rounded(rems(0.75f))
        .bg(c.window_bg)
        .border_1()
        .border_color(focused ? c.accent : c.border)
        .shadow_lg()
        .overflow_hidden()
        .flex_col()
        .on_mouse_move(drag_move)
        .on_mouse_up(ui::MouseButton::Left, drag_release)
        .child(std::move(header))
        .child(std::move(stage));
}

// ---- body ----

Element wallpaper_layer(const DesktopState& s) {
    // Draws the chosen file under a thin dark tint, or a plain dark ground when none is chosen or
    // the file is missing.
    if (s.wallpaper_path) {
        std::error_code ec;
        // Looked up on each render, so a wallpaper that was deleted or sits on an unplugged drive
        // falls back to the plain ground. The error_code overload reports a failed lookup through
        // `ec` instead of throwing during a render.
        if (std::filesystem::exists(*s.wallpaper_path, ec) && !ec) {
            return div()
                .id("taskora-wallpaper")
                .absolute()
                .inset_0()
                .overflow_hidden()
                .child(img(s.wallpaper_path->string()).size_full().object_fit(ObjectFit::Cover))
                .child(div().absolute().inset_0().bg(rgba(0x05091238)));
        }
    }
    return div().id("taskora-wallpaper").absolute().inset_0().bg(rgb(0x0B1522));
}

// Lays the pinned apps out in a column that wraps into further columns. The height limit is the
// desktop's less 36, which leaves 18 px above and below: 800 gives 764. It does not go under 200,
// which takes effect on desktops lower than 236.
Element shortcuts_layer(View& v, VCx& cx) {
    Element grid = div()
                       .id("taskora-shortcuts")
                       .absolute()
                       .top(px(18))
                       .left(px(18))
                       .flex_col()
                       .flex_wrap()
                       .content_start()
                       .gap(rems(0.5f))
                       .max_h(px(std::max(v.state.desktop_size.height - 36.0f, 200.0f)));
    // Holds either the stored pins or the defaults, so a right press on a default also works:
    // toggle_desktop_pin turns the defaults into a stored list first.
    const auto list = desktop_shortcuts(v.state);
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The handlers below outlive this function and its list, so each keeps its own copy of the
        // package name.
        const std::string package = list[i];
        grid.child(div()
                       .id(fmt::format("taskora-quick-{}", i))
                       .w(px(82))
                       .py(rems(0.5f))
                       .px(rems(0.375f))
                       .rounded(rems(0.75f))
                       .hover([](StyleRefinement& r) { r.bg(rgba(0xFFFFFF18)); })
                       .flex_col()
                       .items_center()
                       .gap(rems(0.25f))
                       .cursor_pointer()
                       .on_mouse_down(ui::MouseButton::Left, &stop)
                       .on_mouse_down(
                           ui::MouseButton::Right,
                           cx.listener<MouseDownEvent>([package](View& v, const MouseDownEvent&, Window& w, VCx& cx) {
                               w.stop_propagation();
                               // The result is not needed, since the set of tiles and the toast
                               // have changed either way and the redraw is unconditional.
                               toggle_desktop_pin(v.state, v.services, package);
                               cx.notify();
                           }))
                       .on_click(cx.listener<ClickEvent>([package](View& v, const ClickEvent&, Window&, VCx& cx) {
                           // A false result leaves the view as it is, so no redraw is asked for.
                           if (open_app_window(v.state, v.services, package)) cx.notify();
                       }))
                       .child(div().rounded(px(12)).shadow_md().child(app_icon_tile(v.state, package, 46, 12)))
                       .child(div()
                                  .w_full()
                                  .text_center()
                                  .text_size(px(10.5f))
                                  .font_weight(FontWeight::Medium)
                                  .text_color(rgb(0xF8FAFC))
                                  .whitespace_nowrap()
                                  .overflow_hidden()
                                  .child(text(app_display_name(v.state.app_labels, package)))));
    }
    return grid;
}

// One button of the theme row. It is coloured from the palette of the theme in use, not of the
// theme it stands for. The selected one sits on the accent, so its text is a fixed dark colour
// instead of the palette's.
Element glass_theme_item(View& v, GlassTheme value, VCx& cx) {
    const auto& g = glass_palette(v.state.glass_theme);
    const bool selected = value == v.state.glass_theme;
    return div()
        .id(fmt::format("taskora-glass-th-{}", value))
        .flex_1()
        .py(rems(0.375f))
        .rounded(rems(0.5f))
        .border_1()
        .bg(selected ? g.accent : g.subtle_fill)
        .border_color(selected ? g.accent : g.border)
        .text_color(selected ? rgb(0x0B1420) : g.text_primary)
        .hover(panels::hover_bg_and_ink(g.hover_fill, g.text_primary))
        .cursor_pointer()
        .text_center()
        .text_size(px(10.5f))
        .font_weight(FontWeight::Semibold)
        .on_click(cx.listener<ClickEvent>([value](View& v, const ClickEvent&, Window&, VCx& cx) {
            // Applies and saves at once; there is no separate confirmation. The redraw then
            // recolours the glass surfaces, this button included.
            choose_glass_theme(v.state, v.services, value);
            cx.notify();
        }))
        .child(text(std::string(glass_theme_label(value))));
}

// The id uses the position in the gallery, so it is unique even when two entries share a name.
Element wallpaper_gallery_item(View& v, const WallpaperEntry& entry, std::size_t index, VCx& cx) {
    const auto& g = glass_palette(v.state.glass_theme);
    // Compares full paths, so the accent border follows the wallpaper in use however it was
    // chosen, including a gallery file picked through the file dialog. Without a chosen wallpaper
    // no entry is marked.
    const bool current = v.state.wallpaper_path && *v.state.wallpaper_path == entry.path;
    return div()
        .id(fmt::format("taskora-wp-gal-{}", index))
        .w(px(104))
        .h(px(64))
        .relative()
        .rounded(rems(0.75f))
        .overflow_hidden()
        .border_2()
        .border_color(current ? g.accent : g.border)
        .cursor_pointer()
        .on_click(cx.listener<ClickEvent>([entry](View& v, const ClickEvent&, Window&, VCx& cx) {
            // The listener holds a copy of the entry, so it does not depend on the gallery list
            // staying unchanged until the click. A refused path also needs the redraw, for its
            // toast.
            choose_gallery_wallpaper(v.state, v.services, entry);
            cx.notify();
        }))
        .child(img(entry.path.string()).size_full().object_fit(ObjectFit::Cover))
        .child(div()
                   .absolute()
                   .left(px(0))
                   .right(px(0))
                   .bottom(px(0))
                   .py(rems(0.125f))
                   .px(rems(0.375f))
                   .bg(rgba(0x050912AA))
                   .text_size(px(9.5f))
                   .font_weight(FontWeight::Medium)
                   .text_color(rgb(0xF8FAFC))
                   .whitespace_nowrap()
                   .overflow_hidden()
                   .child(text(wallpaper_caption(entry.name))));
}

// Assembles the picker from the theme row, the gallery and the button for a file from the PC. It
// keeps no state of its own: the selection marks come from the view's state, and the panel exists
// only while wallpaper_picker_open is set.
Element wallpaper_picker(View& v, VCx& cx) {
    const auto& g = glass_palette(v.state.glass_theme);
    Element themes = div().flex().items_center().gap(rems(0.375f));
    // The bound is inclusive, matching the clamp in choose_glass_theme, so raising GLASS_THEME_MAX
    // adds a button here by itself. It must stay below the largest value of GlassTheme, or the
    // counter would wrap and the loop would not end.
    for (GlassTheme t = 0; t <= GLASS_THEME_MAX; ++t) themes.child(glass_theme_item(v, t, cx));
    Element gallery = div().flex().flex_wrap().content_start().gap(rems(0.5f));
    for (std::size_t i = 0; i < v.state.wallpapers.size(); ++i) {
        gallery.child(wallpaper_gallery_item(v, v.state.wallpapers[i], i, cx));
    }
    auto label = [&](std::string t) {
        return div()
            .text_size(px(10.5f))
            .font_weight(FontWeight::Medium)
            .text_color(g.text_muted)
            .child(text(std::move(t)));
    };
    return panels::panel_shell("taskora-wallpaper-picker", g)
        .right(px(16))
        .w(px(360))
        .gap(rems(0.75f))
        .child(panels::panel_header(
            panels::icon_title("icons/image.svg", "Wallpaper & Tema Glass", g),
            panels::icon_square("taskora-wp-close", "icons/x.svg", 24, g.text_primary, RED, g)
                .on_click(cx.listener<ClickEvent>([](View& v, const ClickEvent&, Window&, VCx& cx) {
                    // Clearing the flag is enough to close the panel, because the next render
                    // simply leaves it out.
                    v.state.wallpaper_picker_open = false;
                    cx.notify();
                }))))
        .child(div().flex_col().gap(rems(0.375f)).child(label("Gaya Kaca (Glass Theme)")).child(std::move(themes)))
        .child(div()
                   .flex_col()
                   .gap(rems(0.375f))
                   .child(label(fmt::format("Galeri Wallpaper Tesk ({})", v.state.wallpapers.size())))
                   .child(std::move(gallery)))
        .child(div()
                   .id("taskora-wp-pick-file")
                   .w_full()
                   .py(rems(0.5f))
                   .px(rems(0.75f))
                   .rounded(rems(0.75f))
                   .bg(g.subtle_fill)
                   .hover([&](StyleRefinement& r) { r.bg(g.hover_fill); })
                   .border_1()
                   .border_color(g.border)
                   .flex()
                   .items_center()
                   .justify_center()
                   .gap(rems(0.5f))
                   .cursor_pointer()
                   .text_size(rems(0.75f))
                   .font_weight(FontWeight::Semibold)
                   .text_color(g.text_primary)
                   .on_click(cx.listener<ClickEvent>(
                       [](View& v, const ClickEvent&, Window&, VCx& cx) { v.pick_wallpaper_file(cx); }))
                   .child(svg("icons/folder.svg").size(px(13.5f)).text_color(g.accent))
                   .child(text("Pilih Wallpaper Lain dari PC...")));
}

// Needs s.toast to be set, since it is read without a check; render_desktop tests it first. The
// box is 380 wide and centred by hand: a desktop 1280 wide gives (1280 - 380) / 2 = 450. Below a
// width of 412 the left edge stays at 16 and the toast is no longer centred.
Element toast_element(const DesktopState& s) {
    const auto& c = colours();
    return div()
        .id("taskora-toast")
        .absolute()
        .top(px(14))
        .left(px(std::max((s.desktop_size.width - 380.0f) / 2.0f, 16.0f)))
        .w(px(380))
        .py(rems(0.5f))
        .px(rems(0.875f))
        .rounded(rems(0.75f))
        .bg(rgba(0x0B1220EE))
        .border_1()
        .border_color(c.accent)
        .shadow_lg()
        .pointer_events_none()  // no controls: presses reach what lies beneath
        .text_center()
        .text_size(rems(0.75f))
        .font_weight(FontWeight::Medium)
        .text_color(c.toast_text)
        .line_clamp(3)
        .child(text(theme::phone_text(s.toast->first, true)));
}

// Builds the area under the title bar as a stack of layers. The order in which children are added
// is the order in which they are painted, so a later one covers an earlier one.
Element render_desktop(View& v, float width, float height, VCx& cx) {
    // Must come first: the layers below read the desktop size and the window rects that this call
    // writes. The floors keep the layout usable in a tiny window: a viewport of 1280 by 800 gives
    // 1280 by 708, while 300 by 200 gives 320 by 240.
    refresh_layout(v.state, {std::max(width, 320.0f), std::max(height - 92.0f, 240.0f)});
    Element body =
        div()
            .id("taskora-desktop")
            .flex_1()
            .w_full()
            .min_h(px(0))
            .relative()
            .overflow_hidden()
            .bg(rgb(0x070B14))
            .on_mouse_down(ui::MouseButton::Left,
                           cx.listener<MouseDownEvent>([](View& v, const MouseDownEvent&, Window& w, VCx& cx) {
                               // Runs for left presses that no child has stopped, such as those on
                               // the bare wallpaper, and brings the keyboard back to the desktop.
                               v.focus_handle.focus(w);
                               auto& s = v.state;
                               // Tests the flags first so that a press with nothing open costs no
                               // redraw. A panel added later needs its flag both in this test and
                               // in the resets below.
                               if (s.drawer_open || s.notifications_open || s.wallpaper_picker_open ||
                                   s.search_focused || s.quick_settings_open || s.files_open) {
                                   s.drawer_open = s.notifications_open = s.wallpaper_picker_open = false;
                                   s.search_focused = s.quick_settings_open = s.files_open = false;
                                   // Is reset together with the panels. The root's capture handler
                                   // has already run for this press, so a note being edited has
                                   // gone through end_note_editing before the flag is cleared
                                   // here.
                                   s.note_editing = false;
                                   cx.notify();
                               }
                           }))
            .on_mouse_move(cx.listener<MouseMoveEvent>([](View& v, const MouseMoveEvent& e, Window&, VCx& cx) {
                // Carries on a move or resize when the pointer has left the window's frame, as
                // happens with quick movements.
                if (drag_app_window(v.state, to_point(e.position), e.left_pressed)) cx.notify();
            }))
            .on_mouse_up(ui::MouseButton::Left,
                         cx.listener<MouseUpEvent>([](View& v, const MouseUpEvent&, Window&, VCx& cx) {
                             if (end_window_drag(v.state)) cx.notify();
                         }))
            .on_mouse_up_out(ui::MouseButton::Left,
                             cx.listener<MouseUpEvent>([](View& v, const MouseUpEvent&, Window&, VCx& cx) {
                                 // Covers a release over the title bar or outside the desktop
                                 // area, which would otherwise leave the window stuck to the
                                 // pointer.
                                 if (end_window_drag(v.state)) cx.notify();
                             }));
    // The wallpaper lies lowest, then shortcuts and widgets, so windows cover all three.
    body.child(wallpaper_layer(v.state));
    body.child(shortcuts_layer(v, cx));
    body.child(panels::render_widgets(v, std::max(width, 320.0f), cx));
    // Windows are drawn in list order, so the last one is on top. Bringing a window to the front
    // therefore means moving it to the end of the list.
    for (const auto& w : v.state.windows) {
        // A minimised window gets no element but stays in the list, with its session data, and is
        // still counted in the title bar.
        if (!w.minimized) body.child(app_window_frame(v, w, cx));
    }
    // Added after the windows so that a maximised or dragged window cannot hide the dock. The
    // panels follow and cover the dock in turn.
    body.child(panels::render_dock(v, cx));
    if (v.state.drawer_open) body.child(panels::render_app_drawer(v, cx));
    if (v.state.notifications_open) body.child(panels::render_notification_center(v, cx));
    if (v.state.wallpaper_picker_open) body.child(wallpaper_picker(v, cx));
    if (v.state.quick_settings_open) body.child(panels::render_quick_settings(v, cx));
    if (v.state.files_open) body.child(panels::render_file_manager(v, cx));
    // Comes last so that the message stays visible over any open panel; it takes no pointer
    // events, so it does not block what it covers.
    if (v.state.toast) body.child(toast_element(v.state));
    return body;
}

// Replaces the system's title bar: it offers the drag area, the running count and the three window
// buttons. The drag handler sits on the left part only, so a press on a button does not begin a
// move.
Element title_bar(View& v, VCx& cx) {
    const auto& c = colours();
    auto button = [&](std::string id, std::string icon, float size, Rgba hover) {
        return div()
            .id(std::move(id))
            .w(px(36))
            .h_full()
            .flex()
            .items_center()
            .justify_center()
            .cursor_pointer()
            .text_color(c.muted)
            .hover([&](StyleRefinement& r) { r.bg(hover); })
            .child(svg(std::move(icon)).size(px(size)));
    };
    return div()
        .w_full()
        .h(px(TITLE_BAR_HEIGHT))
        .flex_shrink_0()
        .flex()
        .items_center()
        .justify_between()
        .bg(c.window_bg)
        .border_b(1)
        .border_color(c.titlebar_line)
        .child(div()
                   .id("taskora-titlebar-drag")
                   .flex_1()
                   .h_full()
                   .px(rems(0.75f))
                   .flex()
                   .items_center()
                   .gap(rems(0.5f))
                   .on_mouse_down(ui::MouseButton::Left,
                                  [](const MouseDownEvent&, Window& w, App&) {
                                      // A maximised window is restored before the move begins, so
                                      // that it is the normal-sized window that follows the
                                      // pointer.
                                      if (w.is_maximized()) w.restore();
                                      w.begin_move();
                                  })
                   .child(div()
                              .py(px(1))
                              .px(rems(0.375f))
                              .rounded(rems(0.25f))
                              .bg(c.accent)
                              .text_size(px(9.5f))
                              .font_weight(FontWeight::Bold)
                              .text_color(theme::palette().text_on_accent)
                              .child(text("TASKORA")))
                   .child(div()
                              .id("taskora-title")
                              .text_size(rems(0.75f))
                              .font_weight(FontWeight::Medium)
                              .text_color(c.muted)
                              .whitespace_nowrap()
                              .child(text(fmt::format("Tesk Taskora Desktop \u2014 {} ({} app berjalan)",
                                                      v.state.device_label, v.state.windows.size())))))
        .child(div()
                   .h_full()
                   .flex()
                   .items_center()
                   .child(button("taskora-win-min", "icons/minus.svg", 13, c.button_hover)
                              .on_click([](const ClickEvent&, Window& w, App&) { w.minimize(); }))
                   .child(button("taskora-win-max", "icons/maximize.svg", 12, c.button_hover)
                              .on_click([](const ClickEvent&, Window& w, App&) {
                                  // One button serves both directions, and the state is asked of
                                  // the window at the click, so it is right even if the window was
                                  // maximised by other means.
                                  if (w.is_maximized()) {
                                      w.restore();
                                  } else {
                                      w.maximize();
                                  }
                              }))
                   .child(button("taskora-win-close", "icons/x.svg", 13, RED)
                              .on_click(cx.listener<ClickEvent>([](View& v, const ClickEvent&, Window& w, VCx& cx) {
                                  // The app windows are closed while the view and its state still
                                  // exist; the desktop window goes only afterwards.
                                  close_all_app_windows(v.state);
                                  Window* win = &w;
                                  // Removal is put off until the event has been handled, because
                                  // this listener and the view it works on belong to the window
                                  // being removed.
                                  cx.defer([win] { win->remove_window(); });
                              }))));
}

// Translates the library's key event into the plain KeyInput of the operations, which keeps them
// free of UI types. The platform modifier becomes `meta`. Releases pass no text, since a key types
// only when it goes down.
KeyInput key_input(const std::string& key, const std::optional<std::string>& text, const Modifiers& m) {
    KeyInput k;
    k.key = key;
    k.text = text;
    k.ctrl = m.control;
    k.alt = m.alt;
    k.shift = m.shift;
    k.meta = m.platform;
    return k;
}

}  // namespace

// Builds the whole tree anew from the state. The root holds the handlers that must see events
// wherever they occur: the capture handlers run before those of the children, so a child that
// stops an event cannot hide it from them.
Element TaskoraDesktopView::render(Window& window, VCx& cx) {
    const auto& c = colours();
    const ui::Size size = window.viewport_size();
    return div()
        .id("tesk-taskora-root")
        .track_focus(focus_handle)
        .size_full()
        .flex_col()
        .bg(c.window_bg)
        .text_color(c.title)
        .drag_over([&](StyleRefinement& r) { r.border(2).border_color(c.accent); })
        .on_mouse_move(cx.listener<MouseMoveEvent>([](View& v, const MouseMoveEvent& e, Window&, VCx& cx) {
            // The title bar is outside the body, so a drag that passes over it is followed here.
            if (drag_app_window(v.state, to_point(e.position), e.left_pressed)) cx.notify();
        }))
        .on_mouse_up(ui::MouseButton::Left,
                     cx.listener<MouseUpEvent>([](View& v, const MouseUpEvent&, Window&, VCx& cx) {
                         if (end_window_drag(v.state)) cx.notify();
                     }))
        .on_mouse_up_out(ui::MouseButton::Left,
                         cx.listener<MouseUpEvent>([](View& v, const MouseUpEvent&, Window&, VCx& cx) {
                             // Ends the drag when the button is released outside the root, so the
                             // window does not go on following the pointer when it returns.
                             if (end_window_drag(v.state)) cx.notify();
                         }))
        .capture_any_mouse_down(cx.listener<MouseDownEvent>([](View& v, const MouseDownEvent& e, Window& w, VCx& cx) {
            // Any press outside the sticky note ends its editing, while one on the note or its
            // contents leaves it going. This has to happen in the capture phase: headers, tiles
            // and the grip stop their presses, and a bubbling handler would miss those.
            if (pressed_on(w, e.position, "taskora-widget-note")) return;
            if (panels::end_note_editing(v.state, v.services)) cx.notify();
        }))
        .capture_key_down(cx.listener<KeyDownEvent>([](View& v, const KeyDownEvent& e, Window& w, VCx& cx) {
            // A true result means that the desktop has used the key, so it is kept from whatever
            // lies further in and the view is redrawn. A false result lets the key go on as usual.
            if (desktop_key_down(v.state, v.services, key_input(e.key, e.text, e.modifiers))) {
                w.stop_propagation();
                cx.notify();
            }
        }))
        .capture_key_up(cx.listener<KeyUpEvent>([](View& v, const KeyUpEvent& e, Window&, VCx&) {
            // The result is dropped, so a release neither redraws the view nor stops the event.
            desktop_key_up(v.state, v.services, key_input(e.key, std::nullopt, e.modifiers));
        }))
        .on_drop(cx.listener<FileDropEvent>(
            [](View& v, const FileDropEvent& e, Window&, VCx& cx) { panels::desktop_file_drop(v, cx, e.paths); }))
        .child(title_bar(*this, cx))
        .child(render_desktop(*this, size.width, size.height, cx));
}

}  // namespace tesk::app::taskora
