#pragma once
// Colours are straight (not premultiplied) sRGB components in 0..1 with alpha, as the views
// give them in hex. The renderer premultiplies and blends in sRGB space, so that a fill of
// #RRGGBB shows as exactly that pixel value.
#include <cstdint>

namespace tesk::ui {

struct Rgba {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;

    bool is_transparent() const { return a <= 0.0f; }
    Rgba with_alpha(float alpha) const { return {r, g, b, alpha}; }
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// 0xRRGGBB, opaque.
constexpr Rgba rgb(std::uint32_t hex) {
    return {static_cast<float>((hex >> 16) & 0xff) / 255.0f, static_cast<float>((hex >> 8) & 0xff) / 255.0f,
            static_cast<float>(hex & 0xff) / 255.0f, 1.0f};
}

// 0xRRGGBBAA.
constexpr Rgba rgba(std::uint32_t hex) {
    return {static_cast<float>((hex >> 24) & 0xff) / 255.0f, static_cast<float>((hex >> 16) & 0xff) / 255.0f,
            static_cast<float>((hex >> 8) & 0xff) / 255.0f, static_cast<float>(hex & 0xff) / 255.0f};
}

// Hue in degrees, saturation, lightness and alpha in 0..1.
Rgba hsla(float hue_degrees, float saturation, float lightness, float alpha);

constexpr Rgba transparent_black() {
    return {0, 0, 0, 0};
}

}  // namespace tesk::ui
