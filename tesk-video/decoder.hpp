#pragma once
// The video decoder interface shared by every backend, its error type and the choice of
// backend for a stream's codec.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tesk::video {

// Codec ids: the codec name in ASCII read as a big-endian u32, padded with NULs in front.
inline constexpr std::uint32_t CODEC_ID_H264 = 0x68323634;  // "h264"
inline constexpr std::uint32_t CODEC_ID_H265 = 0x68323635;  // "h265"
inline constexpr std::uint32_t CODEC_ID_AV1 = 0x00617631;   // "av1"

// One decoded picture: width × height BGRA pixels, rows top to bottom, tightly packed.
struct DecodedFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

struct VideoDecoderError {
    struct Init {
        std::string backend;
        std::string message;
    };
    struct Decode {
        std::string backend;
        std::string message;
    };
    struct UnsupportedCodec {
        std::uint32_t codec_id = 0;
    };
    std::variant<Init, Decode, UnsupportedCodec> value;

    static VideoDecoderError init(std::string backend, std::string message) {
        return {Init{std::move(backend), std::move(message)}};
    }
    static VideoDecoderError decode(std::string backend, std::string message) {
        return {Decode{std::move(backend), std::move(message)}};
    }
    static VideoDecoderError unsupported_codec(std::uint32_t codec_id) { return {UnsupportedCodec{codec_id}}; }

    std::string to_string() const;
};

std::string video_decoder_error_display(const VideoDecoderError& error);

// Result of decode(): a picture, or nothing ready yet.
using DecodeResult = std::expected<std::optional<DecodedFrame>, VideoDecoderError>;

class VideoDecoder {
public:
    virtual ~VideoDecoder() = default;

    // A fixed text naming the backend.
    virtual std::string_view name() const = 0;

    // Decodes one whole access unit (Annex-B for H.264/H.265, a temporal unit for AV1).
    virtual DecodeResult decode(std::span<const std::uint8_t> packet, bool is_config, bool is_keyframe) = 0;

    // Same input handling and state changes as decode(), the picture is released.
    virtual std::expected<void, VideoDecoderError> decode_discard(std::span<const std::uint8_t> packet, bool is_config,
                                                                  bool is_keyframe) = 0;
};

// The decoder for a stream: the platform decoder for H.264 and H.265 (OpenH264 as the H.264
// fallback), the software AV1 decoder for AV1. Width and height serve the platform decoder.
std::expected<std::unique_ptr<VideoDecoder>, VideoDecoderError> create_video_decoder(std::uint32_t codec_id,
                                                                                     std::uint16_t width,
                                                                                     std::uint16_t height);

}  // namespace tesk::video
