#pragma once
// Software decoders: OpenH264 for H.264 when the platform decoder is missing, dav1d for AV1.
#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "tesk-video/decoder.hpp"

class ISVCDecoder;
struct Dav1dContext;
struct Dav1dPicture;

namespace tesk::video {

inline constexpr const char* OPENH264_BACKEND = "OpenH264";
inline constexpr const char* DAV1D_BACKEND = "Dav1d";
inline constexpr const char* DAV1D_INIT_BACKEND = "dav1d (libdav1d)";

class OpenH264Decoder final : public VideoDecoder {
public:
    static std::expected<std::unique_ptr<OpenH264Decoder>, VideoDecoderError> create();
    ~OpenH264Decoder() override;

    std::string_view name() const override { return "OpenH264 (SW)"; }
    DecodeResult decode(std::span<const std::uint8_t> packet, bool is_config, bool is_keyframe) override;
    std::expected<void, VideoDecoderError> decode_discard(std::span<const std::uint8_t> packet, bool is_config,
                                                          bool is_keyframe) override;

private:
    explicit OpenH264Decoder(ISVCDecoder* decoder) : decoder_(decoder) {}
    DecodeResult decode_bytes(std::span<const std::uint8_t> data);

    std::vector<std::uint8_t> stored_config_;
    std::vector<std::uint8_t> keyframe_buffer_;
    ISVCDecoder* decoder_ = nullptr;
};

class Dav1dDecoder final : public VideoDecoder {
public:
    static std::expected<std::unique_ptr<Dav1dDecoder>, VideoDecoderError> create();
    ~Dav1dDecoder() override;

    std::string_view name() const override { return "dav1d libdav1d (AV1)"; }
    DecodeResult decode(std::span<const std::uint8_t> packet, bool is_config, bool is_keyframe) override;
    std::expected<void, VideoDecoderError> decode_discard(std::span<const std::uint8_t> packet, bool is_config,
                                                          bool is_keyframe) override;

private:
    explicit Dav1dDecoder(Dav1dContext* context) : context_(context) {}
    DecodeResult send_and_receive(std::span<const std::uint8_t> input);
    DecodeResult convert(const Dav1dPicture& picture);

    Dav1dContext* context_ = nullptr;
    std::vector<std::uint8_t> stored_config_;
    std::vector<std::uint8_t> keyframe_buffer_;
    std::vector<std::uint8_t> planes_;  // 8-bit copies of high bit-depth planes
};

// Converts one picture's planes to BGRA with chroma subsampling factors sx, sy (0 or 1) and
// samples of bit_depth bits (8: one byte, else two), shifted down to 8 bits first. Without
// chroma planes (u or v null) the picture is grey: B = G = R = the luma sample.
DecodedFrame yuv_planes_to_bgra(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                                std::ptrdiff_t y_stride, std::ptrdiff_t c_stride, std::uint32_t width,
                                std::uint32_t height, int sx, int sy, int bit_depth);

}  // namespace tesk::video
