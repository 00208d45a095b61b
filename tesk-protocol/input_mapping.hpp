#pragma once
// Pure helpers for the input handlers: key names to Android key codes, and view positions to
// device pixels for a picture shown aspect-fit with letterbox bars.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tesk::protocol {

// The Android key code of a user-interface key name ("a", "Enter", "arrowup", " "); the name
// is lower-cased in ASCII only and not trimmed. None for names without a code.
std::optional<std::uint32_t> is_mappable_key_name(std::string_view name);

struct DevicePoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const DevicePoint&) const = default;
};

// None for unusable sizes (a view side not above 0, NaN included, or a device side of 0) and
// for a point outside the picture (edges count as inside; a NaN coordinate is outside).
std::optional<DevicePoint> map_view_to_device(float x, float y, float view_width, float view_height,
                                              std::uint32_t device_width, std::uint32_t device_height);

// As map_view_to_device, but the point is first clamped into the picture (a NaN coordinate
// counts as 0), so the result is none only for unusable sizes.
std::optional<DevicePoint> map_view_to_device_clamped(float x, float y, float view_width, float view_height,
                                                      std::uint32_t device_width, std::uint32_t device_height);

}  // namespace tesk::protocol
