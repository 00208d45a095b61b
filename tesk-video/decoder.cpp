/*
 * Chooses and creates the decoder for a stream's codec id and turns decoder errors into text.
 * create_video_decoder() passes a fixed table of factory functions to create_video_decoder_with(),
 * which holds the selection and fallback rules and works with whatever table it is given. Each
 * factory's concrete decoder is widened to the VideoDecoder interface on the way out.
 */
#include "tesk-video/decoder.hpp"

#include <fmt/format.h>

#include "tesk-runtime/log.hpp"
#include "tesk-video/media_foundation.hpp"
#include "tesk-video/select.hpp"
#include "tesk-video/software.hpp"

namespace tesk::video {

std::string VideoDecoderError::to_string() const {
    // std::visit needs an overload for each alternative of the variant, so a new error kind does
    // not compile until it has a text here.
    struct Visitor {
        std::string operator()(const Init& e) const {
            return fmt::format("failed to initialize video decoder ({}): {}", e.backend, e.message);
        }
        std::string operator()(const Decode& e) const {
            return fmt::format("failed to decode video packet ({}): {}", e.backend, e.message);
        }
        std::string operator()(const UnsupportedCodec& e) const {
            return fmt::format("unsupported video codec id: 0x{:x}", e.codec_id);
        }
    };
    return std::visit(Visitor{}, value);
}

std::string video_decoder_error_display(const VideoDecoderError& error) {
    return error.to_string();
}

namespace {

// expected does not turn a unique_ptr to a derived class into one to the base by itself in a
// return through DecoderResult's factories, so value and error are moved over separately.
template <class T>
DecoderResult upcast(std::expected<std::unique_ptr<T>, VideoDecoderError> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return std::unique_ptr<VideoDecoder>(std::move(*r));
}

}  // namespace

DecoderBackends default_decoder_backends() {
    DecoderBackends b;
    b.platform = [](std::uint8_t codec, std::uint16_t width, std::uint16_t height) {
        return upcast(MediaFoundationDecoder::create(codec, SizeHint{width, height}));
    };
    b.openh264 = [] { return upcast(OpenH264Decoder::create()); };
    b.av1 = [] { return upcast(Dav1dDecoder::create()); };
    return b;
}

DecoderResult create_video_decoder_with(const DecoderBackends& backends, std::uint32_t codec_id, std::uint16_t width,
                                        std::uint16_t height) {
    auto log = runtime::logger("tesk_video::decoder");
    switch (codec_id) {
        case CODEC_ID_AV1: {
            auto d = backends.av1();
            if (d) log->info("Using dav1d AV1 decoder (libdav1d, software)");
            return d;
        }
        case CODEC_ID_H264: {
            // The first argument is the codec number MediaFoundationDecoder::create() reads: 0
            // selects H.264, any other value HEVC.
            auto d = backends.platform(0, width, height);
            if (d) {
                log->info("Using Windows Media Foundation H.264 decoder (hardware)");
                return d;
            }
            // The platform error is only logged here. If OpenH264 fails as well, the returned
            // error carries OpenH264's message alone.
            log->warn("Media Foundation H.264 init failed ({}), falling back to OpenH264 (software)",
                      d.error().to_string());
            auto sw = backends.openh264();
            if (!sw) {
                return std::unexpected(VideoDecoderError::init(
                    "H264", fmt::format("No H.264 decoder available: {}", sw.error().to_string())));
            }
            log->info("Using OpenH264 H.264 decoder (software fallback)");
            return sw;
        }
        // H.265 has no software fallback, so the platform error goes to the caller unchanged.
        case CODEC_ID_H265: {
            auto d = backends.platform(1, width, height);
            if (d) log->info("Using Windows Media Foundation H.265/HEVC decoder");
            return d;
        }
        default:
            return std::unexpected(VideoDecoderError::unsupported_codec(codec_id));
    }
}

std::expected<std::unique_ptr<VideoDecoder>, VideoDecoderError> create_video_decoder(std::uint32_t codec_id,
                                                                                     std::uint16_t width,
                                                                                     std::uint16_t height) {
    // Built on the first call and shared by later ones; C++ makes this initialisation safe when
    // threads race to it.
    static const DecoderBackends backends = default_decoder_backends();
    return create_video_decoder_with(backends, codec_id, width, height);
}

}  // namespace tesk::video
