/*
 * Turns workspace state into what the cockpit shows, and turns its presets and chips back into
 * session settings. The device, mode and start-button functions compute their texts and colours
 * from their arguments alone, while the chip, toggle and tool tables hold fixed data for the
 * controls. A chip carries the raw setting value, so one table serves both to mark the current
 * choice and to apply a new one. The phone on show is picked in one place, which keeps the device
 * card and the unauthorized hint on the same device. Nothing here runs a command or keeps mutable
 * state between calls.
 */
#include "tesk-app/cockpit/derive.hpp"

#include <fmt/format.h>

#include <cmath>

#include "tesk-app/theme/palette.hpp"

namespace tesk::app::cockpit {

using protocol::AudioCodec;
using protocol::SessionConfig;
using protocol::VideoCodec;
using protocol::VideoSource;

// The special cases repeat the wording of the resolution chips: 0 is the "Maks" chip, and 1280 and
// 2560 would otherwise read "1280p" and "2560p". A size without a chip still gets a label, so the
// 1920 set by the VTuber preset reads "1920p".
std::string resolution_label(std::uint32_t max_size) {
    switch (max_size) {
        case 0:
            return "Maks";
        case 1280:
            return "1280";
        case 2560:
            return "2K";
        default:
            return fmt::format("{}p", max_size);
    }
}

std::string fps_label(std::uint32_t max_fps) {
    return max_fps == 0 ? std::string("Maks") : fmt::format("{}", max_fps);
}

// Whole megabits, rounded down by the integer division: 2,500,000 reads "2M". Anything below one
// million, zero included, is shown as "1M" so that the label never says "0M".
std::string bitrate_label(std::uint32_t bit_rate) {
    const std::uint32_t m = bit_rate / 1'000'000;
    return fmt::format("{}M", m == 0 ? 1 : m);
}

std::string_view video_codec_label(VideoCodec codec) {
    switch (codec) {
        case VideoCodec::H264:
            return "H.264";
        case VideoCodec::H265:
            return "H.265";
        case VideoCodec::Av1:
            return "AV1";
    }
    // Reached only by a value outside the enumerators, which a cast from a number can produce; it
    // then reads like the H.264 chip.
    return "H.264";
}

std::string_view audio_codec_label(AudioCodec codec) {
    switch (codec) {
        case AudioCodec::Opus:
            return "Opus";
        case AudioCodec::Aac:
            return "AAC";
        case AudioCodec::Flac:
            return "FLAC";
        case AudioCodec::Raw:
            return "Raw";
    }
    return "Opus";
}

// The order of the tests is the precedence: the PC monitor wins over the desktop mode, and both
// win over the video source. A camera source therefore counts only while both flags are off.
StartMode start_mode(bool pc_monitor_mode, bool taskora_mode, VideoSource source) {
    if (pc_monitor_mode) return StartMode::PcMonitor;
    if (taskora_mode) return StartMode::Desktop;
    if (source != VideoSource::Display) return StartMode::Camera;
    return StartMode::Mirroring;
}

// The selected phone if it is still listed, else the first one, so a selection that was unplugged
// falls back instead of showing nothing. The pointer refers into `devices` and is valid only until
// that vector changes; it is null only for an empty list.
const adb::AdbDevice* shown_device(const std::vector<adb::AdbDevice>& devices,
                                   const std::optional<std::string>& selected) {
    if (devices.empty()) return nullptr;
    if (selected) {
        for (const adb::AdbDevice& d : devices)
            if (d.serial == *selected) return &d;
    }
    return &devices.front();
}

// A colon in the serial marks a network connection, because those serials have the form "IP:5555".
// The device card and network_serials use the same test, so the three must change together.
bool any_network_device(const std::vector<adb::AdbDevice>& devices) {
    for (const adb::AdbDevice& d : devices)
        if (d.serial.find(':') != std::string::npos) return true;
    return false;
}

// Returns copies in list order, so the result stays usable after the device list is replaced.
std::vector<std::string> network_serials(const std::vector<adb::AdbDevice>& devices) {
    std::vector<std::string> out;
    for (const adb::AdbDevice& d : devices)
        if (d.serial.find(':') != std::string::npos) out.push_back(d.serial);
    return out;
}

// Both bounds are inclusive: 20 is still low, 21 to 40 is medium and 41 upwards is good. The
// missing reading has to be handled first, since the later tests dereference it.
ui::Rgba battery_color(const std::optional<BatteryReading>& battery) {
    const theme::Palette& p = theme::palette();
    if (!battery) return p.battery_absent;
    if (battery->percent <= 20) return p.battery_low;
    if (battery->percent <= 40) return p.battery_medium;
    return p.battery_good;
}

DeviceCardTexts device_card_texts(const std::vector<adb::AdbDevice>& devices,
                                  const std::optional<std::string>& selected,
                                  const std::optional<BatteryReading>& battery) {
    DeviceCardTexts t;
    // Stays empty without a reading, which lets value_or below choose the waiting or the ready
    // text. The temperature is rounded to whole degrees, so 31.5 is shown as 32.
    const std::optional<std::string> ready =
        battery ? std::optional<std::string>(fmt::format("Siap · {}% · {}°C", battery->percent,
                                                         static_cast<long>(std::lround(battery->temperature))))
                : std::nullopt;
    const adb::AdbDevice* d = shown_device(devices, selected);
    if (d == nullptr) {
        t.label = "Belum ada HP";
        t.sub_line = "Colokkan kabel USB atau sambung Wi-Fi";
        t.status_line = ready.value_or("Menunggu perangkat...");
        t.transport = "OFF";
    } else {
        const std::string transport = d->serial.find(':') != std::string::npos ? "Wi-Fi" : "USB";
        t.label = adb::underscores_to_spaces(*d);
        t.sub_line = fmt::format("{} · {}", transport, d->serial);
        t.status_line = ready.value_or("Siap dihubungkan");
        t.transport = transport;
    }
    t.battery = battery ? fmt::format("{}%", battery->percent) : std::string("—");
    t.battery_color = battery_color(battery);
    return t;
}

ModeContent mode_content(const ModeInputs& in) {
    switch (in.mode) {
        case StartMode::PcMonitor:
            if (in.pc_monitor_running) {
                // The rate arrives in tenths of a frame. Dividing as a double before rounding
                // keeps the fraction: 597 becomes 59.7 and shows as 60, where integer division
                // would give 59.
                const long fps = std::lround(static_cast<double>(in.pc_monitor_fps_x10) / 10.0);
                return {"Monitor PC Aktif", "icons/monitor.svg", fmt::format("LIVE • {} fps", fps), theme::READY_GREEN};
            }
            return {"Monitor PC → HP", "icons/monitor.svg", fmt::format("Siap • {} layar", in.monitor_count),
                    theme::INFO_BLUE};
        case StartMode::Desktop:
            return {"Mode Tesk Taskora", "icons/layout-grid.svg", in.desktop_active ? "Taskora Aktif" : "Multi-Window",
                    in.desktop_active ? theme::READY_GREEN : theme::INFO_BLUE};
        case StartMode::Camera:
            return {in.source == VideoSource::CameraFront ? "Kamera Depan" : "Kamera Belakang", "icons/camera.svg",
                    fmt::format("Webcam • {}", resolution_label(in.max_size)), theme::INFO_BLUE};
        case StartMode::Mirroring:
            break;
    }
    // Only mirroring gets this far, as the other modes have returned above; the waiting text
    // therefore never replaces theirs.
    if (!in.devices_listed) return {"Layar HP", "icons/apps-grid.svg", "Menunggu HP...", theme::WAITING_AMBER};
    return {"Layar HP", "icons/apps-grid.svg",
            fmt::format("Siap • {}/{}", resolution_label(in.max_size), fps_label(in.max_fps)), theme::READY_GREEN};
}

// The flag beside the label can be true only for a running PC monitor, the one case where the
// button stops something; every other label starts, opens or focuses.
StartButton start_button(StartMode mode, bool pc_monitor_mode, bool pc_monitor_running, bool desktop_active) {
    switch (mode) {
        case StartMode::PcMonitor:
            if (pc_monitor_running) return {"Hentikan Monitor PC → HP", pc_monitor_mode};
            return {"Mulai Monitor PC → HP", false};
        case StartMode::Desktop:
            return {desktop_active ? "Fokus Tesk Taskora (Aktif)" : "Buka Tesk Taskora Desktop", false};
        case StartMode::Camera:
            return {"Mulai Kamera (Webcam)", false};
        case StartMode::Mirroring:
            break;
    }
    return {"Mulai Mirroring Layar", false};
}

// Looks only at the phone on the device card. Another listed phone that is unauthorized doesn't
// raise the hint while an authorized one is shown.
bool show_unauthorized_hint(const std::vector<adb::AdbDevice>& devices, const std::optional<std::string>& selected) {
    const adb::AdbDevice* d = shown_device(devices, selected);
    return d != nullptr && d->state == adb::AdbDeviceState::Unauthorized;
}

bool show_no_device_hint(const std::vector<adb::AdbDevice>& devices, bool pc_monitor_mode) {
    return devices.empty() && !pc_monitor_mode;
}

std::string update_banner_text(const std::string& version) {
    return fmt::format("Versi terbaru tersedia (v{}). Silakan update untuk mendapatkan perbaikan terbaru.", version);
}

// Overwrites just the fields a preset names and leaves the rest as the user had them; VTuber, for
// one, doesn't touch audio_enabled. Gaming and VTuber also clear the mode flags, because
// start_mode ranks those above the video source and a leftover flag would hide the chosen picture.
void apply_preset(Preset preset, SessionConfig& c, ModeFlags& modes) {
    switch (preset) {
        case Preset::Gaming:
            modes = {false, false};
            c.video_source = VideoSource::Display;
            c.max_size = 2560;
            c.video_bit_rate = 16'000'000;
            c.max_fps = 144;
            c.video_codec = VideoCodec::H265;
            c.audio_enabled = true;
            c.virtual_cam_enabled = false;
            return;
        case Preset::VTuber:
            modes = {false, false};
            // Replaces only the screen as source, so a user who already chose the back camera
            // keeps it.
            if (c.video_source == VideoSource::Display) c.video_source = VideoSource::CameraFront;
            c.max_size = 1920;
            c.video_bit_rate = 12'000'000;
            c.max_fps = 60;
            c.video_codec = VideoCodec::H264;
            c.virtual_cam_enabled = true;
            c.video_mirror = true;
            return;
        case Preset::Taskora:
            modes = {true, false};
            return;
    }
}

// The figures in these texts are written by hand and have to follow apply_preset: 2560 is the
// "2K", 16,000,000 the "16 Mbps". Taskora has no line and gives nullopt.
std::optional<std::string_view> preset_log_line(Preset preset) {
    switch (preset) {
        case Preset::Gaming:
            return "Profil cepat: Gaming 144fps (2K • H.265 • 16 Mbps) — memulai mirroring...";
        case Preset::VTuber:
            return "Profil cepat: Webcam VTuber (OBS Virtual Cam + Mirror) — memulai kamera...";
        case Preset::Taskora:
            break;
    }
    return std::nullopt;
}

// Taskora changes only the mode flags in apply_preset, so it leaves no session setting to save.
bool preset_saves(Preset preset) {
    return preset != Preset::Taskora;
}

// Built once on first use and shared by reference from then on. The number in a chip is the exact
// value stored in the session config, with codecs cast from their enumerators. The virtual display
// chips carry a text instead; their 0 is a filler that neither chip_selected nor apply_chip reads.
const std::vector<ChipRowEntry>& chip_rows() {
    static const std::vector<ChipRowEntry> rows{
        {ChipRow::VideoCodec,
         "Video",
         "ck-vc-",
         {{"H.264", static_cast<std::uint32_t>(VideoCodec::H264)},
          {"H.265", static_cast<std::uint32_t>(VideoCodec::H265)},
          {"AV1", static_cast<std::uint32_t>(VideoCodec::Av1)}}},
        {ChipRow::MaxSize,
         "Resolusi",
         "ck-res-",
         {{"720p", 720}, {"1080p", 1080}, {"1280", 1280}, {"2K", 2560}, {"Maks", 0}}},
        {ChipRow::BitRate,
         "Bitrate",
         "ck-br-",
         {{"2M", 2'000'000}, {"4M", 4'000'000}, {"8M", 8'000'000}, {"16M", 16'000'000}}},
        {ChipRow::MaxFps,
         "FPS maks",
         "ck-fps-",
         {{"30", 30}, {"60", 60}, {"90", 90}, {"120", 120}, {"144", 144}, {"Maks", 0}}},
        {ChipRow::AudioCodec,
         "Audio",
         "ck-ac-",
         {{"Opus", static_cast<std::uint32_t>(AudioCodec::Opus)},
          {"AAC", static_cast<std::uint32_t>(AudioCodec::Aac)},
          {"FLAC", static_cast<std::uint32_t>(AudioCodec::Flac)},
          {"Raw", static_cast<std::uint32_t>(AudioCodec::Raw)}}},
        {ChipRow::VirtualDisplay,
         "Layar virtual",
         "ck-vd-",
         {{"Off", 0, std::nullopt}, {"720p", 0, "1280x720/240"}, {"1080p", 0, "1920x1080/320"}}},
    };
    return rows;
}

// Compares for equality, not for the nearest chip, so a row can have none selected. After the
// VTuber preset, 1920 and 12,000,000 match no chip in the resolution and bitrate rows.
bool chip_selected(const ChipRowEntry& row, const ChipEntry& chip, const SessionConfig& c) {
    switch (row.row) {
        case ChipRow::VideoCodec:
            return static_cast<std::uint32_t>(c.video_codec) == chip.number;
        case ChipRow::MaxSize:
            return c.max_size == chip.number;
        case ChipRow::BitRate:
            return c.video_bit_rate == chip.number;
        case ChipRow::MaxFps:
            return c.max_fps == chip.number;
        case ChipRow::AudioCodec:
            return static_cast<std::uint32_t>(c.audio_codec) == chip.number;
        case ChipRow::VirtualDisplay:
            // With no virtual display set, only the chip without a text, "Off", matches. Otherwise
            // the texts must agree character for character, as in "1280x720/240".
            if (!c.virtual_display) return !chip.virtual_display;
            return chip.virtual_display && *chip.virtual_display == *c.virtual_display;
    }
    return false;
}

// The counterpart of chip_selected: after this call the same chip tests as selected. `chip` must
// belong to `row`, because its number is cast to the row's codec type or stored without a range
// check.
void apply_chip(const ChipRowEntry& row, const ChipEntry& chip, SessionConfig& c) {
    switch (row.row) {
        case ChipRow::VideoCodec:
            c.video_codec = static_cast<VideoCodec>(chip.number);
            return;
        case ChipRow::MaxSize:
            c.max_size = chip.number;
            return;
        case ChipRow::BitRate:
            c.video_bit_rate = chip.number;
            return;
        case ChipRow::MaxFps:
            c.max_fps = chip.number;
            return;
        case ChipRow::AudioCodec:
            c.audio_codec = static_cast<AudioCodec>(chip.number);
            return;
        case ChipRow::VirtualDisplay:
            if (chip.virtual_display) {
                c.virtual_display = std::string(*chip.virtual_display);
            } else {
                c.virtual_display.reset();
            }
            return;
    }
}

const std::array<ToggleEntry, 8>& toggles() {
    static const std::array<ToggleEntry, 8> list{{
        {Toggle::Audio, "ck-sb-audio", "Audio WASAPI"},
        {Toggle::Hid, "ck-sb-hid", "HID Fisik"},
        {Toggle::Gamepad, "ck-sb-gp", "Gamepad SDL2"},
        {Toggle::Keymap, "ck-sb-km", "Keymapper"},
        {Toggle::VirtualCam, "ck-sb-vcam", "Webcam Virtual"},
        {Toggle::ScreenOff, "ck-sb-soff", "Screen-Off"},
        {Toggle::Clipboard, "ck-sb-clip", "Clipboard"},
        {Toggle::StayAwake, "ck-sb-awake", "Stay Awake"},
    }};
    return list;
}

// Returns the setting itself, so the caller can read or flip it through one reference whichever
// toggle it is. The keymapper flag lives outside the session config and is passed in separately.
// The reference must not outlive `c` or `keymap_enabled`.
bool& toggle_field(Toggle toggle, SessionConfig& c, bool& keymap_enabled) {
    switch (toggle) {
        case Toggle::Audio:
            return c.audio_enabled;
        case Toggle::Hid:
            return c.hid_mode;
        case Toggle::Gamepad:
            return c.gamepad_enabled;
        case Toggle::Keymap:
            return keymap_enabled;
        case Toggle::VirtualCam:
            return c.virtual_cam_enabled;
        case Toggle::ScreenOff:
            return c.turn_screen_off;
        case Toggle::Clipboard:
            return c.clipboard_sync;
        case Toggle::StayAwake:
            return c.stay_awake;
    }
    return keymap_enabled;
}

// The numbers on the key tools are Android key codes, such as 3 for Home and 26 for Power. The
// other tools leave the code and the key name at their defaults.
const std::array<ToolEntry, 9>& tools() {
    static const std::array<ToolEntry, 9> list{{
        {"ck-apk", "Install APK", Tool::InstallApk},
        {"ck-push", "Kirim File", Tool::SendFile},
        {"ck-pull", "Tarik File", Tool::PullFile},
        {"ck-apps", "Buka App", Tool::OpenApps},
        {"ck-voldn", "Vol-", Tool::Key, 25, "Volume Down"},
        {"ck-volup", "Vol+", Tool::Key, 24, "Volume Up"},
        {"ck-back", "Back", Tool::Key, 4, "Back"},
        {"ck-home", "Home", Tool::Key, 3, "Home"},
        {"ck-pwr", "Power", Tool::Key, 26, "Power"},
    }};
    return list;
}

// Puts line breaks between entries only: "a" and "b" give "a", a break, "b" with none at the end.
// An empty log gives an empty text.
std::string join_log(const std::deque<std::string>& log) {
    std::string out;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (i > 0) out.push_back('\n');
        out += log[i];
    }
    return out;
}

// Keeps what follows the last dot: "com.example.maps" becomes "maps". A name without a dot is
// returned whole, and one ending in a dot gives an empty label.
std::string app_label(std::string_view package) {
    const std::size_t dot = package.rfind('.');
    if (dot == std::string_view::npos) return std::string(package);
    return std::string(package.substr(dot + 1));
}

// Loading comes first, so an empty list isn't reported as "none" before its answer is in. Mode 0
// shows apps and any other value shows files; the count of the list not on show is ignored.
LauncherContent launcher_content(std::uint8_t mode, bool loading, std::size_t files, std::size_t apps) {
    if (loading) return LauncherContent::Loading;
    if (mode != 0) return files == 0 ? LauncherContent::NoFiles : LauncherContent::Files;
    return apps == 0 ? LauncherContent::NoApps : LauncherContent::Apps;
}

}  // namespace tesk::app::cockpit
