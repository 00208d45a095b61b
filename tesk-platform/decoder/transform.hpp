#pragma once
// A synchronous video decoder transform: compressed access units in, NV12 pictures out, into
// samples that the caller supplies. Shaped after the platform's decoder transforms (media
// types, output type negotiation, "needs more input", "stream changed", messages); the Linux
// implementation decodes H.264 and HEVC with libavcodec.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tesk::platform::decoder {

// Result codes, with the platform's values so that both implementations report alike.
inline constexpr std::uint32_t CODE_FAIL = 0x80004005;
inline constexpr std::uint32_t CODE_OUT_OF_MEMORY = 0x8007000E;
inline constexpr std::uint32_t CODE_INVALID_ARG = 0x80070057;
inline constexpr std::uint32_t CODE_BUFFER_TOO_SMALL = 0xC00D36B1;
inline constexpr std::uint32_t CODE_INVALID_MEDIA_TYPE = 0xC00D36B4;
inline constexpr std::uint32_t CODE_NOT_ACCEPTING = 0xC00D36B5;
inline constexpr std::uint32_t CODE_NO_MORE_TYPES = 0xC00D36B9;
inline constexpr std::uint32_t CODE_TYPE_NOT_SET = 0xC00D6D60;
inline constexpr std::uint32_t CODE_STREAM_CHANGE = 0xC00D6D61;
inline constexpr std::uint32_t CODE_NEED_MORE_INPUT = 0xC00D6D72;

struct PlatformError {
    std::uint32_t code = CODE_FAIL;
    std::string message;  // the system's text for the code; may be empty

    // "message (0xC00D6D72)", or the code alone when there is no message.
    std::string to_string() const;
};

template <class T>
using Result = std::expected<T, PlatformError>;

enum class Subtype { H264, Hevc, Nv12, Iyuv };

struct FrameSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A visible area inside the coded picture.
struct VideoArea {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// A video media type; an attribute that is not set is empty.
struct MediaType {
    std::optional<Subtype> subtype;
    std::optional<FrameSize> frame_size;
    std::optional<VideoArea> minimum_display_aperture;
    std::optional<std::int32_t> default_stride;  // negative: bottom-up rows
};

struct OutputStreamInfo {
    std::uint32_t size = 0;  // bytes of one output picture
};

// Three planes of a lent 4:2:0 picture (Y full size, U and V at half width and height),
// inside the lent memory.
struct LentPlanes {
    const std::uint8_t* y = nullptr;
    const std::uint8_t* u = nullptr;
    const std::uint8_t* v = nullptr;
    std::size_t y_stride = 0, u_stride = 0, v_stride = 0;
};

// A sample holding one memory buffer. A transform may instead lend it the memory of its own
// picture (kept alive by lent_owner), which spares a copy. A transform whose pictures are
// planar may lend them as they are (lent_planes) instead of as one NV12 piece, which spares
// interleaving the chroma only for it to be split again by the conversion.
struct Sample {
    std::vector<std::uint8_t> buffer;  // its size is the buffer's maximum length
    std::size_t current_length = 0;
    std::shared_ptr<const void> lent_owner;
    std::span<const std::uint8_t> lent;
    std::optional<LentPlanes> lent_planes;  // only with lent_owner

    // The bytes of the picture: the lent memory, else the buffer up to its current length.
    std::span<const std::uint8_t> data() const {
        if (lent_owner) return lent;
        return std::span<const std::uint8_t>(buffer).first(std::min(current_length, buffer.size()));
    }
};

// Creates a sample whose buffer holds max_length bytes.
Result<std::shared_ptr<Sample>> create_sample(std::size_t max_length);

enum class Message { CommandFlush, CommandDrain, NotifyBeginStreaming, NotifyStartOfStream, NotifyEndOfStream };

enum class Attribute { LowLatency, NumWorkerThreads };

class DecoderTransform {
public:
    virtual ~DecoderTransform() = default;

    virtual Result<void> set_attribute(Attribute attribute, std::uint32_t value) = 0;
    virtual Result<void> set_input_type(const MediaType& type) = 0;
    // The output type at index; CODE_NO_MORE_TYPES past the last one.
    virtual Result<MediaType> output_available_type(std::uint32_t index) = 0;
    virtual Result<void> set_output_type(const MediaType& type) = 0;
    virtual Result<OutputStreamInfo> output_stream_info() = 0;
    virtual Result<void> process_message(Message message) = 0;
    // CODE_NOT_ACCEPTING while output must be taken first.
    virtual Result<void> process_input(const Sample& sample) = 0;
    // true: the sample now holds a picture. CODE_NEED_MORE_INPUT when none is ready,
    // CODE_STREAM_CHANGE when the output type must be negotiated again.
    virtual Result<bool> process_output(Sample& sample) = 0;
};

class DecoderActivation {
public:
    virtual ~DecoderActivation() = default;
    virtual Result<std::unique_ptr<DecoderTransform>> activate() = 0;
};

// Where decoder transforms come from: the system's, or a test's.
class TransformProvider {
public:
    virtual ~TransformProvider() = default;
    virtual Result<void> startup() = 0;
    // Decoders that take the given compressed subtype, best first.
    virtual Result<std::vector<std::unique_ptr<DecoderActivation>>> enumerate(Subtype input) = 0;
};

// The system's decoder transforms.
std::shared_ptr<TransformProvider> system_transforms();

}  // namespace tesk::platform::decoder
