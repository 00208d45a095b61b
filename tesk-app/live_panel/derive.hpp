#pragma once
// What the live panel shows, derived from the workspace's fields: pure functions over small
// records, so that every text and look can be checked without a window.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesk-adb/parsers.hpp"
#include "tesk-protocol/config.hpp"
#include "tesk-protocol/events.hpp"
#include "tesk-protocol/wire.hpp"
#include "tesk-video/frame_slot.hpp"

namespace tesk::app::live_panel {

// The fixed state colours; everything else follows the theme.
enum class Tone : std::uint8_t { Good, Warning, Danger, Muted };

bool is_camera_source(protocol::VideoSource source);

// ---- header ----

struct DeviceLine {
    std::string name;
    std::string serial_line;
    std::string transport;  // "Wi-Fi", "USB" or "ADB"
};

// The entry the panel shows: the selected serial's entry, else the first ready device.
const adb::AdbDevice* shown_device(const std::vector<adb::AdbDevice>& devices,
                                   const std::optional<std::string>& selected_serial);

DeviceLine device_line(const protocol::SessionState& state, const std::vector<adb::AdbDevice>& devices,
                       const std::optional<std::string>& selected_serial);

// "MIRRORING", "KAMERA LIVE" or "CONNECTING".
std::string_view mode_label(const protocol::SessionState& state, protocol::VideoSource source);

// ---- battery and temperature ----

struct BatteryLook {
    std::string level_text;
    std::string caption;
    float fill = 0;  // share of the bar, 0..1
    Tone tone = Tone::Muted;
};

struct TemperatureLook {
    std::string text;
    std::string word;  // shown as "Status: {}"
    Tone tone = Tone::Muted;
};

// `charging` holds no value until the first successful reading.
BatteryLook battery_look(std::optional<bool> charging, std::uint8_t percent);
TemperatureLook temperature_look(std::optional<bool> charging, float celsius);

// ---- stream ----

std::string_view codec_name(protocol::VideoCodec codec);
std::string resolution_text(const video::VideoFrameStats& stats, const protocol::SessionState& state);
std::string rate_text(const video::VideoFrameStats& stats, const protocol::SessionState& state);

// ---- captions ----

std::string_view stop_caption(protocol::VideoSource source);
std::string_view focus_caption(protocol::VideoSource source);
std::string_view feature_heading(protocol::VideoSource source);
std::string_view pause_caption(bool paused);
std::string_view record_caption(bool recording);
std::string_view keymap_editor_caption(bool editor_open);

// ---- rotation chips ----

struct RotationChip {
    std::uint8_t index = 0;
    std::string id;
    std::string_view label;
    bool selected = false;
};

std::vector<RotationChip> rotation_chips(protocol::VideoRotation current);

// ---- toggle cards ----

enum class CardAction : std::uint8_t { Audio, Hid, Keymap, Gamepad, Vcam, ScreenOff, Clipboard, Awake };

// The workspace fields the cards show.
struct CardInputs {
    bool audio_enabled = true;
    bool audio_muted = false;
    bool hid_mode = false;
    bool keymap_enabled = false;
    bool gamepad_enabled = false;
    bool virtual_cam_enabled = false;
    bool screen_off = false;
    bool clipboard_sync = false;
    bool stay_awake = false;
};

struct CardEntry {
    std::string_view id;
    std::string_view title;
    std::string_view caption;
    bool on = false;
    CardAction action = CardAction::Audio;
};

std::string_view audio_caption(bool audio_enabled, bool audio_muted);
// Eight cards in mirroring mode, four in camera mode; two to a row in this order.
std::vector<CardEntry> toggle_cards(protocol::VideoSource source, const CardInputs& inputs);

// ---- camera strip ----

struct ZoomStep {
    std::uint16_t value = 0;
    std::string_view label;
};
inline constexpr ZoomStep ZOOM_STEPS[] = {{100, "1\u00d7"}, {150, "1.5\u00d7"}, {200, "2\u00d7"}};

inline constexpr std::uint8_t CAMERA_TORCH = 1;
inline constexpr std::uint8_t CAMERA_ZOOM = 2;
inline constexpr std::uint8_t CAMERA_AE_AWB_LOCK = 3;

protocol::CameraControl torch_message(bool on);
protocol::CameraControl zoom_message(std::uint16_t value);
protocol::CameraControl ae_lock_message(bool locked);
std::string torch_log_line(bool on);
std::string ae_lock_log_line(bool locked);
std::string zoom_log_line(std::uint16_t value);

std::string_view source_label(protocol::VideoSource source);
// The lens a flip switches to: the front camera from the back one, else the back one.
protocol::VideoSource flipped_lens(protocol::VideoSource source);
std::string flip_log_line(protocol::VideoSource new_source);

// ---- pause ----

// The line logged when `paused` was just flipped to `now_paused`.
std::string_view pause_log_line(bool now_paused);

}  // namespace tesk::app::live_panel
