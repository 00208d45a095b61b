// Decoder transforms on libavcodec's H.264 and HEVC decoders: slice threads when the stream's
// pictures come in several slices (each picture then decodes on several cores; frame threads
// would hold pictures back, and threads for a one-slice stream only cost their waking), and the
// low-delay flag, so that every access unit gives its picture at once.
#include <algorithm>
#include <cstring>
#include <memory_resource>
#include <new>
#include <span>
#include <thread>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "tesk-platform/decoder/transform.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace tesk::platform::decoder {

namespace {

// The system's text for the codes this transform reports itself; empty for others.
std::string_view code_text(std::uint32_t code) {
    switch (code) {
        case CODE_NEED_MORE_INPUT:
            return "The transform cannot produce output until it gets more input samples.";
        case CODE_STREAM_CHANGE:
            return "The format has changed on an output stream.";
        case CODE_NOT_ACCEPTING:
            return "The callee is currently not accepting further input.";
        case CODE_NO_MORE_TYPES:
            return "No more media types are available.";
        case CODE_TYPE_NOT_SET:
            return "A valid type has not been set for this stream.";
        case CODE_INVALID_MEDIA_TYPE:
            return "The data specified for the media type is invalid, inconsistent, or not supported by this object.";
        case CODE_BUFFER_TOO_SMALL:
            return "The buffer was too small to carry out the requested action.";
        default:
            return {};
    }
}

}  // namespace

std::string PlatformError::to_string() const {
    // The error's own message goes first and the table is the fallback: an error with
    // CODE_NEED_MORE_INPUT and no message still prints its sentence followed by (0xC00D6D72).
    const std::string_view text = message.empty() ? code_text(code) : std::string_view(message);
    if (text.empty()) return fmt::format("0x{:08X}", code);
    return fmt::format("{} (0x{:08X})", text, code);
}

Result<std::shared_ptr<Sample>> create_sample(std::size_t max_length) {
    try {
        auto sample = std::make_shared<Sample>();
        // Allocates and zero-fills; running out of memory becomes a result code here instead of an
        // exception for the caller.
        sample->buffer.resize(max_length);
        return sample;
    } catch (const std::bad_alloc&) {
        return std::unexpected(
            PlatformError{CODE_OUT_OF_MEMORY, "Not enough memory resources are available to complete this operation."});
    }
}

namespace {

// Whatever libavcodec reports travels as CODE_FAIL; the cause is told only by the text, which is
// `what` followed by libavutil's description.
PlatformError av_error(int err, std::string_view what) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return PlatformError{CODE_FAIL, fmt::format("{}: {}", what, text)};
}

// An error with one of the codes above. Its text comes from to_string(), so the results a
// caller meets on every picture ("needs more input") build no string.
PlatformError code_error(std::uint32_t code) {
    return {code, {}};
}

// Rounds up to a multiple of a, which must not be 0: align_up(202, 16) is 217 / 16 * 16 = 208, and
// 208 stays 208.
std::uint32_t align_up(std::uint32_t v, std::uint32_t a) {
    return (v + a - 1) / a * a;
}

// The libav free functions want the address of the pointer so they can null it; here and in the
// next two deleters that is the by-value parameter.
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct ContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// The input type comes first, then the output type, then input and output in turn. A decoded
// picture waits in frame_ while pending_ is set, and no input is taken until it has been
// delivered, dropped or flushed. 8-bit pictures that lie in buffers from pool_ are lent to the
// sample; other supported ones are written into the sample's buffer as NV12.
class AvDecoderTransform final : public DecoderTransform {
public:
    explicit AvDecoderTransform(Subtype input) : input_(input) {}
    ~AvDecoderTransform() override {
        frame_.reset();
        ctx_.reset();  // gives back the decoder's buffers first
        // Only gives up this object's hold: buffers still out with lent samples keep the pool
        // alive until the last of them comes back.
        av_buffer_pool_uninit(&pool_);
    }
    // The codec context stores `this` in opaque, so the object has to stay at its address.
    AvDecoderTransform(const AvDecoderTransform&) = delete;
    AvDecoderTransform& operator=(const AvDecoderTransform&) = delete;

    Result<void> set_attribute(Attribute attribute, std::uint32_t value) override {
        // Read when a decoder is opened, so it has to be set before set_input_type() to count from
        // the start. The thread number is read later, at the first non-empty input.
        if (attribute == Attribute::LowLatency) low_latency_ = value != 0;
        // Worker threads for slices; 0 lets the transform choose.
        if (attribute == Attribute::NumWorkerThreads) worker_threads_ = value;
        return {};
    }

    Result<void> set_input_type(const MediaType& type) override {
        // An unset subtype differs from input_ as well and is refused too.
        if (type.subtype != input_) return std::unexpected(code_error(CODE_INVALID_MEDIA_TYPE));
        // One thread for now; process_input() opens the decoder again with more if the first
        // access unit turns out to have several slices.
        if (auto opened = open_codec(1); !opened) return opened;
        if (type.frame_size) stream_size_ = *type.frame_size;
        return {};
    }

    // Opens the decoder with `threads` slice threads.
    Result<void> open_codec(std::uint32_t threads) {
        const AVCodec* codec = avcodec_find_decoder(input_ == Subtype::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
        if (!codec) return std::unexpected(code_error(CODE_INVALID_MEDIA_TYPE));
        std::unique_ptr<AVCodecContext, ContextDeleter> ctx(avcodec_alloc_context3(codec));
        if (!ctx) return std::unexpected(code_error(CODE_OUT_OF_MEMORY));
        // The thread count is fixed once avcodec_open2 has run, which is why changing it takes a
        // new context.
        ctx->thread_count = static_cast<int>(threads);
        ctx->thread_type = FF_THREAD_SLICE;  // frame threads would delay every picture
        if (low_latency_) ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        // get_buffer() is a static callback and finds this object, with its pool, through opaque.
        ctx->opaque = this;
        ctx->get_buffer2 = &AvDecoderTransform::get_buffer;
        if (int err = avcodec_open2(ctx.get(), codec, nullptr); err < 0) {
            return std::unexpected(av_error(err, "avcodec_open2"));
        }
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!frame_ || !packet_) return std::unexpected(code_error(CODE_OUT_OF_MEMORY));
        // Replaced only at the end, so when avcodec_open2 fails the former decoder stays in place.
        ctx_ = std::move(ctx);
        return {};
    }

    // Slices (coded picture NAL units) in an Annex-B access unit, counted up to 2.
    std::size_t slices_in(std::span<const std::uint8_t> au) const {
        std::size_t slices = 0;
        // Stops at two, as the caller only asks whether there is more than one. The bound keeps
        // the header byte behind a start code readable.
        for (std::size_t i = 0; i + 3 < au.size() && slices < 2; ++i) {
            // The three-byte start code; the four-byte form ends in the same bytes and is found
            // one position later.
            if (au[i] != 0 || au[i + 1] != 0 || au[i + 2] != 1) continue;
            const std::uint8_t h = au[i + 3];
            // H.264 has the type in the low five bits: 1 is a plain slice, 5 an IDR slice, so 0x65
            // counts. HEVC has it in the six bits above the lowest, and types below 32 are slices:
            // 0x26 >> 1 is 19, which counts.
            const bool slice = input_ == Subtype::H264 ? ((h & 0x1F) == 1 || (h & 0x1F) == 5) : ((h >> 1) & 0x3F) < 32;
            if (slice) ++slices;
            // Together with the loop's own step this goes on right after the header byte.
            i += 3;
        }
        return slices;
    }

    Result<MediaType> output_available_type(std::uint32_t index) override {
        if (!ctx_) return std::unexpected(code_error(CODE_TYPE_NOT_SET));
        if (index > 0) return std::unexpected(code_error(CODE_NO_MORE_TYPES));
        // Coded size in whole macroblocks, the picture as the display aperture.
        const std::uint32_t w = std::max<std::uint32_t>(stream_size_.width, 16);
        const std::uint32_t h = std::max<std::uint32_t>(stream_size_.height, 16);
        MediaType type;
        type.subtype = Subtype::Nv12;
        // Layout for the case that no decoder buffer is known yet: 202x118 gives a frame size of
        // 208x128, a stride of 256 and an aperture of 202x118.
        type.frame_size = FrameSize{align_up(w, 16), align_up(h, 16)};
        type.minimum_display_aperture = VideoArea{0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
        type.default_stride = static_cast<std::int32_t>(align_up(w, 64));
        // A stride of 0 means that get_buffer() has not yet laid out a buffer. A layout too small
        // for the current size is passed over. Offering exactly this layout is what ends a
        // renegotiation, because process_output() reports a stream change until the agreed stride
        // and rows equal those of the lent buffer.
        if (lent_.stride && lent_.coded_width >= w && lent_.rows >= h) {
            // Pictures are handed out in place: the layout of the decoder's own buffers.
            type.frame_size = FrameSize{lent_.coded_width, lent_.rows};
            type.default_stride = static_cast<std::int32_t>(lent_.stride);
        }
        return type;
    }

    Result<void> set_output_type(const MediaType& type) override {
        if (!ctx_) return std::unexpected(code_error(CODE_TYPE_NOT_SET));
        if (type.subtype != Subtype::Nv12 || !type.frame_size || type.frame_size->width < 2 ||
            type.frame_size->height < 2) {
            return std::unexpected(code_error(CODE_INVALID_MEDIA_TYPE));
        }
        // Filled in aside and stored last, so a refused type leaves the former agreement
        // untouched.
        Output out;
        out.plane_rows = type.frame_size->height;
        out.stride = type.frame_size->width;
        if (type.default_stride) {
            // The stride does not fall below the width: a width of 208 with a stride of 256 gives
            // 256, and without a stride 208.
            out.stride =
                std::max<std::uint32_t>(out.stride, static_cast<std::uint32_t>(std::abs(*type.default_stride)));
        }
        out.width = type.frame_size->width;
        out.height = type.frame_size->height;
        if (type.minimum_display_aperture && type.minimum_display_aperture->width > 0 &&
            type.minimum_display_aperture->height > 0) {
            // The visible size is capped by the frame size. process_output() compares it with each
            // decoded picture, so an aperture that differs from the picture brings a stream
            // change.
            out.width = std::min<std::uint32_t>(out.width, type.minimum_display_aperture->width);
            out.height = std::min<std::uint32_t>(out.height, type.minimum_display_aperture->height);
        }
        output_ = out;
        return {};
    }

    Result<OutputStreamInfo> output_stream_info() override {
        if (!output_) return std::unexpected(code_error(CODE_TYPE_NOT_SET));
        // NV12 takes one and a half bytes per luma position: 256 * 128 * 3 / 2 is 49152.
        return OutputStreamInfo{output_->stride * output_->plane_rows * 3 / 2};
    }

    Result<void> process_message(Message message) override {
        // With no decoder open there is nothing to flush, so a flush succeeds where other messages
        // are refused.
        if (!ctx_)
            return message == Message::CommandFlush ? Result<void>{} : std::unexpected(code_error(CODE_TYPE_NOT_SET));
        switch (message) {
            case Message::CommandFlush:
                // Also takes the decoder out of its drained state. The waiting picture has to go
                // as well, or one from before the flush would come out after it.
                avcodec_flush_buffers(ctx_.get());
                av_frame_unref(frame_.get());
                pending_ = false;
                draining_ = false;
                break;
            case Message::CommandDrain:
                if (!draining_) {
                    // A null packet starts the drain, and AVERROR_EOF means that one was already
                    // under way. Input is refused from here until process_output() reaches the end
                    // or a flush is sent.
                    if (int err = avcodec_send_packet(ctx_.get(), nullptr); err < 0 && err != AVERROR_EOF) {
                        return std::unexpected(av_error(err, "drain"));
                    }
                    draining_ = true;
                }
                break;
            // The streaming notices need no action and are simply accepted.
            default:
                break;
        }
        return {};
    }

    Result<void> process_input(const Sample& sample) override {
        if (!ctx_ || !output_) return std::unexpected(code_error(CODE_TYPE_NOT_SET));
        // frame_ has room for one picture, so that has to be taken first; during a drain no input
        // can follow the end mark.
        if (pending_ || draining_) return std::unexpected(code_error(CODE_NOT_ACCEPTING));
        // Only the sample's own buffer is read, and a current_length beyond it is cut to its size.
        const std::size_t n = std::min(sample.current_length, sample.buffer.size());
        // An empty sample tells nothing about slices and leaves the check to the next one.
        if (!slices_checked_ && n > 0) {
            // The first access unit tells whether the stream's pictures come in several slices;
            // nothing has been decoded yet, so the decoder may still be opened anew.
            slices_checked_ = true;
            const std::uint32_t threads = slice_threads();
            if (threads > 1 && slices_in(std::span<const std::uint8_t>(sample.buffer.data(), n)) > 1) {
                if (auto reopened = open_codec(threads); !reopened) return reopened;
            }
        }
        // libavcodec reads a little past the end: a reused buffer with zeroed padding.
        if (packet_bytes_.size() < n + AV_INPUT_BUFFER_PADDING_SIZE) {
            // Grows but does not shrink, so after the largest access unit no further allocation is
            // needed.
            packet_bytes_.resize(n + AV_INPUT_BUFFER_PADDING_SIZE);
        }
        if (n > 0) std::memcpy(packet_bytes_.data(), sample.buffer.data(), n);
        // Needed each time, since the reused buffer may hold bytes of a longer earlier packet
        // right behind this one.
        std::memset(packet_bytes_.data() + n, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        av_packet_unref(packet_.get());
        // The packet borrows packet_bytes_ without an owning reference. libavcodec copies such
        // data if it needs to keep it, so the next call may overwrite the buffer.
        packet_->data = packet_bytes_.data();
        packet_->size = static_cast<int>(n);
        const int err = avcodec_send_packet(ctx_.get(), packet_.get());
        // Leaves no pointer into a vector that may move its storage at the next resize.
        packet_->data = nullptr;
        packet_->size = 0;
        // The decoder took nothing, so the caller has to fetch output and then send the same input
        // again.
        if (err == AVERROR(EAGAIN)) return std::unexpected(code_error(CODE_NOT_ACCEPTING));
        if (err < 0) return std::unexpected(av_error(err, "decoding failed"));
        return {};
    }

    Result<bool> process_output(Sample& sample) override {
        if (!ctx_ || !output_) return std::unexpected(code_error(CODE_TYPE_NOT_SET));
        // After a stream change the picture is still waiting, so this call goes on with it and
        // asks the decoder for no other.
        if (!pending_) {
            const int err = avcodec_receive_frame(ctx_.get(), frame_.get());
            if (err == AVERROR(EAGAIN)) return std::unexpected(code_error(CODE_NEED_MORE_INPUT));
            if (err == AVERROR_EOF) {
                // Drained: ready for a new stream.
                avcodec_flush_buffers(ctx_.get());
                draining_ = false;
                return std::unexpected(code_error(CODE_NEED_MORE_INPUT));
            }
            if (err < 0) return std::unexpected(av_error(err, "decoding failed"));
            pending_ = true;
        }
        const AVFrame& f = *frame_;
        const auto format = static_cast<AVPixelFormat>(f.format);
        // Ten-bit samples lose their two low bits, so 1023 becomes 255. A shift other than 0 also
        // marks pictures with two bytes per sample.
        const int shift = format == AV_PIX_FMT_YUV420P10LE ? 2 : 0;
        if (format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUVJ420P && shift == 0) {
            // Given up, so that the next call moves on and does not fail on the same picture
            // again.
            drop_pending();
            return std::unexpected(PlatformError{
                CODE_INVALID_MEDIA_TYPE, fmt::format("unsupported decoded pixel format {}",
                                                     av_get_pix_fmt_name(format) ? av_get_pix_fmt_name(format) : "?")});
        }
        const auto w = static_cast<std::uint32_t>(f.width);
        const auto h = static_cast<std::uint32_t>(f.height);
        // The visible size has to match exactly, and the picture rounded up to whole macroblocks
        // has to fit the agreed stride and rows. A first picture of 202x118 against a hint of
        // 640x480 fails the first test.
        if (w != output_->width || h != output_->height || align_up(w, 16) > output_->stride ||
            align_up(h, 16) > output_->plane_rows) {
            // New picture size: the caller negotiates the output type again.
            stream_size_ = FrameSize{w, h};
            // pending_ stays set, so the same picture is delivered once a fitting output type is
            // agreed.
            return std::unexpected(code_error(CODE_STREAM_CHANGE));
        }
        if (shift == 0 && is_lent(f)) {
            // A copy can be fitted to any large enough layout, but lent memory is read where it
            // lies, so stride and rows have to be equal to the buffer's.
            if (output_->stride != lent_.stride || output_->plane_rows != lent_.rows || output_->width != w ||
                output_->height != h) {
                stream_size_ = FrameSize{w, h};
                return std::unexpected(code_error(CODE_STREAM_CHANGE));
            }
            // Takes its own reference to the buffer first; only then may the frame drop its
            // reference.
            lend(f, sample);
            drop_pending();
            return true;
        }
        // The sample may come back from an earlier lent picture. data() prefers lent memory, so
        // without this the caller would see the old picture.
        sample.lent_owner.reset();
        sample.lent = {};
        sample.lent_planes.reset();
        const std::size_t stride = output_->stride;
        const std::size_t rows = output_->plane_rows;
        // The luma plane and half as many chroma rows: 256 * 128 + 256 * 64 is 49152.
        const std::size_t needed = stride * rows + stride * (rows / 2);
        if (sample.buffer.size() < needed) {
            // The picture is not kept for a retry: a later call with a larger buffer continues
            // with the next one.
            drop_pending();
            return std::unexpected(code_error(CODE_BUFFER_TOO_SMALL));
        }
        write_nv12(f, sample.buffer.data(), stride, rows, shift);
        sample.current_length = needed;
        drop_pending();
        return true;
    }

private:
    // The layout agreed with the caller: plane_rows and stride describe the memory, width and
    // height the visible picture.
    struct Output {
        std::uint32_t plane_rows = 0, stride = 0, width = 0, height = 0;
    };

    // Layout of the buffers given to the decoder: the Y plane, then the U and V planes.
    struct Lent {
        std::uint32_t stride = 0, rows = 0, coded_width = 0;
        std::size_t size = 0;
        std::size_t planar_offset = 0;  // of the U plane
    };

    // libavcodec calls this when it needs memory for a picture. Formats other than 8-bit 4:2:0 get
    // its default buffers, which is_lent() does not accept.
    static int get_buffer(AVCodecContext* ctx, AVFrame* frame, int flags) {
        auto* self = static_cast<AvDecoderTransform*>(ctx->opaque);
        if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) {
            return avcodec_default_get_buffer2(ctx, frame, flags);
        }
        int w = frame->width, h = frame->height;
        int align[AV_NUM_DATA_POINTERS] = {};
        // Raises w and h to the size the decoder needs to work in, and fills in the alignment it
        // wants for each plane's line size.
        avcodec_align_dimensions2(ctx, &w, &h, align);
        // If the aligned width comes out as 208, the luma stride is 256 and the chroma stride,
        // from 104, is 128.
        const auto stride = align_up(static_cast<std::uint32_t>(w), 64);
        const auto chroma_stride = align_up(static_cast<std::uint32_t>(w + 1) / 2, 64);
        for (int i = 0; i < 3; ++i) {
            // The strides here are multiples of 64, so a decoder that asks for more is left to the
            // default buffers.
            if (align[i] > 64) return avcodec_default_get_buffer2(ctx, frame, flags);
        }
        const auto rows = static_cast<std::size_t>(h);
        const std::size_t chroma_rows = (rows + 1) / 2;
        Lent layout;
        layout.stride = stride;
        layout.rows = static_cast<std::uint32_t>(rows);
        layout.coded_width = static_cast<std::uint32_t>(w);
        layout.planar_offset = std::size_t{stride} * rows;
        // With strides of 256 and 128 and 128 rows: 32768 luma bytes, twice 8192 for chroma and 64
        // spare ones make 49216.
        layout.size = layout.planar_offset + 2 * std::size_t{chroma_stride} * chroma_rows + 64;
        // A pool deals in buffers of one size, so a new size or stride needs a new pool. Buffers
        // of the old one stay valid for whoever still holds them.
        if (!self->pool_ || self->lent_.size != layout.size || self->lent_.stride != stride) {
            av_buffer_pool_uninit(&self->pool_);
            self->pool_ = av_buffer_pool_init(layout.size, nullptr);
            if (!self->pool_) return AVERROR(ENOMEM);
        }
        // From here on output_available_type() can offer this layout and is_lent() can recognise
        // it.
        self->lent_ = layout;
        AVBufferRef* buf = av_buffer_pool_get(self->pool_);
        if (!buf) return AVERROR(ENOMEM);
        // The single reference covers all three planes; is_lent() relies on buf[1] staying empty.
        frame->buf[0] = buf;
        frame->data[0] = buf->data;
        frame->data[1] = buf->data + layout.planar_offset;
        frame->data[2] = frame->data[1] + std::size_t{chroma_stride} * chroma_rows;
        frame->linesize[0] = static_cast<int>(stride);
        frame->linesize[1] = frame->linesize[2] = static_cast<int>(chroma_stride);
        frame->extended_data = frame->data;
        return 0;
    }

    // A picture in one of our buffers, uncropped at the top and left.
    bool is_lent(const AVFrame& f) const {
        // Checks that one buffer of the current size holds the picture, that luma starts at its
        // first byte, and that the stride and the U plane's place agree with lent_. A picture
        // cropped at the top or left, or laid out differently, fails here and is copied.
        return pool_ && f.buf[0] && !f.buf[1] && f.buf[0]->size == lent_.size && f.data[0] == f.buf[0]->data &&
               f.linesize[0] == static_cast<int>(lent_.stride) && f.data[1] == f.data[0] + lent_.planar_offset;
    }

    // The owners of lent pictures are counted in blocks that are used again, one picture
    // after another, instead of a fresh allocation per picture. Lives as long as the process,
    // so an owner may outlive its transform.
    static std::pmr::memory_resource* owner_blocks() {
        // Synchronized, because the last holder of a picture may let go of it on another thread
        // than the one that decodes.
        static auto* blocks = new std::pmr::synchronized_pool_resource();
        return blocks;
    }

    // Lends the decoder's own picture, its three planes as they are.
    void lend(const AVFrame& f, Sample& sample) {
        // This extra reference keeps the pool from handing the buffer out again while the sample
        // or a copy of its owner is alive.
        AVBufferRef* ref = av_buffer_ref(f.buf[0]);
        sample.lent_owner = std::shared_ptr<const void>(
            ref,
            [](const void* p) {
                auto* r = static_cast<AVBufferRef*>(const_cast<void*>(p));
                // Returns the buffer to its pool; if the transform has gone and this was the last
                // one out, the pool is freed as well.
                av_buffer_unref(&r);
            },
            std::pmr::polymorphic_allocator<std::byte>(owner_blocks()));
        // Covers the whole buffer with its padding and spare bytes, so lent_planes is needed to
        // find the picture in it.
        sample.lent = std::span<const std::uint8_t>(f.buf[0]->data, f.buf[0]->size);
        sample.lent_planes = LentPlanes{f.data[0],
                                        f.data[1],
                                        f.data[2],
                                        static_cast<std::size_t>(f.linesize[0]),
                                        static_cast<std::size_t>(f.linesize[1]),
                                        static_cast<std::size_t>(f.linesize[2])};
        sample.current_length = sample.lent.size();
    }

    void drop_pending() {
        av_frame_unref(frame_.get());
        pending_ = false;
    }

    // U0 V0 U1 V1 ... from the two chroma rows.
    static void interleave_row(const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* out, std::size_t n) {
        std::size_t x = 0;
#ifdef __SSE2__
        // Takes 16 U and 16 V bytes per round: the low unpack gives the first eight pairs, the
        // high one the other eight, 32 bytes in all. For n = 101 this stops at 96 and the plain
        // loop does the last five, so nothing is read past the rows.
        for (; x + 16 <= n; x += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), _mm_unpacklo_epi8(a, b));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x + 16), _mm_unpackhi_epi8(a, b));
        }
#endif
        for (; x < n; ++x) {
            out[2 * x] = u[x];
            out[2 * x + 1] = v[x];
        }
    }

    // Writes the visible part only; bytes right of the width and rows below the height keep what
    // the buffer held. process_output() has already checked that stride and rows cover the picture
    // rounded up to 16, so the rounded-up chroma fits too.
    static void write_nv12(const AVFrame& f, std::uint8_t* dst, std::size_t stride, std::size_t rows, int shift) {
        const auto w = static_cast<std::size_t>(f.width);
        const auto h = static_cast<std::size_t>(f.height);
        // Odd sizes round up, so that the last column and row keep their chroma: a width of 203
        // has 102 chroma columns.
        const std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        // Chroma begins after all agreed rows, not after the visible height.
        std::uint8_t* uv_plane = dst + stride * rows;
        if (shift == 0) {
            for (std::size_t y = 0; y < h; ++y) {
                // Row by row, since the decoder's line size and the agreed stride may differ.
                std::memcpy(dst + y * stride, f.data[0] + y * static_cast<std::ptrdiff_t>(f.linesize[0]), w);
            }
            for (std::size_t y = 0; y < ch; ++y) {
                const std::uint8_t* u = f.data[1] + y * static_cast<std::ptrdiff_t>(f.linesize[1]);
                const std::uint8_t* v = f.data[2] + y * static_cast<std::ptrdiff_t>(f.linesize[2]);
                interleave_row(u, v, uv_plane + y * stride, cw);
            }
            return;
        }
        // Samples of two bytes each. The line size counts bytes, so the row is found on the byte
        // pointer before the cast.
        for (std::size_t y = 0; y < h; ++y) {
            const auto* in =
                reinterpret_cast<const std::uint16_t*>(f.data[0] + y * static_cast<std::ptrdiff_t>(f.linesize[0]));
            std::uint8_t* out = dst + y * stride;
            for (std::size_t x = 0; x < w; ++x) out[x] = static_cast<std::uint8_t>(in[x] >> shift);
        }
        for (std::size_t y = 0; y < ch; ++y) {
            const auto* u =
                reinterpret_cast<const std::uint16_t*>(f.data[1] + y * static_cast<std::ptrdiff_t>(f.linesize[1]));
            const auto* v =
                reinterpret_cast<const std::uint16_t*>(f.data[2] + y * static_cast<std::ptrdiff_t>(f.linesize[2]));
            std::uint8_t* out = uv_plane + y * stride;
            for (std::size_t x = 0; x < cw; ++x) {
                out[2 * x] = static_cast<std::uint8_t>(u[x] >> shift);
                out[2 * x + 1] = static_cast<std::uint8_t>(v[x] >> shift);
            }
        }
    }

    std::uint32_t slice_threads() const {
        if (worker_threads_ > 0) return std::min<std::uint32_t>(worker_threads_, MAX_SLICE_THREADS);
        // hardware_concurrency() may return 0 when it cannot tell; that becomes 1, which leaves
        // the single-threaded decoder in place. Sixteen cores give 8.
        return std::clamp<std::uint32_t>(std::thread::hardware_concurrency(), 1, MAX_SLICE_THREADS);
    }
    static constexpr std::uint32_t MAX_SLICE_THREADS = 8;

    Subtype input_;
    bool low_latency_ = false;
    std::uint32_t worker_threads_ = 0;
    // Set by the first non-empty input and not cleared by a flush.
    bool slices_checked_ = false;
    AVBufferPool* pool_ = nullptr;
    Lent lent_;
    std::unique_ptr<AVCodecContext, ContextDeleter> ctx_;
    std::unique_ptr<AVFrame, FrameDeleter> frame_;
    std::unique_ptr<AVPacket, PacketDeleter> packet_;
    std::vector<std::uint8_t> packet_bytes_;
    // The visible size: first this default or the caller's hint, then the size of the picture that
    // brought a stream change.
    FrameSize stream_size_{640, 480};
    std::optional<Output> output_;
    bool pending_ = false;
    bool draining_ = false;
};

class AvActivation final : public DecoderActivation {
public:
    explicit AvActivation(Subtype input) : input_(input) {}
    // Opens no decoder yet; a failure to do so shows in set_input_type().
    Result<std::unique_ptr<DecoderTransform>> activate() override {
        return std::make_unique<AvDecoderTransform>(input_);
    }

private:
    Subtype input_;
};

class AvTransformProvider final : public TransformProvider {
public:
    Result<void> startup() override { return {}; }
    Result<std::vector<std::unique_ptr<DecoderActivation>>> enumerate(Subtype input) override {
        std::vector<std::unique_ptr<DecoderActivation>> list;
        // Tested first, because the choice below would otherwise take any other subtype for HEVC.
        // A libavcodec built without the decoder also gives an empty list.
        const bool known = input == Subtype::H264 || input == Subtype::Hevc;
        if (known && avcodec_find_decoder(input == Subtype::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC)) {
            list.push_back(std::make_unique<AvActivation>(input));
        }
        return list;
    }
};

}  // namespace

std::shared_ptr<TransformProvider> system_transforms() {
    // One provider without state serves all callers; it is created on first use, which the
    // language makes thread-safe.
    static const std::shared_ptr<TransformProvider> provider = std::make_shared<AvTransformProvider>();
    return provider;
}

}  // namespace tesk::platform::decoder
