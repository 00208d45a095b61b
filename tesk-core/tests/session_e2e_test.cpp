// One full session: a 5-second 1080x2400 H.264 stream with Opus sound, every control
// operation, the clipboard both ways and the heartbeat, then the end.
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "tesk-core/tests/session_harness.hpp"

namespace {

using namespace tesk;
using namespace tesk::core::testing;

// ffmpeg's own decode of one frame of a fixture, turned a quarter clockwise and mirrored.
std::vector<std::uint8_t> ffmpeg_frame(const std::string& file, int index, const std::string& filter) {
    const std::string cmd = "ffmpeg -v error -i '" + file + "' -vf 'select=eq(n\\," + std::to_string(index) + ")," +
                            filter + "' -vframes 1 -f rawvideo -pix_fmt bgra -";
    std::vector<std::uint8_t> out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    ::pclose(p);
    return out;
}

double mean_abs_diff(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 1e9;
    std::uint64_t sum = 0, count = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3) continue;  // alpha
        sum += static_cast<std::uint64_t>(std::abs(int(a[i]) - int(b[i])));
        ++count;
    }
    return double(sum) / double(count);
}

std::string hex(const std::vector<std::uint8_t>& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (auto c : b) {
        s.push_back(d[c >> 4]);
        s.push_back(d[c & 15]);
    }
    return s;
}

// Zero crossings per second of one channel of interleaved stereo floats.
double crossings_per_second(const std::vector<float>& s, int channel) {
    int n = 0;
    std::size_t frames = s.size() / 2;
    for (std::size_t i = 1; i < frames; ++i)
        if ((s[(i - 1) * 2 + channel] < 0) != (s[i * 2 + channel] < 0)) ++n;
    return n * 48000.0 / double(frames);
}

TEST(SessionEndToEnd, FullSessionWithSoundControlClipboardAndHeartbeat) {
    const auto video_file = fixture("h264_1080x2400_5s");
    SessionHarness h(json{
        {"device_name", "Pixel 8"},
        {"video",
         {{"file", video_file},
          {"codec", "h264"},
          {"width", 1080},
          {"height", 2400},
          {"pace", "realtime"},
          {"end", "hold"}}},
        {"audio", {{"file", fixture("opus_48k_3s")}, {"codec", "opus"}, {"pace", "realtime"}, {"end", "hold"}}},
        {"device_messages", json::array({{{"after_ms", 1500}, {"type", "uhid_output"}, {"id", 1}, {"data_hex", "01"}},
                                         {{"after_ms", 1600}, {"type", "clipboard"}, {"text", "xyz"}}})},
    });
    const auto audio_file = h.root() / "audio.raw";
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", audio_file.c_str(), 1);
    h.config.video_rotation = protocol::VideoRotation::Deg90;
    h.config.video_mirror = true;
    h.clipboard->set("on the PC before the start");
    h.start();
    ASSERT_TRUE(h.handle);
    ASSERT_TRUE(h.wait_streaming());

    // Frames: kept as they come, by time stamp.
    std::map<std::uint64_t, video::VideoFrame> frames;
    float best_fps = 0;
    std::uint32_t kbps_seen = 0;
    // The rate shown, weighted by how long it stood: a window in which a run loop that fell
    // behind catches up shows more than the stream's rate, the windows before it less.
    double kbps_area = 0, kbps_time = 0;
    std::uint32_t kbps_now = 0;
    auto kbps_since = std::chrono::steady_clock::now();
    // Two pictures a second apart or more, after the first half second, for the pixel check.
    std::optional<std::uint64_t> last_late;
    int late_kept = 0;
    bool ops_sent = false;
    const double file_kbps = double(std::filesystem::file_size(video_file)) * 8.0 / 1000.0 / 5.0;
    const auto beats = [&] {
        int n = 0;
        for (auto& c : h.bridge_calls())
            if (c.dump().find("tesk-server.hb") != std::string::npos && c.dump().find("echo x") != std::string::npos)
                ++n;
        return n;
    };
    const auto sound_bytes = [&] {
        std::error_code ec;
        const auto n = std::filesystem::file_size(audio_file, ec);
        return ec ? std::uintmax_t{0} : n;
    };
    // Runs until everything checked below has been seen (two late pictures, the
    // rates, the device's clipboard text, two heartbeats, two seconds of sound); the deadline only guards a failure.
    const auto seen_all = [&] {
        return ops_sent && late_kept >= 2 && best_fps > 10.0f && kbps_seen > file_kbps * 0.4 &&
               h.clipboard->get() == "xyz" && beats() >= 2 && sound_bytes() > 2 * 48000 * 2 * sizeof(float);
    };
    const auto start = std::chrono::steady_clock::now();
    auto next_check = start;
    while (std::chrono::steady_clock::now() - start < 60s) {
        if (auto f = video::take_video_frame(*h.slot)) {
            const std::uint64_t pts = f->pts_us;
            const bool late = pts >= 500000 && late_kept < 2 && (!last_late || pts >= *last_late + 1000000);
            if (late) {
                last_late = pts;
                ++late_kept;
            }
            if (frames.size() < 6 || late) frames.emplace(pts, std::move(*f));
        } else {
            std::this_thread::sleep_for(1ms);  // polls the slot
        }
        const auto stats = video::read_video_frame_stats(*h.slot);
        best_fps = std::max(best_fps, stats.fps);
        kbps_seen = std::max(kbps_seen, stats.kbps);
        const auto sampled = std::chrono::steady_clock::now();
        if (kbps_now > 0) {
            const double dt = std::chrono::duration<double>(sampled - kbps_since).count();
            kbps_area += kbps_now * dt;
            kbps_time += dt;
        }
        kbps_now = stats.kbps;
        kbps_since = sampled;
        if (!ops_sent && std::chrono::steady_clock::now() - start > 500ms) {
            ops_sent = true;
            h.clipboard->set("abc");
            h.handle->press_back_or_screen_on();
            h.handle->press_home();
            h.handle->press_power();
            h.handle->press_app_switch();
            h.handle->press_volume_up();
            h.handle->press_volume_down();
            h.handle->inject_text("halo");
            h.handle->set_uhid_devices(true);
            h.handle->send_uhid_key("a", true, true, true, false, false);
            h.handle->send_uhid_key("a", false, false, false, false, false);
            h.handle->send_uhid_mouse_button(0x01, true);
            h.handle->send_uhid_mouse_move(-300, 7);
            h.handle->send_uhid_mouse_scroll(3, -200);
            h.handle->send_uhid_mouse_button(0x01, false);
            h.handle->set_uhid_devices(false);
        }
        if (std::chrono::steady_clock::now() >= next_check) {
            if (seen_all()) break;
            next_check += 100ms;
        }
    }

    // Pictures: the size turned, the pixels those of ffmpeg's decode at two points.
    ASSERT_GE(frames.size(), 2u);
    int compared = 0;
    for (auto& [pts, f] : frames) {
        EXPECT_EQ(f.width, 2400u);
        EXPECT_EQ(f.height, 1080u);
        if (compared >= 2 || pts < 500000) continue;
        const int index = static_cast<int>(std::llround(double(pts) * 60.0 / 1e6));
        const auto want = ffmpeg_frame(video_file, index, "transpose=clock,hflip");
        ASSERT_EQ(want.size(), f.pixels.size()) << "frame " << index;
        EXPECT_LT(mean_abs_diff(want, f.pixels), 6.0) << "frame " << index;
        ++compared;
    }
    EXPECT_EQ(compared, 2);

    // Statistics: the fixture runs at 60 fps and about 8 Mbit/s (on a loaded machine fewer
    // pictures are shown: the session skips to the newest; and a run loop that falls behind
    // reads the stream more slowly, so the rate seen in one window can drop well below).
    EXPECT_GT(best_fps, 10.0f);
    EXPECT_LT(best_fps, 75.0f);
    EXPECT_GT(kbps_seen, file_kbps * 0.4);
    ASSERT_GT(kbps_time, 0.0);
    EXPECT_LT(kbps_area / kbps_time, file_kbps * 1.6);

    // Control operations, byte for byte as the device received them.
    std::vector<protocol::ControlMessage> want{
        protocol::SetClipboard{1, 0, "abc"},   protocol::BackOrScreenOn{0},
        protocol::BackOrScreenOn{1},           protocol::InjectKeycode{0, 3, 0, 0},
        protocol::InjectKeycode{1, 3, 0, 0},   protocol::InjectKeycode{0, 26, 0, 0},
        protocol::InjectKeycode{1, 26, 0, 0},  protocol::InjectKeycode{0, 187, 0, 0},
        protocol::InjectKeycode{1, 187, 0, 0}, protocol::InjectKeycode{0, 24, 0, 0},
        protocol::InjectKeycode{1, 24, 0, 0},  protocol::InjectKeycode{0, 25, 0, 0},
        protocol::InjectKeycode{1, 25, 0, 0},  protocol::InjectText{"halo"},
    };
    ASSERT_TRUE(h.wait_controls(26)) << [&] {
        std::string all;
        for (auto& r : h.records()) all += r.dump() + "\n";
        return all;
    }();
    auto got = h.controls();
    // The clipboard poll runs on its own clock: take its message out and check it alone.
    std::vector<json> clip, rest;
    for (auto& c : got) (c["type"] == 8 ? clip : rest).push_back(c);
    ASSERT_EQ(clip.size(), 1u) << "only the changed PC text goes to the phone";
    EXPECT_EQ(clip[0]["hex"], hex(*protocol::serialize_control_message(want[0])));
    EXPECT_EQ(clip[0]["hex"],
              "080000000000000001000000000361626"
              "3");
    for (std::size_t i = 1; i < want.size(); ++i)
        EXPECT_EQ(rest.at(i - 1)["hex"], hex(*protocol::serialize_control_message(want[i]))) << i;
    EXPECT_EQ(rest.at(2)["hex"], "0000000000030000000000000000");
    const std::vector<std::string> uhid{"0c0001",
                                        "0c0002",                      // created: keyboard, mouse
                                        "0d000100080300040000000000",  // shift+ctrl+a
                                        "0d00010008"
                                        "0000000000000000",  // released
                                        "0d0002000501"
                                        "00000000",              // button 1
                                        "0d000200050181070000",  // move, clamped
                                        "0d00020005010000"
                                        "8103",                  // scroll
                                        "0d000200050000000000",  // button up
                                        "0d00010008"
                                        "0000000000000000",  // everything released before the devices go
                                        "0d000200050000000000",
                                        "0e0001",
                                        "0e0002"};
    ASSERT_GE(rest.size(), want.size() - 1 + uhid.size());
    for (std::size_t i = 0; i < uhid.size(); ++i) {
        const std::string got_hex = rest[want.size() - 1 + i]["hex"];
        EXPECT_EQ(got_hex.substr(0, uhid[i].size()), uhid[i]) << i;
    }

    // The device's text reached the PC clipboard (after the UHID output message was skipped)
    // and was not sent back.
    EXPECT_EQ(h.clipboard->get(), "xyz");
    bool device_clip = false;
    h.drain_events();
    for (auto& e : h.events)
        if (auto* d = std::get_if<protocol::DeviceClipboardEvent>(&e.event)) device_clip = d->text == "xyz";
    EXPECT_TRUE(device_clip);
    std::size_t acks = 0;
    for (auto& r : h.records())
        if (r.value("event", "") == "control" && r["type"] == 8) ++acks;
    EXPECT_EQ(acks, 1u);

    // Heartbeat: touched at the start and every 2 s.
    EXPECT_GE(beats(), 2);
    EXPECT_TRUE(std::filesystem::exists(h.root() / "device/data/local/tmp/tesk-server.hb"));

    // Sound reached the player: 440 Hz on the left, 660 Hz on the right.
    auto logs = h.logs();
    EXPECT_NE(std::find(logs.begin(), logs.end(), "Audio aktif: 48000 Hz, 2 ch • Opus (libopus) (WASAPI)"), logs.end())
        << "logs: " << json(logs).dump();
    {
        const auto info = h.handle->stream_info();
        EXPECT_EQ(info.audio_codec_tag, std::optional<std::uint8_t>(0));
        EXPECT_EQ(info.sample_rate, std::optional<std::uint32_t>(48000));
    }

    h.handle.reset();
    ASSERT_TRUE(h.wait_end());
    EXPECT_TRUE(h.states().back().is_idle());
    EXPECT_TRUE(h.wait_clean());

    std::vector<float> pcm;
    {
        std::ifstream raw(audio_file, std::ios::binary);
        raw.seekg(0, std::ios::end);
        const auto size = static_cast<std::size_t>(raw.tellg());
        pcm.resize(size / sizeof(float));
        raw.seekg(0);
        raw.read(reinterpret_cast<char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * sizeof(float)));
    }
    std::size_t first = 0;
    while (first < pcm.size() && std::fabs(pcm[first]) < 1e-4f) ++first;
    first &= ~std::size_t{1};
    // The frames that played sound: the silence the player gives while its queue is empty (the
    // session fell behind on a loaded machine) is no part of the tones.
    std::vector<float> played;
    for (std::size_t i = first; i + 1 < pcm.size(); i += 2) {
        if (pcm[i] == 0.0f && pcm[i + 1] == 0.0f) continue;
        played.push_back(pcm[i]);
        played.push_back(pcm[i + 1]);
    }
    ASSERT_LT(96000u, played.size()) << "less than a second of sound reached the output";
    std::vector<float> second(played.begin() + 9600, played.begin() + 9600 + 48000);
    EXPECT_NEAR(crossings_per_second(second, 0), 880.0, 60.0);
    EXPECT_NEAR(crossings_per_second(second, 1), 1320.0, 80.0);
}

}  // namespace
