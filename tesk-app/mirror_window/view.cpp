/*
 * Draws the mirror window from workspace state, fits its size to the stream, and opens, refits and
 * closes it for the workspace. A render borrows the workspace to build the title bar and canvas,
 * and the handlers planted there go back into the workspace when input arrives, so session, pause
 * and panel state live there and not in the view. Opening queues the first fit and, if there is a
 * frame slot, starts a pump whose tick writes new frames into the view. Images must leave the view
 * before its window is removed, and each path here that removes a window does so in that order.
 */
#include "tesk-app/mirror_window/view.hpp"

#include "tesk-app/mirror_window/install.hpp"

#include <utility>

#include "tesk-app/mirror_window/colors.hpp"
#include "tesk-app/mirror_window/editor_overlay.hpp"
#include "tesk-app/mirror_window/frame_pump.hpp"
#include "tesk-app/mirror_window/geometry.hpp"
#include "tesk-app/mirror_window/handlers.hpp"
#include "tesk-app/mirror_window/overlay_panel.hpp"
#include "tesk-app/mirror_window/ports.hpp"
#include "tesk-app/theme/palette.hpp"
#include "tesk-app/theme/titlebar.hpp"

namespace tesk::app::mirror_window {

using workspace::TeskWorkspace;
using workspace::WorkspaceContext;
using WeakWs = ui::WeakEntity<TeskWorkspace>;

namespace {

// The drag-over look of the roots and the canvas: a 2 px accent border.
void root_style(ui::StyleRefinement& s) {
    s.border(2).border_color(colors::ACCENT.pick(theme::light_theme()));
}

// Adapts a handler that wants the workspace into a plain element listener. The listener holds only
// a weak handle, so the element tree does not keep the workspace alive, and an update that fails
// is dropped without notice.
template <typename E, typename F>
ui::Listener<E> on_workspace(WeakWs weak, F f) {
    return [weak, f](const E& e, ui::Window& w, ui::App& app) {
        (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext& cx) { f(ws, e, w, cx); });
    };
}

// Looks up a session port afresh for each press. Without a session the key buttons do nothing,
// while mute, pause, full screen and close still take effect because they act on the workspace or
// the window.
void run_panel_button(TeskWorkspace& ws, PanelButton b, ui::Window& window, WorkspaceContext& cx) {
    std::unique_ptr<SessionPort> session;
    if (ws.session_handle) session = session_port(*ws.session_handle);
    switch (b) {
        case PanelButton::Home:
            if (session) press_keycode(*session, KEYCODE_HOME);
            break;
        case PanelButton::Back:
            if (session) press_back_or_screen_on(*session);
            break;
        case PanelButton::Recents:
            if (session) press_keycode(*session, KEYCODE_APP_SWITCH);
            break;
        case PanelButton::VolumeUp:
            if (session) press_keycode(*session, KEYCODE_VOLUME_UP);
            break;
        case PanelButton::VolumeDown:
            if (session) press_keycode(*session, KEYCODE_VOLUME_DOWN);
            break;
        case PanelButton::Power:
            if (session) press_keycode(*session, KEYCODE_POWER);
            break;
        case PanelButton::Mute:
            // The flag flips even with no session, so the choice is remembered; only the call to
            // the port depends on a live session.
            ws.audio_muted = !ws.audio_muted;
            if (session) session->set_audio_muted(ws.audio_muted);
            break;
        case PanelButton::Pause:
            // Nothing is sent to the session here. The frame tick set up in MirrorWindows::open
            // reads this flag on each run and hands it to the frame loop.
            ws.paused = !ws.paused;
            break;
        case PanelButton::Fullscreen:
            toggle_fullscreen(window);
            break;
        case PanelButton::Close:
            // Closes the panel, not the window: build_canvas adds the panel only while this flag
            // is set.
            ws.overlay_panel_open = false;
            break;
    }
    // Reached by every button, since no case returns early. The mirror window observes the
    // workspace, so this notification reaches it as well.
    cx.notify();
}

// Runs inside the workspace update made by render. The `ws` reference is good only for this call,
// so the handlers, which run later, capture `weak` and get their own reference from a new update.
ui::Element build_canvas(TeskWorkspace& ws, const MirrorWindowView& view, WeakWs weak) {
    const bool light = theme::light_theme();
    // Copied by value because the mouse handlers below outlive this call and must not refer to the
    // view.
    const ui::FocusHandle focus = view.focus_handle;
    auto canvas = ui::div()
                      .id("mirror-canvas")
                      .relative()
                      .track_focus(focus)
                      .size_full()
                      .flex()
                      .items_center()
                      .justify_center()
                      .bg(colors::CANVAS)
                      .overflow_hidden()
                      .drag_over(root_style);
    for (auto button : {ui::MouseButton::Left, ui::MouseButton::Right, ui::MouseButton::Middle}) {
        canvas.on_mouse_down(button, [weak, focus](const ui::MouseDownEvent& e, ui::Window& w, ui::App& app) {
            (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext& cx) {
                // Focus moves before the press is handled, so the canvas already has the keyboard
                // when the handler runs.
                focus.focus(w);
                handle_canvas_mouse_down(ws, e, cx);
            });
        });
        canvas.on_mouse_up(button, on_workspace<ui::MouseUpEvent>(weak, [](auto& ws, const auto& e, auto&, auto& cx) {
                               handle_canvas_mouse_up(ws, e, cx);
                           }));
    }
    // A left drag that starts on the canvas may end outside it. This passes that release to the
    // same handler as a release inside, so the press does not stay without its matching release.
    // The right and middle buttons have no such listener.
    canvas.on_mouse_up_out(ui::MouseButton::Left,
                           on_workspace<ui::MouseUpEvent>(weak, [](auto& ws, const auto& e, auto&, auto& cx) {
                               handle_canvas_mouse_up(ws, e, cx);
                           }));
    canvas.on_mouse_move(on_workspace<ui::MouseMoveEvent>(
        weak, [](auto& ws, const auto& e, auto&, auto& cx) { handle_canvas_mouse_move(ws, e, cx); }));
    canvas.on_scroll_wheel(on_workspace<ui::ScrollWheelEvent>(
        weak, [](auto& ws, const auto& e, auto&, auto& cx) { handle_canvas_scroll(ws, e, cx); }));
    canvas.on_drop(on_workspace<ui::FileDropEvent>(
        weak, [](auto& ws, const auto& e, auto&, auto& cx) { handle_file_drop(ws, e, cx); }));

    // Until a frame arrives, an empty element with the same id stands in. ViewOps::picture_changed
    // notifies the view on the first picture, which brings control back here to swap in the real
    // one; later frames change the picture source without rebuilding this tree.
    if (view.frame.current_image)
        canvas.child(ui::picture(view.picture).id("mirror-picture").size_full().object_fit(ui::ObjectFit::Contain));
    else
        canvas.child(ui::div().id("mirror-picture"));
    if (ws.keymap_editor_open) {
        // Passes the address of the workspace's profile, not a copy. The canvas size was stored by
        // render just before this call, so the editor is laid out for the current viewport. Edits
        // come back later as commands and are applied in an update of their own.
        KeymapEditorInput in{&ws.keymap_profile, ws.keymap_selected_binding, ws.mirror_canvas_size,
                             device_frame_size(ws), light};
        canvas.child(render_keymap_editor(in, [weak](const EditorCommand& c, ui::Window&, ui::App& app) {
            (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext& cx) { run_editor_command(ws, c, cx); });
        }));
    }
    if (ws.overlay_panel_open) {
        OverlayPanelInput in;
        // Battery and fps stay unset in the input when the workspace has no reading or no frame
        // slot.
        if (ws.battery) in.battery = BatteryReading{ws.battery->level, ws.battery->charging, ws.battery->temperature};
        if (ws.frame_slot) in.fps = video::read_video_frame_stats(*ws.frame_slot).fps;
        in.log_lines = newest_lines(ws.activity_log);
        in.light_theme = light;
        canvas.child(render_overlay_panel(in, [weak](PanelButton b, ui::Window& w, ui::App& app) {
            (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext& cx) { run_panel_button(ws, b, w, cx); });
        }));
    }
    return canvas;
}

// Collects what the title bar shows into a separate value, so the bar needs no access to the
// workspace. Recording counts as active only with a session, and the handle is tested first
// because the status is read through it. Without a frame slot the stats keep their defaults.
theme::TitleBarInput titlebar_input(const TeskWorkspace& ws) {
    theme::TitleBarInput in;
    in.status_message = ws.status_notice;
    in.session_state = ws.session_state;
    in.streaming = ws.session_state.is_streaming();
    in.paused = ws.paused;
    in.light_theme = ws.light_theme;
    in.recording_active = ws.session_handle && ws.session_handle->recording_status().active;
    if (ws.frame_slot) in.stats = video::read_video_frame_stats(*ws.frame_slot);
    return in;
}

}  // namespace

ui::Element MirrorWindowView::render(ui::Window& window, ui::Context<MirrorWindowView>&) {
    // Declared outside the update so that the lambda can fill them while it has the workspace, and
    // the root can take them over once the update has ended.
    ui::Element titlebar, canvas;
    ui::App& app = window.app();
    const WeakWs weak = workspace.downgrade();
    workspace.update(app, [&](TeskWorkspace& ws, WorkspaceContext&) {
        theme::TitleBarActions actions;
        actions.toggle_recording = [weak](ui::Window&, ui::App& a) {
            (void)weak.update(a, [](TeskWorkspace& ws, WorkspaceContext& cx) { ws.toggle_recording(cx); });
        };
        actions.before_close = [weak](ui::Window&, ui::App& a) {
            (void)weak.update(a, [](TeskWorkspace& ws, WorkspaceContext& cx) { ws.log_mirror_window_closed(cx); });
        };
        titlebar = theme::render_titlebar(titlebar_input(ws), theme::WindowKind::Mirror, std::move(actions));
        // Must come before build_canvas, which reads this size for the key-map editor. The flag
        // below tells the workspace that the size belongs to a drawn canvas; open clears it again
        // for each new window.
        ws.mirror_canvas_size = canvas_size_for(window.viewport_size());
        ws.mirror_canvas_rendered = true;
        canvas = build_canvas(ws, *this, weak);
    });
    // The root's handlers hold a strong handle, unlike those on the canvas. The view's `workspace`
    // field is one too, so the workspace already lives at least as long as the view.
    const auto strong = workspace;
    // The canvas wrapper takes the height left under the title bar. Its minimum height of 0 lets
    // it shrink below the size of its content; with the usual flex minimum, a large picture could
    // push the layout past the window.
    return ui::div()
        .id("tesk-mirror-root")
        .size_full()
        .flex_col()
        .bg(colors::CANVAS)
        .text_color(colors::FOREGROUND.pick(theme::light_theme()))
        .drag_over(root_style)
        .capture_key_down([strong](const ui::KeyDownEvent& e, ui::Window& w, ui::App& a) {
            strong.update(a, [&](TeskWorkspace& ws, WorkspaceContext& cx) { handle_key_down(ws, e, w, cx); });
        })
        .capture_key_up([strong](const ui::KeyUpEvent& e, ui::Window&, ui::App& a) {
            strong.update(a, [&](TeskWorkspace& ws, WorkspaceContext& cx) { handle_key_up(ws, e, cx); });
        })
        .on_drop([strong](const ui::FileDropEvent& e, ui::Window&, ui::App& a) {
            strong.update(a, [&](TeskWorkspace& ws, WorkspaceContext& cx) { handle_file_drop(ws, e, cx); });
        })
        .child(std::move(titlebar))
        .child(ui::div().flex_1().w_full().min_h(ui::px(0)).child(std::move(canvas)));
}

void MirrorWindowView::fit_mirror_window(std::uint32_t w, std::uint32_t h, ui::Window& window) {
    const FrameSize size{w, h};
    if (!size.known()) return;
    // Repeating the recorded size leaves the window as it stands, including a size the user has
    // dragged it to. After a fit to 1080x2400, another call with 1080x2400 stops here, while a
    // rotation to 2400x1080 goes on.
    if (frame.frame_size && *frame.frame_size == size) return;
    std::optional<ui::Size> display;
    if (auto b = window.display_bounds()) display = b->size;
    const FitBox box = fit_box(display);
    // Recorded ahead of the exits below, so a size that led to no resize, in full screen or
    // because no fitted size was found, also counts as handled and is not tried again on the next
    // call.
    frame.frame_size = size;
    if (window.is_fullscreen()) return;
    const auto fitted = fitted_window_size(size, box);
    if (!fitted) return;
    window.resize(*fitted);
    // A window that grew where it stood may now reach past the screen's edge: bring it back
    // inside the usable area.
    auto& system = window.platform_window();
    // Read after the resize, and checked against the fitted size just requested. If the platform
    // reports no position or no usable bounds, the window stays where it is; an empty result from
    // position_inside also means no move.
    const auto at = system.position();
    const auto usable = system.usable_display_bounds();
    if (!at || !usable) return;
    if (auto inside = position_inside(*at, *fitted, *usable)) system.set_position(*inside);
}

// The frame and the picture source each hold the image, because picture_changed copies the pointer
// from one to the other. Clearing only one would keep the pixels in memory through the other.
void MirrorWindowView::release_image() {
    frame.current_image.reset();
    picture->set(nullptr);
}

// ---- the seam ----

namespace {

// The frame loop's window operations on the view.
struct ViewOps final : FrameWindowOps {
    // These references last for one tick: the pump's callback builds a ViewOps inside
    // update_window and drops it before returning, so it must not be stored.
    MirrorWindowView& view;
    ui::Window& window;
    ui::Context<MirrorWindowView>& cx;
    bool first = false;
    ViewOps(MirrorWindowView& v, ui::Window& w, ui::Context<MirrorWindowView>& c) : view(v), window(w), cx(c) {}
    void fit(std::uint32_t w, std::uint32_t h) override { view.fit_mirror_window(w, h, window); }
    // Gives up only the reference passed in. The pixels are freed when the last holder lets go,
    // and the picture source may still be one.
    void release_image(std::shared_ptr<const ui::PixelImage> image) override { image.reset(); }
    void picture_changed() override {
        // Has to be read before the set below, after which the source already holds a picture and
        // the first one could not be told apart.
        const bool first_picture = !view.picture->current();
        view.picture->set(view.frame.current_image);
        // The first picture puts the image element in place; later ones redraw only the picture.
        if (first_picture) cx.notify();
    }
};

// The default opener. A failed result and a thrown std::exception both come back as an error
// string, so open has a single failure path.
std::expected<ui::WindowId, std::string> framework_open(
    ui::App& app, const ui::WindowOptions& options,
    std::function<ui::Entity<MirrorWindowView>(ui::Window&, ui::App&)> build) {
    try {
        auto opened = app.open_window(options, [&](ui::Window& w, ui::App& a) { return build(w, a); });
        if (!opened) return std::unexpected(opened.error().to_string());
        return *opened;
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace

MirrorWindows::MirrorWindows(WindowOpener opener)
    : opener_(opener ? std::move(opener) : WindowOpener(framework_open)) {}

std::expected<ui::WindowId, std::string> MirrorWindows::open(ui::App& app, WeakWs weak, ui::Size content,
                                                             std::uint32_t fw, std::uint32_t fh) {
    // Both refusals come before the old window is touched, so a call that fails here leaves an
    // existing mirror window standing. A failure in the opener comes later, when the old window is
    // already gone.
    if (app.is_shutting_down()) return std::unexpected(std::string("the application is closing"));
    auto strong = weak.upgrade();
    if (!strong) return std::unexpected(std::string("the workspace is gone"));
    // Never two mirror windows: one this seam opened before and that still stands goes.
    if (last_ && app.window(*last_)) {
        const ui::WindowId old = *last_;
        (void)app.update_window<MirrorWindowView>(old, [](MirrorWindowView& v, ui::Window& w, auto&) {
            v.release_image();
            w.remove_window();
        });
    }
    ui::WindowOptions options;
    options.title = MIRROR_WINDOW_TITLE;
    // `content` is the area below the title bar, so the bar's height is added: a content height of
    // 800 asks for a window of 800 + TITLE_BAR_HEIGHT.
    options.size = {content.width, content.height + TITLE_BAR_HEIGHT};
    options.focus = true;
    options.show = true;
    // The picture takes presses right up to the window's sides and bottom.
    options.edge_resize = ui::EdgeResize::CornersAndTop;
    auto workspace = *strong;
    auto opened = opener_(app, options, [workspace](ui::Window& w, ui::App& a) {
        // The same handle is focused here and stored in the view, whose canvas tracks it, so the
        // keyboard is on the canvas from the first render.
        const ui::FocusHandle focus = ui::FocusHandle::create();
        focus.focus(w);
        // Ties the window to the workspace's notifications, so changes made outside the view, such
        // as a new status notice, show up here.
        w.observe(workspace.id());
        return a.new_entity<MirrorWindowView>([&](ui::Context<MirrorWindowView>&) {
            MirrorWindowView v;
            v.focus_handle = focus;
            v.workspace = workspace;
            return v;
        });
    });
    if (!opened) return opened;
    const ui::WindowId id = *opened;
    last_ = id;
    // The new window has drawn no canvas yet; and its first fit. Both after the current update
    // (the workspace's, which opens the window) and before the window renders.
    app.defer([&app, weak] {
        (void)weak.update(app, [](TeskWorkspace& ws, WorkspaceContext&) { ws.mirror_canvas_rendered = false; });
    });
    app.defer([&app, id, fw, fh] {
        (void)app.update_window<MirrorWindowView>(
            id, [&](MirrorWindowView& v, ui::Window& w, auto&) { v.fit_mirror_window(fw, fh, w); });
    });
    app.set_close_hook(id, [weak](ui::Window&, ui::App& a) {
        // Deferred so that the workspace is updated after the hook has returned, not while the
        // window is still handling its close.
        a.defer([weak, &a] {
            (void)weak.update(a, [](TeskWorkspace& ws, WorkspaceContext& cx) { ws.log_mirror_window_closed(cx); });
        });
        return true;
    });
    // Without a slot no pump starts, and the window shows the empty placeholder. With one, the
    // tick keeps its own copies of the slot and the workspace handle for as long as the pump keeps
    // the tick.
    auto slot = workspace.read(app).frame_slot;
    if (slot) {
        start_frame_pump(app, id, slot, [&app, id, workspace, slot] {
            auto r = app.update_window<MirrorWindowView>(id, [&](MirrorWindowView& v, ui::Window& w, auto& cx) {
                // Read on each tick, so pausing and resuming need no restart of the pump.
                const bool paused = workspace.read(app).paused;
                ViewOps ops(v, w, cx);
                (void)frame_loop_tick(*slot, paused, v.frame, ops);
            });
            // False once the window can no longer be updated or the application is shutting down,
            // which is how the tick tells the pump that its work is over.
            return r.has_value() && !app.is_shutting_down();
        });
    }
    return id;
}

// Notifies even when the fit returned early for an unchanged size, so a refit always asks for a
// redraw. False means the window could not be updated.
bool MirrorWindows::refit(ui::App& app, ui::WindowId window, std::uint32_t fw, std::uint32_t fh) {
    auto r = app.update_window<MirrorWindowView>(window, [&](MirrorWindowView& v, ui::Window& w, auto& cx) {
        v.fit_mirror_window(fw, fh, w);
        cx.notify();
    });
    return r.has_value();
}

// `last_` keeps the closed window's id; the next open looks that id up in the app before it acts
// on it.
void MirrorWindows::close(ui::App& app, ui::WindowId window) {
    (void)app.update_window<MirrorWindowView>(window, [](MirrorWindowView& v, ui::Window& w, auto&) {
        v.release_image();
        w.remove_window();
    });
}

void MirrorWindows::focus(ui::App& app, ui::WindowId window) {
    (void)app.update_window<MirrorWindowView>(window, [](MirrorWindowView& v, ui::Window& w, auto&) {
        // Activating brings the window forward; the second step puts the keyboard on the canvas
        // inside it. Both are needed for keys to reach the phone at once.
        w.activate();
        v.focus_handle.focus(w);
    });
}

bool MirrorWindows::is_open(ui::App& app, ui::WindowId window) {
    return app.window(window) != nullptr;
}

void MirrorWindows::redraw(ui::App& app, ui::WindowId window) {
    // Refreshes the window without an update of the view; an id with no window is ignored.
    if (auto* w = app.window(window)) w->refresh();
}

std::shared_ptr<workspace::MirrorWindowSeam> make_mirror_window_seam() {
    return std::make_shared<MirrorWindows>();
}

// Lets the main window drive the phone with the same handlers as the mirror window's root. Both
// key callbacks return false whatever the handler did.
void install_main_window_parts(workspace::MainWindowParts& parts) {
    parts.key_down = [](TeskWorkspace& ws, const ui::KeyDownEvent& e, ui::Window& w, WorkspaceContext& cx) {
        handle_key_down(ws, e, w, cx);
        return false;
    };
    parts.key_up = [](TeskWorkspace& ws, const ui::KeyUpEvent& e, ui::Window&, WorkspaceContext& cx) {
        handle_key_up(ws, e, cx);
        return false;
    };
    parts.file_drop = [](TeskWorkspace& ws, const ui::FileDropEvent& e, ui::Window&, WorkspaceContext& cx) {
        handle_file_drop(ws, e, cx);
    };
}

}  // namespace tesk::app::mirror_window
