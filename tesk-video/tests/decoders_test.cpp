// Every decoder against ffmpeg's own decode of the same fixture: the BGRA frames must equal
// the reference YUV put through the conversion formulas, pixel for pixel.
#include <gtest/gtest.h>

#include "tesk-video/frame_slot.hpp"
#include "tesk-video/media_foundation.hpp"
#include "tesk-video/pixel_pool.hpp"
#include "tesk-video/software.hpp"
#include "tesk-video/tests/support/allocation_counter.hpp"
#include "tesk-video/tests/support/stream.hpp"

namespace tesk::video {
namespace {

using testing::Codec;
using testing::Layout;
using testing::Packet;
using testing::YuvFrame;

// case_name uses these values as indexes into its table of names, so the two must keep the same
// order.
enum class Backend { Platform, OpenH264, Dav1d };

// Failure to create a decoder is recorded as a test failure and returned as nullptr. The size is
// passed on only to the platform decoder; the two software decoders learn it from the stream,
// which is why some tests pass 0, 0.
std::unique_ptr<VideoDecoder> make_decoder(Backend backend, Codec codec, std::uint16_t w, std::uint16_t h) {
    // Starts out as an error, so a backend without a case below would be reported as a failure.
    std::expected<std::unique_ptr<VideoDecoder>, VideoDecoderError> r =
        std::unexpected(VideoDecoderError::unsupported_codec(0));
    switch (backend) {
        case Backend::Platform:
            // Any codec other than H264 becomes 1 here, so a platform case has to be H264 or H265.
            if (auto d = MediaFoundationDecoder::create(codec == Codec::H264 ? 0 : 1, SizeHint{w, h}))
                r = std::move(*d);
            else
                r = std::unexpected(d.error());
            break;
        case Backend::OpenH264:
            if (auto d = OpenH264Decoder::create())
                r = std::move(*d);
            else
                r = std::unexpected(d.error());
            break;
        case Backend::Dav1d:
            if (auto d = Dav1dDecoder::create())
                r = std::move(*d);
            else
                r = std::unexpected(d.error());
            break;
    }
    // GoogleTest evaluates the streamed text only when the check fails, so error() is not called
    // on a result that holds a decoder.
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? std::move(*r) : nullptr;
}

// AV1 streams as the device sends them: a configuration packet with the sequence header
// (in a codec configuration record, or bare), then the temporal units.
std::vector<Packet> with_av1_config(std::vector<Packet> units, bool record) {
    std::vector<std::uint8_t> config;
    if (record) config = {0x81, 0x00, 0x0C, 0x00};
    // The header is read from the first unit, and at() throws if the fixture is empty. The units
    // all stay behind the new packet, so the decoder meets the header once by itself and again at
    // the start of the stream.
    const auto seq = testing::av1_sequence_header(units.at(0).data);
    config.insert(config.end(), seq.begin(), seq.end());
    units.insert(units.begin(), Packet{config, true, false});
    return units;
}

// Sends the packets in order and keeps each picture that comes out. A failed packet is recorded
// and the loop goes on. Nothing is flushed at the end, so a decoder that held pictures back would
// return fewer than expect_frames wants.
std::vector<DecodedFrame> decode_all(VideoDecoder& d, const std::vector<Packet>& packets) {
    std::vector<DecodedFrame> frames;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        auto r = d.decode(packets[i].data, packets[i].is_config, packets[i].is_keyframe);
        EXPECT_TRUE(r) << "packet " << i << ": " << r.error().to_string();
        // The outer check is for an error, the inner one for a packet that gave no picture, such
        // as a configuration.
        if (r && *r) frames.push_back(std::move(**r));
    }
    return frames;
}

// The flag picks the conversion the reference goes through; callers set it for the platform
// decoder only. An ASSERT here leaves just this function, but the test still counts as failed.
void expect_frames(const std::vector<DecodedFrame>& got, const std::vector<YuvFrame>& want, bool nv12) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].width, want[i].width) << "frame " << i;
        ASSERT_EQ(got[i].height, want[i].height) << "frame " << i;
        // Comparing inside ASSERT_TRUE keeps the message to the frame number instead of printing
        // pixel values.
        ASSERT_TRUE(got[i].pixels == testing::expected_bgra(want[i], nv12)) << "frame " << i << " differs";
    }
}

// The last two fields describe the reference file, not the stream: its chroma layout, and 2 bytes
// per sample for the 10-bit fixture.
struct Case {
    std::string fixture;
    Codec codec;
    Backend backend;
    std::uint32_t width, height;
    Layout layout = Layout::I420;
    int bytes_per_sample = 1;
};

// GoogleTest needs unique names of letters, digits and underscores. The same fixture runs on
// several backends, so the backend is appended, as in h264_320x240_OpenH264.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    const char* b[] = {"Platform", "OpenH264", "Dav1d"};
    return info.param.fixture + "_" + b[static_cast<int>(info.param.backend)];
}

class DecoderMatchesReference : public ::testing::TestWithParam<Case> {};

TEST_P(DecoderMatchesReference, EveryFrame) {
    const Case& c = GetParam();
    auto packets = testing::read_fixture(c.fixture, c.codec);
    // The 97-pixel-wide fixture gets the bare sequence header and the other AV1 fixtures the
    // record, so both forms are tested.
    if (c.codec == Codec::Av1) packets = with_av1_config(packets, c.width != 97);
    const auto want = testing::read_yuv(c.fixture, c.width, c.height, c.layout, c.bytes_per_sample);
    // An empty reference would equal an empty decode, and the test would pass without comparing a
    // picture.
    ASSERT_FALSE(want.empty());
    // Recycled buffers hold old bytes: every decoder must write each one of them.
    for (int i = 0; i < 3; ++i) recycle_pixels(std::vector<std::uint8_t>(std::size_t{c.width} * c.height * 4, 0xCD));
    auto d =
        make_decoder(c.backend, c.codec, static_cast<std::uint16_t>(c.width), static_cast<std::uint16_t>(c.height));
    ASSERT_TRUE(d);
    expect_frames(decode_all(*d, packets), want, c.backend == Backend::Platform);
}

// The sizes are chosen cases too: 202x118 has 101 chroma columns and 59 chroma rows, both odd, and
// 97x61 has odd luma sizes, so its 4:2:0 chroma rounds up to 49x31.
INSTANTIATE_TEST_SUITE_P(Fixtures, DecoderMatchesReference,
                         ::testing::Values(Case{"h264_320x240", Codec::H264, Backend::Platform, 320, 240},
                                           Case{"h264_202x118", Codec::H264, Backend::Platform, 202, 118},
                                           Case{"h264_320x240", Codec::H264, Backend::OpenH264, 320, 240},
                                           Case{"h264_202x118", Codec::H264, Backend::OpenH264, 202, 118},
                                           Case{"h265_320x240", Codec::H265, Backend::Platform, 320, 240},
                                           Case{"h265_202x118", Codec::H265, Backend::Platform, 202, 118},
                                           Case{"av1_320x240", Codec::Av1, Backend::Dav1d, 320, 240},
                                           Case{"av1_97x61", Codec::Av1, Backend::Dav1d, 97, 61},
                                           Case{"av1_10bit_96x64", Codec::Av1, Backend::Dav1d, 96, 64, Layout::I420, 2},
                                           Case{"av1_444_64x48", Codec::Av1, Backend::Dav1d, 64, 48, Layout::I444},
                                           Case{"av1_gray_64x48", Codec::Av1, Backend::Dav1d, 64, 48, Layout::Gray}),
                         case_name);

// Only the second size is stored, because the test takes 320x240 as the first size of each
// fixture.
struct SizeChange {
    std::string fixture;
    Codec codec;
    Backend backend;
    std::uint32_t w2, h2;
};

class DecoderFollowsSizeChange : public ::testing::TestWithParam<SizeChange> {};

// One stream whose second half has new parameter sets of another size, in one decoder.
TEST_P(DecoderFollowsSizeChange, MidStream) {
    const SizeChange& c = GetParam();
    const auto packets = testing::read_fixture(c.fixture, c.codec);
    // Ten pictures are read at each size, hence the 20 checked below.
    const auto want = testing::read_yuv_parts(c.fixture, {{320, 240}, {c.w2, c.h2}}, 10);
    ASSERT_EQ(want.size(), 20u);
    // The hint names the first size only, so the decoder has to find the second one in the stream.
    auto d = make_decoder(c.backend, c.codec, 320, 240);
    ASSERT_TRUE(d);
    expect_frames(decode_all(*d, packets), want, c.backend == Backend::Platform);
}

// The turned fixtures keep the byte count: 320x240 and 240x320 both take 307,200 bytes of BGRA.
// Only the width and height, or misplaced pixels, can show that a decoder kept the old shape.
INSTANTIATE_TEST_SUITE_P(Fixtures, DecoderFollowsSizeChange,
                         ::testing::Values(SizeChange{"h264_resize", Codec::H264, Backend::Platform, 480, 272},
                                           SizeChange{"h264_turn", Codec::H264, Backend::Platform, 240, 320},
                                           SizeChange{"h265_resize", Codec::H265, Backend::Platform, 480, 272},
                                           SizeChange{"h265_turn", Codec::H265, Backend::Platform, 240, 320},
                                           SizeChange{"h264_resize", Codec::H264, Backend::OpenH264, 480, 272}),
                         [](const auto& info) {
                             // Every backend other than Platform is labelled OpenH264 here, so a
                             // row for a third backend needs its own label.
                             return info.param.fixture +
                                    (info.param.backend == Backend::Platform ? "_Platform" : "_OpenH264");
                         });

TEST(Dav1dDecoder, FollowsSizeChange) {
    auto packets = with_av1_config(testing::read_fixture("av1_320x240", Codec::Av1), true);
    const auto second = with_av1_config(testing::read_fixture("av1_480x272", Codec::Av1), true);
    // The second stream brings its own configuration packet, which reaches the decoder right after
    // the last unit of the first stream.
    packets.insert(packets.end(), second.begin(), second.end());
    auto want = testing::read_yuv("av1_320x240", 320, 240);
    const auto want2 = testing::read_yuv("av1_480x272", 480, 272);
    want.insert(want.end(), want2.begin(), want2.end());
    auto d = make_decoder(Backend::Dav1d, Codec::Av1, 0, 0);
    expect_frames(decode_all(*d, packets), want, false);
}

TEST(Dav1dDecoder, PacketWithTwoUnitsIsDecodedOnceEach) {
    // The decoder takes the first unit, asks for its picture, then must go on with the rest
    // of the same data: no unit decoded twice, none lost.
    const auto units = testing::read_fixture("av1_320x240", Codec::Av1);
    const auto want = testing::read_yuv("av1_320x240", 320, 240);
    // Unit 0 goes alone, units 1 and 2 go together, and at least one more must follow to show that
    // the decoder is still in step.
    ASSERT_GE(units.size(), 4u);
    auto d = make_decoder(Backend::Dav1d, Codec::Av1, 0, 0);
    // No configuration packet is sent: the first unit carries the sequence header itself.
    auto first = d->decode(units[0].data, false, true);
    ASSERT_TRUE(first && *first);
    Packet both = units[1];
    both.data.insert(both.data.end(), units[2].data.begin(), units[2].data.end());
    auto newest = d->decode(both.data, false, false);
    ASSERT_TRUE(newest && *newest) << (newest ? "no picture" : newest.error().to_string());
    // Two units went in but one call returns one picture, the newer one, so want[1] is never seen.
    EXPECT_TRUE((*newest)->pixels == testing::expected_bgra(want[2], false));
    // Each later unit must give the picture with its own index. A unit left over from the joined
    // packet, or decoded twice, would shift these pairs.
    for (std::size_t i = 3; i < units.size(); ++i) {
        auto r = d->decode(units[i].data, false, units[i].is_keyframe);
        ASSERT_TRUE(r && *r) << "unit " << i;
        EXPECT_TRUE((*r)->pixels == testing::expected_bgra(want[i], false)) << "unit " << i;
    }
}

TEST(OpenH264Decoder, RejectedPacketIsAnErrorAndDecodingGoesOn) {
    const auto packets = testing::read_fixture("h264_320x240", Codec::H264);
    const auto want = testing::read_yuv("h264_320x240", 320, 240);
    auto d = make_decoder(Backend::OpenH264, Codec::H264, 0, 0);
    // The configuration goes in before the bad packet, so the rest of the stream can decode only
    // if the decoder still has it afterwards.
    ASSERT_TRUE(d->decode(packets[0].data, true, false));  // configuration
    const std::vector<std::uint8_t> garbage = {0, 0, 0, 1, 0x65, 0x00, 0x00, 0x03, 0xFF, 0x13, 0x37, 0, 0, 1, 0x41};
    auto bad = d->decode(garbage, false, true);
    ASSERT_FALSE(bad);
    const auto* e = std::get_if<VideoDecoderError::Decode>(&bad.error().value);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->backend, "OpenH264");
    // Only the start of the text is compared, since what follows it comes from the library.
    EXPECT_TRUE(e->message.starts_with("OpenH264 encountered an error. Native:")) << e->message;
    std::vector<DecodedFrame> frames;
    // Starts at 1 because packet 0 was sent above. All reference pictures are expected, so the
    // rejected packet must not have cost one.
    for (std::size_t i = 1; i < packets.size(); ++i) {
        auto r = d->decode(packets[i].data, packets[i].is_config, packets[i].is_keyframe);
        ASSERT_TRUE(r) << r.error().to_string();
        if (*r) frames.push_back(std::move(**r));
    }
    expect_frames(frames, want, false);
}

TEST(PlatformDecoder, DiscardKeepsTheDecoderStateRight) {
    for (Codec codec : {Codec::H264, Codec::H265}) {
        const std::string name = codec == Codec::H264 ? "h264_320x240" : "h265_320x240";
        const auto packets = testing::read_fixture(name, codec);
        const auto want = testing::read_yuv(name, 320, 240);
        auto d = make_decoder(Backend::Platform, codec, 320, 240);
        // Counts the packets that are not configuration, which makes it the index of the matching
        // reference picture.
        std::size_t picture = 0;
        for (const Packet& p : packets) {
            if (p.is_config) {
                ASSERT_TRUE(d->decode(p.data, true, false));
                continue;
            }
            // Every other picture is discarded; the ones decoded still match.
            if (picture % 2 == 0) {
                // Picture 0 is among the discarded ones, and later pictures are predicted from it.
                // They match only if a discard still decodes and merely drops the result.
                ASSERT_TRUE(d->decode_discard(p.data, false, p.is_keyframe));
            } else {
                auto r = d->decode(p.data, false, p.is_keyframe);
                ASSERT_TRUE(r && *r);
                EXPECT_TRUE((*r)->pixels == testing::expected_bgra(want[picture], true)) << name << " " << picture;
            }
            ++picture;
        }
        EXPECT_EQ(picture, want.size());
    }
}

// Decoding, publishing into the frame slot, taking and recycling, as a session does: once the
// stream has been through once (buffers grown to its largest packet and picture), a second
// pass over it allocates nothing, on any of the decoders.
TEST(PerPictureWork, AllocatesNothingOnceWarm) {
    struct Stream {
        std::string fixture;
        Codec codec;
        Backend backend;
    };
    for (const Stream& c :
         {Stream{"h264_320x240", Codec::H264, Backend::Platform},
          Stream{"h265_320x240", Codec::H265, Backend::Platform},
          Stream{"h264_320x240", Codec::H264, Backend::OpenH264}, Stream{"av1_320x240", Codec::Av1, Backend::Dav1d}}) {
        SCOPED_TRACE(c.fixture + (c.backend == Backend::Platform ? " platform" : ""));
        auto packets = testing::read_fixture(c.fixture, c.codec);
        if (c.codec == Codec::Av1) packets = with_av1_config(packets, true);
        auto d = make_decoder(c.backend, c.codec, 320, 240);
        ASSERT_TRUE(d);
        FrameSlot slot;
        std::size_t shown = 0;
        // Both passes run on one decoder and one slot, so the second pass also sends the
        // configuration again to a decoder that already has it.
        for (int pass = 0; pass < 2; ++pass) {
            testing::allocations = 0;
            testing::counting_allocations = pass == 1;
            for (const Packet& p : packets) {
                auto r = d->decode(p.data, p.is_config, p.is_keyframe);
                if (!r || !*r) continue;
                publish_video_frame(slot, (*r)->width, (*r)->height, 0, std::move((*r)->pixels));
                if (auto taken = take_video_frame(slot)) {
                    // Handing the buffer back is what lets the next picture reuse it; without
                    // this, each picture would need a new one.
                    recycle_video_frame(std::move(*taken));
                    ++shown;
                }
            }
            // Counting stops before the checks below, so that GoogleTest's own allocations are not
            // included.
            testing::counting_allocations = false;
        }
        // Ten pictures in each of two passes. Without this check, a decoder that returned nothing
        // would pass as free of allocations.
        EXPECT_EQ(shown, 20u);
        EXPECT_EQ(testing::allocations.load(), 0u);
    }
}

}  // namespace
}  // namespace tesk::video
