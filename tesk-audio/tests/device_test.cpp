// Playback through SDL's disk driver: the file receives exactly what the device would play.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "tesk-audio/player.hpp"

using namespace tesk::audio;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

fs::path out_file(const char* what) {
    return fs::temp_directory_path() / ("tesk-audio-" + std::string(what) + "-" + std::to_string(::getpid()) + ".raw");
}

template <typename T>
std::vector<T> read_samples(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::vector<char> b(std::istreambuf_iterator<char>(f), {});
    std::vector<T> out(b.size() / sizeof(T));
    std::memcpy(out.data(), b.data(), out.size() * sizeof(T));
    return out;
}

// Waits (bounded) until the device has taken everything queued. The device writes each buffer
// it took before its thread can end, so what was taken is in the file once the device is closed.
void wait_drained(const AudioPlayer& p) {
    for (int i = 0; i < 400 && p.ring->queued() > 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(p.ring->queued(), 0u);
}

AudioPlayer open_player(AudioOutputThread& t) {
    auto reply = t.wait_reply(5s);
    EXPECT_TRUE(reply.has_value());
    if (!reply || !*reply) {
        ADD_FAILURE() << (reply ? reply->error() : std::string("no reply"));
        return {};
    }
    return **reply;
}

void set_device(const fs::path& file, const char* format, const char* rate, const char* channels) {
    ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    ::setenv("SDL_AUDIO_FORMAT", format, 1);
    ::setenv("SDL_FREQUENCY", rate, 1);
    ::setenv("SDL_AUDIO_CHANNELS", channels, 1);
}

}  // namespace

TEST(AudioDevice, PlaysTheExactSamplesInChannelOrder) {
    fs::path file = out_file("exact");
    set_device(file, "F32", "48000", "2");
    std::vector<float> pushed;
    {
        AudioOutputThread t(48000, 2);
        AudioPlayer p = open_player(t);
        ASSERT_TRUE(p.ring);
        EXPECT_EQ(p.output_sample_rate, 48000u);
        EXPECT_EQ(p.output_channels, 2);
        // 150 ms, each left sample positive and its right partner its negative.
        for (int k = 1; k <= 7200; ++k) {
            float v = static_cast<float>(k % 3000 + 1) / 32768.0f;
            pushed.insert(pushed.end(), {v, -v});
        }
        push_samples(p, pushed);
        wait_drained(p);
    }
    auto got = read_samples<float>(file);
    fs::remove(file);
    auto first = std::find_if(got.begin(), got.end(), [](float v) { return v != 0.0f; });
    ASSERT_NE(first, got.end());
    ASSERT_EQ((first - got.begin()) % 2, 0) << "the sound starts on a left sample";
    ASSERT_GE(static_cast<std::size_t>(got.end() - first), pushed.size());
    EXPECT_TRUE(std::equal(pushed.begin(), pushed.end(), first));
    EXPECT_TRUE(std::all_of(first + static_cast<long>(pushed.size()), got.end(), [](float v) { return v == 0.0f; }));
}

TEST(AudioDevice, StreamStartsWithoutGaps) {
    // 10 ms packets arriving as a stream does, a little slower than they play (one every 10.5 ms),
    // while the device takes larger blocks: the first of them must not play as short runs with
    // silence between them.
    fs::path file = out_file("prebuffer");
    set_device(file, "F32", "48000", "2");
    // The disk device plays in real time here, as a sound card does (not as fast as it can).
    const std::string delay = std::getenv("SDL_DISKAUDIODELAY") ? std::getenv("SDL_DISKAUDIODELAY") : "";
    ::unsetenv("SDL_DISKAUDIODELAY");
    {
        AudioOutputThread t(48000, 2);
        AudioPlayer p = open_player(t);
        ASSERT_TRUE(p.ring);
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < 30; ++k) {
            std::this_thread::sleep_until(start + k * 10500us);
            push_samples(p, std::vector<float>(480 * 2, 0.25f));
        }
        wait_drained(p);
    }
    if (!delay.empty()) ::setenv("SDL_DISKAUDIODELAY", delay.c_str(), 1);
    auto got = read_samples<float>(file);
    fs::remove(file);
    auto first = std::find(got.begin(), got.end(), 0.25f);
    ASSERT_NE(first, got.end());
    // From the first sample on, the sound runs without a hole until the stream has caught up
    // with its prebuffer (the first 100 ms at least).
    const auto run = std::find_if(first, got.end(), [](float v) { return v != 0.25f; }) - first;
    EXPECT_GE(run, 4800 * 2) << "a gap after " << run / 2 << " frames";
    EXPECT_LE(run, 480 * 2 * 30);
}

TEST(AudioDevice, ConvertsToTheDevicesRateChannelsAndFormat) {
    fs::path file = out_file("convert");
    set_device(file, "S16", "44100", "1");
    {
        AudioOutputThread t(48000, 2);
        AudioPlayer p = open_player(t);
        ASSERT_TRUE(p.ring);
        EXPECT_EQ(p.output_sample_rate, 44100u);
        EXPECT_EQ(p.output_channels, 1);
        // 100 ms of stereo: the mono device plays the left channel only.
        std::vector<float> stereo;
        for (int k = 0; k < 4800; ++k) stereo.insert(stereo.end(), {0.25f, -0.5f});
        push_samples(p, stereo);
        wait_drained(p);
    }
    auto got = read_samples<std::int16_t>(file);
    fs::remove(file);
    std::size_t played = std::count(got.begin(), got.end(), std::int16_t{8191});
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](std::int16_t v) { return v != 0 && v != 8191; }), 0);
    EXPECT_NEAR(static_cast<double>(played), 4410.0, 2.0) << "100 ms at 44.1 kHz";
}

TEST(AudioDevice, UnsupportedDeviceFormats) {
    for (const char* format : {"U8", "S32"}) {
        set_device(out_file("fmt"), format, "48000", "2");
        AudioOutputThread t(48000, 2);
        auto reply = t.wait_reply(5s);
        ASSERT_TRUE(reply.has_value());
        ASSERT_FALSE(*reply);
        EXPECT_EQ(reply->error(), "unsupported audio sample format") << format;
    }
}

TEST(AudioDevice, ReportsALostDeviceAndOpensItAgain) {
    fs::path good = out_file("reopen");
    set_device("/dev/full", "F32", "48000", "2");  // every write fails: the device is lost
    std::mutex m;
    std::vector<std::string> errors;
    AudioOutputThread t(
        48000, 2,
        [&](const std::string& text) {
            std::lock_guard lock(m);
            errors.push_back(text);
            // Runs on the output thread before it opens the device again.
            ::setenv("SDL_DISKAUDIOFILE", good.c_str(), 1);
        },
        20ms);
    AudioPlayer p = open_player(t);
    ASSERT_TRUE(p.ring);
    for (int i = 0; i < 400 && t.reopen_count() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(t.reopen_count(), 1);
    {
        std::lock_guard lock(m);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], "audio output device lost");
    }
    std::vector<float> tone(4800, 0.125f);
    push_samples(p, tone);
    wait_drained(p);
    t.stop();
    auto got = read_samples<float>(good);
    fs::remove(good);
    EXPECT_EQ(std::count(got.begin(), got.end(), 0.125f), 4800) << "playback goes on after the reopen";
}
