#pragma once
// Colours are straight (not premultiplied) sRGB components in 0..1 with alpha, as the views
// give them in hex. The renderer premultiplies and blends in sRGB space, so that a fill of
// #RRGGBB shows as exactly that pixel value.
#include <algorithm>
#include <cmath>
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

// `top` (straight alpha) composited over the opaque `bottom`: an opaque colour.
inline Rgba composite_over(Rgba top, Rgba bottom) {
    const float a = std::clamp(top.a, 0.0f, 1.0f);
    return {top.r * a + bottom.r * (1 - a), top.g * a + bottom.g * (1 - a), top.b * a + bottom.b * (1 - a), 1.0f};
}

// The WCAG 2 relative luminance of an opaque sRGB colour, 0 (black) .. 1 (white).
inline float relative_luminance(Rgba c) {
    auto lin = [](float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); };
    return 0.2126f * lin(c.r) + 0.7152f * lin(c.g) + 0.0722f * lin(c.b);
}

// The WCAG 2 contrast ratio of two opaque colours, 1 .. 21.
inline float contrast_ratio(Rgba a, Rgba b) {
    const float la = relative_luminance(a), lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

}  // namespace tesk::ui
