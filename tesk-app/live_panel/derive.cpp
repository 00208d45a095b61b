/*
 * Turns the session state, device list, frame statistics and settings into the texts, tones, chips
 * and cards that the live panel shows, and builds the camera messages and log lines its listeners
 * send. The functions keep no state and change none of their arguments, so they can be called in
 * any order and as often as the panel is drawn. Cards and chips carry an action or index that
 * comes back to the listeners on a click. The string views returned here point at literals and
 * never expire.
 */
#include "tesk-app/live_panel/derive.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tesk::app::live_panel {

using protocol::SessionState;
using protocol::VideoSource;

// Tests against Display, so a source added later counts as a camera unless this changes.
bool is_camera_source(VideoSource source) {
    return source != VideoSource::Display;
}

// Returns a pointer into the caller's vector, valid only while that vector is alive and unchanged.
// A selected serial is matched in whatever state the device is, and if it is not listed the result
// is null, not some other device. Without a selection the first device in state Device wins.
const adb::AdbDevice* shown_device(const std::vector<adb::AdbDevice>& devices,
                                   const std::optional<std::string>& selected_serial) {
    if (selected_serial) {
        for (const auto& d : devices)
            if (d.serial == *selected_serial) return &d;
        return nullptr;
    }
    for (const auto& d : devices)
        if (d.state == adb::AdbDeviceState::Device) return &d;
    return nullptr;
}

DeviceLine device_line(const SessionState& state, const std::vector<adb::AdbDevice>& devices,
                       const std::optional<std::string>& selected_serial) {
    DeviceLine line;
    const adb::AdbDevice* device = shown_device(devices, selected_serial);

    const auto* streaming = std::get_if<protocol::SessionStreaming>(&state.value);
    // The name falls back step by step: the one reported by the stream, the model, the listed
    // serial, the selected serial, then a generic text. An empty stream name counts as missing.
    if (streaming && !streaming->device_name.empty()) {
        line.name = streaming->device_name;
    } else if (device && device->model) {
        line.name = *device->model;
        // Models can arrive with underscores in place of spaces: "AB_12" is shown as "AB 12".
        std::replace(line.name.begin(), line.name.end(), '_', ' ');
    } else if (device) {
        line.name = device->serial;
    } else if (selected_serial) {
        line.name = *selected_serial;
    } else {
        line.name = "Perangkat Android";
    }

    // A selected serial is shown even when the device is not listed. Otherwise the loop picks the
    // same first ready device as shown_device, so name and serial belong together.
    if (selected_serial) {
        line.serial_line = *selected_serial;
    } else {
        line.serial_line = "\u2014";
        for (const auto& d : devices) {
            if (d.state == adb::AdbDeviceState::Device) {
                line.serial_line = d.serial;
                break;
            }
        }
    }

    // With no device the kind of link is unknown, so the neutral "ADB" stands in.
    line.transport = device ? (device->is_network ? "Wi-Fi" : "USB") : "ADB";
    return line;
}

std::string_view mode_label(const SessionState& state, VideoSource source) {
    if (!state.is_streaming()) return "CONNECTING";
    return is_camera_source(source) ? "KAMERA LIVE" : "MIRRORING";
}

BatteryLook battery_look(std::optional<bool> charging, std::uint8_t percent) {
    // An empty charging value means that no reading has arrived, so percent is ignored.
    if (!charging) return {"\u2014", "Membaca...", 0.0f, Tone::Muted};
    BatteryLook look;
    look.level_text = fmt::format("{}%", percent);
    look.caption = *charging ? "Mengisi daya" : "Baterai aktif";
    // The bar is capped at full. The explicit float lets std::min compare the integer percent with
    // 100.0f.
    look.fill = std::min<float>(percent, 100.0f) / 100.0f;
    // Both limits belong to the worse tone: 20 is Danger, 21 to 40 is Warning and 41 is Good.
    look.tone = percent <= 20 ? Tone::Danger : percent <= 40 ? Tone::Warning : Tone::Good;
    return look;
}

TemperatureLook temperature_look(std::optional<bool> charging, float celsius) {
    if (!charging) return {"\u2014", "Membaca", Tone::Muted};
    TemperatureLook look;
    look.text = fmt::format("{:.1f}\u00b0C", celsius);
    if (celsius >= 42.0f) {
        look.word = "Panas";
        look.tone = Tone::Danger;
    } else if (celsius >= 38.0f) {
        look.word = "Hangat";
        look.tone = Tone::Warning;
    } else {
        look.word = "Normal";
        look.tone = Tone::Good;
    }
    return look;
}

std::string_view codec_name(protocol::VideoCodec codec) {
    switch (codec) {
        case protocol::VideoCodec::H264:
            return "H.264";
        case protocol::VideoCodec::H265:
            return "H.265";
        case protocol::VideoCodec::Av1:
            return "AV1";
    }
    // Reached only by a value outside the listed codecs.
    return "H.264";
}

std::string resolution_text(const video::VideoFrameStats& stats, const SessionState& state) {
    // The size of real frames comes before the one the session announced. A zero in either
    // dimension means no usable frame size yet.
    if (stats.width != 0 && stats.height != 0) return fmt::format("{}\u00d7{}", stats.width, stats.height);
    if (const auto* s = std::get_if<protocol::SessionStreaming>(&state.value))
        return fmt::format("{}\u00d7{}", s->width, s->height);
    return "\u2014";
}

std::string rate_text(const video::VideoFrameStats& stats, const SessionState& state) {
    // The streaming check keeps figures left over from an ended session from being shown as live
    // rates.
    if (stats.width != 0 && stats.height != 0 && state.is_streaming())
        return fmt::format("{:.1f} fps \u2022 {} kbps", stats.fps, stats.kbps);
    if (state.is_connecting()) return "Menyambungkan...";
    return "Menunggu frame...";
}

std::string_view stop_caption(VideoSource source) {
    return is_camera_source(source) ? "Hentikan Kamera" : "Hentikan Mirroring";
}
std::string_view focus_caption(VideoSource source) {
    return is_camera_source(source) ? "Preview" : "Layar HP";
}
std::string_view feature_heading(VideoSource source) {
    return is_camera_source(source) ? "KONTROL KAMERA" : "FITUR & KONTROL";
}
std::string_view pause_caption(bool paused) {
    return paused ? "Lanjut" : "Pause";
}
std::string_view record_caption(bool recording) {
    return recording ? "Stop REC" : "Rekam";
}
std::string_view keymap_editor_caption(bool editor_open) {
    return editor_open ? "Tutup Editor" : "Editor Keymap (Alt+K)";
}

// A chip's index is its number of quarter turns, which on_live_rotation turns back into a
// rotation, so LABELS must stay in that order. With two turns set, i == 2 selects "Land 180°".
std::vector<RotationChip> rotation_chips(protocol::VideoRotation current) {
    static constexpr std::string_view LABELS[] = {"Landscape", "Portrait", "Land 180\u00b0", "Port 270\u00b0"};
    const std::uint8_t selected = protocol::quarter_turns(current);
    std::vector<RotationChip> chips;
    for (std::uint8_t i = 0; i < 4; ++i) chips.push_back({i, fmt::format("live-rot-{}", i), LABELS[i], i == selected});
    return chips;
}

std::string_view audio_caption(bool audio_enabled, bool audio_muted) {
    // Checked before mute, because a session without audio cannot be unmuted from the card.
    if (!audio_enabled) return "Nonaktif di sesi ini";
    if (audio_muted) return "Dibisukan (Alt+M)";
    return "Aktif \u2022 Klik Mute";
}

// A camera source gets a shorter list with its own ids, without the input and clipboard cards. The
// audio card is lit only when audio is enabled and not muted.
std::vector<CardEntry> toggle_cards(VideoSource source, const CardInputs& in) {
    const bool audio_on = in.audio_enabled && !in.audio_muted;
    const std::string_view audio = audio_caption(in.audio_enabled, in.audio_muted);
    if (is_camera_source(source)) {
        return {
            {"cam-toggle-vcam", "Webcam Virtual", "Alt+W OBS / V4L2", in.virtual_cam_enabled, CardAction::Vcam},
            {"cam-toggle-audio", "Audio Suara", audio, audio_on, CardAction::Audio},
            {"cam-toggle-screen-off", "Screen-Off", "Alt+O Layar HP Mati", in.screen_off, CardAction::ScreenOff},
            {"cam-toggle-awake", "Stay Awake", "Tetap Menyala", in.stay_awake, CardAction::Awake},
        };
    }
    // The gamepad card is also lit while the keymap is on, whatever gamepad_enabled says; a click
    // still flips only gamepad_enabled, so the card can stay lit.
    return {
        {"live-toggle-audio", "Audio Suara", audio, audio_on, CardAction::Audio},
        {"live-toggle-hid", "HID Fisik", "Keyboard & Mouse", in.hid_mode, CardAction::Hid},
        {"live-toggle-keymap", "Keymapper", "KB & Gamepad (Alt+J)", in.keymap_enabled, CardAction::Keymap},
        {"live-toggle-gamepad", "Gamepad SDL2", in.keymap_enabled ? "Pakai Profil Keymap" : "Native UHID Gamepad",
         in.keymap_enabled || in.gamepad_enabled, CardAction::Gamepad},
        {"live-toggle-vcam", "Webcam Virtual", "Alt+W OBS / V4L2", in.virtual_cam_enabled, CardAction::Vcam},
        {"live-toggle-screen-off", "Screen-Off", "Alt+O Layar HP Mati", in.screen_off, CardAction::ScreenOff},
        {"live-toggle-clipboard", "Clipboard", "Salin-Tempel 2 Arah", in.clipboard_sync, CardAction::Clipboard},
        {"live-toggle-awake", "Stay Awake", "Tetap Menyala", in.stay_awake, CardAction::Awake},
    };
}

protocol::CameraControl torch_message(bool on) {
    return {CAMERA_TORCH, static_cast<std::uint16_t>(on ? 1 : 0)};
}
protocol::CameraControl zoom_message(std::uint16_t value) {
    return {CAMERA_ZOOM, value};
}
protocol::CameraControl ae_lock_message(bool locked) {
    return {CAMERA_AE_AWB_LOCK, static_cast<std::uint16_t>(locked ? 1 : 0)};
}
std::string torch_log_line(bool on) {
    return on ? "Flash/Torch kamera: ON" : "Flash/Torch kamera: OFF";
}
std::string ae_lock_log_line(bool locked) {
    return locked ? "Kunci Cahaya (AE/AWB Lock): AKTIF" : "Kunci Cahaya (AE/AWB Lock): AUTO";
}
std::string zoom_log_line(std::uint16_t value) {
    // Zoom is held in hundredths: 100 prints as "1.0x" and 250 as "2.5x".
    return fmt::format("Zoom kamera: {:.1f}x", static_cast<float>(value) / 100.0f);
}

std::string_view source_label(VideoSource source) {
    switch (source) {
        case VideoSource::Display:
            return "Layar HP";
        case VideoSource::CameraBack:
            return "Kamera Belakang";
        case VideoSource::CameraFront:
            return "Kamera Depan";
    }
    return "Layar HP";
}

// Back turns to front, and everything else turns to back, so Display also ends up on the back
// camera.
VideoSource flipped_lens(VideoSource source) {
    return source == VideoSource::CameraBack ? VideoSource::CameraFront : VideoSource::CameraBack;
}

std::string flip_log_line(VideoSource new_source) {
    return fmt::format("Beralih ke {}...", source_label(new_source));
}

std::string_view pause_log_line(bool now_paused) {
    return now_paused ? "Mirroring di-pause (hemat CPU/GPU)." : "Mirroring dilanjutkan.";
}

}  // namespace tesk::app::live_panel
