/*
 * Translates user input into device terms: key names into numeric codes, and view positions into
 * device pixels. Both position functions share one routine that works out where the aspect-fit
 * picture lies in the view, and differ only in what happens to a point outside it. The position
 * inside the picture becomes a ratio of its width and height, which is then scaled to the device
 * size. Nothing is stored between calls.
 */
#include "tesk-protocol/input_mapping.hpp"

#include <cmath>
#include <string>
#include <utility>

namespace tesk::protocol {

// Letters and digits are computed from their distance to the first of their run, so "C" becomes
// "c" and gives 29 + 2 = 31. Other names, including single punctuation characters, fall through to
// an exact match in the table.
std::optional<std::uint32_t> is_mappable_key_name(std::string_view name) {
    std::string lower(name);
    for (char& ch : lower) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    if (lower.size() == 1) {
        const char ch = lower[0];
        if (ch >= 'a' && ch <= 'z') return 29u + static_cast<std::uint32_t>(ch - 'a');
        if (ch >= '0' && ch <= '9') return 7u + static_cast<std::uint32_t>(ch - '0');
    }
    static constexpr std::pair<std::string_view, std::uint32_t> table[] = {
        {" ", 62},         {"space", 62},    {"'", 75},          {",", 55},       {"-", 69},         {".", 56},
        {"/", 76},         {";", 74},        {"=", 70},          {"[", 71},       {"\\", 73},        {"]", 72},
        {"`", 68},         {"up", 19},       {"arrowup", 19},    {"down", 20},    {"arrowdown", 20}, {"left", 21},
        {"arrowleft", 21}, {"right", 22},    {"arrowright", 22}, {"enter", 66},   {"return", 66},    {"tab", 61},
        {"backspace", 67}, {"delete", 112},  {"esc", 111},       {"escape", 111}, {"home", 122},     {"end", 123},
        {"pageup", 92},    {"pagedown", 93},
    };
    for (const auto& [key, code] : table) {
        if (key == lower) return code;
    }
    return std::nullopt;
}

namespace {

// round(extent * ratio), halves away from zero, clamped into 0..extent-1; a NaN gives 0.
std::int32_t to_device_coordinate(std::uint32_t extent, float ratio) {
    const float v = std::round(static_cast<float>(extent) * ratio);
    // Written as a negated comparison because every comparison with NaN is false; a negative value
    // ends here too.
    if (!(v > 0.0f)) return 0;  // also NaN
    // The last pixel, kept within the signed 32-bit range of the result.
    const std::uint32_t last = extent - 1 > 0x7FFFFFFFu ? 0x7FFFFFFFu : extent - 1;
    // A ratio of 1 on an extent of 1080 rounds to 1080, one past the end, and becomes 1079.
    // Testing before the cast also keeps values too large for int32 away from it, and double holds
    // last exactly where float might round it up.
    if (static_cast<double>(v) >= static_cast<double>(last)) return static_cast<std::int32_t>(last);
    return static_cast<std::int32_t>(v);
}

std::optional<DevicePoint> map_point(float x, float y, float vw, float vh, std::uint32_t dw, std::uint32_t dh,
                                     bool clamp) {
    // The device sides must not be 0 here: dh is a divisor below, and extent - 1 would wrap around
    // in to_device_coordinate.
    if (!(vw > 0.0f) || !(vh > 0.0f) || dw == 0 || dh == 0) return std::nullopt;
    const float aspect = static_cast<float>(dw) / static_cast<float>(dh);
    float pic_w = 0, pic_h = 0, left = 0, top = 0;
    // A view wider than the picture gets bars at the sides, otherwise above and below. A 1000 x
    // 500 view of a 1080 x 2160 device has aspect 0.5, so the picture is 250 x 500 with left =
    // 375; view point (500, 250) then gives ratios of 0.5 and device pixel (540, 1080).
    if (vw / vh > aspect) {
        pic_h = vh;
        pic_w = aspect * vh;
        left = (vw - pic_w) * 0.5f;
    } else {
        pic_w = vw;
        pic_h = vw / aspect;
        top = (vh - pic_h) * 0.5f;
    }
    float rx = x - left;
    float ry = y - top;
    if (clamp) {
        rx = std::isnan(rx) ? 0.0f : (rx < 0.0f ? 0.0f : (rx > pic_w ? pic_w : rx));
        ry = std::isnan(ry) ? 0.0f : (ry < 0.0f ? 0.0f : (ry > pic_h ? pic_h : ry));
    } else if (!(rx >= 0.0f && ry >= 0.0f && rx <= pic_w && ry <= pic_h)) {
        return std::nullopt;
    }
    return DevicePoint{to_device_coordinate(dw, rx / pic_w), to_device_coordinate(dh, ry / pic_h)};
}

}  // namespace

std::optional<DevicePoint> map_view_to_device(float x, float y, float view_width, float view_height,
                                              std::uint32_t device_width, std::uint32_t device_height) {
    return map_point(x, y, view_width, view_height, device_width, device_height, false);
}

std::optional<DevicePoint> map_view_to_device_clamped(float x, float y, float view_width, float view_height,
                                                      std::uint32_t device_width, std::uint32_t device_height) {
    return map_point(x, y, view_width, view_height, device_width, device_height, true);
}

}  // namespace tesk::protocol
