/*
 * Checks the byte layouts that the keyboard, mouse and gamepad code hands to a HID host. The
 * descriptors go through a small parser whose bit total must agree with the size of the matching
 * report type, so a descriptor and its report cannot drift apart unnoticed. The keyboard and mouse
 * tests feed a sequence of events to one state object, so each expected report depends on the
 * calls before it and their order matters. Gamepad reports are built from plain arguments with no
 * state between calls, so those tests are tables of independent cases.
 */
#include "tesk-hid/hid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

using namespace tesk::hid;

namespace {

// A small HID report-descriptor item parser: checks item framing, collection nesting, that every
// Input item has a report size and count in force, and sums the input-report bits.
struct DescriptorInfo {
    // Set only after the last item has been read and the collections balance. On an early return
    // it stays false, error holds the reason and the other fields hold partial totals.
    bool valid = false;
    std::string error;
    int input_bits = 0;
    int collections = 0;
    bool has_report_id = false;
    bool has_output_or_feature = false;
};

DescriptorInfo parse_descriptor(std::span<const std::uint8_t> d) {
    DescriptorInfo info;
    // Empty means not declared yet, which differs from a declared zero. Size, count and usage page
    // are global items: they stay in force for later Input items until replaced, so they are not
    // reset after use.
    std::optional<std::uint32_t> size, count;
    std::optional<std::uint32_t> usage_page;
    int depth = 0;
    std::size_t i = 0;
    while (i < d.size()) {
        const std::uint8_t prefix = d[i];
        if (prefix == 0xFE) {
            info.error = "long items are not used";
            return info;
        }
        // The low two bits encode the data length as 0, 1, 2 or 4 bytes, so code 3 means four.
        const std::size_t len = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (i + 1 + len > d.size()) {
            info.error = "item runs past the end";
            return info;
        }
        std::uint32_t data = 0;
        // Item data is little-endian: the bytes 3B 01 give 0x013B, which is 315.
        for (std::size_t k = 0; k < len; ++k) data |= static_cast<std::uint32_t>(d[i + 1 + k]) << (8 * k);
        // For example 0x81 splits into type 0 and tag 8, an Input, and 0x95 into type 1 and tag 9,
        // a report count.
        const int type = (prefix >> 2) & 3;  // 0 main, 1 global, 2 local
        const int tag = prefix >> 4;
        if (type == 0) {
            if (tag == 0x8) {  // Input
                if (!size || !count || !usage_page) {
                    info.error = "Input without report size, count or usage page";
                    return info;
                }
                // Constant padding fields are Input items too and are counted, as they take up
                // room in the report.
                info.input_bits += static_cast<int>(*size * *count);
            } else if (tag == 0x9 || tag == 0xB) {
                info.has_output_or_feature = true;
            } else if (tag == 0xA) {
                ++depth;
                ++info.collections;
            } else if (tag == 0xC) {
                // Checked at once, so a stray End Collection cannot be evened out by a Collection
                // that opens later.
                if (--depth < 0) {
                    info.error = "End Collection without Collection";
                    return info;
                }
            } else {
                info.error = "unknown main item";
                return info;
            }
        } else if (type == 1) {
            if (tag == 0x0) usage_page = data;
            if (tag == 0x7) size = data;
            if (tag == 0x9) count = data;
            // Only noted, not refused: a report id would put an extra byte ahead of each report,
            // and the size test asserts that there is none.
            if (tag == 0x8) info.has_report_id = true;
        } else if (type == 3) {
            info.error = "reserved item type";
            return info;
        }
        i += 1 + len;
    }
    if (depth != 0) {
        info.error = "unclosed collection";
        return info;
    }
    info.valid = true;
    return info;
}

}  // namespace

TEST(HidDescriptors, SizesAndValidity) {
    struct Case {
        const char* name;
        std::span<const std::uint8_t> desc;
        std::size_t bytes;
        int report_bytes;
        int collections;
    };
    const Case cases[] = {
        {"keyboard", KEYBOARD_REPORT_DESC, 45, 8, 1},
        {"mouse", MOUSE_REPORT_DESC, 67, 5, 2},
        {"gamepad", GAMEPAD_REPORT_DESC, 83, 9, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.desc.size(), c.bytes);
        const auto info = parse_descriptor(c.desc);
        // A fatal check, because after a parse error the totals below would be partial and their
        // failures misleading.
        ASSERT_TRUE(info.valid) << info.error;
        EXPECT_EQ(info.input_bits, c.report_bytes * 8);
        EXPECT_EQ(info.collections, c.collections);
        EXPECT_FALSE(info.has_report_id);
        EXPECT_FALSE(info.has_output_or_feature);
    }
    EXPECT_EQ(sizeof(KeyboardReport), 8u);
    EXPECT_EQ(sizeof(MouseReport), 5u);
    EXPECT_EQ(sizeof(GamepadReport), 9u);
}

TEST(HidDescriptors, ParserRejectsBrokenDescriptors) {
    const std::vector<std::uint8_t> truncated(KEYBOARD_REPORT_DESC.begin(), KEYBOARD_REPORT_DESC.end() - 1);
    EXPECT_FALSE(parse_descriptor(truncated).valid);
    // The second item starts at offset 2 and its prefix 0x46 promises two data bytes, so it needs
    // 2 + 1 + 2 = 5 bytes where only 4 exist.
    const std::vector<std::uint8_t> cut_item = {0x05, 0x01, 0x46, 0x3B};
    EXPECT_FALSE(parse_descriptor(cut_item).valid);
}

TEST(HidDescriptors, DeviceIdentities) {
    EXPECT_EQ(KEYBOARD_DEVICE.name, "Tesk Halvane Keyboard");
    EXPECT_EQ(KEYBOARD_DEVICE.vendor_id, 0x18d1);
    EXPECT_EQ(KEYBOARD_DEVICE.product_id, 0x4ee7);
    EXPECT_EQ(MOUSE_DEVICE.name, "Tesk Halvane Mouse");
    EXPECT_EQ(MOUSE_DEVICE.product_id, 0x4ee8);
    EXPECT_EQ(GAMEPAD_DEVICE.name, "Tesk Halvane Gamepad");
    // The gamepad thread test expects the same name and ids in its create request, so a change of
    // identity has to be made in both places.
    EXPECT_EQ(GAMEPAD_DEVICE.vendor_id, 0x045e);
    EXPECT_EQ(GAMEPAD_DEVICE.product_id, 0x028e);
    EXPECT_EQ(GAMEPAD_DEVICE.report_desc.size(), 83u);
}

TEST(HidUsage, KeyNameTable) {
    // Names match without regard to case but are not trimmed: " " alone is the space key, while "
    // a" is unknown. Digits run from "1" at 0x1E to "9" at 0x26, with "0" after them at 0x27.
    // Modifier names such as "shift" have no usage here, since modifiers travel in their own byte.
    const std::pair<const char*, std::optional<std::uint8_t>> cases[] = {
        {"a", 0x04},
        {"A", 0x04},
        {"z", 0x1D},
        {"1", 0x1E},
        {"9", 0x26},
        {"0", 0x27},
        {"enter", 0x28},
        {"Return", 0x28},
        {"Escape", 0x29},
        {"ESC", 0x29},
        {"esc", 0x29},
        {"backspace", 0x2A},
        {"tab", 0x2B},
        {"space", 0x2C},
        {" ", 0x2C},
        {"-", 0x2D},
        {"=", 0x2E},
        {"[", 0x2F},
        {"]", 0x30},
        {"\\", 0x31},
        {";", 0x33},
        {"'", 0x34},
        {"`", 0x35},
        {",", 0x36},
        {".", 0x37},
        {"/", 0x38},
        {"f1", 0x3A},
        {"F9", 0x42},
        {"f10", 0x43},
        {"F12", 0x45},
        {"home", 0x4A},
        {"PageUp", 0x4B},
        {"delete", 0x4C},
        {"end", 0x4D},
        {"pagedown", 0x4E},
        {"right", 0x4F},
        {"ArrowRight", 0x4F},
        {"arrowleft", 0x50},
        {"LEFT", 0x50},
        {"ArrowLeft", 0x50},
        {"down", 0x51},
        {"up", 0x52},
        {"arrowup", 0x52},
        {" a", std::nullopt},
        {"f13", std::nullopt},
        {"insert", std::nullopt},
        {"shift", std::nullopt},
        {"", std::nullopt},
        {"f0", std::nullopt},
        {"spacebar", std::nullopt},
        {"\xC3\x84", std::nullopt},
    };
    for (const auto& [name, usage] : cases) {
        EXPECT_EQ(hid_usage_for_key(name), usage) << "key '" << name << "'";
    }
}

namespace {
// Byte 0 holds the modifiers, byte 1 stays zero and bytes 2 to 7 are the six key slots.
KeyboardReport kb(std::uint8_t mods, std::array<std::uint8_t, 6> slots) {
    KeyboardReport r{};
    r[0] = mods;
    for (int i = 0; i < 6; ++i) r[2 + i] = slots[i];
    return r;
}
}  // namespace

TEST(KeyboardState, SlotsModifiersAndRepeats) {
    KeyboardState k;
    // Ctrl and Shift give 0x01 | 0x02 = 0x03. Each call replaces the whole modifier byte, so the
    // next one, passing 0, clears both although no release was sent for them.
    EXPECT_EQ(k.key(0x04, true, keyboard_modifiers(true, true, false, false)), kb(0x03, {0x04, 0, 0, 0, 0, 0}));
    EXPECT_EQ(k.key(0x04, true, 0), kb(0x00, {0x04, 0, 0, 0, 0, 0})) << "a repeated press stays in one slot";
    EXPECT_EQ(k.key(0x05, true, MOD_META), kb(0x08, {0x04, 0x05, 0, 0, 0, 0}));
    EXPECT_EQ(k.key(0x04, false, 0), kb(0x00, {0, 0x05, 0, 0, 0, 0})) << "slots are not packed";
    EXPECT_EQ(k.key(0x06, true, MOD_ALT), kb(0x04, {0x06, 0x05, 0, 0, 0, 0})) << "first empty slot is reused";
    EXPECT_EQ(k.key(0, true, MOD_SHIFT), kb(0x02, {0x06, 0x05, 0, 0, 0, 0})) << "usage 0 only updates modifiers";
}

TEST(KeyboardState, SeventhKeyReportsRollOver) {
    KeyboardState k;
    for (std::uint8_t u = 0x04; u < 0x0A; ++u) k.key(u, true, 0);
    EXPECT_EQ(k.report(), kb(0, {0x04, 0x05, 0x06, 0x07, 0x08, 0x09}));
    // A seventh key: the boot keyboard's phantom state, not a silently dropped key.
    EXPECT_EQ(k.key(0x0A, true, MOD_CTRL), kb(0x01, {1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(k.key(0x0A, true, 0), kb(0x00, {1, 1, 1, 1, 1, 1}));
    // Releasing one of the six frees its slot for the still-held seventh key.
    EXPECT_EQ(k.key(0x06, false, 0), kb(0, {0x04, 0x05, 0x0A, 0x07, 0x08, 0x09}));
    // The next press fills the next freed slot.
    k.key(0x04, false, 0);
    // Releasing 0x04 empties the first slot, and no key is waiting by then because 0x0A already
    // took the slot of 0x06, so 0x0B lands in front.
    EXPECT_EQ(k.key(0x0B, true, 0), kb(0, {0x0B, 0x05, 0x0A, 0x07, 0x08, 0x09}));
    // A key pressed and released while rolled over leaves the slots as they were.
    k.key(0x0C, true, 0);
    // The release must also drop the key from those waiting for a slot; otherwise it would appear
    // as held once a slot came free.
    EXPECT_EQ(k.key(0x0C, false, 0), kb(0, {0x0B, 0x05, 0x0A, 0x07, 0x08, 0x09}));
}

TEST(MouseReports, ButtonsMotionScrollAndClamping) {
    MouseState m;
    EXPECT_EQ(m.button(0x01, true), (MouseReport{0x01, 0, 0, 0, 0}));
    EXPECT_EQ(m.button(0x02, true), (MouseReport{0x03, 0, 0, 0, 0}));
    EXPECT_EQ(m.button(0x02, false), (MouseReport{0x01, 0, 0, 0, 0}));
    EXPECT_EQ(m.button(0xE0, true), (MouseReport{0x01, 0, 0, 0, 0})) << "bits 5..7 never set";
    // Motion is clamped to -127..127, so 300 becomes 0x7F and -300 becomes 0x81. The held left
    // button stays in byte 0 of motion and scroll reports, whereas movement is never carried into
    // the next report.
    EXPECT_EQ(m.motion(300, -300), (MouseReport{0x01, 0x7F, 0x81, 0, 0}));
    EXPECT_EQ(m.motion(-127, 127), (MouseReport{0x01, 0x81, 0x7F, 0, 0}));
    EXPECT_EQ(m.motion(5, -3), (MouseReport{0x01, 5, 0xFD, 0, 0}));
    // The horizontal amount is the first argument but the last byte: 3 lands in byte 4, and the
    // vertical -200 is clamped to 0x81 in byte 3.
    EXPECT_EQ(m.scroll(3, -200), (MouseReport{0x01, 0, 0, 0x81, 0x03}));
    EXPECT_EQ(m.scroll(-1, 1), (MouseReport{0x01, 0, 0, 0x01, 0xFF}));
}

// ---------------------------------------------------------------------------------------------
#include "tesk-hid/gamepad.hpp"

namespace {
// The button word is sent low byte first: bit 10, 0x0400, becomes the bytes 0x00 and 0x04. Sticks
// are given as signed values and stored as two's complement, so -64 is 0xC0.
GamepadReport gp(std::uint16_t buttons, std::uint8_t hat, std::array<std::int8_t, 4> sticks, std::uint8_t lt,
                 std::uint8_t rt) {
    return {static_cast<std::uint8_t>(buttons & 0xFF),
            static_cast<std::uint8_t>(buttons >> 8),
            hat,
            static_cast<std::uint8_t>(sticks[0]),
            static_cast<std::uint8_t>(sticks[1]),
            static_cast<std::uint8_t>(sticks[2]),
            static_cast<std::uint8_t>(sticks[3]),
            lt,
            rt};
}
}  // namespace

TEST(GamepadReportBuild, ButtonsHatSticksTriggers) {
    GamepadButtonStates none;
    EXPECT_EQ(build_gamepad_report(none, 0, 0, 0, 0, 0, 0), gp(0, 8, {0, 0, 0, 0}, 0, 0));

    struct ButtonCase {
        // A pointer to member lets one loop set each button by itself, so a swapped or missing bit
        // is reported for the button concerned.
        bool GamepadButtonStates::*field;
        std::uint16_t bit;
    };
    const ButtonCase buttons[] = {
        {&GamepadButtonStates::south, 1u << 0},   {&GamepadButtonStates::east, 1u << 1},
        {&GamepadButtonStates::west, 1u << 3},    {&GamepadButtonStates::north, 1u << 4},
        {&GamepadButtonStates::lb, 1u << 6},      {&GamepadButtonStates::rb, 1u << 7},
        {&GamepadButtonStates::select, 1u << 10}, {&GamepadButtonStates::start, 1u << 11},
        {&GamepadButtonStates::guide, 1u << 12},  {&GamepadButtonStates::l3, 1u << 13},
        {&GamepadButtonStates::r3, 1u << 14},
    };
    GamepadButtonStates all;
    for (const auto& c : buttons) {
        GamepadButtonStates b;
        b.*c.field = true;
        all.*c.field = true;
        EXPECT_EQ(build_gamepad_report(b, 0, 0, 0, 0, 0, 0), gp(c.bit, 8, {0, 0, 0, 0}, 0, 0)) << c.bit;
    }
    // Bits 0, 1, 3, 4, 6 and 7 make 0xDB and bits 10 to 14 make 0x7C. The gaps at 2, 5, 8, 9 and
    // 15 must stay zero.
    EXPECT_EQ(build_gamepad_report(all, 0, 0, 0, 0, 0, 0), gp(0x7CDB, 8, {0, 0, 0, 0}, 0, 0));

    struct HatCase {
        bool up, down, left, right;
        std::uint8_t hat;
    };
    // Directions count clockwise from up at 0 to up-left at 7, and 8 is centred. Any opposite pair
    // gives 8, even with a third direction held, so up with left and right is not reported as up.
    const HatCase hats[] = {
        {true, false, false, false, 0}, {true, false, false, true, 1},  {false, false, false, true, 2},
        {false, true, false, true, 3},  {false, true, false, false, 4}, {false, true, true, false, 5},
        {false, false, true, false, 6}, {true, false, true, false, 7},  {false, false, true, true, 8},
        {true, true, false, false, 8},  {true, false, true, true, 8},   {true, true, true, true, 8},
    };
    for (const auto& h : hats) {
        GamepadButtonStates b;
        b.up = h.up;
        b.down = h.down;
        b.left = h.left;
        b.right = h.right;
        EXPECT_EQ(build_gamepad_report(b, 0, 0, 0, 0, 0, 0)[2], h.hat);
    }

    struct AxisCase {
        float lx, ly, rx, ry;
        std::array<std::int8_t, 4> bytes;
    };
    // Values under 0.08 become 0, but the range above is not stretched: 0.08 * 127 = 10.16 gives
    // 10. The y axes change sign, so 0.5 gives -63.5, rounded to -64. Out-of-range input is
    // clamped, which turns a right y of -3 into 127, and NaN counts as centred.
    const AxisCase axes[] = {
        {0.0f, 0.5f, 0.0f, 0.0f, {0, -64, 0, 0}},
        {0.0f, -1.0f, 0.0f, 0.0f, {0, 127, 0, 0}},
        {0.079f, 0.0f, 0.0f, 0.0f, {0, 0, 0, 0}},
        {0.08f, 0.0f, 0.0f, 0.0f, {10, 0, 0, 0}},
        {-1.0f, 0.0f, 2.0f, -3.0f, {-127, 0, 127, 127}},
        {0.0f, 0.0f, -0.079f, 0.9f, {0, 0, 0, -114}},
        {std::nanf(""), 0.0f, 0.0f, std::nanf(""), {0, 0, 0, 0}},
    };
    for (const auto& a : axes) {
        const auto r = build_gamepad_report(none, a.lx, a.ly, a.rx, a.ry, 0, 0);
        EXPECT_EQ(r, gp(0, 8, a.bytes, 0, 0)) << a.lx << " " << a.ly << " " << a.rx << " " << a.ry;
    }

    // Triggers scale to 0..255 with rounding, so 0.5 gives 127.5 and then 128. Values outside 0..1
    // are clamped and NaN counts as released.
    const std::pair<float, std::uint8_t> triggers[] = {{0.5f, 128}, {1.2f, 255}, {-0.3f, 0},
                                                       {1.0f, 255}, {0.0f, 0},   {std::nanf(""), 0}};
    for (const auto& [v, byte] : triggers) {
        EXPECT_EQ(build_gamepad_report(none, 0, 0, 0, 0, v, 0)[7], byte) << v;
        EXPECT_EQ(build_gamepad_report(none, 0, 0, 0, 0, 0, v)[8], byte) << v;
    }
}
