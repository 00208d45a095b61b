/*
 * Checks the functions that turn session state, device list, settings and readings into the
 * panel's texts, tones, card lists and camera messages. Each test calls them with plain values and
 * compares the results, so no session, window or device takes part. Most tests walk a table of
 * rows in which neighbouring values sit on either side of a rule, or in which two inputs compete
 * and the expected result shows which one wins. The tests share no state, so they can run in any
 * order.
 */
#include "tesk-app/live_panel/derive.hpp"

#include <gtest/gtest.h>

namespace tesk::app::live_panel {
namespace {

using adb::AdbDevice;
using adb::AdbDeviceState;
using protocol::SessionState;
using protocol::VideoSource;

// The defaults describe a USB device that reported no model; a row that needs the network
// transport has to pass the last argument explicitly.
AdbDevice dev(std::string serial, AdbDeviceState state, std::optional<std::string> model = std::nullopt,
              bool network = false) {
    AdbDevice d;
    d.serial = std::move(serial);
    d.state = state;
    d.model = std::move(model);
    d.is_network = network;
    return d;
}

TEST(DeviceLine, NamePrioritySerialLineAndTransport) {
    // The unready device stands first on purpose: picking "the first ready device" must skip it
    // and reach R58M, and the row that needs only unready devices takes it as devices[0].
    const std::vector<AdbDevice> devices = {
        dev("offline1", AdbDeviceState::Offline, "Old_Phone"),
        dev("R58M", AdbDeviceState::Device, "SM_G991B"),
        dev("10.0.0.5:5555", AdbDeviceState::Device, std::nullopt, true),
    };
    struct Row {
        const char* what;
        SessionState state;
        std::vector<AdbDevice> devices;
        std::optional<std::string> selected;
        DeviceLine want;
    };
    // The name is taken from the stream header if that is not empty, then from the model with
    // underscores turned into spaces (SM_G991B becomes "SM G991B"), then from the serial. A
    // selected serial is kept even when it is not in the list or is empty, but its transport is
    // then the neutral "ADB". Only without a selection and without a ready device do the
    // placeholder name and the dash appear.
    const std::vector<Row> rows = {
        {"header name wins while streaming",
         SessionState::streaming("Pixel 7", 1080, 2400),
         devices,
         "R58M",
         {"Pixel 7", "R58M", "USB"}},
        {"empty header name falls back to the model",
         SessionState::streaming("", 1080, 2400),
         devices,
         "R58M",
         {"SM G991B", "R58M", "USB"}},
        {"model with spaces while connecting",
         SessionState::connecting("x"),
         devices,
         "R58M",
         {"SM G991B", "R58M", "USB"}},
        {"no selection: first ready device", SessionState::idle(), devices, std::nullopt, {"SM G991B", "R58M", "USB"}},
        {"no model: serial, network entry",
         SessionState::idle(),
         devices,
         "10.0.0.5:5555",
         {"10.0.0.5:5555", "10.0.0.5:5555", "Wi-Fi"}},
        {"selected serial not listed", SessionState::idle(), devices, "GONE42", {"GONE42", "GONE42", "ADB"}},
        {"selected empty serial kept", SessionState::idle(), {}, "", {"", "", "ADB"}},
        {"nothing at all", SessionState::idle(), {}, std::nullopt, {"Perangkat Android", "\u2014", "ADB"}},
        {"only unready devices",
         SessionState::idle(),
         {devices[0]},
         std::nullopt,
         {"Perangkat Android", "\u2014", "ADB"}},
        {"selected unready device is still the record",
         SessionState::idle(),
         devices,
         "offline1",
         {"Old Phone", "offline1", "USB"}},
    };
    // The fields are compared one by one, with the row's description attached, so a failure tells
    // which part of which case differs.
    for (const auto& r : rows) {
        const DeviceLine got = device_line(r.state, r.devices, r.selected);
        EXPECT_EQ(got.name, r.want.name) << r.what;
        EXPECT_EQ(got.serial_line, r.want.serial_line) << r.what;
        EXPECT_EQ(got.transport, r.want.transport) << r.what;
    }
}

TEST(ModeLabel, StreamingSourceAndOtherStates) {
    EXPECT_EQ(mode_label(SessionState::streaming("a", 1, 1), VideoSource::Display), "MIRRORING");
    EXPECT_EQ(mode_label(SessionState::streaming("a", 1, 1), VideoSource::CameraBack), "KAMERA LIVE");
    EXPECT_EQ(mode_label(SessionState::streaming("a", 1, 1), VideoSource::CameraFront), "KAMERA LIVE");
    // A camera source is passed on purpose: outside streaming the state alone decides the label,
    // so the camera wording must not show up.
    for (const auto& s : {SessionState::idle(), SessionState::connecting("x"), SessionState::failed("y")})
        EXPECT_EQ(mode_label(s, VideoSource::CameraFront), "CONNECTING");
}

TEST(BatteryLook, ColourBoundariesFillAndCaption) {
    struct Row {
        // The level is a byte, so values above 100 can be passed in; the 150 row covers that.
        std::uint8_t level;
        Tone tone;
        float fill;
    };
    // The limits belong to the lower band: 20 is still Danger and 21 is Warning, 40 is still
    // Warning and 41 is Good. The fill is the level divided by 100 and stops at 1.0, so 150 draws
    // the same full bar as 100.
    for (const Row& r : std::vector<Row>{{0, Tone::Danger, 0.0f},
                                         {20, Tone::Danger, 0.2f},
                                         {21, Tone::Warning, 0.21f},
                                         {40, Tone::Warning, 0.4f},
                                         {41, Tone::Good, 0.41f},
                                         {100, Tone::Good, 1.0f},
                                         {150, Tone::Good, 1.0f}}) {
        const BatteryLook look = battery_look(false, r.level);
        EXPECT_EQ(look.tone, r.tone) << int(r.level);
        EXPECT_FLOAT_EQ(look.fill, r.fill) << int(r.level);
        // The text is made from the level as given, not from the capped fill: 150 reads "150%"
        // although the bar stops at 1.0.
        EXPECT_EQ(look.level_text, std::to_string(r.level) + "%");
        EXPECT_EQ(look.caption, "Baterai aktif");
    }
    EXPECT_EQ(battery_look(true, 55).caption, "Mengisi daya");
}

TEST(TemperatureLook, WordBoundariesAndOneDecimal) {
    struct Row {
        float celsius;
        const char* text;
        const char* word;
        Tone tone;
    };
    // Here the limits belong to the upper band: 38.0 is already Warning and 42.0 already Danger,
    // while 37.9 and 41.9 stay below. The nearest float to 36.55 is slightly smaller than 36.55,
    // so one decimal gives 36.5 and not 36.6.
    for (const Row& r : std::vector<Row>{{36.55f, "36.5\u00b0C", "Normal", Tone::Good},
                                         {37.9f, "37.9\u00b0C", "Normal", Tone::Good},
                                         {38.0f, "38.0\u00b0C", "Hangat", Tone::Warning},
                                         {41.9f, "41.9\u00b0C", "Hangat", Tone::Warning},
                                         {42.0f, "42.0\u00b0C", "Panas", Tone::Danger},
                                         {-3.0f, "-3.0\u00b0C", "Normal", Tone::Good}}) {
        const TemperatureLook look = temperature_look(true, r.celsius);
        EXPECT_EQ(look.text, r.text);
        EXPECT_EQ(look.word, r.word) << r.celsius;
        EXPECT_EQ(look.tone, r.tone) << r.celsius;
    }
}

TEST(BatteryLook, NoReadingShowsDashesInMuted) {
    // The level of 90 would be Good and the 45 degrees below would be Danger; both must be ignored
    // when the first argument is empty, so a stale number never passes for a reading.
    const BatteryLook b = battery_look(std::nullopt, 90);
    EXPECT_EQ(b.level_text, "\u2014");
    EXPECT_EQ(b.caption, "Membaca...");
    EXPECT_EQ(b.fill, 0.0f);
    EXPECT_EQ(b.tone, Tone::Muted);
    const TemperatureLook t = temperature_look(std::nullopt, 45.0f);
    EXPECT_EQ(t.text, "\u2014");
    EXPECT_EQ(t.word, "Membaca");
    EXPECT_EQ(t.tone, Tone::Muted);
}

TEST(StreamTexts, ResolutionAndRate) {
    const video::VideoFrameStats none{};
    // The rate is shown with one decimal, so 29.84 becomes "29.8 fps".
    const video::VideoFrameStats live{7, 1280, 720, 29.84f, 980};
    // Only the height is zero here; a size counts only when both sides are set, even though the
    // frame rate and bit rate look valid.
    const video::VideoFrameStats half{7, 1280, 0, 30.0f, 900};
    struct Row {
        const char* what;
        video::VideoFrameStats stats;
        SessionState state;
        const char* resolution;
        const char* rate;
    };
    // The two texts follow different orders. The resolution prefers the measured size, then the
    // size from the streaming state, then a dash. The rate looks at the connecting state first, so
    // leftover statistics still give "1280×720" for the size but "Menyambungkan..." for the rate.
    const std::vector<Row> rows = {
        {"live statistics", live, SessionState::streaming("p", 1080, 2400), "1280\u00d7720",
         "29.8 fps \u2022 980 kbps"},
        {"before the first frame", none, SessionState::streaming("p", 1080, 2400), "1080\u00d72400",
         "Menunggu frame..."},
        {"one side zero counts as none", half, SessionState::streaming("p", 1080, 2400), "1080\u00d72400",
         "Menunggu frame..."},
        {"connecting", none, SessionState::connecting("x"), "\u2014", "Menyambungkan..."},
        {"statistics left over while connecting", live, SessionState::connecting("x"), "1280\u00d7720",
         "Menyambungkan..."},
        {"idle with a held handle", none, SessionState::idle(), "\u2014", "Menunggu frame..."},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(resolution_text(r.stats, r.state), r.resolution) << r.what;
        EXPECT_EQ(rate_text(r.stats, r.state), r.rate) << r.what;
    }
}

TEST(Captions, FollowSourceAndFlags) {
    // The captions tell only the display from a camera; which lens is in use makes no difference
    // to these texts, so either camera value can stand for both.
    EXPECT_EQ(stop_caption(VideoSource::Display), "Hentikan Mirroring");
    EXPECT_EQ(stop_caption(VideoSource::CameraFront), "Hentikan Kamera");
    EXPECT_EQ(focus_caption(VideoSource::Display), "Layar HP");
    EXPECT_EQ(focus_caption(VideoSource::CameraBack), "Preview");
    EXPECT_EQ(feature_heading(VideoSource::CameraBack), "KONTROL KAMERA");
    EXPECT_EQ(feature_heading(VideoSource::Display), "FITUR & KONTROL");
    EXPECT_EQ(codec_name(protocol::VideoCodec::H265), "H.265");
    EXPECT_EQ(codec_name(protocol::VideoCodec::Av1), "AV1");
}

TEST(RotationChips, IdsLabelsAndSelection) {
    const auto chips = rotation_chips(protocol::VideoRotation::Deg180);
    ASSERT_EQ(chips.size(), 4u);
    const char* labels[] = {"Landscape", "Portrait", "Land 180\u00b0", "Port 270\u00b0"};
    for (int i = 0; i < 4; ++i) {
        // The id ends in the chip's position, which is also the rotation's number: Deg180 is chip
        // 2. Click handlers and tests find a chip by this id, so reordering the chips changes what
        // an id means.
        EXPECT_EQ(chips[i].id, "live-rot-" + std::to_string(i));
        EXPECT_EQ(chips[i].label, labels[i]);
        EXPECT_EQ(chips[i].selected, i == 2);
    }
}

TEST(ToggleCards, SetsPerModeInOrder) {
    CardInputs in;
    // The returned views may point into the cards, so a result must be used in the same full
    // expression that created them, as the comparisons below do; storing it for later could leave
    // the views dangling.
    auto ids = [](const std::vector<CardEntry>& cards) {
        std::vector<std::string_view> out;
        for (const auto& c : cards) out.push_back(c.id);
        return out;
    };
    // The comparison covers order as well as content, so adding, removing or moving a card has to
    // be reflected here. The camera set has ids of its own with the "cam-" prefix, even for
    // switches that both modes offer.
    EXPECT_EQ(ids(toggle_cards(VideoSource::CameraFront, in)),
              (std::vector<std::string_view>{"cam-toggle-vcam", "cam-toggle-audio", "cam-toggle-screen-off",
                                             "cam-toggle-awake"}));
    EXPECT_EQ(ids(toggle_cards(VideoSource::Display, in)),
              (std::vector<std::string_view>{"live-toggle-audio", "live-toggle-hid", "live-toggle-keymap",
                                             "live-toggle-gamepad", "live-toggle-vcam", "live-toggle-screen-off",
                                             "live-toggle-clipboard", "live-toggle-awake"}));
}

TEST(ToggleCards, AudioAndGamepadLooks) {
    // Builds the display cards anew for each lookup, so a change to the inputs shows in the next
    // call. An id that is not listed gives a default entry instead of ending the test.
    auto card = [](const CardInputs& in, std::string_view id) {
        for (const auto& c : toggle_cards(VideoSource::Display, in))
            if (c.id == id) return c;
        return CardEntry{};
    };
    struct Row {
        bool enabled, muted;
        const char* caption;
        bool on;
    };
    // A session without audio outranks the mute flag: both rows with enabled false give the same
    // caption, whatever muted says.
    for (const Row& r : std::vector<Row>{{false, false, "Nonaktif di sesi ini", false},
                                         {false, true, "Nonaktif di sesi ini", false},
                                         {true, true, "Dibisukan (Alt+M)", false},
                                         {true, false, "Aktif \u2022 Klik Mute", true}}) {
        CardInputs in;
        in.audio_enabled = r.enabled;
        in.audio_muted = r.muted;
        const CardEntry c = card(in, "live-toggle-audio");
        EXPECT_EQ(c.caption, r.caption);
        EXPECT_EQ(c.on, r.on);
    }
    CardInputs in;
    // Key mapping alone lights the gamepad card, with the gamepad switch off, and the caption
    // names the keymap profile as the reason. With both off the card is dark, and with only the
    // gamepad switch on it is lit again.
    in.keymap_enabled = true;
    in.gamepad_enabled = false;
    EXPECT_TRUE(card(in, "live-toggle-gamepad").on);
    EXPECT_EQ(card(in, "live-toggle-gamepad").caption, "Pakai Profil Keymap");
    in.keymap_enabled = false;
    EXPECT_FALSE(card(in, "live-toggle-gamepad").on);
    EXPECT_EQ(card(in, "live-toggle-gamepad").caption, "Native UHID Gamepad");
    in.gamepad_enabled = true;
    EXPECT_TRUE(card(in, "live-toggle-gamepad").on);
}

TEST(CameraStrip, MessagesAndLogLines) {
    EXPECT_EQ(torch_message(true), (protocol::CameraControl{1, 1}));
    EXPECT_EQ(torch_message(false), (protocol::CameraControl{1, 0}));
    EXPECT_EQ(ae_lock_message(true), (protocol::CameraControl{3, 1}));
    EXPECT_EQ(ae_lock_message(false), (protocol::CameraControl{3, 0}));
    // The zoom travels as a whole number of hundredths: 150 goes out unchanged and is divided by
    // 100 only for the log line, giving "1.5x".
    EXPECT_EQ(zoom_message(150), (protocol::CameraControl{2, 150}));
    EXPECT_EQ(zoom_log_line(100), "Zoom kamera: 1.0x");
    EXPECT_EQ(zoom_log_line(150), "Zoom kamera: 1.5x");
    EXPECT_EQ(zoom_log_line(200), "Zoom kamera: 2.0x");
    EXPECT_EQ(torch_log_line(true), "Flash/Torch kamera: ON");
    EXPECT_EQ(ae_lock_log_line(false), "Kunci Cahaya (AE/AWB Lock): AUTO");
    EXPECT_EQ(flipped_lens(VideoSource::CameraBack), VideoSource::CameraFront);
    EXPECT_EQ(flipped_lens(VideoSource::CameraFront), VideoSource::CameraBack);
    // The display is no lens to flip from, so the result falls to the back camera.
    EXPECT_EQ(flipped_lens(VideoSource::Display), VideoSource::CameraBack);
    // The argument is the lens being switched to, not the one being left.
    EXPECT_EQ(flip_log_line(VideoSource::CameraFront), "Beralih ke Kamera Depan...");
}

}  // namespace
}  // namespace tesk::app::live_panel
