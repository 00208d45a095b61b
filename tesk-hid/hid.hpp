#pragma once
// Virtual HID devices shown to the phone: the three report descriptors, the input-report layouts,
// the key-name -> Keyboard/Keypad usage table, and the keyboard/mouse state a sender keeps.
// The same descriptors and reports serve both transports (UHID devices created by the device
// server, and accessory-mode HID devices over USB).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tesk::hid {

inline constexpr std::uint16_t HID_ID_KEYBOARD = 1;
inline constexpr std::uint16_t HID_ID_MOUSE = 2;
inline constexpr std::uint16_t HID_ID_GAMEPAD = 3;

// Boot-protocol keyboard without LED output (45 bytes).
inline constexpr std::array<std::uint8_t, 45> KEYBOARD_REPORT_DESC = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25,
    0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x06,
    0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0};

// Five buttons, relative X, Y, wheel and a horizontal pan from the Consumer page (67 bytes).
inline constexpr std::array<std::uint8_t, 67> MOUSE_REPORT_DESC = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29, 0x05, 0x15,
    0x00, 0x25, 0x01, 0x95, 0x05, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x03, 0x81, 0x01, 0x05, 0x01,
    0x09, 0x30, 0x09, 0x31, 0x09, 0x38, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x03, 0x81, 0x06, 0x05,
    0x0C, 0x0A, 0x38, 0x02, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x01, 0x81, 0x06, 0xC0, 0xC0};

// Sixteen buttons, a hat switch, four signed and two unsigned axes (83 bytes).
inline constexpr std::array<std::uint8_t, 83> GAMEPAD_REPORT_DESC = {
    0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x05, 0x09, 0x19, 0x01, 0x29, 0x10, 0x15, 0x00, 0x25, 0x01, 0x75,
    0x01, 0x95, 0x10, 0x81, 0x02, 0x05, 0x01, 0x09, 0x39, 0x15, 0x00, 0x25, 0x07, 0x35, 0x00, 0x46, 0x3B,
    0x01, 0x65, 0x14, 0x75, 0x04, 0x95, 0x01, 0x81, 0x42, 0x75, 0x04, 0x95, 0x01, 0x81, 0x01, 0x09, 0x30,
    0x09, 0x31, 0x09, 0x32, 0x09, 0x35, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x04, 0x81, 0x02, 0x09,
    0x33, 0x09, 0x34, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0xC0};

// Identity of one virtual HID device (the name and USB ids travel only in a UHID create).
struct HidDeviceIdentity {
    std::uint16_t id;
    std::string_view name;
    std::uint16_t vendor_id;
    std::uint16_t product_id;
    std::span<const std::uint8_t> report_desc;
};

inline constexpr HidDeviceIdentity KEYBOARD_DEVICE{HID_ID_KEYBOARD, "Tesk Halvane Keyboard", 0x18d1, 0x4ee7,
                                                   KEYBOARD_REPORT_DESC};
inline constexpr HidDeviceIdentity MOUSE_DEVICE{HID_ID_MOUSE, "Tesk Halvane Mouse", 0x18d1, 0x4ee8, MOUSE_REPORT_DESC};
inline constexpr HidDeviceIdentity GAMEPAD_DEVICE{HID_ID_GAMEPAD, "Tesk Halvane Gamepad", 0x045e, 0x028e,
                                                  GAMEPAD_REPORT_DESC};

using KeyboardReport = std::array<std::uint8_t, 8>;
using MouseReport = std::array<std::uint8_t, 5>;
using GamepadReport = std::array<std::uint8_t, 9>;

// Modifier bits of the keyboard report's first byte (left-hand modifiers only).
inline constexpr std::uint8_t MOD_CTRL = 0x01;
inline constexpr std::uint8_t MOD_SHIFT = 0x02;
inline constexpr std::uint8_t MOD_ALT = 0x04;
inline constexpr std::uint8_t MOD_META = 0x08;

// Usage a boot keyboard puts in every key slot while more keys are held than it has slots.
inline constexpr std::uint8_t USAGE_ERROR_ROLL_OVER = 0x01;

// The Keyboard/Keypad usage of a key name (ASCII letters compared case-insensitively, the name
// is not trimmed); none for names the table does not hold.
std::optional<std::uint8_t> hid_usage_for_key(std::string_view name);

std::uint8_t keyboard_modifiers(bool ctrl, bool shift, bool alt, bool meta);

// The keyboard report state of one sender: modifier byte and six key slots. A key pressed while
// all six slots are taken is kept aside; while any such key is held the report shows roll-over
// (every slot ErrorRollOver) as a boot keyboard does, and the key moves into the first slot
// that a release frees.
class KeyboardState {
public:
    // Records a press (usage 0 is ignored) or release and returns the full report to send.
    KeyboardReport key(std::uint8_t usage, bool pressed, std::uint8_t modifiers);
    KeyboardReport report() const;
    const std::array<std::uint8_t, 6>& slots() const { return slots_; }

private:
    std::uint8_t modifiers_ = 0;
    std::array<std::uint8_t, 6> slots_{};
    std::vector<std::uint8_t> overflow_;
};

// Mouse report builders; relative values are clamped to -127..127.
MouseReport mouse_buttons_report(std::uint8_t buttons);
MouseReport mouse_motion_report(std::uint8_t buttons, std::int32_t dx, std::int32_t dy);
MouseReport mouse_scroll_report(std::uint8_t buttons, std::int32_t horizontal, std::int32_t vertical);
std::int8_t clamp_relative(std::int32_t v);

// The button byte of a mouse sender: pressed sets the mask bits, released clears them (bits 5..7
// are never set).
class MouseState {
public:
    MouseReport button(std::uint8_t mask, bool pressed);
    MouseReport motion(std::int32_t dx, std::int32_t dy) const;
    MouseReport scroll(std::int32_t horizontal, std::int32_t vertical) const;
    std::uint8_t buttons() const { return buttons_; }

private:
    std::uint8_t buttons_ = 0;
};

}  // namespace tesk::hid
