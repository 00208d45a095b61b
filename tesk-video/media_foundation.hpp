#pragma once
// The H.264/H.265 decoder on the platform's decoder transform, in low-latency mode with NV12
// output converted to BGRA.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "tesk-platform/decoder/transform.hpp"
#include "tesk-video/decoder.hpp"

namespace tesk::video {

inline constexpr const char* MEDIA_FOUNDATION_BACKEND = "MediaFoundation";

// Layout of the NV12 pictures the transform delivers.
struct OutputGeometry {
    std::uint32_t plane_rows = 0;  // rows of the Y plane; the UV plane starts at stride × plane_rows
    std::uint32_t width = 0;       // visible, at least 16
    std::uint32_t height = 0;      // visible, at least 16
    std::uint32_t stride = 0;      // bytes per row of both planes
    std::uint32_t buffer_size = 0;
    bool bottom_up = false;  // rows stored from the last one up
};

struct SizeHint {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

class MediaFoundationDecoder final : public VideoDecoder {
public:
    using Provider = std::shared_ptr<platform::decoder::TransformProvider>;

    // codec 0: H.264, 1: H.265. No hint: the size comes from the stream.
    static std::expected<std::unique_ptr<MediaFoundationDecoder>, VideoDecoderError> create(
        std::uint8_t codec, std::optional<SizeHint> hint, Provider provider = platform::decoder::system_transforms());

    ~MediaFoundationDecoder() override;

    std::string_view name() const override;
    DecodeResult decode(std::span<const std::uint8_t> packet, bool is_config, bool is_keyframe) override;
    std::expected<void, VideoDecoderError> decode_discard(std::span<const std::uint8_t> packet, bool is_config,
                                                          bool is_keyframe) override;

    const OutputGeometry& geometry() const { return geometry_; }

private:
    using Sample = platform::decoder::Sample;
    using SamplePtr = std::shared_ptr<Sample>;

    struct OutputSlot {
        std::uint32_t capacity = 0;
        SamplePtr sample;
    };

    MediaFoundationDecoder(std::uint8_t codec, Provider provider,
                           std::unique_ptr<platform::decoder::DecoderTransform> transform, OutputGeometry geometry);

    // Handles a configuration packet; true when it was one.
    bool handle_config(std::span<const std::uint8_t> packet);
    std::expected<SamplePtr, VideoDecoderError> build_input(std::span<const std::uint8_t> packet, bool is_keyframe);
    // The newest picture of a pull, with the layout it was delivered in.
    struct Pulled {
        SamplePtr sample;
        OutputGeometry geometry;
    };

    std::expected<Pulled, VideoDecoderError> pull_newest();
    // Gives the transform back the pictures it lent (converted or dropped by now).
    void return_lent_pictures();
    DecodeResult receive_picture();
    static DecodeResult convert(const Sample& sample, const OutputGeometry& geometry);
    static DecodeResult convert_planes(const Sample& sample, const OutputGeometry& geometry);

    std::vector<std::uint8_t> stored_config_;
    std::vector<std::uint8_t> keyframe_buffer_;
    Provider provider_;
    std::unique_ptr<platform::decoder::DecoderTransform> transform_;
    SamplePtr input_sample_;
    std::array<OutputSlot, 2> output_pool_;
    OutputGeometry geometry_;
    std::uint8_t codec_ = 0;
};

}  // namespace tesk::video
