/*
 * Compressed fixture files are split into packets, decoded through the codec interface and
 * compared with stored 16-bit reference samples; the other tests check configuration packets, bad
 * input and error texts. Decoders keep state, so within a test the order of the decode calls is
 * part of what is checked. The comparison first finds the offset at which the two signals agree
 * best, then measures the largest difference from there.
 */
#include "tesk-audio/decoder.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

using namespace tesk::audio;
namespace fs = std::filesystem;

namespace {

const fs::path FIXTURES = TESK_AUDIO_FIXTURES;
using Bytes = std::vector<std::uint8_t>;

struct Demuxed {
    Bytes config;
    std::vector<Bytes> packets;
};

// The packets of a file's first stream, and its codec configuration (what the device sends in
// its configuration packet).
Demuxed demux(const fs::path& path) {
    Demuxed d;
    AVFormatContext* fmt = nullptr;
    // The failure is recorded and empty data returned; ToTheReferenceSamples then stops at its
    // check for packets.
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return d;
    }
    avformat_find_stream_info(fmt, nullptr);
    const AVCodecParameters* par = fmt->streams[0]->codecpar;
    d.config.assign(par->extradata, par->extradata + par->extradata_size);
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        // The bytes are copied because av_packet_unref releases the packet's buffer before the
        // next read.
        if (pkt->stream_index == 0) d.packets.emplace_back(pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return d;
}

// Samples are taken in the machine's byte order and an odd last byte is dropped. A file that
// cannot be opened gives an empty vector, so callers must check the size.
std::vector<std::int16_t> read_s16(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    Bytes b(std::istreambuf_iterator<char>(f), {});
    std::vector<std::int16_t> out(b.size() / 2);
    std::memcpy(out.data(), b.data(), out.size() * 2);
    return out;
}

// offset_frames counts frames, but compared counts single samples over all channels.
struct Comparison {
    std::size_t offset_frames = 0;
    int max_diff = 0;
    std::size_t compared = 0;
};

// Where `ref` starts inside `got` (decoders skip different priming samples), and how far the
// samples differ from there on.
Comparison compare(const std::vector<std::int16_t>& got, const std::vector<std::int16_t>& ref, int channels) {
    Comparison best{0, 1 << 30, 0};
    long best_sum = -1;
    const std::size_t window = std::min<std::size_t>(2048 * channels, ref.size());
    // Tries offsets up to 4096 frames and keeps the one with the smallest sum of absolute
    // differences over the first 2048 reference frames; the earliest wins a tie. Stepping by whole
    // frames keeps left compared with left.
    for (std::size_t off = 0; off <= 4096; ++off) {
        std::size_t base = off * channels;
        if (base + window > got.size()) break;
        long sum = 0;
        for (std::size_t i = 0; i < window; ++i) sum += std::abs(got[base + i] - ref[i]);
        if (best_sum < 0 || sum < best_sum) {
            best_sum = sum;
            best.offset_frames = off;
        }
    }
    std::size_t base = best.offset_frames * channels;
    // The inner min keeps the unsigned subtraction from wrapping when base lies past the end of
    // got; compared is then 0.
    best.compared = std::min(ref.size(), got.size() - std::min(got.size(), base));
    best.max_diff = 0;
    for (std::size_t i = 0; i < best.compared; ++i)
        best.max_diff = std::max(best.max_diff, std::abs(got[base + i] - ref[i]));
    return best;
}

// name is used twice: as the stem of the reference file and as the test's suffix. tolerance is the
// largest difference allowed for a single sample, which is 0 for lossless FLAC.
struct CodecCase {
    const char* name;
    std::uint32_t codec_id;
    const char* file;
    std::uint32_t rate;
    std::uint16_t channels;
    int tolerance;
};

void PrintTo(const CodecCase& c, std::ostream* os) {
    *os << c.name;
}

}  // namespace

class DecodesFixture : public ::testing::TestWithParam<CodecCase> {};

TEST_P(DecodesFixture, ToTheReferenceSamples) {
    const CodecCase& c = GetParam();
    Demuxed in = demux(FIXTURES / c.file);
    ASSERT_FALSE(in.packets.empty());
    auto dec = create_audio_decoder(c.codec_id);
    ASSERT_TRUE(dec);
    // Opus streams have no configuration packet for the decoder; AAC and FLAC send theirs first.
    if (c.codec_id != AUDIO_CODEC_OPUS) {
        auto cfg = (*dec)->decode(in.config, true);
        ASSERT_TRUE(cfg) << cfg.error().to_string();
        EXPECT_TRUE(cfg->samples.empty());
    }
    std::vector<std::int16_t> got;
    for (auto& p : in.packets) {
        auto block = (*dec)->decode(p, false);
        ASSERT_TRUE(block) << block.error().to_string();
        if (block->samples.empty()) continue;
        EXPECT_EQ(block->sample_rate, c.rate);
        EXPECT_EQ(block->channels, c.channels);
        EXPECT_EQ(block->samples.size() % c.channels, 0u);
        got.insert(got.end(), block->samples.begin(), block->samples.end());
    }
    auto ref = read_s16(FIXTURES / (std::string(c.name) + ".ref.s16"));
    // Guards against a missing or cut reference, which would leave little to compare: 48000 Hz
    // stereo needs more than 86400 samples, nine tenths of a second.
    ASSERT_GT(ref.size(), c.rate * c.channels * 9 / 10);
    Comparison cmp = compare(got, ref, c.channels);
    EXPECT_LE(cmp.max_diff, c.tolerance) << "offset " << cmp.offset_frames;
    // At most 1024 frames of the reference may be left without a counterpart, so a decoder that
    // loses more of the stream's end fails here.
    EXPECT_GE(cmp.compared, ref.size() - 1024 * c.channels);
    EXPECT_LE(cmp.offset_frames, 2048u);
    // One second of sound, whatever the codec's framing adds.
    EXPECT_NEAR(static_cast<double>(got.size()) / c.channels / c.rate, 1.0, 0.05);
}

// GoogleTest allows only letters, digits and underscores in these suffixes, and they must be
// unique, which binds the names chosen here.
INSTANTIATE_TEST_SUITE_P(Codecs, DecodesFixture,
                         ::testing::Values(CodecCase{"opus_stereo", AUDIO_CODEC_OPUS, "opus_stereo.ogg", 48000, 2, 2},
                                           CodecCase{"aac_stereo", AUDIO_CODEC_AAC, "aac_stereo.m4a", 48000, 2, 1},
                                           CodecCase{"aac_mono", AUDIO_CODEC_AAC, "aac_mono.m4a", 48000, 1, 1},
                                           CodecCase{"flac_stereo", AUDIO_CODEC_FLAC, "flac_stereo.flac", 48000, 2, 0},
                                           CodecCase{"flac_44k", AUDIO_CODEC_FLAC, "flac_44k.flac", 44100, 2, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RawDecoder, SamplesAsTheyCome) {
    std::ifstream f(FIXTURES / "pcm_stereo.raw", std::ios::binary);
    Bytes all(std::istreambuf_iterator<char>(f), {});
    auto dec = create_audio_decoder(AUDIO_CODEC_RAW);
    ASSERT_TRUE(dec);
    EXPECT_EQ((*dec)->name(), "Raw PCM16");
    auto block = (*dec)->decode(all, false);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->samples.size(), all.size() / 2);
    EXPECT_EQ(std::memcmp(block->samples.data(), all.data(), all.size()), 0);

    struct Case {
        Bytes packet;
        std::vector<std::int16_t> want;
    };
    // Samples are little-endian: 0x01, 0x80 is 0x8001, which is 32769 - 65536 = -32767 as a signed
    // value.
    const Case cases[] = {
        {{0x01, 0x80}, {-32767}},
        {{1, 0, 2, 0, 9}, {1, 2}},  // the odd byte is ignored
        {{7}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ((*dec)->decode(c.packet, false)->samples, c.want);
    // The same two bytes sent as data would be the sample 1; flagged as configuration they give
    // nothing.
    EXPECT_TRUE((*dec)->decode(Bytes{1, 0}, true)->samples.empty());
}

TEST(OpusDecoder, EmptyAndConfigPacketsAndErrors) {
    auto dec = create_audio_decoder(AUDIO_CODEC_OPUS);
    ASSERT_TRUE(dec);
    EXPECT_EQ((*dec)->name(), "Opus (libopus)");
    EXPECT_TRUE((*dec)->decode({}, false)->samples.empty());
    EXPECT_TRUE((*dec)->decode(Bytes{1, 2, 3}, true)->samples.empty());
    // A frame-count code 3 packet that claims 63 frames of 120 ms is invalid.
    auto bad = (*dec)->decode(Bytes{0xFB, 0xFF}, false);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, AudioPlayerError::Kind::Decode);
    EXPECT_TRUE(bad.error().to_string().starts_with("Opus decode: ")) << bad.error().to_string();
}

TEST(AacDecoder, DataBeforeConfigurationUsesTheDefault) {
    Demuxed in = demux(FIXTURES / "aac_stereo.m4a");
    // Packets below are decoded without a configuration, so the fixture has to match the default;
    // the check catches a replaced file.
    ASSERT_EQ(Bytes(in.config.begin(), in.config.begin() + 2), (Bytes{0x11, 0x90}));  // AAC-LC 48 kHz stereo
    auto dec = create_audio_decoder(AUDIO_CODEC_AAC);
    ASSERT_TRUE(dec);
    EXPECT_EQ((*dec)->name(), "AAC (libavcodec)");
    auto empty = (*dec)->decode({}, false);  // an empty packet is no error
    ASSERT_TRUE(empty) << empty.error().to_string();
    EXPECT_TRUE(empty->samples.empty());
    std::size_t samples = 0;
    for (std::size_t i = 0; i < 5; ++i) samples += (*dec)->decode(in.packets[i], false)->samples.size();
    EXPECT_GT(samples, 0u);

    // A later configuration rebuilds the decoder: a mono stream then decodes as mono.
    Demuxed mono = demux(FIXTURES / "aac_mono.m4a");
    ASSERT_TRUE((*dec)->decode(mono.config, true));
    for (std::size_t i = 0; i < 4; ++i) {
        auto b = (*dec)->decode(mono.packets[i], false);
        ASSERT_TRUE(b);
        if (!b->samples.empty()) {
            EXPECT_EQ(b->channels, 1);
        }
    }
    // A configuration the library refuses keeps the decoder there was.
    auto refused = (*dec)->decode(Bytes{0xF8, 0x00}, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, AudioPlayerError::Kind::Decode);
    EXPECT_TRUE(refused.error().to_string().starts_with("libavcodec AAC init: ")) << refused.error().to_string();
    // Mono output shows that the refused configuration neither replaced the mono decoder nor sent
    // it back to the stereo default.
    auto still = (*dec)->decode(mono.packets[5], false);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->channels, 1);

    auto bad = (*dec)->decode(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false);
    ASSERT_FALSE(bad);
    // The prefix differs from the one for a refused configuration, so the text tells a bad packet
    // from a failed setup.
    EXPECT_TRUE(bad.error().to_string().starts_with("libavcodec decode: ")) << bad.error().to_string();
}

TEST(FlacDecoder, ConfigurationForms) {
    Demuxed in = demux(FIXTURES / "flac_44k.flac");
    ASSERT_EQ(in.config.size(), 34u);
    auto dec = create_audio_decoder(AUDIO_CODEC_FLAC);
    ASSERT_TRUE(dec);
    EXPECT_EQ((*dec)->name(), "FLAC (libavcodec)");
    // Data before any configuration is dropped.
    EXPECT_TRUE((*dec)->decode(in.packets[0], false)->samples.empty());
    // The STREAMINFO behind the "fLaC" marker and its block header.
    Bytes marked{'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22};
    // The header's last three bytes are the block length, 0x000022 = 34, the size checked above;
    // the whole packet is 4 + 4 + 34 = 42 bytes.
    marked.insert(marked.end(), in.config.begin(), in.config.end());
    ASSERT_TRUE((*dec)->decode(marked, true));
    auto b = (*dec)->decode(in.packets[0], false);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->sample_rate, 44100u);
    EXPECT_EQ(b->channels, 2);
    EXPECT_FALSE(b->samples.empty());
    auto empty = (*dec)->decode({}, false);
    ASSERT_TRUE(empty) << empty.error().to_string();
    EXPECT_TRUE(empty->samples.empty());
}

// An unknown id fails at creation, before any packet, with the text also used for a device format
// that cannot be played.
TEST(CreateAudioDecoder, UnknownCodec) {
    for (std::uint32_t id : {0x68323634u, 0u, 0x6F707574u}) {
        auto dec = create_audio_decoder(id);
        ASSERT_FALSE(dec);
        EXPECT_EQ(audio_player_error_display(dec.error()), "unsupported audio sample format");
    }
}

// The config, build and play errors put their own words before the detail. A decode error is shown
// unchanged, because its text already names the failing step.
TEST(AudioPlayerError, Texts) {
    EXPECT_EQ(AudioPlayerError::no_device().to_string(), "no default audio output device found");
    EXPECT_EQ(AudioPlayerError::config("x").to_string(), "failed to query default audio output config: x");
    EXPECT_EQ(AudioPlayerError::build("y").to_string(), "failed to build audio stream: y");
    EXPECT_EQ(AudioPlayerError::play("z").to_string(), "failed to start audio playback: z");
    EXPECT_EQ(AudioPlayerError::decode("Opus decode: w").to_string(), "Opus decode: w");
}
