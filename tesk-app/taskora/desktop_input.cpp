// Pointer and key input to app windows, the phone keys, the screen switch and the clipboard send.
#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <system_error>

#include "tesk-app/taskora/desktop_ops.hpp"
#include "tesk-protocol/input_mapping.hpp"
#include "tesk-protocol/wire.hpp"
#include "tesk-recorder/mkv.hpp"

namespace tesk::app::taskora {

namespace {

constexpr std::uint32_t KEYCODE_HOME = 3;
// Sleep and wake-up are separate one-way keys, so toggle_phone_screen can ask for a definite state
// instead of flipping an unknown one.
constexpr std::uint32_t KEYCODE_SLEEP = 223;
constexpr std::uint32_t KEYCODE_WAKEUP = 224;

void send(const core::SessionHandle& session, protocol::ControlMessage message) {
    session.send_control(std::move(message));
}

// Action 0 is the press and 1 the release. Both are sent at once and in this order, so the key
// does not stay down on the phone.
void key_pair(const core::SessionHandle& session, std::uint32_t keycode) {
    send(session, protocol::InjectKeycode{0, keycode, 0, 0});
    send(session, protocol::InjectKeycode{1, keycode, 0, 0});
}

// Same press-then-release order as key_pair, with the message that needs no keycode.
void back_pair(const core::SessionHandle& session) {
    send(session, protocol::BackOrScreenOn{0});
    send(session, protocol::BackOrScreenOn{1});
}

// Takes the first window in s.windows order that has a session, whether or not it is focused or
// minimized. Null tells the callers to use their way without a session.
TaskoraAppWindow* first_with_session(DesktopState& s) {
    for (auto& w : s.windows) {
        if (w.session) return &w;
    }
    return nullptr;
}

// A session that still takes messages: its control channel is open and it was not stopped.
bool session_alive(const core::SessionHandle& session) {
    return session.control_open() && !session.stop_token().stopped();
}

protocol::InjectTouch touch(std::uint8_t action, protocol::DevicePoint p, FrameSize screen) {
    // Action 1 lifts the finger, so the last three values drop to zero; for a press (0) or a move
    // (2) they are all one. The screen size goes along with the point because the coordinates are
    // relative to it.
    const bool up = action == 1;
    return protocol::InjectTouch{action,
                                 0,
                                 p.x,
                                 p.y,
                                 static_cast<std::uint16_t>(screen.width),
                                 static_cast<std::uint16_t>(screen.height),
                                 up ? 0.0f : 1.0f,
                                 up ? 0u : 1u,
                                 up ? 0u : 1u};
}

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // This also refuses newline and tab, so type_into has to handle Enter by name.
        if (c < 0x20 || c == 0x7F) return true;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size()) {
            // The second byte decides: C2 85 (U+0085) is a control character, while C2 A3 (the
            // pound sign) is not. Letters such as C3 A9 never get to this test.
            const auto n = static_cast<unsigned char>(text[i + 1]);
            if (n >= 0x80 && n <= 0x9F) return true;
        }
    }
    return false;
}

// Removes the last UTF-8 character.
void pop_character(std::string& text) {
    if (text.empty()) return;
    // Steps back over continuation bytes (10xxxxxx) to the lead byte. For "a" plus C3 A9, i goes
    // from 2 to 1 and erasing from there leaves "a". Cutting a single byte would leave invalid
    // UTF-8.
    std::size_t i = text.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    text.erase(i);
}

}  // namespace

// ---- pointer input ----

FrameSize window_frame_size(const TaskoraAppWindow& w) {
    // Gathers every size known for the window: the decoded frame's (0 x 0 without a frame slot),
    // the one announced by the streaming state, if any, and the orientation. frame_size_of makes
    // the choice, so all pointer functions work with the same frame.
    std::uint32_t sw = 0, sh = 0;
    if (w.frame_slot) {
        const auto stats = video::read_video_frame_stats(*w.frame_slot);
        sw = stats.width;
        sh = stats.height;
    }
    std::optional<FrameSize> streaming;
    if (const auto* st = std::get_if<protocol::SessionStreaming>(&w.state.value)) {
        streaming = FrameSize{st->width, st->height};
    }
    return frame_size_of(sw, sh, streaming, w.orientation);
}

bool stage_mouse_down(DesktopState& s, std::uint32_t id, MouseButton button, Point p) {
    // Any press focuses the window and closes the overlays, even when the window has no session.
    // The window is looked up only after that, so the pointer does not predate whatever focusing
    // does to s.windows.
    focus_app_window(s, id);
    s.drawer_open = false;
    s.notifications_open = false;
    s.wallpaper_picker_open = false;
    TaskoraAppWindow* w = find_window(s, id);
    if (!w || !w->session) return true;
    switch (button) {
        case MouseButton::Right:
            // A right click acts as the phone's back key and a middle click as home. Neither needs
            // a position, so they also work where the point would not map to the picture.
            back_pair(*w->session);
            return true;  // the window may have come to the top
        case MouseButton::Middle:
            key_pair(*w->session, KEYCODE_HOME);
            return true;
        case MouseButton::Left:
            break;
    }
    const FrameSize frame = window_frame_size(*w);
    if (auto point = map_stage_point(w->stage_rect, frame, w->orientation, p.x, p.y, false)) {
        // Set only when the press maps to a device point. A press that does not map starts no
        // touch, and the moves and the release that follow then send nothing for it.
        w->touch_held = true;
        send(*w->session, touch(0, *point, screen_size_of(frame, w->orientation)));
    }
    return true;
}

bool stage_mouse_move(DesktopState& s, std::uint32_t id, Point p, bool left_held) {
    // A window being moved or resized takes the pointer first; otherwise the drag would also be
    // sent to the phone as a swipe.
    if (s.window_drag.mode != WindowDragMode::Inactive) return drag_app_window(s, p, left_held);
    TaskoraAppWindow* w = find_window(s, id);
    if (!w || !w->touch_held || !w->session) return false;
    const FrameSize frame = window_frame_size(*w);
    // The last argument is true here and in stage_mouse_up but false for a press: a touch already
    // under way is mapped differently from one about to begin.
    if (auto point = map_stage_point(w->stage_rect, frame, w->orientation, p.x, p.y, true)) {
        send(*w->session, touch(2, *point, screen_size_of(frame, w->orientation)));
    }
    return false;
}

bool stage_mouse_up(DesktopState& s, std::uint32_t id, Point p) {
    // The drag is ended before anything else, so it stops even if the window is gone or held no
    // touch. Its result is what decides about a redraw.
    const bool redraw = end_window_drag(s);
    TaskoraAppWindow* w = find_window(s, id);
    if (!w || !w->touch_held) return redraw;
    // Cleared before the session check, so a window that lost its session does not keep a stale
    // touch.
    w->touch_held = false;
    if (!w->session) return redraw;
    const FrameSize frame = window_frame_size(*w);
    const FrameSize screen = screen_size_of(frame, w->orientation);
    auto point = map_stage_point(w->stage_rect, frame, w->orientation, p.x, p.y, true);
    if (!point) {
        // The release must still be sent when the point cannot be mapped, or the phone would keep
        // the finger down. The screen's centre stands in: 1080 x 2400 gives (540, 1200).
        point = protocol::DevicePoint{static_cast<std::int32_t>(screen.width / 2),
                                      static_cast<std::int32_t>(screen.height / 2)};
    }
    send(*w->session, touch(1, *point, screen));
    return redraw;
}

std::int32_t wheel_steps(float amount, bool pixels) {
    // 40 pixels count as one step, and halves round away from zero: 100 pixels give 2.5 and so 3,
    // -20 give -1, 19 give 0.
    const float v = std::round(pixels ? amount / 40.0f : amount);
    // NaN fails both comparisons below and would reach the cast, where converting it is undefined
    // behaviour.
    if (std::isnan(v)) return 0;
    // The maximum as a float rounds up to 2147483648, which no longer fits; hence >= and not >.
    // Out-of-range values are clamped, as casting them would be undefined.
    if (v >= static_cast<float>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (v <= static_cast<float>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

bool stage_scroll(DesktopState& s, std::uint32_t id, Point p, float dx, float dy, bool pixels) {
    TaskoraAppWindow* w = find_window(s, id);
    if (!w || !w->session) return false;
    const FrameSize frame = window_frame_size(*w);
    auto point = map_stage_point(w->stage_rect, frame, w->orientation, p.x, p.y, false);
    // A scroll whose point does not map is dropped, just as a press there starts no touch.
    // Scrolling neither focuses the window nor needs it focused.
    if (!point) return false;
    const FrameSize screen = screen_size_of(frame, w->orientation);
    send(*w->session, protocol::InjectScroll{point->x, point->y, static_cast<std::uint16_t>(screen.width),
                                             static_cast<std::uint16_t>(screen.height), wheel_steps(dx, pixels),
                                             wheel_steps(dy, pixels), 0});
    return false;
}

// Acts on the window with this id, focused or not, and does nothing when the window or its session
// is gone. window_home works the same way.
void window_back(DesktopState& s, std::uint32_t id) {
    if (auto* w = find_window(s, id); w && w->session) back_pair(*w->session);
}

void window_home(DesktopState& s, std::uint32_t id) {
    if (auto* w = find_window(s, id); w && w->session) key_pair(*w->session, KEYCODE_HOME);
}

std::string recording_file_name(std::string_view name, std::time_t now) {
    std::string safe;
    safe.reserve(name.size());
    // One "_" per character: a multi-byte UTF-8 character counts once.
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // Continuation bytes are skipped and the lead byte becomes the "_", so "Café 1" gives
        // "Caf__1": one for the accented letter and one for the space.
        if ((c & 0xC0) == 0x80) continue;
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        safe.push_back(alnum ? static_cast<char>(c) : '_');
    }
    // A time before 1970 is written as 0, which keeps a minus sign out of the name.
    return fmt::format("Tesk_Taskora_{}_{}.mkv", safe, now < 0 ? 0 : static_cast<long long>(now));
}

bool toggle_window_recording(DesktopState& s, const DesktopServices& svc, std::uint32_t id) {
    TaskoraAppWindow* w = find_window(s, id);
    if (!w || !w->session) return true;
    if (w->recording) {
        // The recorder is moved out of the session first and finished afterwards. None means the
        // session no longer had one, and the flag is cleared in either case so that the next
        // toggle can start a new recording.
        std::optional<recorder::MkvRecorder> taken = w->session->take_recording();
        w->recording = false;
        if (!taken) {
            show_toast(s, svc, fmt::format("Gagal menyimpan rekaman {}: rekaman sudah ditutup", w->name));
            return true;
        }
        auto summary = recorder::finish_recording(std::move(*taken));
        // Three outcomes are told apart: saved with a known path, saved without one, and failed
        // with an error text.
        if (summary && summary->path) {
            show_toast(s, svc, fmt::format("Rekaman {} disimpan di Downloads/Tesk Halvane", w->name));
        } else if (summary) {
            show_toast(s, svc, fmt::format("Rekaman {} disimpan", w->name));
        } else {
            show_toast(s, svc, fmt::format("Gagal menyimpan rekaman {}: {}", w->name, summary.error().text));
        }
        return true;
    }
    const std::filesystem::path folder = svc.recording_folder ? svc.recording_folder() : "recordings";
    std::error_code ec;
    // An error here is not reported by itself; the result of start_recording decides which toast
    // appears.
    std::filesystem::create_directories(folder, ec);
    const auto path = folder / recording_file_name(w->name, svc.wall());
    auto started = w->session->start_recording(path);
    if (started) {
        // Set only after a successful start, so that a failed attempt leaves the next toggle
        // starting a recording instead of stopping one.
        w->recording = true;
        show_toast(s, svc, fmt::format("Merekam jendela {}...", w->name));
    } else {
        show_toast(s, svc, fmt::format("Gagal rekam {}: {}", w->name, started.error().to_string()));
    }
    return true;
}

// ---- phone keys, screen, clipboard ----

void send_phone_key(DesktopState& s, const DesktopServices& svc, std::uint32_t keycode) {
    // An open session is preferred and gets a full press and release. Without one the key goes
    // through the send_keyevent callback, if it is set.
    if (auto* w = first_with_session(s)) {
        key_pair(*w->session, keycode);
        return;
    }
    if (svc.send_keyevent) svc.send_keyevent(keycode);
}

bool toggle_desktop_audio(DesktopState& s, const DesktopServices& svc) {
    const bool was_muted = s.audio_muted;
    s.audio_muted = !was_muted;
    for (auto& w : s.windows) {
        // The new state is pushed to the existing sessions here; s.audio_muted keeps it for the
        // desktop, even when no window has a session.
        if (w.session) w.session->set_audio_muted(s.audio_muted);
    }
    show_toast(s, svc, was_muted ? "Audio Taskora diaktifkan" : "Audio Taskora dibisukan");
    return true;
}

bool toggle_phone_screen(DesktopState& s, const DesktopServices& svc) {
    // screen_off is the desktop's own record and is not read from the phone. It is flipped first,
    // so below was_off is the old state and s.screen_off the wanted one.
    const bool was_off = s.screen_off;
    s.screen_off = !was_off;
    if (auto* w = first_with_session(s)) {
        // With a session the display's power is set directly: 2 when it was off, 0 when it was on.
        // Without one, the code below sends the sleep or wake-up key instead.
        send(*w->session, protocol::SetDisplayPower{static_cast<std::uint8_t>(was_off ? 2 : 0)});
        show_toast(s, svc, was_off ? "Layar HP dinyalakan kembali" : "Layar HP dimatikan (hemat baterai)");
        return true;
    }
    show_toast(s, svc, was_off ? "Menyalakan layar HP..." : "Menidurkan layar HP...");
    if (svc.send_keyevent) svc.send_keyevent(s.screen_off ? KEYCODE_SLEEP : KEYCODE_WAKEUP);
    return true;
}

bool send_clipboard_to_phone(DesktopState& s, const DesktopServices& svc) {
    auto text = svc.read_clipboard ? svc.read_clipboard() : std::nullopt;
    if (!text) {
        show_toast(s, svc, "Clipboard PC kosong");
        return true;
    }
    TaskoraAppWindow* target = nullptr;
    // The focused window is preferred; if it has no session, or nothing is focused, the first
    // window with one is used.
    if (s.focused_window) {
        if (auto* w = find_window(s, *s.focused_window); w && w->session) target = w;
    }
    if (!target) target = first_with_session(s);
    if (!target) {
        show_toast(s, svc, "Buka minimal 1 aplikasi Taskora untuk sinkron clipboard");
        return true;
    }
    // The limit counts bytes of UTF-8, not characters, and the toast states both numbers in bytes.
    // Too long a text is refused whole rather than cut.
    if (text->size() > protocol::MAX_CLIPBOARD_TEXT) {
        show_toast(s, svc,
                   fmt::format("Clipboard PC terlalu panjang untuk dikirim ({} byte, maksimal {} byte)", text->size(),
                               protocol::MAX_CLIPBOARD_TEXT));
        return true;
    }
    // send returns nothing, so a session that has ended must be caught here; otherwise the success
    // toast would appear for a text that went nowhere.
    if (!session_alive(*target->session)) {
        show_toast(s, svc, fmt::format("Gagal kirim clipboard: sesi {} sudah berakhir", target->name));
        return true;
    }
    const std::uint64_t sequence = target->session->take_clipboard_sequence();
    send(*target->session, protocol::SetClipboard{sequence, 0, std::move(*text)});
    show_toast(s, svc, "Clipboard PC berhasil dikirim ke HP");
    return true;
}

// ---- keyboard ----

std::uint32_t meta_state(const KeyInput& key) {
    // The flags are combined by OR, one bit for each modifier: Ctrl with Shift gives 0x1001.
    std::uint32_t m = 0;
    if (key.shift) m |= 0x1;
    if (key.alt) m |= 0x2;
    if (key.ctrl) m |= 0x1000;
    if (key.meta) m |= 0x10000;
    return m;
}

namespace {

enum class Typed { No, Yes };

// Typing into the note, the search box or the drawer's search; Yes when the key was taken.
Typed type_into(DesktopState& s, const DesktopServices& svc, const KeyInput& key, const std::string& name) {
    enum class Target { Note, Search, Drawer };
    Target target;
    std::string* text = nullptr;
    // The order sets the priority: an edited note wins over the search box, and that over the
    // drawer. Only one text takes the key, even if several flags are set.
    if (s.note_editing) {
        target = Target::Note;
        text = &s.sticky_note;
    } else if (s.search_focused) {
        target = Target::Search;
        text = &s.search_text;
    } else if (s.drawer_open) {
        target = Target::Drawer;
        text = &s.drawer_query;
    } else {
        return Typed::No;
    }
    // Called after each change, so the note is stored key by key; for the other two targets it
    // does nothing.
    auto save_note = [&] {
        if (target == Target::Note && svc.save_sticky_note) svc.save_sticky_note(s.sticky_note);
    };
    if (name == "backspace") {
        pop_character(*text);
        save_note();
        return Typed::Yes;
    }
    if (name == "enter" || name == "return") {
        switch (target) {
            case Target::Note:
                text->push_back('\n');
                save_note();
                break;
            case Target::Search:
                if (svc.open_web_search) svc.open_web_search();
                break;
            case Target::Drawer: {
                // Enter opens the first match in catalogue order. A blank query matches the whole
                // list, so it opens the list's first app; with no match the query stays for
                // correction.
                const auto matches = filter_drawer_apps(s.app_list, s.app_labels, s.drawer_query);
                if (!matches.empty()) {
                    s.drawer_query.clear();
                    open_app_window(s, svc, matches.front());
                }
                break;
            }
        }
        return Typed::Yes;
    }
    // A key without printable text, such as an arrow, is not taken: the No below lets
    // desktop_key_down go on and forward it to the focused window.
    if (key.text && !key.text->empty() && !has_control_character(*key.text)) {
        text->append(*key.text);
        save_note();
        return Typed::Yes;
    }
    return Typed::No;
}

}  // namespace

bool desktop_key_down(DesktopState& s, const DesktopServices& svc, const KeyInput& key) {
    // The stages below run in a fixed order and the first one that takes the key ends the call.
    // Names are lowered once here, since all comparisons and the key mapping use the lowered form.
    const std::string name = ascii_lower(key.key);
    // 1. Window shortcuts.
    if (key.alt && !key.ctrl) {
        // Each shortcut returns true even when it finds nothing to act on, so Alt+W without a
        // focused window does nothing else. Other Alt keys, and those with Ctrl held too, go on to
        // the later stages.
        if (name == "w") {
            if (s.focused_window) close_app_window(s, svc, *s.focused_window);
            return true;
        }
        if (name == "r") {
            if (s.focused_window) rotate_app_window(s, *s.focused_window);
            return true;
        }
        if (name == "f") {
            if (svc.toggle_fullscreen) svc.toggle_fullscreen();
            return true;
        }
        if (name == "tab") {
            if (s.windows.empty()) return true;
            // 0 also serves when nothing is focused or the focused id is not in the list.
            // Otherwise the next window is taken with wrap-around: of three windows, index 2 leads
            // to (2 + 1) % 3 = 0.
            std::size_t next = 0;
            if (s.focused_window) {
                for (std::size_t i = 0; i < s.windows.size(); ++i) {
                    if (s.windows[i].id == *s.focused_window) {
                        next = (i + 1) % s.windows.size();
                        break;
                    }
                }
            }
            TaskoraAppWindow& w = s.windows[next];
            // The cycle includes minimized windows, so the chosen one is restored before it gets
            // the focus.
            w.minimized = false;
            focus_app_window(s, w.id);
            return true;
        }
        if (name == "left" || name == "right") {
            if (s.focused_window) {
                // The id is copied first, because both calls below receive s and could change
                // s.focused_window.
                const std::uint32_t id = *s.focused_window;
                focus_app_window(s, id);
                snap_app_window(s, id, name == "right");
            }
            return true;
        }
        if (name == "space") {
            s.drawer_open = !s.drawer_open;
            s.notifications_open = false;
            s.wallpaper_picker_open = false;
            // Search and note editing must end here: type_into checks them before the drawer, so
            // typed letters would otherwise miss the drawer's query.
            s.search_focused = false;
            s.quick_settings_open = false;
            s.files_open = false;
            s.note_editing = false;
            // Closing clears the query, so the drawer lists every app when it is next opened this
            // way.
            if (!s.drawer_open) s.drawer_query.clear();
            return true;
        }
    }
    // 2. Escape closes what is open.
    if (name == "escape" || name == "esc") {
        // With nothing open, Escape is not used up here and can go on to the focused window.
        const bool open = s.drawer_open || s.notifications_open || s.wallpaper_picker_open || s.quick_settings_open ||
                          s.files_open || s.search_focused || s.note_editing;
        if (open) {
            // The note is saved while note_editing still tells that it was being edited; the flag
            // is cleared two lines below.
            if (s.note_editing && svc.save_sticky_note) svc.save_sticky_note(s.sticky_note);
            s.drawer_open = s.notifications_open = s.wallpaper_picker_open = false;
            s.quick_settings_open = s.files_open = s.search_focused = s.note_editing = false;
            return true;
        }
    }
    // 3. Typing into the desktop's own text.
    if (!key.ctrl && !key.alt && !key.meta) {
        // Shift is allowed because shifted characters arrive as ordinary text. With Ctrl, Alt or
        // Meta held the desktop's own text is passed over, so Ctrl+V goes to the focused window
        // even while the note is being edited.
        if (type_into(s, svc, key, name) == Typed::Yes) return true;
    }
    // 4. Forwarding to the focused window.
    if (!s.focused_window) return false;
    TaskoraAppWindow* w = find_window(s, *s.focused_window);
    if (!w || !w->session) return false;
    // Ctrl+V has to be caught before the key mapping: the phone gets the PC's clipboard text in
    // place of the key press. With nothing on the clipboard, nothing is sent.
    if (key.ctrl && name == "v") {
        if (auto clip = svc.read_clipboard ? svc.read_clipboard() : std::nullopt) {
            const std::uint64_t sequence = w->session->take_clipboard_sequence();
            send(*w->session, protocol::SetClipboard{sequence, 1, std::move(*clip)});
        }
        return false;
    }
    if (auto code = protocol::is_mappable_key_name(name)) {
        send(*w->session, protocol::InjectKeycode{0, *code, 0, meta_state(key)});
        // Records which windows received a press of this key. If it repeats while the focus moves
        // from window 1 to window 2, the entry becomes {code, {1, 2}}. Repeats in the same window
        // are sent again but add no second id, so each window is listed once.
        const auto held =
            std::find_if(s.held_keys.begin(), s.held_keys.end(), [&](const HeldKey& k) { return k.keycode == *code; });
        if (held == s.held_keys.end()) {
            s.held_keys.push_back({*code, {w->id}});
        } else if (std::find(held->window_ids.begin(), held->window_ids.end(), w->id) == held->window_ids.end()) {
            held->window_ids.push_back(w->id);
        }
        return false;
    }
    // Reached only by keys without a keycode mapping. They are sent as text and not recorded in
    // held_keys, since desktop_key_up ignores such names too.
    if (key.text && !key.text->empty()) w->session->inject_text(*key.text);
    return false;
}

bool desktop_key_up(DesktopState& s, const DesktopServices&, const KeyInput& key) {
    const auto code = protocol::is_mappable_key_name(ascii_lower(key.key));
    if (!code) return false;
    // The modifiers are those held at the release, which may differ from those sent with the
    // press.
    const protocol::InjectKeycode up{1, *code, 0, meta_state(key)};
    std::optional<std::uint32_t> sent_to;
    if (s.focused_window) {
        if (auto* w = find_window(s, *s.focused_window); w && w->session) {
            // The focused window gets the release even when no press was recorded for it; sent_to
            // keeps the loop below from sending it a second one.
            send(*w->session, up);
            sent_to = w->id;
        }
    }
    // Every window that got a key-down of it gets one key-up too, so no key stays down there.
    const auto held =
        std::find_if(s.held_keys.begin(), s.held_keys.end(), [&](const HeldKey& k) { return k.keycode == *code; });
    if (held != s.held_keys.end()) {
        // The ids are moved out before the entry is erased, because erasing invalidates held. With
        // owners {1, 2} and window 2 focused, window 2 has had its release above and the loop
        // serves only window 1.
        const std::vector<std::uint32_t> owners = std::move(held->window_ids);
        s.held_keys.erase(held);
        for (const std::uint32_t owner : owners) {
            // An empty sent_to equals no id, so without a focused session every owner is served.
            // Owners that were closed or lost their session are skipped, and their record is gone
            // with the entry.
            if (owner == sent_to) continue;
            if (auto* w = find_window(s, owner); w && w->session) send(*w->session, up);
        }
    }
    return false;
}

}  // namespace tesk::app::taskora
