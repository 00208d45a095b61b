/*
 * Checks which decoder gets picked for a codec id, and what the caller and the log are told when a
 * backend fails. Most tests pass fake factories from Backends, whose NamedDecoder results reveal
 * by name which factory was used. LogCapture hooks into the decoder logger for the test that reads
 * log text. The last test goes through the real factories instead.
 */
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "tesk-runtime/log.hpp"
#include "tesk-video/select.hpp"

namespace tesk::video {
namespace {

// Carries nothing but a name. decode reports success with an empty optional, that is, no frame, so
// a test can only tell these decoders apart through name().
class NamedDecoder final : public VideoDecoder {
public:
    explicit NamedDecoder(std::string name) : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }
    DecodeResult decode(std::span<const std::uint8_t>, bool, bool) override { return std::optional<DecodedFrame>{}; }
    std::expected<void, VideoDecoderError> decode_discard(std::span<const std::uint8_t>, bool, bool) override {
        return {};
    }

private:
    std::string name_;
};

// The lambdas made by get() capture this, so the Backends object must outlive the DecoderBackends
// it hands out. The flags are read when a factory runs, not when get() is called.
struct Backends {
    bool platform_ok = true, openh264_ok = true;
    std::vector<int> platform_codecs;
    DecoderBackends get() {
        DecoderBackends b;
        b.platform = [this](std::uint8_t codec, std::uint16_t, std::uint16_t) -> DecoderResult {
            // Recorded before the failure check, so refused attempts are listed too.
            platform_codecs.push_back(codec);
            if (!platform_ok) return std::unexpected(VideoDecoderError::init("MediaFoundation", "MFStartup: nope"));
            return std::make_unique<NamedDecoder>(codec == 0 ? "mf-h264" : "mf-h265");
        };
        b.openh264 = [this]() -> DecoderResult {
            if (!openh264_ok) return std::unexpected(VideoDecoderError::init("OpenH264", "broken"));
            return std::make_unique<NamedDecoder>("openh264");
        };
        b.av1 = []() -> DecoderResult { return std::make_unique<NamedDecoder>("av1"); };
        return b;
    }
};

// Attaches an extra sink to the decoder logger for the lifetime of the object. Member order
// matters: the sink holds a reference to out, and level must save the old value before the
// constructor body changes it.
struct LogCapture {
    std::ostringstream out;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    std::shared_ptr<spdlog::logger> logger = runtime::logger("tesk_video::decoder");
    spdlog::level::level_enum level = logger->level();
    LogCapture() {
        // Level name, then message, which is why the fallback test searches for text starting with
        // "warning".
        sink->set_pattern("%l %v");
        logger->sinks().push_back(sink);
        logger->set_level(spdlog::level::info);  // whatever the environment's filter says
    }
    ~LogCapture() {
        // Removes whichever sink is last, so captures must end in reverse order of creation and no
        // other sink may be added in between. Left attached, the sink would go on writing to a
        // destroyed stream.
        logger->sinks().pop_back();
        logger->set_level(level);
    }
};

TEST(DecoderSelection, PicksByCodecId) {
    Backends b;
    const auto backends = b.get();
    // The decoder is a temporary that lives until the end of the full statement, long enough for
    // the string_view from name() to be compared.
    EXPECT_EQ((*create_video_decoder_with(backends, CODEC_ID_H264, 1920, 1080))->name(), "mf-h264");
    EXPECT_EQ((*create_video_decoder_with(backends, CODEC_ID_H265, 1920, 1080))->name(), "mf-h265");
    EXPECT_EQ((*create_video_decoder_with(backends, CODEC_ID_AV1, 1920, 1080))->name(), "av1");
    // H.264 reaches the platform factory as 0 and H.265 as 1. The AV1 request leaves no entry,
    // since it has its own factory.
    EXPECT_EQ(b.platform_codecs, (std::vector<int>{0, 1}));
}

TEST(DecoderSelection, UnsupportedCodecShowsItsIdInHex) {
    Backends b;
    auto r = create_video_decoder_with(b.get(), 0x76703039, 640, 480);  // "vp09"
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "unsupported video codec id: 0x76703039");
    // A small id shows that the hex digits are lower case and not padded to eight places.
    EXPECT_EQ(create_video_decoder_with(b.get(), 0x1F, 640, 480).error().to_string(),
              "unsupported video codec id: 0x1f");
}

TEST(DecoderSelection, H264FallsBackToOpenH264WithOneWarning) {
    // Has to exist before the selection runs, or the messages would be missed.
    LogCapture log;
    Backends b;
    b.platform_ok = false;
    auto r = create_video_decoder_with(b.get(), CODEC_ID_H264, 1280, 720);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)->name(), "openh264");
    const std::string text = log.out.str();
    EXPECT_NE(text.find("warning Media Foundation H.264 init failed (failed to initialize video decoder "
                        "(MediaFoundation): MFStartup: nope), falling back to OpenH264 (software)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Using OpenH264 H.264 decoder (software fallback)"), std::string::npos);
}

TEST(DecoderSelection, NoH264DecoderAtAll) {
    Backends b;
    b.platform_ok = false;
    b.openh264_ok = false;
    auto r = create_video_decoder_with(b.get(), CODEC_ID_H264, 1280, 720);
    ASSERT_FALSE(r);
    // The OpenH264 error is nested inside the H264 one, so the text names the last backend tried
    // and not the platform failure.
    EXPECT_EQ(r.error().to_string(),
              "failed to initialize video decoder (H264): No H.264 decoder available: failed to "
              "initialize video decoder (OpenH264): broken");
}

// openh264_ok stays true here, so a working software factory is on offer, yet the platform error
// comes back unchanged.
TEST(DecoderSelection, H265HasNoSoftwareFallback) {
    Backends b;
    b.platform_ok = false;
    auto r = create_video_decoder_with(b.get(), CODEC_ID_H265, 1280, 720);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "failed to initialize video decoder (MediaFoundation): MFStartup: nope");
}

TEST(DecoderSelection, RealBackendsAreCreatedForEveryCodec) {
    for (std::uint32_t id : {CODEC_ID_H264, CODEC_ID_H265, CODEC_ID_AV1}) {
        auto r = create_video_decoder(id, 640, 480);
        // The streamed text is evaluated only on failure, which matters because error() may not be
        // called on a result that holds a decoder.
        ASSERT_TRUE(r) << r.error().to_string();
    }
}

}  // namespace
}  // namespace tesk::video
