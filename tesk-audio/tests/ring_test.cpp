#include <cmath>
#include <numeric>

#include <gtest/gtest.h>

#include "tesk-audio/player.hpp"

using namespace tesk::audio;

namespace {

std::vector<float> drain(PlaybackRing& ring, std::size_t n) {
    std::vector<float> out(n);
    ring.fill_f32(out.data(), n);
    return out;
}

std::vector<float> iota_samples(std::size_t n, float start = 0.0f) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

AudioPlayer player_for(std::uint32_t in_rate, std::uint16_t in_ch, std::uint32_t out_rate, std::uint16_t out_ch) {
    AudioPlayer p;
    p.ring = std::make_shared<PlaybackRing>(out_rate, out_ch);
    p.input_sample_rate = in_rate;
    p.input_channels = in_ch;
    p.output_sample_rate = out_rate;
    p.output_channels = out_ch;
    return p;
}

}  // namespace

TEST(PlaybackRing, HoldsAtMost180Milliseconds) {
    PlaybackRing ring(48000, 2);
    EXPECT_EQ(ring.max_samples(), 17280u);
    ring.append(iota_samples(17000));
    ring.append(iota_samples(1000, 17000));
    EXPECT_EQ(ring.queued(), 17280u);
    EXPECT_EQ(drain(ring, 1)[0], 720.0f) << "the 720 oldest were dropped";

    // A push larger than the ring keeps its newest 180 ms.
    PlaybackRing big(48000, 2);
    big.append(iota_samples(20000));
    EXPECT_EQ(big.queued(), 17280u);
    EXPECT_EQ(drain(big, 1)[0], 2720.0f);

    // A bound that is not a whole number of frames is rounded down to one.
    EXPECT_EQ(PlaybackRing(11025, 2).max_samples(), 3968u);
}

TEST(PlaybackRing, TrimsWholeFramesSoChannelsStayInPlace) {
    // Left samples positive, right negative: any half-frame shift would show as a sign change.
    auto player = player_for(48000, 2, 48000, 2);
    std::vector<float> stereo;
    for (int k = 1; k <= 9000; ++k) stereo.insert(stereo.end(), {k / 32768.0f, -k / 32768.0f});
    stereo.push_back(0.5f);  // a trailing partial frame
    push_samples(player, stereo);
    push_samples(player, stereo);
    EXPECT_EQ(player.ring->queued() % 2, 0u);
    PlaybackRing ring3(44100, 3);  // a drop of 1001 samples becomes 1002
    ring3.append(iota_samples(23814));
    ring3.append(iota_samples(1001, 100000));
    EXPECT_EQ(ring3.queued() % 3, 0u);
    EXPECT_EQ(static_cast<long>(drain(ring3, 1)[0]) % 3, 0);

    auto out = drain(*player.ring, player.ring->queued());
    for (std::size_t i = 0; i < out.size(); i += 2) {
        ASSERT_GT(out[i], 0.0f) << i;
        ASSERT_LT(out[i + 1], 0.0f) << i;
        ASSERT_EQ(out[i], -out[i + 1]) << i;
    }
}

TEST(PlaybackRing, CallbackFormatsMuteAndSilence) {
    struct Case {
        float in;
        std::int16_t s16;
        std::uint16_t u16;
    };
    const Case cases[] = {{1.2f, 32767, 65535}, {-1.0f, -32767, 0}, {0.5f, 16383, 49151}, {0.0f, 0, 32767}};
    for (const Case& c : cases) {
        PlaybackRing ring(48000, 1);
        ring.append(std::vector<float>{c.in, c.in, c.in});
        std::int16_t s;
        ring.fill_s16(&s, 1);
        EXPECT_EQ(s, c.s16) << c.in;
        std::uint16_t u;
        ring.fill_u16(&u, 1);
        EXPECT_EQ(u, c.u16) << c.in;
        float f;
        ring.fill_f32(&f, 1);
        EXPECT_EQ(f, c.in);  // floats pass unclamped
    }
    // An empty queue gives silence in every format.
    PlaybackRing empty(48000, 2);
    std::int16_t s = 5;
    std::uint16_t u = 5;
    empty.fill_s16(&s, 1);
    empty.fill_u16(&u, 1);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(u, 32767);
    EXPECT_EQ(drain(empty, 4), std::vector<float>(4, 0.0f));

    // Muted: silence, and the queue drains all the same.
    PlaybackRing ring(48000, 2);
    ring.append(std::vector<float>(400, 0.7f));
    ring.muted().store(true);
    EXPECT_EQ(drain(ring, 300), std::vector<float>(300, 0.0f));
    EXPECT_EQ(ring.queued(), 100u);
    ring.muted().store(false);
    EXPECT_EQ(drain(ring, 100), std::vector<float>(100, 0.7f));
    EXPECT_EQ(ring.volume(), 1.0f);
}

TEST(PlaybackRing, PrebufferHoldsTheFirstSoundBack) {
    PlaybackRing ring(48000, 2);
    ring.set_prebuffer_ms(80);  // 7680 samples
    ring.append(std::vector<float>(960, 0.5f));
    EXPECT_EQ(drain(ring, 2048), std::vector<float>(2048, 0.0f)) << "held back, nothing taken";
    EXPECT_EQ(ring.queued(), 960u);
    ring.append(std::vector<float>(6720, 0.5f));
    EXPECT_EQ(drain(ring, 7680), std::vector<float>(7680, 0.5f)) << "the first 80 ms play as one run";
    // Once started it never holds back again: an underrun is silence, then sound at once.
    ring.append(std::vector<float>(4, 0.25f));
    EXPECT_EQ(drain(ring, 6), (std::vector<float>{0.25f, 0.25f, 0.25f, 0.25f, 0.0f, 0.0f}));

    // A sound shorter than the prebuffer still plays, once it has waited that long.
    PlaybackRing short_sound(48000, 2);
    short_sound.set_prebuffer_ms(80);
    short_sound.append(std::vector<float>(100, 0.5f));
    EXPECT_EQ(drain(short_sound, 7680), std::vector<float>(7680, 0.0f));
    EXPECT_EQ(drain(short_sound, 100), std::vector<float>(100, 0.5f));
}

TEST(ChannelMapping, Table) {
    const std::vector<float> stereo{1, 2, 3, 4};
    EXPECT_EQ(map_channels(stereo, 2, 1), (std::vector<float>{1, 3}));
    EXPECT_EQ(map_channels(std::vector<float>{1, 3}, 1, 2), (std::vector<float>{1, 1, 3, 3}));
    EXPECT_EQ(map_channels(std::vector<float>{1, 2}, 2, 6), (std::vector<float>{1, 2, 2, 2, 2, 2}));
    EXPECT_EQ(map_channels(std::vector<float>{1, 2, 3}, 2, 1), (std::vector<float>{1}));
    EXPECT_TRUE(map_channels(stereo, 0, 2).empty());
}

TEST(Resampler, InterpolatesAndKeepsItsPhaseAcrossPushes) {
    // A ramp: every input frame k holds k on the left and -k on the right.
    std::vector<float> input;
    for (int k = 0; k < 48000; ++k) input.insert(input.end(), {float(k), -float(k)});

    StreamResampler one(48000, 44100, 2);
    auto whole = one.process(input);
    ASSERT_GE(whole.size(), 4u);
    EXPECT_NEAR(whole[2], 48000.0 / 44100.0, 1e-4);  // output frame 1 at t ~ 1.088
    EXPECT_NEAR(whole[3], -48000.0 / 44100.0, 1e-4);

    // Packets of varying size give the very same signal as one push: no drift, no seams.
    StreamResampler chunked(48000, 44100, 2);
    std::vector<float> pieces;
    std::size_t at = 0;
    const std::size_t sizes[] = {960, 1024, 7, 1, 2048, 333};
    for (std::size_t i = 0; at < input.size(); ++i) {
        std::size_t n = std::min(sizes[i % 6] * 2, input.size() - at);
        auto out = chunked.process(std::span<const float>(input).subspan(at, n));
        pieces.insert(pieces.end(), out.begin(), out.end());
        at += n;
    }
    ASSERT_EQ(pieces.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) ASSERT_NEAR(pieces[i], whole[i], 1e-2) << i;
    // One second in, one second out (the last frame waits for a following push).
    EXPECT_NEAR(static_cast<double>(whole.size() / 2), 44100.0, 2.0);
}

TEST(PushSamples, ConvertsFromTheBlocksOwnFormat) {
    // A 44.1 kHz mono block into a player opened for 48 kHz stereo on a 48 kHz stereo device.
    auto player = player_for(48000, 2, 48000, 2);
    std::vector<float> mono(441, 0.25f);  // 10 ms a push
    for (int i = 0; i < 10; ++i) push_samples(player, mono, 44100, 1);
    const std::size_t frames = player.ring->queued() / 2;
    EXPECT_NEAR(static_cast<double>(frames), 48000 * 0.1, 2.0) << "100 ms stays 100 ms";
    auto out = drain(*player.ring, frames * 2);
    for (float v : out) ASSERT_FLOAT_EQ(v, 0.25f);

    // The same format as the device: queued unchanged.
    auto same = player_for(48000, 2, 48000, 2);
    push_samples(same, iota_samples(960));
    EXPECT_EQ(drain(*same.ring, 960), iota_samples(960));
    push_samples(same, {});
    EXPECT_EQ(same.ring->queued(), 0u);
}
