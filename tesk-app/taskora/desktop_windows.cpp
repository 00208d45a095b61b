// App windows and their sessions, the desktop loop's tick, and window management.
#include <algorithm>
#include <fmt/format.h>

#include "tesk-app/settings/settings.hpp"
#include "tesk-app/taskora/clock.hpp"
#include "tesk-app/taskora/desktop_ops.hpp"
#include "tesk-protocol/frame_rotate.hpp"
#include "tesk-runtime/log.hpp"
#include "tesk-video/pixel_pool.hpp"

namespace tesk::app::taskora {

namespace {

// Calls stop() before destroying the handle and leaves the optional empty, which the rest of the
// code reads as having no session. A second call does nothing.
void raise_and_drop(std::optional<core::SessionHandle>& session) {
    if (!session) return;
    session->stop();
    session.reset();
}

// Returns the list size when the id is unknown, and callers compare against that. An index holds
// only until a window is focused, opened or closed, since those reorder or resize the list.
std::size_t index_of(const DesktopState& s, std::uint32_t id) {
    for (std::size_t i = 0; i < s.windows.size(); ++i) {
        if (s.windows[i].id == id) return i;
    }
    return s.windows.size();
}

void close_panels(DesktopState& s) {
    s.drawer_open = false;
    s.notifications_open = false;
    s.wallpaper_picker_open = false;
}

// An idle or failed state ends the session, so the handle goes along with the flags that depend on
// it. pump_tick compares the session before and after this call to notice a loss.
void set_state(TaskoraAppWindow& w, protocol::SessionState state) {
    if (state.is_idle() || state.is_failed()) {
        raise_and_drop(w.session);
        // The session finishes a recording still open when it ends.
        w.recording = false;
        // No session is left to receive the release of a touch, so the touch stops counting as
        // held.
        w.touch_held = false;
    }
    // The state is moved last because the checks above still read it.
    w.state = std::move(state);
}

}  // namespace

// The pointer holds only until the list changes. focus_app_window may move windows inside the
// list, so the handlers below focus first and look up afterwards.
TaskoraAppWindow* find_window(DesktopState& s, std::uint32_t id) {
    for (auto& w : s.windows) {
        if (w.id == id) return &w;
    }
    return nullptr;
}

const TaskoraAppWindow* find_window(const DesktopState& s, std::uint32_t id) {
    for (const auto& w : s.windows) {
        if (w.id == id) return &w;
    }
    return nullptr;
}

void show_toast(DesktopState& s, const DesktopServices& svc, std::string text) {
    // The toast shows at most three lines; the diagnostic log keeps all of it.
    static const auto log = runtime::logger("tesk_app::taskora");
    // Logged before the next line moves the text away. The {:?} form quotes it and escapes line
    // breaks, so a long message stays on one log line.
    log->info("Desktop toast text={:?}", text);
    // A new toast replaces the current one and restarts the four seconds that pump_tick gives it.
    s.toast = std::pair{std::move(text), svc.now()};
}

// Returns false just for a package name that fails the check, before anything is changed. A
// package has at most one window, so opening it again brings back the one it has.
bool open_app_window(DesktopState& s, const DesktopServices& svc, std::string_view package) {
    if (!is_safe_package_name(package)) return false;
    for (auto& w : s.windows) {
        if (w.package == package) {
            w.minimized = false;
            focus_app_window(s, w.id);
            s.drawer_open = false;
            s.notifications_open = false;
            // A window whose session has ended (or never started) starts a new one.
            if (!w.session && (w.state.is_idle() || w.state.is_failed())) {
                w.session_lost = false;
                w.state = protocol::SessionState::connecting(fmt::format("Membuka {}...", w.name));
                s.status_line = fmt::format("Membuka {} di Virtual Display...", w.name);
                if (svc.start_session) svc.start_session(w.id);
            }
            return true;
        }
    }
    // Ids come from a counter and not from the list position, because focusing a window changes
    // its position.
    const std::uint32_t id = s.next_window_id++;
    std::string name = app_display_name(s.app_labels, package);
    WindowPreset preset = s.new_window_preset;
    std::uint8_t orientation = 0;
    // A preset stored for this package wins over the general one for new windows. The mask keeps
    // the orientation within 0 to 3, so a stored 5 becomes 1.
    if (auto it = s.app_presets.find(std::string(package)); it != s.app_presets.end()) {
        preset = it->second.first;
        orientation = it->second.second & 3;
    }
    // Counted before the new window is added: with two windows shown and one minimised, the
    // placement gets 2.
    const auto visible = static_cast<std::size_t>(
        std::count_if(s.windows.begin(), s.windows.end(), [](const TaskoraAppWindow& w) { return !w.minimized; }));
    const Placement placement = place_new_window(s.desktop_size, preset, orientation, visible);

    TaskoraAppWindow w;
    w.package = std::string(package);
    w.name = name;
    w.state = protocol::SessionState::connecting(fmt::format("Membuka {}...", name));
    // The slot is created with the window, before any session exists, so start_session can hand it
    // on and pump_tick can poll it from the first tick.
    w.frame_slot = std::make_shared<video::FrameSlot>();
    w.rect = placement.rect;
    w.stage_rect = placement.stage_rect;
    w.id = id;
    w.preset = preset;
    w.orientation = orientation;
    // The end of the list is the place of the most recently focused window. After the move w is
    // empty, so the lines below use the local id and name.
    s.windows.push_back(std::move(w));

    s.focused_window = id;
    close_panels(s);
    s.status_line = fmt::format("Membuka {} di Virtual Display...", name);
    // Called last because start_session finds the window by id and counts the list, so the window
    // must already be in it.
    if (svc.start_session) svc.start_session(id);
    return true;
}

// List order is focus order, with the focused window last: focusing 1 in [1, 2, 3] gives [2, 3,
// 1]. An unknown id changes nothing and returns false. The minimised flag is left alone, so
// callers that want the window shown clear it themselves.
bool focus_app_window(DesktopState& s, std::uint32_t id) {
    const std::size_t i = index_of(s, id);
    if (i == s.windows.size()) return false;
    if (i + 1 != s.windows.size()) {
        // The window is moved out before the erase, which would otherwise destroy it together with
        // its session.
        TaskoraAppWindow w = std::move(s.windows[i]);
        s.windows.erase(s.windows.begin() + static_cast<std::ptrdiff_t>(i));
        s.windows.push_back(std::move(w));
    }
    s.focused_window = id;
    return true;
}

// Takes the window out of the list first, then stops its session and removes its id from the held
// keys, the focus and a drag in progress, so none of these names a window that is gone.
bool close_app_window(DesktopState& s, const DesktopServices& svc, std::uint32_t id) {
    const std::size_t i = index_of(s, id);
    if (i == s.windows.size()) return false;
    TaskoraAppWindow w = std::move(s.windows[i]);
    s.windows.erase(s.windows.begin() + static_cast<std::ptrdiff_t>(i));
    raise_and_drop(w.session);
    if (w.image && svc.release_image) svc.release_image(w.image);
    // One held key may belong to several windows. Only this id is taken out, and the key entry
    // goes once no window is left for it.
    for (auto& k : s.held_keys) std::erase(k.window_ids, id);
    std::erase_if(s.held_keys, [](const HeldKey& k) { return k.window_ids.empty(); });
    if (s.focused_window == id) {
        s.focused_window.reset();
        // Walks back from the most recently focused window and skips minimised ones: closing 3 in
        // [1, 2, 3] with 2 minimised focuses 1. If none is shown, the focus stays empty.
        for (auto it = s.windows.rbegin(); it != s.windows.rend(); ++it) {
            if (!it->minimized) {
                s.focused_window = it->id;
                break;
            }
        }
    }
    if (s.window_drag.window_id == id) s.window_drag.mode = WindowDragMode::Inactive;
    return true;
}

// Reached from both the close hook and the view's destructor, so it must tolerate a second call,
// which finds an empty list. It needs no services and therefore works during destruction.
void close_all_app_windows(DesktopState& s) {
    if (s.open_marker) s.open_marker->store(false);
    // The list is emptied before the sessions stop. A moved-from vector has no guaranteed content,
    // hence the explicit clear.
    std::vector<TaskoraAppWindow> windows = std::move(s.windows);
    s.windows.clear();
    for (auto& w : windows) raise_and_drop(w.session);
    s.held_keys.clear();
    s.focused_window.reset();
}

// The end of an asynchronous start. The window may have been closed in the meantime, and then the
// new session is stopped at once. The window's state is not set here; it follows from the
// session's events in pump_tick.
void store_session_started(DesktopState& s, std::uint32_t id, core::SessionHandle handle) {
    TaskoraAppWindow* w = find_window(s, id);
    if (!w) {
        handle.stop();
        return;  // the handle's drop ends the session
    }
    // The window may have been turned while its session started.
    handle.set_video_rotation(w->orientation & 3);
    handle.set_video_mirror(false);
    // Muting applies to the whole desktop, so a session that starts while it is on has to be told
    // here.
    if (s.audio_muted) handle.set_audio_muted(true);
    // An earlier handle is stopped explicitly, since emplace alone would destroy it without
    // calling stop().
    raise_and_drop(w->session);
    w->session.emplace(std::move(handle));
}

std::string session_lost_line(std::string_view name) {
    return fmt::format("Koneksi {} ke HP terputus. Buka lagi aplikasinya untuk menyambung ulang.", name);
}

// Marks the window as failed and, for a start error, also puts the reason in the status line. A
// window closed during the start is ignored.
void store_session_failed(DesktopState& s, std::uint32_t id, const std::string& text, bool start_error) {
    TaskoraAppWindow* w = find_window(s, id);
    if (!w) return;
    w->state = protocol::SessionState::failed(text);
    if (start_error) s.status_line = fmt::format("Gagal buka {}: {}", w->name, text);
}

// One pass of the loop: for each window the queued events and then the newest frame, followed by
// the timers for telemetry, clock, caret and toast. Returns true when the root has to be redrawn.
// The services called inside the window loop must not add or remove windows, as that would
// invalidate the iteration.
bool pump_tick(DesktopState& s, const DesktopServices& svc) {
    bool marked = false;
    for (auto& w : s.windows) {
        if (w.events) {
            // Drains the queue in one tick, so several state changes between two ticks end in the
            // latest one.
            while (auto envelope = w.events->try_recv()) {
                marked = true;
                auto& event = envelope->event;
                if (auto* st = std::get_if<protocol::StateEvent>(&event)) {
                    // Remembered before set_state, which may drop the session. Only a window that
                    // had a handle counts as having lost its connection; a start that fails before
                    // that does not.
                    const bool held = w.session.has_value();
                    set_state(w, std::move(st->state));
                    if (held && !w.session) {
                        // Nothing will come from this session any more: no frozen picture
                        // that looks alive, and a line that says what happened.
                        w.session_lost = true;
                        if (w.image && svc.release_image) svc.release_image(w.image);
                        w.image.reset();
                        s.status_line = session_lost_line(w.name);
                    }
                } else if (auto* log = std::get_if<protocol::LogEvent>(&event)) {
                    // The status line holds a single text, so the last message in the queue wins.
                    s.status_line = std::move(log->text);
                }
            }
        }
        // A minimised window leaves its newest frame in the slot, so that it shows on restore.
        if (w.minimized || !w.frame_slot) continue;
        auto frame = video::take_video_frame(*w.frame_slot);
        // A frame whose sequence number is already on show is not turned into a picture again.
        if (!frame || frame->sequence == w.shown_seq) continue;
        // Frames with invalid dimensions or too few pixel bytes are dropped, and the previous
        // image stays. The 0x7FFFFFFF limit keeps width and height within the int fields they are
        // cast to below.
        std::uint64_t bytes = 0;
        if (!protocol::bgra_size(frame->width, frame->height, bytes) || bytes > frame->pixels.size() ||
            frame->width > 0x7FFFFFFFu || frame->height > 0x7FFFFFFFu)
            continue;
        // The pixels go back to the frame pool once the last holder lets go of the picture:
        // the next frames reuse the buffer, and the UI thread does not unmap the old one.
        std::shared_ptr<ui::PixelImage> image(new ui::PixelImage, [](ui::PixelImage* p) {
            // The pixels are moved out before the delete, which would otherwise free the buffer
            // instead of returning it to the pool.
            video::recycle_pixels(std::move(p->bgra));
            delete p;
        });
        image->id = ui::next_pixel_image_id();
        image->width = static_cast<int>(frame->width);
        image->height = static_cast<int>(frame->height);
        // The check above makes this a shrink or no change: surplus bytes are cut so that the
        // buffer matches the dimensions.
        frame->pixels.resize(static_cast<std::size_t>(bytes));
        image->bgra = std::move(frame->pixels);
        image->opaque = true;  // decoded pictures: every alpha is 255
        if (w.image && svc.release_image) svc.release_image(w.image);
        // Tested before the assignment below: the first image changes what the window frame shows
        // and needs a root redraw, while later ones go through show_picture alone.
        if (!w.image) marked = true;
        w.image = std::move(image);
        w.shown_seq = frame->sequence;
        if (svc.show_picture) svc.show_picture(w.id, w.image);
    }
    // Read once, so the timers below compare against the same moment.
    const Instant now = svc.now();
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    if (now - s.telemetry_at >= seconds(6)) {
        // Set to now and not advanced by six seconds, so a stalled loop causes one refresh and no
        // backlog.
        s.telemetry_at = now;
        if (svc.refresh_telemetry) svc.refresh_telemetry();
    }
    if (now - s.clock_at >= seconds(5)) {
        s.clock_at = now;
        // The text is rebuilt every five seconds but redrawn only when it differs, so a new time
        // can show about five seconds late.
        std::string text = clock_text(svc.wall());
        if (text != s.clock_text) {
            s.clock_text = std::move(text);
            marked = true;
        }
    }
    // The caret blinks only while a text field is in use, which spares the idle desktop these
    // redraws. With exact 8 ms ticks the change comes on the 67th, after 536 ms.
    if ((s.drawer_open || s.search_focused || s.note_editing) && now - s.caret_blink_at >= milliseconds(530)) {
        s.caret_blink_at = now;
        s.caret_visible = !s.caret_visible;
        marked = true;
    }
    if (s.toast && now - s.toast->second >= seconds(4)) {
        s.toast.reset();
        // Returns at once because the expired toast needs a redraw anyway. A timer added below
        // this block would be skipped on such a tick.
        return true;
    }
    return marked;
}

// Has to run after a window's rect changes: the handlers below set rect alone, and stage_rect is
// derived from it here. Maximised windows are refitted to the new desktop size; minimised ones
// keep their old stage until restored.
void refresh_layout(DesktopState& s, Size desktop) {
    s.desktop_size = desktop;
    for (auto& w : s.windows) {
        if (w.maximized) w.rect = maximized_rect(desktop);
        if (!w.minimized) w.stage_rect = {w.rect.x, w.rect.y + STAGE_OFFSET, w.rect.width, w.rect.height};
    }
}

bool on_header_press(DesktopState& s, std::uint32_t id, Point pointer) {
    focus_app_window(s, id);
    close_panels(s);
    TaskoraAppWindow* w = find_window(s, id);
    if (!w) return true;
    // Computed before the window is changed, because it needs the maximised flag and the saved
    // rect. Dragging a maximised window by its header turns it back into a normal one at
    // press.rect.
    const HeaderPress press = header_press(w->rect, w->restore_rect, w->maximized, pointer);
    if (w->maximized) {
        w->rect = press.rect;
        w->restore_rect.reset();
        w->maximized = false;
    }
    // The drag is stored by id, since a pointer into the list would not survive reordering. A move
    // needs no starting size, so that field stays empty.
    s.window_drag = {WindowDragMode::Move, id, press.anchor, {}};
    return true;
}

bool on_resize_grip_press(DesktopState& s, std::uint32_t id, Point pointer) {
    focus_app_window(s, id);
    close_panels(s);
    TaskoraAppWindow* w = find_window(s, id);
    if (!w) return true;
    // The window keeps its current rect, so resizing a maximised window starts from the maximised
    // size. The saved rect is dropped because it no longer applies.
    w->maximized = false;
    w->restore_rect.reset();
    s.window_drag = {WindowDragMode::Resize, id, pointer, {w->rect.width, w->rect.height}};
    return true;
}

bool drag_app_window(DesktopState& s, Point pointer, bool left_held) {
    if (s.window_drag.mode == WindowDragMode::Inactive) return false;
    // A button no longer held ends the drag even if its release never reached end_window_drag.
    // Otherwise the window would keep following the pointer.
    if (!left_held) {
        s.window_drag.mode = WindowDragMode::Inactive;
        return true;
    }
    TaskoraAppWindow* w = find_window(s, s.window_drag.window_id);
    if (!w) return false;
    const Rect next = dragged_rect(s.desktop_size, w->rect, s.window_drag, pointer);
    // Returns false when the rect did not change, so pointer moves without effect report nothing
    // new.
    if (next == w->rect) return false;
    w->rect = next;
    return true;
}

bool end_window_drag(DesktopState& s) {
    if (s.window_drag.mode == WindowDragMode::Inactive) return false;
    s.window_drag.mode = WindowDragMode::Inactive;
    return true;
}

// The window stays in the list and its session keeps running; pump_tick just stops taking its
// frames.
bool minimize_app_window(DesktopState& s, std::uint32_t id) {
    TaskoraAppWindow* w = find_window(s, id);
    if (!w) return true;
    w->minimized = true;
    return true;
}

bool toggle_maximize_app_window(DesktopState& s, std::uint32_t id) {
    focus_app_window(s, id);
    TaskoraAppWindow* w = find_window(s, id);
    if (!w) return true;
    if (w->maximized) {
        // Without a saved rect the window keeps its present one and merely stops counting as
        // maximised.
        if (w->restore_rect) w->rect = *w->restore_rect;
        w->restore_rect.reset();
        w->maximized = false;
    } else {
        // Saved before the next line overwrites it, as this is the rect the next toggle returns
        // to.
        w->restore_rect = w->rect;
        w->rect = maximized_rect(s.desktop_size);
        w->maximized = true;
    }
    return true;
}

bool snap_app_window(DesktopState& s, std::uint32_t id, bool right) {
    focus_app_window(s, id);
    TaskoraAppWindow* w = find_window(s, id);
    if (!w) return true;
    // Focusing does not restore a minimised window, so it is done here. With the maximised flag
    // cleared, refresh_layout leaves the snapped rect as it is.
    w->minimized = false;
    w->maximized = false;
    w->rect = snapped_rect(s.desktop_size, right);
    return true;
}

bool tile_app_windows(DesktopState& s) {
    // The pointers stay valid because the list is not changed in this function. Both vectors are
    // filled together, so rects[i] belongs to visible[i]; this relies on tiled_rects returning one
    // rect per preset in the same order.
    std::vector<TaskoraAppWindow*> visible;
    std::vector<WindowPreset> presets;
    for (auto& w : s.windows) {
        if (w.minimized) continue;
        visible.push_back(&w);
        presets.push_back(w.preset);
    }
    if (visible.empty()) return false;
    const auto rects = tiled_rects(s.desktop_size, presets);
    for (std::size_t i = 0; i < visible.size(); ++i) {
        visible[i]->rect = rects[i];
        visible[i]->maximized = false;
        visible[i]->restore_rect.reset();
    }
    return true;
}

// Turns the window, passes the turn to a running session and saves it for the package, so that
// open_app_window uses it next time. Without a session yet, store_session_started applies the
// orientation later.
bool rotate_app_window(DesktopState& s, std::uint32_t id) {
    focus_app_window(s, id);
    TaskoraAppWindow* w = find_window(s, id);
    if (!w) return true;
    const std::uint8_t old = w->orientation & 3;
    const std::uint8_t next = next_orientation(old);
    w->orientation = next;
    if (w->session) {
        w->session->set_video_rotation(next);
        w->session->set_video_mirror(false);
    }
    // The lowest bit tells upright from sideways: 0 to 1 differs in it and turns the rect, 1 to 3
    // does not. A maximised window keeps filling the desktop.
    if (((old ^ next) & 1) && !w->maximized) w->rect = rotated_rect(s.desktop_size, w->rect);
    s.app_presets[w->package] = {w->preset, next};
    // The whole map is converted and replaces the stored one, so the file follows the presets held
    // in memory.
    protocol::AppPresets stored;
    for (const auto& [package, pair] : s.app_presets) {
        stored[package] = {static_cast<std::uint8_t>(pair.first), pair.second};
    }
    settings::update_settings_at(s.settings_file, [&](settings::Settings& file) { file.taskora_app_presets = stored; });
    return true;
}

bool on_dock_window_item(DesktopState& s, std::uint32_t id) {
    TaskoraAppWindow* w = find_window(s, id);
    if (!w) return true;
    // Minimising leaves focused_window set, so the minimised flag has to be tested too. Without
    // it, a second click on the dock item would minimise the window again instead of restoring it.
    if (s.focused_window == id && !w->minimized) {
        w->minimized = true;
    } else {
        w->minimized = false;
        focus_app_window(s, id);
    }
    return true;
}

}  // namespace tesk::app::taskora
