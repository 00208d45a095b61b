#pragma once
// The mirror window's colours: (dark, light) pairs picked by the process-wide theme flag, and
// the colours that are the same in both themes (the canvas, the editor's markers and grounds).
#include <cstdint>

#include "tesk-ui/color.hpp"

namespace tesk::app::mirror_window::colors {

struct Pair {
    ui::Rgba dark;
    ui::Rgba light;
    ui::Rgba pick(bool light_theme) const { return light_theme ? light : dark; }
};

// 0xRRGGBB at an opacity.
constexpr ui::Rgba alpha(std::uint32_t hex, float a) {
    return {static_cast<float>((hex >> 16) & 0xff) / 255.0f, static_cast<float>((hex >> 8) & 0xff) / 255.0f,
            static_cast<float>(hex & 0xff) / 255.0f, a};
}

inline constexpr ui::Rgba CANVAS = ui::rgb(0x06080C);

inline constexpr Pair FOREGROUND{ui::rgb(0xFFF9F3), ui::rgb(0x151B21)};
inline constexpr Pair CHIP{ui::rgb(0x1B222C), ui::rgb(0xC3CDE6)};
inline constexpr Pair CHIP_HOVER{ui::rgb(0x252F42), ui::rgb(0xB2BFDF)};
inline constexpr Pair ACCENT{ui::rgb(0x99D5F9), ui::rgb(0x7EC4F0)};
inline constexpr Pair ACCENT_HOVER{ui::rgb(0x7AC7F5), ui::rgb(0x64B5EB)};
inline constexpr Pair MUTED{ui::rgb(0x8896C7), ui::rgb(0x4E5980)};  // close mark, row labels, unknown battery
inline constexpr Pair HINT{ui::rgb(0xB1BDED), ui::rgb(0x3B456B)};   // log lines, hint pill
inline constexpr Pair PANEL_BORDER{ui::rgb(0x2D3652), ui::rgb(0x9AA8CC)};
// Captions on the accent ground (highlighted chips, the selected binding's title).
inline constexpr ui::Rgba ON_ACCENT = ui::rgb(0x151B21);
// The fps figure on a chip.
inline constexpr Pair ACCENT_TEXT{ui::rgb(0x99D5F9), ui::rgb(0x151B21)};
// Battery texts on the light theme's chips (the dark theme keeps the plain state colours).
inline constexpr ui::Rgba BATTERY_LOW_ON_LIGHT = ui::rgb(0xB91C1C);
inline constexpr ui::Rgba BATTERY_HOT_ON_LIGHT = ui::rgb(0x92400E);
inline constexpr ui::Rgba BATTERY_GOOD_ON_LIGHT = ui::rgb(0x166534);
// Texts drawn straight on the fixed dark grounds (overlay panel, editor) take the dark theme's
// text colours in both themes: `Pair::dark`.

// Overlay panel.
inline constexpr ui::Rgba PANEL_BACKGROUND = alpha(0x0D1117, 0.949f);
inline constexpr ui::Rgba BATTERY_LOW = ui::rgb(0xEF4444);
inline constexpr ui::Rgba BATTERY_HOT = ui::rgb(0xD97706);
inline constexpr ui::Rgba BATTERY_GOOD = ui::rgb(0x16A34A);

// Key-map editor, both themes.
inline constexpr ui::Rgba DIM{0, 0, 0, 56 / 255.0f};
inline constexpr ui::Rgba GROUND = ui::rgb(0x0B1120);
inline constexpr ui::Rgba FRAME_LINE = ui::rgb(0x334155);
inline constexpr ui::Rgba CARD_BORDER = alpha(0x3B82F6, 170 / 255.0f);
inline constexpr ui::Rgba DELETE = alpha(0xDC2626, 0.8f);
inline constexpr ui::Rgba DELETE_HOVER = ui::rgb(0xEF4444);
inline constexpr ui::Rgba TAP_HINT = ui::rgb(0x93C5FD);
inline constexpr ui::Rgba SELECTED_LABEL_BORDER = alpha(0x60A5FA, 0.6f);
inline constexpr ui::Rgba KNOB_BORDER{1, 1, 1, 0.6f};

struct Figure {
    ui::Rgba fill;
    ui::Rgba border;
    ui::Rgba knob;
};
inline constexpr Figure TAP_SELECTED{alpha(0x2563EB, 221 / 255.0f), ui::rgb(0x93C5FD), {}};
inline constexpr Figure TAP_PLAIN{alpha(0x0B1120, 0.8f), alpha(0xE2E8F0, 119 / 255.0f), {}};
inline constexpr Figure STICK_SELECTED{alpha(0x2563EB, 0.2f), ui::rgb(0x60A5FA), alpha(0x2563EB, 221 / 255.0f)};
inline constexpr Figure LOOK_PLAIN{alpha(0x7C3AED, 40 / 255.0f), alpha(0xA78BFA, 0.8f), alpha(0x6D28D9, 0.8f)};
inline constexpr Figure JOYSTICK_PLAIN{alpha(0x10B981, 40 / 255.0f), alpha(0x34D399, 0.8f), alpha(0x059669, 0.8f)};

}  // namespace tesk::app::mirror_window::colors
