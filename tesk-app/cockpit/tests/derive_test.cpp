// The cockpit's decisions as tables: labels, battery colours, the device card, the phone
// drawing's mode rows, the start button, the hints, the presets, the chips, the toggles, the
// tools and keys, the log copy and the launcher's content rule.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tesk-app/cockpit/derive.hpp"
#include "tesk-app/theme/palette.hpp"

using namespace tesk::app::cockpit;
using tesk::adb::AdbDevice;
using tesk::adb::AdbDeviceState;
using tesk::protocol::AudioCodec;
using tesk::protocol::SessionConfig;
using tesk::protocol::VideoCodec;
using tesk::protocol::VideoSource;
namespace theme = tesk::app::theme;

namespace {

AdbDevice device(std::string serial, AdbDeviceState state = AdbDeviceState::Device,
                 std::optional<std::string> model = std::nullopt) {
    AdbDevice d;
    d.serial = std::move(serial);
    d.state = state;
    d.model = std::move(model);
    // Reads d.serial, not the parameter, which has already been moved from and no longer holds the
    // text.
    d.is_network = d.serial.find(':') != std::string::npos;
    return d;
}

TEST(CockpitLabels, ResolutionFpsBitrateAndCodecs) {
    // 0 means no limit and reads "Maks". 1280 stays a bare number and 2560 becomes "2K"; the other
    // sizes get a "p" suffix, even ones without a chip such as 4096.
    const std::vector<std::pair<std::uint32_t, std::string>> res{
        {0, "Maks"}, {720, "720p"}, {1080, "1080p"}, {1280, "1280"}, {2560, "2K"}, {1920, "1920p"}, {4096, "4096p"}};
    for (const auto& [v, s] : res) EXPECT_EQ(resolution_label(v), s) << v;
    for (const auto& [v, s] : std::vector<std::pair<std::uint32_t, std::string>>{{0, "Maks"}, {60, "60"}, {240, "240"}})
        EXPECT_EQ(fps_label(v), s) << v;
    // Bit rates are cut down to whole millions, not rounded, and never go below 1: 12'500'000
    // gives 12, 1'999'999 gives 1, and 100'000 would give 0 but is raised to 1.
    const std::vector<std::pair<std::uint32_t, std::string>> br{
        {8'000'000, "8M"}, {12'500'000, "12M"}, {1'500'000, "1M"}, {100'000, "1M"}, {0, "1M"}, {1'999'999, "1M"}};
    for (const auto& [v, s] : br) EXPECT_EQ(bitrate_label(v), s) << v;
    EXPECT_EQ(video_codec_label(VideoCodec::H265), "H.265");
    EXPECT_EQ(video_codec_label(VideoCodec::Av1), "AV1");
    EXPECT_EQ(audio_codec_label(AudioCodec::Aac), "AAC");
    EXPECT_EQ(audio_codec_label(AudioCodec::Raw), "Raw");
}

TEST(CockpitDeviceCard, TextsAndBattery) {
    // One row holds the three inputs of device_card_texts and the five texts expected back; sub,
    // status and figure are compared with sub_line, status_line and battery.
    struct Case {
        std::vector<AdbDevice> devices;
        std::optional<std::string> selected;
        std::optional<BatteryReading> battery;
        std::string label, sub, status, transport, figure;
    };
    // The temperature is rounded to the nearest degree (31.6 gives 32, 29.4 gives 29) and
    // underscores in a model become spaces. The second row shows that a battery reading alone
    // decides the status line: with no device listed it still says "Siap", while the label says
    // there is no phone.
    const std::vector<Case> cases{
        {{},
         std::nullopt,
         std::nullopt,
         "Belum ada HP",
         "Colokkan kabel USB atau sambung Wi-Fi",
         "Menunggu perangkat...",
         "OFF",
         "—"},
        {{},
         std::nullopt,
         BatteryReading{80, 31.6f},
         "Belum ada HP",
         "Colokkan kabel USB atau sambung Wi-Fi",
         "Siap · 80% · 32°C",
         "OFF",
         "80%"},
        {{device("R58N", AdbDeviceState::Device, "Model_X1")},
         std::nullopt,
         std::nullopt,
         "Model X1",
         "USB · R58N",
         "Siap dihubungkan",
         "USB",
         "—"},
        {{device("R58N")}, std::nullopt, std::nullopt, "R58N", "USB · R58N", "Siap dihubungkan", "USB", "—"},
        {{device("192.168.1.5:5555", AdbDeviceState::Device, "Pixel_7")},
         std::nullopt,
         BatteryReading{55, 29.4f},
         "Pixel 7",
         "Wi-Fi · 192.168.1.5:5555",
         "Siap · 55% · 29°C",
         "Wi-Fi",
         "55%"},
        // A selected serial that is no longer listed falls back to the first entry.
        {{device("A"), device("B")}, "gone", std::nullopt, "A", "USB · A", "Siap dihubungkan", "USB", "—"},
        {{device("A"), device("B")}, "B", std::nullopt, "B", "USB · B", "Siap dihubungkan", "USB", "—"},
    };
    for (const Case& c : cases) {
        // Selection and fallback happen inside this call, so the cases pass the raw list and the
        // raw selected serial rather than a device already picked.
        const DeviceCardTexts t = device_card_texts(c.devices, c.selected, c.battery);
        EXPECT_EQ(t.label, c.label);
        EXPECT_EQ(t.sub_line, c.sub);
        EXPECT_EQ(t.status_line, c.status);
        EXPECT_EQ(t.transport, c.transport);
        EXPECT_EQ(t.battery, c.figure);
    }
    // The steps are tested on both sides of each limit: 20 is still red and 21 amber, 40 is still
    // amber and 41 green. A missing reading has its own colour and is not treated as 0 percent.
    const std::vector<std::pair<std::optional<BatteryReading>, tesk::ui::Rgba>> colours{
        {std::nullopt, theme::BATTERY_ABSENT},
        {BatteryReading{0, 0}, tesk::ui::rgb(0xEF4444)},
        {BatteryReading{20, 0}, tesk::ui::rgb(0xEF4444)},
        {BatteryReading{21, 0}, tesk::ui::rgb(0xD97706)},
        {BatteryReading{40, 0}, tesk::ui::rgb(0xD97706)},
        {BatteryReading{41, 0}, tesk::ui::rgb(0x16A34A)},
        {BatteryReading{100, 0}, tesk::ui::rgb(0x16A34A)},
    };
    // A failure prints the percentage of the row, or -1 for the row without a reading.
    for (const auto& [b, colour] : colours) EXPECT_EQ(battery_color(b), colour) << (b ? int(b->percent) : -1);
}

TEST(CockpitDeviceCard, ModeRows) {
    // The inputs are written with designated initializers, so a row names just the fields that
    // matter to it and the others keep the defaults of ModeInputs.
    struct Case {
        ModeInputs in;
        std::string label, icon, badge;
        tesk::ui::Rgba dot;
    };
    // The frame rate arrives in tenths and is rounded: 597 is 59.7 and shows as "60 fps". Only the
    // mirroring rows react to devices_listed; the camera and desktop rows leave it at the default
    // and still don't show the waiting text. In the last row a size and a rate of 0 both read
    // "Maks".
    const std::vector<Case> cases{
        {{.mode = StartMode::PcMonitor, .pc_monitor_running = true, .pc_monitor_fps_x10 = 597},
         "Monitor PC Aktif",
         "icons/monitor.svg",
         "LIVE • 60 fps",
         theme::READY_GREEN},
        {{.mode = StartMode::PcMonitor, .monitor_count = 2},
         "Monitor PC → HP",
         "icons/monitor.svg",
         "Siap • 2 layar",
         theme::INFO_BLUE},
        {{.mode = StartMode::PcMonitor}, "Monitor PC → HP", "icons/monitor.svg", "Siap • 0 layar", theme::INFO_BLUE},
        {{.mode = StartMode::Desktop, .desktop_active = true},
         "Mode Tesk Taskora",
         "icons/layout-grid.svg",
         "Taskora Aktif",
         theme::READY_GREEN},
        {{.mode = StartMode::Desktop}, "Mode Tesk Taskora", "icons/layout-grid.svg", "Multi-Window", theme::INFO_BLUE},
        {{.mode = StartMode::Camera, .source = VideoSource::CameraBack, .max_size = 1920},
         "Kamera Belakang",
         "icons/camera.svg",
         "Webcam • 1920p",
         theme::INFO_BLUE},
        {{.mode = StartMode::Camera, .source = VideoSource::CameraFront, .max_size = 1280},
         "Kamera Depan",
         "icons/camera.svg",
         "Webcam • 1280",
         theme::INFO_BLUE},
        {{.mode = StartMode::Mirroring}, "Layar HP", "icons/apps-grid.svg", "Menunggu HP...", theme::WAITING_AMBER},
        {{.mode = StartMode::Mirroring, .devices_listed = true, .max_size = 1080, .max_fps = 60},
         "Layar HP",
         "icons/apps-grid.svg",
         "Siap • 1080p/60",
         theme::READY_GREEN},
        {{.mode = StartMode::Mirroring, .devices_listed = true, .max_size = 0, .max_fps = 0},
         "Layar HP",
         "icons/apps-grid.svg",
         "Siap • Maks/Maks",
         theme::READY_GREEN},
    };
    for (const Case& c : cases) {
        const ModeContent m = mode_content(c.in);
        EXPECT_EQ(m.label, c.label);
        EXPECT_EQ(m.icon, c.icon);
        EXPECT_EQ(m.badge, c.badge);
        // The badge text is added to the message because several rows share a label and the colour
        // alone would not tell which one failed.
        EXPECT_EQ(m.badge_color, c.dot) << c.badge;
    }
}

TEST(CockpitStart, ModeOrderCaptionsLooksAndHints) {
    // These four calls peel off one condition at a time: the first flag beats the second flag and
    // a camera source, the second flag beats the camera source, and the source decides only when
    // both flags are off.
    EXPECT_EQ(start_mode(true, true, VideoSource::CameraBack), StartMode::PcMonitor);
    EXPECT_EQ(start_mode(false, true, VideoSource::CameraBack), StartMode::Desktop);
    EXPECT_EQ(start_mode(false, false, VideoSource::CameraFront), StartMode::Camera);
    EXPECT_EQ(start_mode(false, false, VideoSource::Display), StartMode::Mirroring);

    // The mode is given directly here instead of coming from start_mode, so a row can combine a
    // mode with flags that belong to another one.
    struct Case {
        StartMode mode;
        bool pc_mode, pc_running, desktop_active;
        std::string caption;
        bool stop;
    };
    // A running PC monitor changes the button only in PcMonitor mode: the Desktop, Camera and
    // Mirroring rows with pc_running set keep their normal captions. The stop look belongs to the
    // first row alone; an active desktop session changes the caption to "Fokus" but not the look.
    const std::vector<Case> cases{
        {StartMode::PcMonitor, true, true, false, "Hentikan Monitor PC → HP", true},
        {StartMode::PcMonitor, true, false, false, "Mulai Monitor PC → HP", false},
        {StartMode::Desktop, false, false, true, "Fokus Tesk Taskora (Aktif)", false},
        {StartMode::Desktop, false, true, false, "Buka Tesk Taskora Desktop", false},
        {StartMode::Camera, false, true, true, "Mulai Kamera (Webcam)", false},
        {StartMode::Mirroring, false, true, false, "Mulai Mirroring Layar", false},
    };
    for (const Case& c : cases) {
        const StartButton b = start_button(c.mode, c.pc_mode, c.pc_running, c.desktop_active);
        EXPECT_EQ(b.caption, c.caption);
        EXPECT_EQ(b.stop_look, c.stop) << c.caption;
    }

    // The hint follows the device that would be used, chosen as on the device card: the selected
    // serial if listed, otherwise the first entry. With A unauthorized and B ready, no selection
    // or a vanished one lands on A and shows the hint, while selecting B hides it.
    const std::vector<AdbDevice> first_unauth{device("A", AdbDeviceState::Unauthorized), device("B")};
    EXPECT_TRUE(show_unauthorized_hint(first_unauth, std::nullopt));
    EXPECT_TRUE(show_unauthorized_hint(first_unauth, "gone"));
    EXPECT_FALSE(show_unauthorized_hint(first_unauth, "B"));
    // Offline and Unknown devices are not ready either, but only Unauthorized brings up this hint.
    EXPECT_FALSE(show_unauthorized_hint({device("A", AdbDeviceState::Offline)}, std::nullopt));
    EXPECT_FALSE(show_unauthorized_hint({device("A", AdbDeviceState::Unknown)}, std::nullopt));
    EXPECT_FALSE(show_unauthorized_hint({}, std::nullopt));
    // The list has to be empty and the second argument false. An offline phone still counts as
    // listed, so it suppresses the hint.
    EXPECT_TRUE(show_no_device_hint({}, false));
    EXPECT_FALSE(show_no_device_hint({}, true));
    EXPECT_FALSE(show_no_device_hint({device("A", AdbDeviceState::Offline)}, false));
    EXPECT_EQ(update_banner_text("terbaru"),
              "Versi terbaru tersedia (vterbaru). Silakan update untuk mendapatkan perbaikan terbaru.");
    // The version is inserted as it comes, with no trimming, so the spaces around 2.1 show up
    // inside the brackets.
    EXPECT_EQ(update_banner_text(" 2.1 "),
              "Versi terbaru tersedia (v 2.1 ). Silakan update untuk mendapatkan perbaikan terbaru.");
}

TEST(CockpitPresets, FieldsWrittenOrKept) {
    // The base differs from what the presets write, so a field that was written can be told from
    // one that was kept. Audio starts off, for example: Gaming has to turn it on and VTuber has to
    // leave it off.
    SessionConfig base;
    base.audio_codec = AudioCodec::Flac;
    base.audio_enabled = false;
    base.video_mirror = true;
    base.virtual_display = "1280x720/240";
    base.video_source = VideoSource::CameraBack;

    SessionConfig g = base;
    // Both flags start true so that clearing each of them is visible.
    ModeFlags gm{true, true};
    apply_preset(Preset::Gaming, g, gm);
    // The expected config is built from the same base with the written fields changed, and whole
    // configs are compared. A preset that touches one more field therefore fails here too.
    SessionConfig want = base;
    want.video_source = VideoSource::Display;
    want.max_size = 2560;
    want.video_bit_rate = 16'000'000;
    want.max_fps = 144;
    want.video_codec = VideoCodec::H265;
    want.audio_enabled = true;
    want.virtual_cam_enabled = false;
    EXPECT_EQ(g, want);  // video_mirror, audio codec and virtual display kept
    EXPECT_FALSE(gm.taskora_mode);
    EXPECT_FALSE(gm.pc_monitor_mode);

    // VTuber needs a camera: coming from Display it switches to the front one, but a camera
    // already chosen is kept, so CameraBack stays CameraBack.
    for (VideoSource from : {VideoSource::Display, VideoSource::CameraBack, VideoSource::CameraFront}) {
        SessionConfig v = base;
        v.video_source = from;
        // The base has mirroring on already; it is switched off first so that the preset has to
        // turn it on.
        v.video_mirror = false;
        ModeFlags vm{false, true};
        apply_preset(Preset::VTuber, v, vm);
        SessionConfig w = base;
        w.video_source = from == VideoSource::Display ? VideoSource::CameraFront : from;
        w.max_size = 1920;
        w.video_bit_rate = 12'000'000;
        w.max_fps = 60;
        w.video_codec = VideoCodec::H264;
        w.virtual_cam_enabled = true;
        w.video_mirror = true;
        EXPECT_EQ(v, w);  // audio_enabled kept (false)
        EXPECT_FALSE(vm.pc_monitor_mode);
    }

    // Taskora changes the mode flags only, so the config must come out equal to the base.
    SessionConfig t = base;
    ModeFlags tm{false, true};
    apply_preset(Preset::Taskora, t, tm);
    EXPECT_EQ(t, base);
    EXPECT_TRUE(tm.taskora_mode);
    EXPECT_FALSE(tm.pc_monitor_mode);

    // Saving goes with the config: the two presets that write settings are saved, and the one that
    // leaves the config alone is not. It has no log line either.
    EXPECT_TRUE(preset_saves(Preset::Gaming));
    EXPECT_TRUE(preset_saves(Preset::VTuber));
    EXPECT_FALSE(preset_saves(Preset::Taskora));
    EXPECT_FALSE(preset_log_line(Preset::Taskora));
    EXPECT_EQ(*preset_log_line(Preset::Gaming),
              "Profil cepat: Gaming 144fps (2K • H.265 • 16 Mbps) — memulai mirroring...");
}

// The ids of the selected chips of every row.
std::vector<std::string> selected_chips(const SessionConfig& c) {
    std::vector<std::string> out;
    for (const ChipRowEntry& row : chip_rows())
        for (std::size_t i = 0; i < row.chips.size(); ++i)
            if (chip_selected(row, row.chips[i], c)) out.push_back(std::string(row.id_prefix) + std::to_string(i));
    return out;
}

TEST(CockpitChips, SelectionIncludingUnmappedValues) {
    SessionConfig c;  // defaults: H264, 1280, 8M, 60, Opus, no virtual display
    EXPECT_EQ(selected_chips(c),
              (std::vector<std::string>{"ck-vc-0", "ck-res-2", "ck-br-2", "ck-fps-1", "ck-ac-0", "ck-vd-0"}));

    ModeFlags m;
    // Gaming moves four rows (H.265, 2560, 16M and 144 fps); the audio and virtual display chips
    // stay where the defaults put them.
    apply_preset(Preset::Gaming, c, m);
    EXPECT_EQ(selected_chips(c),
              (std::vector<std::string>{"ck-vc-1", "ck-res-3", "ck-br-3", "ck-fps-4", "ck-ac-0", "ck-vd-0"}));
    apply_preset(Preset::VTuber, c, m);  // 1920 and 12M have no chip
    EXPECT_EQ(selected_chips(c), (std::vector<std::string>{"ck-vc-0", "ck-fps-1", "ck-ac-0", "ck-vd-0"}));

    // 4096 and 240 fps are valid settings without a chip. Their rows show no selection at all
    // instead of the nearest chip.
    SessionConfig odd;
    odd.max_fps = 240;
    odd.max_size = 4096;
    odd.virtual_display = "";
    EXPECT_EQ(selected_chips(odd), (std::vector<std::string>{"ck-vc-0", "ck-br-2", "ck-ac-0"}));
    odd.virtual_display = "1280X720/240";  // case matters
    EXPECT_EQ(selected_chips(odd).size(), 3u);
    odd.virtual_display = "1920x1080/320";
    // back() finds the virtual display chip because that row comes last in chip_rows().
    EXPECT_EQ(selected_chips(odd).back(), "ck-vd-2");
}

TEST(CockpitChips, EveryChipWritesItsValue) {
    const auto& rows = chip_rows();
    // Asserted, not just expected: the code below indexes rows up to 5 and must not run with
    // fewer.
    ASSERT_EQ(rows.size(), 6u);
    std::vector<std::string> captions;
    for (const ChipRowEntry& r : rows) captions.emplace_back(r.caption);
    // The order is fixed as well as the names, because the end of this test reaches the
    // resolution, frame rate and virtual display rows by index.
    EXPECT_EQ(captions,
              (std::vector<std::string>{"Video", "Resolusi", "Bitrate", "FPS maks", "Audio", "Layar virtual"}));
    for (const ChipRowEntry& row : rows) {
        for (std::size_t i = 0; i < row.chips.size(); ++i) {
            // The fields start at values that no chip stands for, so a chip that shows as selected
            // afterwards was selected by apply_chip and not by a default. The codec fields are
            // enums and keep their defaults.
            SessionConfig c;
            c.virtual_display = "other";
            c.max_size = 1;
            c.max_fps = 1;
            c.video_bit_rate = 1;
            apply_chip(row, row.chips[i], c);
            // After its click, the chip (and only it) is selected in its row.
            for (std::size_t j = 0; j < row.chips.size(); ++j)
                EXPECT_EQ(chip_selected(row, row.chips[j], c), i == j) << row.id_prefix << i << " vs " << j;
        }
    }
    SessionConfig c;
    c.virtual_display = "1280x720/240";
    apply_chip(rows[5], rows[5].chips[0], c);
    EXPECT_EQ(c.virtual_display, std::nullopt);  // "Off" writes null, not an empty text
    apply_chip(rows[5], rows[5].chips[1], c);
    EXPECT_EQ(c.virtual_display, "1280x720/240");
    // The last chips of the resolution and frame rate rows both write 0, the value that the labels
    // show as "Maks".
    apply_chip(rows[1], rows[1].chips[4], c);
    apply_chip(rows[3], rows[3].chips[5], c);
    EXPECT_EQ(c.max_size, 0u);
    EXPECT_EQ(c.max_fps, 0u);
}

TEST(CockpitToggles, EachMapsToItsField) {
    struct Want {
        std::string id;
        // A member pointer lets one loop flip the expected field of any toggle. The keymap switch
        // lives outside SessionConfig, so it has no member to point to.
        bool SessionConfig::*field;  // null: keymap_enabled
    };
    const std::vector<Want> want{
        {"ck-sb-audio", &SessionConfig::audio_enabled},      {"ck-sb-hid", &SessionConfig::hid_mode},
        {"ck-sb-gp", &SessionConfig::gamepad_enabled},       {"ck-sb-km", nullptr},
        {"ck-sb-vcam", &SessionConfig::virtual_cam_enabled}, {"ck-sb-soff", &SessionConfig::turn_screen_off},
        {"ck-sb-clip", &SessionConfig::clipboard_sync},      {"ck-sb-awake", &SessionConfig::stay_awake},
    };
    // The loop indexes toggles() by the position in want, so the sizes must agree before it
    // starts.
    ASSERT_EQ(toggles().size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const ToggleEntry& t = toggles()[i];
        EXPECT_EQ(t.id, want[i].id);
        SessionConfig c;
        bool keymap = false;
        // toggle_field returns a reference into either c or keymap, and the flip goes through it.
        // Both must outlive the reference.
        bool& f = toggle_field(t.toggle, c, keymap);
        f = !f;
        // The flip is repeated on a second default config, so the test holds whatever a field's
        // default is. Comparing the whole config also catches a toggle that reaches a neighbouring
        // field.
        SessionConfig expect;
        bool expect_keymap = false;
        if (want[i].field) {
            expect.*want[i].field = !(expect.*want[i].field);
        } else {
            expect_keymap = true;
        }
        EXPECT_EQ(c, expect) << t.id;
        EXPECT_EQ(keymap, expect_keymap) << t.id;
    }
}

TEST(CockpitTools, ConstantsOfTheToolRow) {
    // Only the Tool::Key entries carry a key code and a label for it; the file and app tools have
    // code 0.
    struct Want {
        std::string id, caption;
        Tool tool;
        std::uint32_t code;
        std::string label;
    };
    const std::vector<Want> want{
        {"ck-apk", "Install APK", Tool::InstallApk, 0, ""}, {"ck-push", "Kirim File", Tool::SendFile, 0, ""},
        {"ck-pull", "Tarik File", Tool::PullFile, 0, ""},   {"ck-apps", "Buka App", Tool::OpenApps, 0, ""},
        {"ck-voldn", "Vol-", Tool::Key, 25, "Volume Down"}, {"ck-volup", "Vol+", Tool::Key, 24, "Volume Up"},
        {"ck-back", "Back", Tool::Key, 4, "Back"},          {"ck-home", "Home", Tool::Key, 3, "Home"},
        {"ck-pwr", "Power", Tool::Key, 26, "Power"},
    };
    // Entries are matched by position, so reordering the tool row needs the same change in this
    // table.
    for (std::size_t i = 0; i < want.size(); ++i) {
        const ToolEntry& t = tools()[i];
        EXPECT_EQ(t.id, want[i].id);
        EXPECT_EQ(t.caption, want[i].caption);
        EXPECT_EQ(t.tool, want[i].tool);
        EXPECT_EQ(t.key_code, want[i].code);
        EXPECT_EQ(t.key_label, want[i].label);
    }
}

TEST(CockpitLog, JoinHasNoTrailingLineFeed) {
    EXPECT_EQ(join_log({}), "");
    EXPECT_EQ(join_log({"a"}), "a");
    // Line feeds go between entries only: five lines give four of them.
    EXPECT_EQ(join_log({"a", "b", "c", "d", "e"}), "a\nb\nc\nd\ne");
}

TEST(CockpitLauncher, ContentRuleAndAppLabels) {
    // Loading wins over everything else, even when both lists already have three entries.
    EXPECT_EQ(launcher_content(1, true, 3, 3), LauncherContent::Loading);
    EXPECT_EQ(launcher_content(0, true, 0, 0), LauncherContent::Loading);
    // Each mode looks at its own count: five apps don't help an empty file list here, and five
    // files don't help an empty app list two lines down.
    EXPECT_EQ(launcher_content(1, false, 0, 5), LauncherContent::NoFiles);
    EXPECT_EQ(launcher_content(7, false, 2, 0), LauncherContent::Files);  // any mode but 0 is files
    EXPECT_EQ(launcher_content(0, false, 5, 0), LauncherContent::NoApps);
    EXPECT_EQ(launcher_content(0, false, 0, 1), LauncherContent::Apps);

    // The label is whatever follows the last dot, and a name without a dot is used whole.
    EXPECT_EQ(app_label("com.example.notes"), "notes");
    EXPECT_EQ(app_label("ends."), "");
    EXPECT_EQ(app_label("nodots"), "nodots");
    EXPECT_EQ(app_label(""), "");
}

}  // namespace
