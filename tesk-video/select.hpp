#pragma once
// The decoder choice with its backends replaceable, for tests.
#include <functional>

#include "tesk-video/decoder.hpp"

namespace tesk::video {

using DecoderResult = std::expected<std::unique_ptr<VideoDecoder>, VideoDecoderError>;

struct DecoderBackends {
    // codec 0 H.264, 1 H.265
    std::function<DecoderResult(std::uint8_t codec, std::uint16_t width, std::uint16_t height)> platform;
    std::function<DecoderResult()> openh264;
    std::function<DecoderResult()> av1;
};

DecoderBackends default_decoder_backends();

DecoderResult create_video_decoder_with(const DecoderBackends& backends, std::uint32_t codec_id, std::uint16_t width,
                                        std::uint16_t height);

}  // namespace tesk::video
