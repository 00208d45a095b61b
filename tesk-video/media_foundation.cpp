/*
 * Decodes H.264 and H.265 through a Media Foundation transform and converts its NV12 or lent
 * planar pictures to BGRA. create() activates a transform, sets the input type, agrees on the
 * output layout and starts streaming, in that order. For each packet decode() builds an input
 * sample, submits it, pulls output until the transform wants more input and converts the newest
 * picture. The agreed layout in geometry_ sizes the output samples and guides the conversion, so
 * it is renewed together with the sample pool whenever the stream changes.
 */
#include "tesk-video/media_foundation.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "tesk-video/convert.hpp"
#include "tesk-video/packet.hpp"
#include "tesk-video/pixel_pool.hpp"

namespace tesk::video {

namespace pd = platform::decoder;

namespace {

// Bounds the search, so a transform that keeps offering types cannot hold the loop forever.
constexpr std::uint32_t MAX_OUTPUT_TYPES = 32;

VideoDecoderError init_error(std::string message) {
    return VideoDecoderError::init(MEDIA_FOUNDATION_BACKEND, std::move(message));
}
VideoDecoderError decode_error(std::string message) {
    return VideoDecoderError::decode(MEDIA_FOUNDATION_BACKEND, std::move(message));
}

pd::MediaType video_type(pd::Subtype subtype, std::optional<pd::FrameSize> size) {
    pd::MediaType type;
    type.subtype = subtype;
    type.frame_size = size;
    return type;
}

// Agrees on an NV12 output type and reads the layout of its pictures.
std::expected<OutputGeometry, VideoDecoderError> negotiate_output(pd::DecoderTransform& transform,
                                                                  std::optional<pd::FrameSize> hint) {
    // The size used when the offered type names none. After a stream change no hint is passed, so
    // 640x480 stands in.
    const pd::FrameSize fallback = hint.value_or(pd::FrameSize{640, 480});
    for (std::uint32_t index = 0; index < MAX_OUTPUT_TYPES; ++index) {
        auto type = transform.output_available_type(index);
        if (!type) break;
        if (type->subtype != pd::Subtype::Nv12) continue;
        // The first NV12 type decides: if the transform refuses it, negotiation fails without
        // trying later ones.
        if (auto set = transform.set_output_type(*type); !set) {
            return std::unexpected(init_error(fmt::format("SetOutputType: {}", set.error().to_string())));
        }
        pd::FrameSize coded = fallback;
        // A missing size, or one under 16 in either direction, is not used as the coded size.
        if (type->frame_size && type->frame_size->width >= 16 && type->frame_size->height >= 16) {
            coded = *type->frame_size;
        }
        std::uint32_t width = coded.width;
        std::uint32_t height = coded.height;
        // The coded size may be padded to whole blocks. With 1920x1088 coded and a 1920x1080 hint
        // the visible picture is 1920x1080, while the rows of the plane stay 1088.
        if (hint) {
            width = std::min(width, hint->width);
            height = std::min(height, hint->height);
        }
        // The stream's own display area replaces the hint's cut, but is kept within the coded size
        // so that conversion does not read past the plane.
        if (const auto& area = type->minimum_display_aperture; area && area->width > 0 && area->height > 0) {
            width = std::min(static_cast<std::uint32_t>(area->width), coded.width);
            height = std::min(static_cast<std::uint32_t>(area->height), coded.height);
        }
        // The coded size is itself at least 16 both ways, since create() raises the hint to that,
        // so this cannot push the visible size beyond it.
        width = std::max<std::uint32_t>(width, 16);
        height = std::max<std::uint32_t>(height, 16);
        std::uint32_t stride = coded.width;
        bool bottom_up = false;
        // A negative stride means the rows are stored bottom to top; its absolute value is the row
        // length in bytes, never taken as less than the coded width.
        if (type->default_stride) {
            const std::int64_t s = *type->default_stride;
            stride = std::max<std::uint32_t>(coded.width, static_cast<std::uint32_t>(std::llabs(s)));
            bottom_up = s < 0;
        }
        auto info = transform.output_stream_info();
        if (!info) return std::unexpected(init_error(info.error().to_string()));
        // NV12 is a full luma plane plus half as much chroma: 1920 * 1088 * 3 / 2 = 3,133,440
        // bytes. The product is formed in 64 bits so it does not wrap before the division. The
        // transform's own size wins if it is larger.
        const std::uint32_t picture_bytes = static_cast<std::uint32_t>(std::uint64_t{stride} * coded.height * 3 / 2);
        return OutputGeometry{coded.height, width, height, stride, std::max(picture_bytes, info->size), bottom_up};
    }
    // No NV12 type offered: ask for one of the expected size.
    if (auto set = transform.set_output_type(video_type(pd::Subtype::Nv12, fallback)); !set) {
        return std::unexpected(init_error(fmt::format("SetOutputType NV12: {}", set.error().to_string())));
    }
    // With no type to describe the layout, rows are taken as unpadded, top to bottom and all
    // visible.
    return OutputGeometry{fallback.height,
                          fallback.width,
                          fallback.height,
                          fallback.width,
                          fallback.width * fallback.height * 3 / 2,
                          false};
}

}  // namespace

// Each step's failure ends creation with an Init error naming the step. Called for a new stream
// and again by handle_config() when the parameter sets change.
std::expected<std::unique_ptr<MediaFoundationDecoder>, VideoDecoderError> MediaFoundationDecoder::create(
    std::uint8_t codec, std::optional<SizeHint> hint, Provider provider) {
    const pd::Subtype subtype = codec == 0 ? pd::Subtype::H264 : pd::Subtype::Hevc;
    if (!provider) return std::unexpected(init_error("Failed to activate video decoder MFT"));
    if (auto started = provider->startup(); !started) {
        return std::unexpected(init_error(fmt::format("MFStartup: {}", started.error().to_string())));
    }
    auto activations = provider->enumerate(subtype);
    if (!activations) {
        return std::unexpected(init_error(fmt::format("MFTEnumEx: {}", activations.error().to_string())));
    }
    if (activations->empty()) {
        return std::unexpected(
            init_error("No Windows Media Foundation decoder installed for this codec (install HEVC Video "
                       "Extensions for H.265)"));
    }
    std::unique_ptr<pd::DecoderTransform> transform;
    // Takes the first decoder that activates; one that fails is passed over, and only if all fail
    // is it an error.
    for (auto& activation : *activations) {
        if (auto t = activation->activate(); t && *t) {
            transform = std::move(*t);
            break;
        }
    }
    if (!transform) return std::unexpected(init_error("Failed to activate video decoder MFT"));

    (void)transform->set_attribute(pd::Attribute::LowLatency, 1);
    (void)transform->set_attribute(pd::Attribute::NumWorkerThreads, 0);

    std::optional<pd::FrameSize> size;
    if (hint) {
        size = pd::FrameSize{std::max<std::uint32_t>(hint->width, 16), std::max<std::uint32_t>(hint->height, 16)};
    }
    // The input type comes first, because the output types a decoder offers depend on it.
    if (auto set = transform->set_input_type(video_type(subtype, size)); !set) {
        return std::unexpected(init_error(fmt::format("SetInputType: {}", set.error().to_string())));
    }
    auto geometry = negotiate_output(*transform, size);
    if (!geometry) return std::unexpected(geometry.error());
    if (auto r = transform->process_message(pd::Message::NotifyBeginStreaming); !r) {
        return std::unexpected(init_error(fmt::format("BeginStreaming: {}", r.error().to_string())));
    }
    if (auto r = transform->process_message(pd::Message::NotifyStartOfStream); !r) {
        return std::unexpected(init_error(fmt::format("StartOfStream: {}", r.error().to_string())));
    }
    return std::unique_ptr<MediaFoundationDecoder>(
        new MediaFoundationDecoder(codec, std::move(provider), std::move(transform), *geometry));
}

MediaFoundationDecoder::MediaFoundationDecoder(std::uint8_t codec, Provider provider,
                                               std::unique_ptr<pd::DecoderTransform> transform, OutputGeometry geometry)
    : provider_(std::move(provider)), transform_(std::move(transform)), geometry_(geometry), codec_(codec) {}

// transform_ is null when handle_config() has moved it out of a temporary decoder, and there is
// then nothing to flush.
MediaFoundationDecoder::~MediaFoundationDecoder() {
    if (transform_) (void)transform_->process_message(pd::Message::CommandFlush);
}

std::string_view MediaFoundationDecoder::name() const {
    return codec_ == 0 ? "Media Foundation (H.264 HW Low-Latency)" : "Media Foundation (H.265/HEVC HW Low-Latency)";
}

// Configuration is only remembered here; build_input() later hands it to with_stored_config() with
// the packet. The first configuration, or a repeat of the same bytes, leaves the transform
// running.
bool MediaFoundationDecoder::handle_config(std::span<const std::uint8_t> packet) {
    const bool changed = !stored_config_.empty() &&
                         !std::equal(stored_config_.begin(), stored_config_.end(), packet.begin(), packet.end());
    if (changed) {
        // New parameter sets: a fresh transform learns the picture size from the stream
        // itself, so no size hint can crop it.
        if (auto fresh = create(codec_, std::nullopt, provider_)) {
            if (transform_) (void)transform_->process_message(pd::Message::CommandFlush);
            transform_ = std::move((*fresh)->transform_);
            geometry_ = (*fresh)->geometry_;
            // The pooled samples belonged to the old transform's layout, so pull_newest() must
            // make new ones.
            output_pool_ = {};
        }
    }
    // Stored after the comparison above, which needs the previous bytes, and also when no fresh
    // transform could be made.
    stored_config_.assign(packet.begin(), packet.end());
    return true;
}

std::expected<MediaFoundationDecoder::SamplePtr, VideoDecoderError> MediaFoundationDecoder::build_input(
    std::span<const std::uint8_t> packet, bool is_keyframe) {
    const auto input = with_stored_config(packet, is_keyframe, stored_config_, keyframe_buffer_);
    // The last input sample is reused once the transform has let go of it.
    if (!input_sample_ || input_sample_.use_count() != 1 || input_sample_->buffer.size() < input.size()) {
        auto sample = pd::create_sample(input.size());
        if (!sample) return std::unexpected(decode_error(sample.error().to_string()));
        input_sample_ = std::move(*sample);
    }
    if (!input.empty()) std::memcpy(input_sample_->buffer.data(), input.data(), input.size());
    // The buffer may be longer than this packet when it is reused, so the valid length has to be
    // set each time.
    input_sample_->current_length = input.size();
    return input_sample_;
}

// Pulls until the transform asks for more input and returns the last picture, or an empty sample
// if there was none. Two output samples take turns, so the newest picture is not overwritten while
// the transform is tried for a further one.
std::expected<MediaFoundationDecoder::Pulled, VideoDecoderError> MediaFoundationDecoder::pull_newest() {
    std::size_t slot = 0;
    Pulled newest;
    for (;;) {
        // Worked out anew each round, since a stream change alters geometry_. For stride 1920 and
        // 1088 rows it is at least 4,177,920 bytes, above the 3,133,440 that NV12 takes.
        const std::uint64_t required =
            std::max<std::uint64_t>(2 * std::uint64_t{geometry_.stride} * geometry_.plane_rows, geometry_.buffer_size);
        OutputSlot& out = output_pool_[slot];
        if (out.sample && out.capacity >= required) {
            // Clears what the last use left, above all a lent picture: convert() would otherwise
            // take the old planes for the new output.
            out.sample->current_length = 0;
            out.sample->lent_owner.reset();
            out.sample->lent = {};
            out.sample->lent_planes.reset();
        } else {
            auto sample = pd::create_sample(required);
            if (!sample) return std::unexpected(decode_error(sample.error().to_string()));
            out.sample = std::move(*sample);
            out.capacity = static_cast<std::uint32_t>(required);
        }
        auto produced = transform_->process_output(*out.sample);
        if (produced) {
            if (*produced) {
                // A stream change later in this pull must not re-read this picture with
                // the new layout.
                newest = {out.sample, geometry_};
                // Switches between slots 0 and 1 only after a real picture, so the next output
                // goes to the sample that newest does not refer to.
                slot ^= 1;
            }
            continue;
        }
        switch (produced.error().code) {
            // The transform needs a new output type before it can go on. Dropping the pool does
            // not lose the newest picture, because newest keeps its own reference to the sample
            // and the layout it was made with.
            case pd::CODE_STREAM_CHANGE: {
                auto geometry = negotiate_output(*transform_, std::nullopt);
                if (!geometry) return std::unexpected(geometry.error());
                geometry_ = *geometry;
                output_pool_ = {};
                continue;
            }
            // This is the normal end of a pull, not a failure.
            case pd::CODE_NEED_MORE_INPUT:
                return newest;
            default:
                // A picture already pulled is returned in preference to the error, which is then
                // dropped.
                if (newest.sample) return newest;
                return std::unexpected(decode_error(produced.error().to_string()));
        }
    }
}

DecodeResult MediaFoundationDecoder::convert(const Sample& sample, const OutputGeometry& g) {
    if (sample.lent_owner && sample.lent_planes) return convert_planes(sample, g);
    const std::span<const std::uint8_t> data = sample.data();
    const std::size_t length = data.size();
    // Top-down pictures need chroma only for the visible rows, bottom-up ones for the whole plane,
    // as their first row lies at its end. With 1088 plane rows and 1080 visible ones that is 540
    // against 544 rows, so at stride 1920 needed is 3,125,760 or 3,133,440 bytes.
    const std::size_t chroma_rows = g.bottom_up ? g.plane_rows / 2 : g.height / 2;
    const std::size_t needed = std::size_t{g.stride} * (g.plane_rows + chroma_rows);
    if (length < needed || g.plane_rows < g.height || g.stride < g.width) {
        // A blank picture would be shown as if decoded: report it instead.
        return std::unexpected(decode_error(fmt::format("output picture buffer too short ({} of {} bytes for {}x{})",
                                                        length, needed, g.width, g.height)));
    }
    DecodedFrame frame{g.width, g.height, acquire_pixels(std::size_t{g.width} * g.height * 4)};
    if (g.bottom_up) {
        nv12_bottom_up_to_bgra_into(frame.pixels, data, g.stride, g.plane_rows, g.width, g.height);
    } else {
        nv12_to_bgra_into(frame.pixels, data, g.stride, g.plane_rows, g.width, g.height);
    }
    return frame;
}

// A lent picture goes back as soon as it is converted: the transform then decodes the next one
// into memory that is still in the caches, instead of into a buffer held since the last call.
void MediaFoundationDecoder::return_lent_pictures() {
    for (OutputSlot& slot : output_pool_) {
        // Samples that the transform filled in their own buffer have nothing to give back.
        if (!slot.sample || !slot.sample->lent_owner) continue;
        slot.sample->lent_owner.reset();
        slot.sample->lent = {};
        slot.sample->lent_planes.reset();
    }
}

DecodeResult MediaFoundationDecoder::receive_picture() {
    auto newest = pull_newest();
    if (!newest) {
        // The pool may hold lent pictures even when the pull failed, so they are returned on this
        // path too.
        return_lent_pictures();
        return std::unexpected(newest.error());
    }
    if (!newest->sample) return std::optional<DecodedFrame>{};
    // Conversion must come before the return below, which clears the memory the planes point into.
    DecodeResult frame = convert(*newest->sample, newest->geometry);
    return_lent_pictures();
    return frame;
}

// Submits a packet and returns the newest picture it led to. If the transform refuses the input,
// its output is drained once to make room and the same sample is submitted again.
DecodeResult MediaFoundationDecoder::decode(std::span<const std::uint8_t> packet, bool is_config, bool is_keyframe) {
    if (is_config) {
        handle_config(packet);
        return std::optional<DecodedFrame>{};
    }
    auto input = build_input(packet, is_keyframe);
    if (!input) return std::unexpected(input.error());
    auto accepted = transform_->process_input(**input);
    if (accepted) return receive_picture();

    // Kept for the final error, which reports the first refusal rather than the outcome of the
    // second try.
    const pd::PlatformError refused = accepted.error();
    auto first = receive_picture();
    if (!first) return first;
    (void)transform_->process_input(**input);
    auto second = receive_picture();
    // The second pull's picture is the newer one, so it replaces the first; the first is returned
    // only when the second pull had none.
    if (!second || *second) return second;
    if (*first) return first;
    return std::unexpected(decode_error(fmt::format("ProcessInput: {}", refused.to_string())));
}

// Follows the same submit, drain and submit again path as decode(), but skips the BGRA conversion,
// whose result would be thrown away.
std::expected<void, VideoDecoderError> MediaFoundationDecoder::decode_discard(std::span<const std::uint8_t> packet,
                                                                              bool is_config, bool is_keyframe) {
    if (is_config) {
        handle_config(packet);
        return {};
    }
    auto input = build_input(packet, is_keyframe);
    if (!input) return std::unexpected(input.error());
    auto pull = [&]() -> std::expected<void, VideoDecoderError> {
        auto pulled = pull_newest();
        // Lent pictures go back before the error check, so a failed pull does not keep them.
        return_lent_pictures();
        if (!pulled) return std::unexpected(pulled.error());
        return {};
    };
    if (transform_->process_input(**input)) return pull();
    if (auto pulled = pull(); !pulled) return pulled;
    (void)transform_->process_input(**input);
    return pull();
}

// A lent planar picture: converted from its planes, which must lie inside the lent memory.
DecodeResult MediaFoundationDecoder::convert_planes(const Sample& sample, const OutputGeometry& g) {
    const pd::LentPlanes& p = *sample.lent_planes;
    const std::span<const std::uint8_t> data = sample.lent;
    // Rounds up, as an odd last column or row still has a chroma sample: width 17 gives 9.
    const std::size_t chroma_width = (std::size_t{g.width} + 1) / 2, chroma_rows = (std::size_t{g.height} + 1) / 2;
    auto inside = [&](const std::uint8_t* plane, std::size_t stride, std::size_t width, std::size_t rows) {
        if (!plane || stride < width || plane < data.data()) return false;
        const auto offset = static_cast<std::size_t>(plane - data.data());
        // The last row needs only its width, not a full stride: 1080 rows of 1920 at stride 2048
        // need 1079 * 2048 + 1920 = 2,211,712 bytes. The offset is checked first so that the
        // subtraction cannot wrap, and rows is at least 1 because the layout is never lower than
        // 16 rows.
        return offset <= data.size() && (rows - 1) * stride + width <= data.size() - offset;
    };
    if (!inside(p.y, p.y_stride, g.width, g.height) || !inside(p.u, p.u_stride, chroma_width, chroma_rows) ||
        !inside(p.v, p.v_stride, chroma_width, chroma_rows)) {
        return std::unexpected(decode_error(fmt::format(
            "output picture planes outside the picture buffer ({} bytes for {}x{})", data.size(), g.width, g.height)));
    }
    DecodedFrame frame{g.width, g.height, acquire_pixels(std::size_t{g.width} * g.height * 4)};
    i420_to_bgra_into(frame.pixels, p.y, p.u, p.v, static_cast<std::ptrdiff_t>(p.y_stride),
                      static_cast<std::ptrdiff_t>(p.u_stride), static_cast<std::ptrdiff_t>(p.v_stride), g.width,
                      g.height);
    return frame;
}

}  // namespace tesk::video
