/*
 * Builds the bytes of keyboard and mouse input reports from key names, key presses and pointer
 * events. A key name is first resolved to a usage number, which KeyboardState then places in a
 * slot or keeps waiting. KeyboardState and MouseState hold what is currently down, so a report
 * repeats the whole held state instead of describing one change. The mouse methods pass their
 * stored button byte to the free report builders, which mask and clamp the values.
 */
#include "tesk-hid/hid.hpp"

#include <algorithm>
#include <utility>

namespace tesk::hid {

namespace {

struct NamedUsage {
    std::string_view name;
    std::uint8_t usage;
};

// Names must be lower case here, because the lookup lowers its input before comparing. Letters,
// digits and f1 to f9 are computed there and need no entry.
constexpr NamedUsage NAMED_USAGES[] = {
    {"enter", 0x28},     {"return", 0x28},   {"esc", 0x29},       {"escape", 0x29},     {"backspace", 0x2A},
    {"tab", 0x2B},       {"space", 0x2C},    {" ", 0x2C},         {"-", 0x2D},          {"=", 0x2E},
    {"[", 0x2F},         {"]", 0x30},        {"\\", 0x31},        {";", 0x33},          {"'", 0x34},
    {"`", 0x35},         {",", 0x36},        {".", 0x37},         {"/", 0x38},          {"f10", 0x43},
    {"f11", 0x44},       {"f12", 0x45},      {"home", 0x4A},      {"pageup", 0x4B},     {"delete", 0x4C},
    {"end", 0x4D},       {"pagedown", 0x4E}, {"right", 0x4F},     {"arrowright", 0x4F}, {"left", 0x50},
    {"arrowleft", 0x50}, {"down", 0x51},     {"arrowdown", 0x51}, {"up", 0x52},         {"arrowup", 0x52},
};

}  // namespace

std::optional<std::uint8_t> hid_usage_for_key(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower.size() == 1) {
        const char c = lower[0];
        // Letters are consecutive usages, so "C" is lowered to 'c' and gives 0x04 + 2 = 0x06.
        if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(0x04 + (c - 'a'));
        if (c >= '1' && c <= '9') return static_cast<std::uint8_t>(0x1E + (c - '1'));
        // Zero follows nine in usage order ('9' is 0x26), so the digit formula above cannot cover
        // it.
        if (c == '0') return 0x27;
    }
    if (lower.size() == 2 && lower[0] == 'f' && lower[1] >= '1' && lower[1] <= '9') {
        return static_cast<std::uint8_t>(0x3A + (lower[1] - '1'));
    }
    for (const auto& entry : NAMED_USAGES) {
        if (entry.name == lower) return entry.usage;
    }
    return std::nullopt;
}

std::uint8_t keyboard_modifiers(bool ctrl, bool shift, bool alt, bool meta) {
    return static_cast<std::uint8_t>((ctrl ? MOD_CTRL : 0) | (shift ? MOD_SHIFT : 0) | (alt ? MOD_ALT : 0) |
                                     (meta ? MOD_META : 0));
}

KeyboardReport KeyboardState::key(std::uint8_t usage, bool pressed, std::uint8_t modifiers) {
    // Replaced on each call, even for usage 0, so a change of modifiers alone can be reported by
    // passing usage 0.
    modifiers_ = modifiers;
    if (usage != 0) {
        auto in_slots = std::find(slots_.begin(), slots_.end(), usage);
        auto in_overflow = std::find(overflow_.begin(), overflow_.end(), usage);
        if (pressed) {
            // A repeated press of a held key changes nothing, so a usage is stored at most once
            // and one release clears it.
            if (in_slots == slots_.end() && in_overflow == overflow_.end()) {
                auto empty = std::find(slots_.begin(), slots_.end(), std::uint8_t{0});
                if (empty != slots_.end()) {
                    *empty = usage;
                } else {
                    overflow_.push_back(usage);
                }
            }
        } else {
            if (in_overflow != overflow_.end()) overflow_.erase(in_overflow);
            for (auto& slot : slots_) {
                if (slot != usage) continue;
                slot = 0;
                // The longest-waiting key takes the freed slot at once, so keys wait only while
                // all six slots are full. With seven keys held, releasing one in a slot empties
                // the waiting list and the report shows real usages again.
                if (!overflow_.empty()) {
                    slot = overflow_.front();
                    overflow_.erase(overflow_.begin());
                }
            }
        }
    }
    return report();
}

KeyboardReport KeyboardState::report() const {
    KeyboardReport r{};
    r[0] = modifiers_;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        // Keys start at byte 2; byte 1 stays zero as the constant padding byte of the descriptor.
        r[2 + i] = overflow_.empty() ? slots_[i] : USAGE_ERROR_ROLL_OVER;
    }
    return r;
}

std::int8_t clamp_relative(std::int32_t v) {
    return static_cast<std::int8_t>(std::clamp<std::int32_t>(v, -127, 127));
}

MouseReport mouse_buttons_report(std::uint8_t buttons) {
    return {static_cast<std::uint8_t>(buttons & 0x1F), 0, 0, 0, 0};
}

MouseReport mouse_motion_report(std::uint8_t buttons, std::int32_t dx, std::int32_t dy) {
    // The signed value is stored as its two's complement byte: -5 becomes 0xFB, and -300 is first
    // clamped to -127, which becomes 0x81.
    return {static_cast<std::uint8_t>(buttons & 0x1F), static_cast<std::uint8_t>(clamp_relative(dx)),
            static_cast<std::uint8_t>(clamp_relative(dy)), 0, 0};
}

MouseReport mouse_scroll_report(std::uint8_t buttons, std::int32_t horizontal, std::int32_t vertical) {
    return {static_cast<std::uint8_t>(buttons & 0x1F), 0, 0, static_cast<std::uint8_t>(clamp_relative(vertical)),
            static_cast<std::uint8_t>(clamp_relative(horizontal))};
}

MouseReport MouseState::button(std::uint8_t mask, bool pressed) {
    mask &= 0x1F;
    buttons_ = pressed ? static_cast<std::uint8_t>(buttons_ | mask) : static_cast<std::uint8_t>(buttons_ & ~mask);
    return mouse_buttons_report(buttons_);
}

MouseReport MouseState::motion(std::int32_t dx, std::int32_t dy) const {
    return mouse_motion_report(buttons_, dx, dy);
}

MouseReport MouseState::scroll(std::int32_t horizontal, std::int32_t vertical) const {
    return mouse_scroll_report(buttons_, horizontal, vertical);
}

}  // namespace tesk::hid
