/*
 * Checks the two conversions behind remote input: key names to numeric codes, and points in a view
 * to pixels of a device whose picture is fitted and centred in that view. Both are tables run
 * through plain functions that share no state. Each point goes through the exact mapping, which
 * gives nothing outside the picture, and through the clamped one, which moves such a point to the
 * nearest edge.
 */
#include "tesk-protocol/input_mapping.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace tesk::protocol {
namespace {

// Case is ignored, but the whole name must match, so a leading space or a doubled letter gives no
// code. Letters and digits run in sequence: a is 29 and z is 29 + 25 = 54. The last name is built
// with an explicit length so that its zero byte counts and it differs from plain a.
TEST(KeyNames, TableOfNames) {
    const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
        {"a", 29},
        {"A", 29},
        {"z", 54},
        {"Z", 54},
        {"0", 7},
        {"9", 16},
        {" ", 62},
        {"space", 62},
        {"SPACE", 62},
        {"'", 75},
        {",", 55},
        {"-", 69},
        {".", 56},
        {"/", 76},
        {";", 74},
        {"=", 70},
        {"[", 71},
        {"\\", 73},
        {"]", 72},
        {"`", 68},
        {"up", 19},
        {"ArrowUp", 19},
        {"ARROWUP", 19},
        {"down", 20},
        {"arrowdown", 20},
        {"left", 21},
        {"arrowleft", 21},
        {"right", 22},
        {"arrowright", 22},
        {"enter", 66},
        {"Return", 66},
        {"tab", 61},
        {"backspace", 67},
        {"delete", 112},
        {"esc", 111},
        {"escape", 111},
        {"home", 122},
        {"end", 123},
        {"pageup", 92},
        {"pagedown", 93},
        {"f1", std::nullopt},
        {"insert", std::nullopt},
        {"", std::nullopt},
        {" a", std::nullopt},
        {"shift", std::nullopt},
        {"aa", std::nullopt},
        {"\xC3\x80", std::nullopt},
        {std::string("a\0", 2), std::nullopt},
    };
    for (const auto& [name, code] : cases) EXPECT_EQ(is_mappable_key_name(name), code) << '"' << name << '"';
}

// One point (x, y) in a view of vw by vh, for a device of dw by dh pixels.
struct MapCase {
    const char* name;
    float x, y, vw, vh;
    std::uint32_t dw, dh;
    std::optional<DevicePoint> exact;
    std::optional<DevicePoint> clamped;
};

TEST(ViewMapping, TableOfPoints) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // In the first group the scale is the smaller of 800 / 1080 and 600 / 2400, so 0.25, and the
    // side bars are (800 - 270) / 2 = 265 wide. The centre gives (400 - 265) / 0.25 = 540 and 300
    // / 0.25 = 1200. Unusable sizes give nothing from either function, whereas a NaN coordinate
    // clamps to 0 on its own axis.
    const MapCase cases[] = {
        // Tall device in a wide view: picture 270 x 600 at left offset 265.
        {"centre", 400, 300, 800, 600, 1080, 2400, DevicePoint{540, 1200}, DevicePoint{540, 1200}},
        {"top-left corner", 265, 0, 800, 600, 1080, 2400, DevicePoint{0, 0}, DevicePoint{0, 0}},
        {"far edge clamps to the last pixel", 535, 600, 800, 600, 1080, 2400, DevicePoint{1079, 2399},
         DevicePoint{1079, 2399}},
        {"left bar", 100, 300, 800, 600, 1080, 2400, std::nullopt, DevicePoint{0, 1200}},
        {"right bar", 700, 300, 800, 600, 1080, 2400, std::nullopt, DevicePoint{1079, 1200}},
        // Wide device in a taller view: picture 800 x 450 at top offset 75.
        {"top bar", 400, 50, 800, 600, 1920, 1080, std::nullopt, DevicePoint{960, 0}},
        {"picture origin", 0, 75, 800, 600, 1920, 1080, DevicePoint{0, 0}, DevicePoint{0, 0}},
        {"zero view width", 10, 10, 0, 600, 1080, 2400, std::nullopt, std::nullopt},
        {"negative view height", 10, 10, 800, -1, 1080, 2400, std::nullopt, std::nullopt},
        {"zero device height", 10, 10, 800, 600, 1080, 0, std::nullopt, std::nullopt},
        {"NaN view size", 10, 10, nan, 600, 1080, 2400, std::nullopt, std::nullopt},
        {"NaN point", nan, nan, 800, 600, 1080, 2400, std::nullopt, DevicePoint{0, 0}},
        {"NaN y only", 400, nan, 800, 600, 1080, 2400, std::nullopt, DevicePoint{540, 0}},
        {"infinite point", inf, -inf, 800, 600, 1080, 2400, std::nullopt, DevicePoint{1079, 0}},
        {"infinite view", 10, 10, inf, inf, 1080, 2400, std::nullopt, DevicePoint{0, 0}},
        {"huge device", 400, 300, 800, 600, 0xFFFFFFFFu, 0xFFFFFFFFu, DevicePoint{0x7FFFFFFF, 0x7FFFFFFF},
         DevicePoint{0x7FFFFFFF, 0x7FFFFFFF}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(map_view_to_device(c.x, c.y, c.vw, c.vh, c.dw, c.dh), c.exact) << c.name;
        EXPECT_EQ(map_view_to_device_clamped(c.x, c.y, c.vw, c.vh, c.dw, c.dh), c.clamped) << c.name << " (clamped)";
    }
}

}  // namespace
}  // namespace tesk::protocol
