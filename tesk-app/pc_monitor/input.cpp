/*
 * Reads the phone page's JSON bodies into payloads and turns touch payloads into pointer, wheel
 * and key events on an input sink. Parsing refuses the whole body when a known field has a wrong
 * type or range, and ignores unknown keys. RemoteInput then picks the action by the payload's
 * kind, undoes the picture's rotation, and maps fractions of the picture to desktop pixels. It
 * also remembers whether the left button is down, so that release_held can let it go when a
 * session ends halfway through a drag.
 */
#include "tesk-app/pc_monitor/input.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tesk-text/json.hpp"
#include "tesk-text/utf8.hpp"

namespace tesk::app::pc_monitor {

namespace x11 = platform::x11;
namespace json = text::json;

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Parses an object and rejects duplicate keys at its top level. A byte-order mark before the
// text is skipped; nesting deeper than the reader's limit is refused.
std::optional<json::Value> parse_object(std::string_view body) {
    if (body.starts_with(BYTE_ORDER_MARK)) body.remove_prefix(BYTE_ORDER_MARK.size());
    auto j = json::parse(body);
    if (!j || j->kind != json::Value::Kind::Object) return std::nullopt;
    // With a key given twice, such as {"rot":1,"rot":2}, neither value is preferred; the body is
    // refused.
    for (std::size_t k = 0; k < j->members.size(); ++k) {
        for (std::size_t before = 0; before < k; ++before) {
            if (j->members[before].key == j->members[k].key) return std::nullopt;
        }
    }
    return std::move(*j);
}

// Null counts as read and leaves the field unset, the same as a missing key. 256 or a negative
// number fails.
bool read_u8(const json::Value& v, std::optional<std::uint8_t>& out) {
    if (v.kind == json::Value::Kind::Null) return true;
    auto n = json::read_unsigned(v, 255, "u8");
    if (!n) return false;
    out = static_cast<std::uint8_t>(*n);
    return true;
}

bool read_float(const json::Value& v, float& out) {
    auto d = json::read_double(v, "f32");
    if (!d) return false;
    // Converting a double beyond float's range is undefined in C++, so such values become
    // infinities first: 1e39 turns into +infinity, which later steps clamp.
    constexpr double max = std::numeric_limits<float>::max();
    out = *d > max    ? std::numeric_limits<float>::infinity()
          : *d < -max ? -std::numeric_limits<float>::infinity()
                      : static_cast<float>(*d);
    return true;
}

bool read_text(const json::Value& v, std::string& out) {
    auto t = json::read_string(v);
    if (!t) return false;
    out = std::move(*t);
    return true;
}

bool read_i32(const json::Value& v, std::int32_t& out) {
    auto n =
        json::read_signed(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), "i32");
    if (!n) return false;
    out = static_cast<std::int32_t>(*n);
    return true;
}

// Rounds halves away from zero and maps NaN to 0. The upper limit as a float is really 2147483648,
// so the >= test catches every value that the cast could not hold.
std::int32_t round_saturate_i32(float v) {
    if (std::isnan(v)) return 0;
    const float r = std::round(v);
    if (r >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
    if (r <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

// Passes each call on to the injector it owns, so RemoteInput depends on the sink interface alone
// and can be run against another sink.
class ScreenInput final : public InputSink {
public:
    explicit ScreenInput(std::unique_ptr<x11::InputInjector> in) : in_(std::move(in)) {}
    x11::DesktopRect virtual_desktop() override { return in_->virtual_desktop(); }
    void move_to(int x, int y) override { in_->move_to(x, y); }
    void move_by(int dx, int dy) override { in_->move_by(dx, dy); }
    void button(x11::MouseButton b, bool down) override { in_->button(b, down); }
    void wheel(int notches) override { in_->wheel(notches); }
    void key(x11::Key k, bool down) override { in_->key(k, down); }
    bool type_character(char32_t ch) override { return in_->type_character(ch); }

private:
    std::unique_ptr<x11::InputInjector> in_;
};

}  // namespace

// Fields that are absent stay unset. The range check is that of a byte, not of valid turns or
// modes: a rot of 7 is accepted here.
std::optional<StatePatchPayload> parse_state_patch(std::string_view body) {
    auto j = parse_object(body);
    if (!j) return std::nullopt;
    StatePatchPayload p;
    for (const auto& [k, v, at] : j->members) {
        if (k == "rot" && !read_u8(v, p.rot)) return std::nullopt;
        if (k == "mode" && !read_u8(v, p.mode)) return std::nullopt;
    }
    return p;
}

std::optional<TouchInputPayload> parse_touch_input(std::string_view body) {
    auto j = parse_object(body);
    if (!j) return std::nullopt;
    TouchInputPayload p;
    // Tracks the presence of the kind, the one required key; an empty string still counts as
    // present, and inject refuses it later.
    bool have_kind = false;
    for (const auto& [k, v, at] : j->members) {
        bool ok = true;
        if (k == "kind") {
            ok = read_text(v, p.kind);
            have_kind = true;
        } else if (k == "x")
            ok = read_float(v, p.x);
        else if (k == "y")
            ok = read_float(v, p.y);
        else if (k == "dx")
            ok = read_float(v, p.dx);
        else if (k == "dy")
            ok = read_float(v, p.dy);
        else if (k == "delta")
            ok = read_i32(v, p.delta);
        else if (k == "text")
            ok = read_text(v, p.text) && p.text.size() <= MAX_TEXT_BYTES;
        else if (k == "key")
            ok = read_text(v, p.key);
        if (!ok) return std::nullopt;
    }
    if (!have_kind) return std::nullopt;
    return p;
}

// Returns null when the injector cannot be opened, so the caller has to test for it.
std::shared_ptr<InputSink> open_screen_input() {
    auto in = x11::InputInjector::open();
    if (!in) return nullptr;
    return std::make_shared<ScreenInput>(std::move(*in));
}

// Maps a point given as fractions of the rotated picture to a desktop pixel. Example: a 1280x1024
// monitor at left 1920, top 0, rotation 1, point (0.25, 0.5) gives ur 0.5 and vr 0.75, so 1279 *
// 0.5 + 1920 = 2559.5 and 1023 * 0.75 = 767.25, which round to (2560, 767).
std::pair<int, int> absolute_point(const MonitorInfo& m, int rotation, float x, float y,
                                   const x11::DesktopRect& desktop) {
    auto clamp01 = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); };
    const float u = clamp01(x);
    const float v = clamp01(y);
    float ur = u;
    float vr = v;
    switch (rotation & 3) {
        // The picture is shown a quarter turn clockwise, so the inverse turn applies: its top left
        // corner (0, 0) is the monitor's bottom left, (0, 1).
        case 1:
            ur = v;
            vr = 1.0f - u;
            break;
        case 2:
            ur = 1.0f - u;
            vr = 1.0f - v;
            break;
        case 3:
            ur = 1.0f - v;
            vr = u;
            break;
        default:
            break;
    }
    ur = clamp01(ur);
    vr = clamp01(vr);
    // Scaling by width - 1 makes 1.0 hit the last column: with left 1920 and width 1280 that is
    // 3199, not the first column beyond.
    const float px = static_cast<float>(std::max(m.width - 1, 1)) * ur + static_cast<float>(m.left);
    const float py = static_cast<float>(std::max(m.height - 1, 1)) * vr + static_cast<float>(m.top);
    // The minimum size of 2 keeps the upper bound above the lower one, which std::clamp requires.
    const int max_x = desktop.left + std::max(desktop.width, 2) - 1;
    const int max_y = desktop.top + std::max(desktop.height, 2) - 1;
    return {std::clamp(round_saturate_i32(px), desktop.left, max_x),
            std::clamp(round_saturate_i32(py), desktop.top, max_y)};
}

// Left-button changes go through here so that left_held_ follows what was sent to the sink.
void RemoteInput::left(bool down) {
    sink_->button(x11::MouseButton::Left, down);
    left_held_ = down;
}

// Returns whether anything was sent to the sink. The lock covers the whole action, so a press and
// its release, or a move and its click, are not mixed with those of another thread. Kinds ending
// in _cur act where the pointer is; the positioned kinds at the end move it first.
bool RemoteInput::inject(const MonitorInfo& m, int rotation, const TouchInputPayload& p) {
    std::lock_guard lock(mutex_);
    InputSink& s = *sink_;
    const std::string& k = p.kind;
    if (k == "lclick_cur") {
        left(true);
        left(false);
        return true;
    }
    if (k == "rclick_cur") {
        s.button(x11::MouseButton::Right, true);
        s.button(x11::MouseButton::Right, false);
        return true;
    }
    if (k == "ldown_cur") {
        left(true);
        return true;
    }
    if (k == "lup_cur") {
        left(false);
        return true;
    }
    if (k == "scroll_cur") {
        // Limits a single request to MAX_WHEEL_NOTCHES in either direction.
        const int notches = std::clamp(p.delta, -MAX_WHEEL_NOTCHES, MAX_WHEEL_NOTCHES);
        if (notches == 0) return false;
        s.wheel(notches);
        return true;
    }
    if (k == "move_rel") {
        float h = p.dx;
        float v = p.dy;
        switch (rotation & 3) {
            // Undoes the rotation for a displacement, as absolute_point does for a point: at
            // rotation 1 a drag of (10, 0) becomes (0, -10), upwards on the monitor.
            case 1:
                h = p.dy;
                v = -p.dx;
                break;
            case 2:
                h = -p.dx;
                v = -p.dy;
                break;
            case 3:
                h = -p.dy;
                v = p.dx;
                break;
            default:
                break;
        }
        const int dx = round_saturate_i32(h);
        const int dy = round_saturate_i32(v);
        // Happens when both parts are under half a pixel, such as (0.4, -0.3).
        if (dx == 0 && dy == 0) return false;
        s.move_by(dx, dy);
        return true;
    }
    if (k == "key") {
        using x11::Key;
        static const std::pair<std::string_view, Key> singles[] = {
            {"up", Key::Up},       {"down", Key::Down},   {"left", Key::Left},
            {"right", Key::Right}, {"enter", Key::Enter}, {"esc", Key::Escape},
            {"tab", Key::Tab},     {"del", Key::Delete},  {"backspace", Key::Backspace},
            {"win", Key::Super}};
        // The modifier goes down first and comes up last, so the second key is pressed and
        // released while it is held.
        static const std::pair<std::string_view, std::pair<Key, Key>> chords[] = {{"ctrl_c", {Key::Control, Key::C}},
                                                                                  {"ctrl_v", {Key::Control, Key::V}},
                                                                                  {"ctrl_z", {Key::Control, Key::Z}},
                                                                                  {"ctrl_a", {Key::Control, Key::A}},
                                                                                  {"alt_tab", {Key::Alt, Key::Tab}}};
        for (const auto& [name, key] : singles) {
            if (p.key == name) {
                s.key(key, true);
                s.key(key, false);
                return true;
            }
        }
        for (const auto& [name, chord] : chords) {
            if (p.key == name) {
                s.key(chord.first, true);
                s.key(chord.second, true);
                s.key(chord.second, false);
                s.key(chord.first, false);
                return true;
            }
        }
        return false;
    }
    if (k == "text") {
        // Checked again because a payload need not come from parse_touch_input.
        if (p.text.size() > MAX_TEXT_BYTES) return false;
        bool any = false;
        // The call stands before the || so that it runs for every character; the other way round,
        // typing would stop after the first success.
        text::for_each_code_point(p.text, [&](char32_t c) { any = s.type_character(c) || any; });
        return any;
    }
    static const std::string_view positioned[] = {"move", "down", "up", "click", "rclick", "scroll"};
    // Unknown kinds are refused here, before the pointer is moved.
    if (std::find(std::begin(positioned), std::end(positioned), k) == std::end(positioned)) return false;
    const auto [px, py] = absolute_point(m, rotation, p.x, p.y, s.virtual_desktop());
    // The move comes before the button or wheel event, so that it lands at the touched point.
    s.move_to(px, py);
    if (k == "down")
        left(true);
    else if (k == "up")
        left(false);
    else if (k == "click") {
        left(true);
        left(false);
    } else if (k == "rclick") {
        s.button(x11::MouseButton::Right, true);
        s.button(x11::MouseButton::Right, false);
    } else if (k == "scroll") {
        const int notches = std::clamp(p.delta, -MAX_WHEEL_NOTCHES, MAX_WHEEL_NOTCHES);
        // With no notches the pointer has still moved, so the result is true, unlike for
        // scroll_cur.
        if (notches != 0) s.wheel(notches);
    }
    return true;
}

// Sends a release if the left button is held; a second call sends nothing, as left() has cleared
// the flag.
void RemoteInput::release_held() {
    std::lock_guard lock(mutex_);
    if (left_held_) left(false);
}

bool RemoteInput::left_held() const {
    std::lock_guard lock(mutex_);
    return left_held_;
}

}  // namespace tesk::app::pc_monitor
