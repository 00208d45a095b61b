// Sessions with each video and audio codec, and with the audio or control connection off.
#include "tesk-core/tests/session_harness.hpp"

namespace {

using namespace tesk;
using namespace tesk::core::testing;

// One row of the codec table. The strings tell the fake device what to send and the enums tell the
// session what to ask for, so both must name the same codec; the tags are the numbers
// stream_info() must report.
struct CodecCase {
    const char* name;
    std::string video_codec, video_file;
    protocol::VideoCodec config_codec;
    std::string audio_codec, audio_file;
    protocol::AudioCodec config_audio;
    // In the rows this comes before the video tag: H264Flac ends in 2, 0, which is audio tag 2 and
    // video tag 0.
    std::uint8_t audio_tag;
    std::uint8_t video_tag;
};

class SessionCodecs : public ::testing::TestWithParam<CodecCase> {};

TEST_P(SessionCodecs, PicturesAndSoundFlow) {
    const auto& c = GetParam();
    SessionHarness h(json{
        {"video",
         {{"file", fixture(c.video_file)},
          {"codec", c.video_codec},
          {"width", 320},
          {"height", 240},
          {"pace", "realtime"},
          {"end", "hold"}}},
        {"audio", {{"file", fixture(c.audio_file)}, {"codec", c.audio_codec}, {"pace", "realtime"}, {"end", "hold"}}}});
    h.config.video_codec = c.config_codec;
    h.config.audio_codec = c.config_audio;
    h.start();
    ASSERT_TRUE(h.handle);
    ASSERT_TRUE(h.wait_streaming());
    ASSERT_TRUE(h.wait_event([](auto& e) { return std::holds_alternative<protocol::FrameReadyEvent>(e); }));
    auto frame = video::take_video_frame(*h.slot);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 320u);
    EXPECT_EQ(frame->height, 240u);
    // Sound: decoded and queued for the output.
    bool queued = false;
    // Polls up to 800 times with 5 ms between, so the sound has at least 4 seconds to arrive.
    for (int i = 0; i < 800 && !queued; ++i) {
        {
            // The inner block releases the mutex before the sleep; holding it through the wait
            // could keep the session from using its output.
            auto& output = core::detail::session_shared(*h.handle)->audio_output;
            std::lock_guard lock(output.mutex);
            queued = output.value && output.value->ring->queued() > 0;
        }
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(queued);
    {
        const auto info = h.handle->stream_info();
        // Compared as an optional because Opus has tag 0: a plain zero must not pass for a missing
        // tag.
        EXPECT_EQ(info.audio_codec_tag, std::optional<std::uint8_t>(c.audio_tag));
        EXPECT_EQ(info.video_codec_tag, c.video_tag);
    }
    bool audio_line = false;
    for (auto& l : h.logs()) audio_line |= l.starts_with("Audio aktif: 48000 Hz, 2 ch • ");
    EXPECT_TRUE(audio_line);
    // The device holds its stream open after the last packet, so dropping the handle is what ends
    // the session.
    h.handle.reset();
    ASSERT_TRUE(h.wait_end());
    EXPECT_TRUE(h.wait_clean());
}

// Four rows cover each audio codec once and each video codec at least once, with H.264 used twice.
// The last argument turns the row's name into the test's suffix, so names must be unique and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Codecs, SessionCodecs,
                         ::testing::Values(CodecCase{"H265Opus", "h265", "h265_320x240_2s", protocol::VideoCodec::H265,
                                                     "opus", "opus_48k_3s", protocol::AudioCodec::Opus, 0, 1},
                                           CodecCase{"Av1Aac", "av1", "av1_320x240_2s", protocol::VideoCodec::Av1,
                                                     "aac", "aac_48k_3s", protocol::AudioCodec::Aac, 1, 2},
                                           CodecCase{"H264Flac", "h264", "h264_320x240_2s", protocol::VideoCodec::H264,
                                                     "flac", "flac_48k_3s", protocol::AudioCodec::Flac, 2, 0},
                                           CodecCase{"H264Raw", "h264", "h264_320x240_2s", protocol::VideoCodec::H264,
                                                     "raw", "raw_48k_3s", protocol::AudioCodec::Raw, 3, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

json small_stream() {
    return json{{"video",
                 {{"file", fixture("h264_320x240_2s")},
                  {"codec", "h264"},
                  {"width", 320},
                  {"height", 240},
                  {"pace", "fast"},
                  {"end", "hold"}}},
                {"audio", {{"file", fixture("opus_48k_3s")}, {"codec", "opus"}, {"pace", "fast"}, {"end", "hold"}}}};
}

// Waits until the session has read `n` video packets.
bool wait_video_packets(SessionHarness& h, std::uint64_t n, std::chrono::milliseconds limit = 30s) {
    const auto shared = core::detail::session_shared(*h.handle);
    const auto until = std::chrono::steady_clock::now() + limit;
    // The counter takes in the configuration packet as well as pictures, so n must allow for it:
    // 60 pictures need 61.
    while (shared->video_packets_read.load() < n) {
        // A timeout returns false and leaves the failure to the caller's assertion.
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(SessionConnections, WithoutControlNothingOfTheControlSideRuns) {
    // Pictures at their own pace: the whole file is two seconds of stream, the heartbeat's period,
    // and a heartbeat is begun at once when its task starts.
    json stream = small_stream();
    stream["video"]["pace"] = "realtime";
    SessionHarness h(stream);
    h.config.control_enabled = false;
    // Screen-off and HID mode are asked for on purpose: even these must not open a control
    // connection once control is disabled.
    h.config.turn_screen_off = true;
    h.config.hid_mode = true;
    h.start();
    ASSERT_TRUE(h.handle);
    ASSERT_TRUE(h.wait_streaming());
    ASSERT_TRUE(h.wait_event([](auto& e) { return std::holds_alternative<protocol::FrameReadyEvent>(e); }));
    h.handle->press_home();                  // accepted, never delivered
    ASSERT_TRUE(wait_video_packets(h, 61));  // the configuration and the file's 60 pictures
    // The session's own counter catches a heartbeat that was begun but has not reached the bridge;
    // the search through the bridge calls below catches the command itself.
    EXPECT_EQ(core::detail::session_shared(*h.handle)->heartbeats_begun.load(), 0u);
    for (auto& c : h.bridge_calls()) EXPECT_EQ(c.dump().find("tesk-server.hb"), std::string::npos) << "no heartbeat";
    for (auto& r : h.records()) EXPECT_NE(r.value("conn", ""), "control");
    {
        const auto info = h.handle->stream_info();
        // Sound does not depend on control: the tag is present and is 0, the value for Opus.
        EXPECT_EQ(info.audio_codec_tag, std::optional<std::uint8_t>(0));
    }
    h.handle.reset();
    ASSERT_TRUE(h.wait_end());
    EXPECT_TRUE(h.wait_clean());
}

TEST(SessionConnections, WithoutAudioTheStreamInfoKeepsNoSound) {
    SessionHarness h(small_stream());
    h.config.audio_enabled = false;
    h.start();
    ASSERT_TRUE(h.handle);
    ASSERT_TRUE(h.wait_event([](auto& e) { return std::holds_alternative<protocol::FrameReadyEvent>(e); }));
    {
        const auto info = h.handle->stream_info();
        const auto& s = info;
        // Tests presence, not value: an optional holding 0 is true here, so a leftover Opus tag
        // would fail.
        EXPECT_FALSE(s.audio_codec_tag || s.sample_rate || s.channels || s.audio_config);
    }
    for (auto& r : h.records()) EXPECT_NE(r.value("conn", ""), "audio");
    h.handle.reset();
    ASSERT_TRUE(h.wait_end());
    EXPECT_TRUE(h.wait_clean());
}

TEST(SessionConnections, DeviceWithoutSoundSaysSoOnce) {
    auto s = small_stream();
    // The session config keeps audio on; only the device's side changes, so the log line awaited
    // below comes from what the device announces.
    s["audio"]["codec_word"] = 0;
    s["audio"].erase("file");
    SessionHarness h(s);
    h.start();
    ASSERT_TRUE(h.handle);
    ASSERT_TRUE(h.wait_event([](auto& e) {
        auto* l = std::get_if<protocol::LogEvent>(&e);
        return l && l->text == "Audio tidak didukung/dinonaktifkan di perangkat Android ini.";
    }));
    h.handle.reset();
    ASSERT_TRUE(h.wait_end());
    EXPECT_TRUE(h.wait_clean());
}

}  // namespace

namespace {

using namespace tesk;
using namespace tesk::core::testing;

// The recording must start before the change at 45. The fixture has 60 pictures in two seconds, so
// that leaves about 1.5 seconds to show a picture and call start_recording.
TEST(SessionRecording, NewConfigurationStartsANewFileThatDecodes) {
    SessionHarness h(json{{"video",
                           {{"file", fixture("h264_320x240_2s")},
                            {"codec", "h264"},
                            {"width", 320},
                            {"height", 240},
                            {"pace", "realtime"},
                            {"end", "hold"},
                            {"events", json::array({{{"at", 45},
                                                     {"do", "rotate"},
                                                     {"width", 2400},
                                                     {"height", 1080},
                                                     {"file", fixture("h264_2400x1080_1s")}}})}}}});
    h.config.audio_enabled = false;
    h.start();
    ASSERT_TRUE(h.handle);
    ASSERT_TRUE(h.wait_event([](auto& e) { return std::holds_alternative<protocol::FrameReadyEvent>(e); }));
    auto first = h.handle->start_recording(h.root() / "rec.mkv");
    ASSERT_TRUE(first) << first.error().to_string();
    ASSERT_TRUE(h.wait_event([](auto& e) {
        auto* l = std::get_if<protocol::LogEvent>(&e);
        return l && l->text.starts_with("Rekaman dilanjutkan di berkas baru: ");
    }));
    // Pictures shown after the change are packets the new file has taken.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(h.wait_event([](auto& e) { return std::holds_alternative<protocol::FrameReadyEvent>(e); }));
    const auto status = h.handle->recording_status();
    ASSERT_TRUE(status.active);
    ASSERT_TRUE(status.path);
    const auto second = *status.path;
    h.handle.reset();
    // The files are examined only after the session has ended, when it no longer writes to them.
    ASSERT_TRUE(h.wait_end());
    for (const auto& file : {*first, second}) {
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        // -xerror makes ffmpeg exit with a failure at the first error, and the null output decodes
        // the pictures without storing them. The single quotes keep a path with spaces in one
        // piece.
        const std::string cmd = "ffmpeg -v error -xerror -i '" + file.string() + "' -f null - 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << file;
    }
    // The file after the change holds the new size.
    FILE* p = ::popen(
        ("ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 '" + second.string() + "'")
            .c_str(),
        "r");
    // Zeroed so that, if ffprobe prints nothing, the comparison sees an empty string and fails.
    char buf[64] = {};
    ASSERT_TRUE(p);
    (void)std::fgets(buf, sizeof buf, p);
    ::pclose(p);
    EXPECT_EQ(std::string(buf).substr(0, 9), "2400,1080");
}

TEST(SessionClipboard, TooLargePcTextIsReportedOnceAndNotSent) {
    SessionHarness h(json{{"video",
                           {{"file", fixture("h264_320x240_2s")},
                            {"codec", "h264"},
                            {"width", 320},
                            {"height", 240},
                            {"pace", "fast"},
                            {"end", "hold"}}}});
    h.config.audio_enabled = false;
    h.start();
    ASSERT_TRUE(h.handle);
    ASSERT_TRUE(h.wait_streaming());
    // One byte over the limit: the limit is 262144, so the report must name 262145.
    h.clipboard->set(std::string(protocol::MAX_CLIPBOARD_TEXT + 1, 'x'));
    // The poll has seen the text (and reported it) before it changes.
    ASSERT_TRUE(h.wait_event([](auto& e) {
        auto* l = std::get_if<protocol::LogEvent>(&e);
        return l && l->text.starts_with("Teks clipboard PC terlalu besar");
    }));
    // Exactly the limit, which is still allowed. Another letter and length make it a change the
    // poll will notice.
    h.clipboard->set(std::string(protocol::MAX_CLIPBOARD_TEXT, 'y'));
    // Waiting for this message also proves the poll has moved past the oversized text, so the
    // counts below are final for it.
    ASSERT_TRUE(h.wait_controls(1));
    int reports = 0;
    for (auto& l : h.logs()) reports += l.starts_with("Teks clipboard PC terlalu besar (262145 byte");
    EXPECT_EQ(reports, 1);
    auto c = h.controls();
    // A single message in total shows that the oversized text was never sent.
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0]["type"], 8);
    EXPECT_EQ(c[0]["text"].get<std::string>().size(), protocol::MAX_CLIPBOARD_TEXT);
}

// The header names H.265 while the packets are H.264: the session streams and shows nothing, and
// says so once (a WARN and one activity-log line), as for a first decode error.
TEST(SessionCodecMismatch, NoPictureIsReportedOnce) {
    SessionHarness h(json{{"video",
                           {{"file", fixture("h264_320x240_2s")},
                            {"codec", "h264"},
                            {"codec_id", 0x68323635},
                            {"pace", "realtime"},
                            {"end", "hold"}}}});
    h.config.audio_enabled = false;
    h.start();
    ASSERT_TRUE(h.handle);
    ASSERT_TRUE(h.wait_streaming());
    // One predicate serves both the wait and the count, so they agree on what a report is. The
    // text between the parentheses is left unchecked.
    const auto is_report = [](const std::string& l) {
        return l.starts_with("Decode video error (") &&
               l.ends_with("tidak ada gambar dari stream (codec video tidak sesuai?)");
    };
    // The fixture gives 61 packets in all, so the report must come by packet 46 for the fifteen
    // more awaited below to follow.
    ASSERT_TRUE(h.wait_event(
        [&](const protocol::SessionEvent& e) {
            const auto* l = std::get_if<protocol::LogEvent>(&e);
            return l && is_report(l->text);
        },
        5s))
        << ::testing::PrintToString(h.logs());
    // Fifteen more pictures through the decoder, each a chance to report again.
    ASSERT_TRUE(wait_video_packets(h, core::detail::session_shared(*h.handle)->video_packets_read.load() + 15));
    auto logs = h.logs();
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(), is_report), 1);
    // The test has taken no frame before this, so a picture published at any time would still be
    // in the slot.
    EXPECT_FALSE(video::take_video_frame(*h.slot));
}

}  // namespace
