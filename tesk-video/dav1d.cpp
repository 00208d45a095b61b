/*
 * Decodes AV1 packets in software with libdav1d and hands back tightly packed BGRA pictures. A
 * packet goes from decode() to send_and_receive(), which feeds the library, takes pictures until
 * none is left and keeps the newest; convert() turns that one into pixels. 8-bit 4:2:0 goes
 * straight to the shared converter, deeper 4:2:0 is first narrowed into planes_, and other layouts
 * take the per-pixel loop. The context, the stored configuration and the scratch buffers carry
 * over from call to call.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dav1d/dav1d.h>
#include <fmt/format.h>

#include "tesk-video/convert.hpp"
#include "tesk-video/packet.hpp"
#include "tesk-video/pixel_pool.hpp"
#include "tesk-video/software.hpp"

namespace tesk::video {

namespace {

// dav1d returns negated errno values, so the sign is turned back before strerror() looks the text
// up.
std::string dav1d_error_text(int err) {
    return fmt::format("dav1d error {}: {}", err, std::strerror(-err));
}

VideoDecoderError decode_error(int err) {
    return VideoDecoderError::decode(DAV1D_BACKEND, dav1d_error_text(err));
}

// Owns one library reference while held is true. Copying is deleted because two holders of the
// same picture would both unref it.
struct PictureRef {
    Dav1dPicture picture{};
    bool held = false;
    PictureRef() = default;
    PictureRef(const PictureRef&) = delete;
    PictureRef& operator=(const PictureRef&) = delete;
    ~PictureRef() { reset(); }
    void reset() {
        if (held) dav1d_picture_unref(&picture);
        held = false;
    }
};

// Takes a picture if one is ready: 1 taken, 0 none, negative an error.
int take(Dav1dContext* c, PictureRef& out) {
    // The library writes into a fresh picture, so on 0 or an error the caller's earlier picture in
    // out stays intact. On success the reference moves to out by a plain struct copy; fresh.held
    // stays false, so its destructor does not release what out now owns.
    PictureRef fresh;
    const int r = dav1d_get_picture(c, &fresh.picture);
    if (r == DAV1D_ERR(EAGAIN)) return 0;
    if (r < 0) return r;
    out.reset();
    out.picture = fresh.picture;
    out.held = true;
    fresh.held = false;
    return 1;
}

// Strides count samples of type Sample, not bytes, and shift brings a sample down to 8 bits:
// 10-bit luma 940 with shift 2 becomes 235. sx and sy are the chroma subsampling shifts, 1 for
// halved and 0 for full resolution.
template <class Sample>
DecodedFrame planes_to_bgra(const Sample* y, const Sample* u, const Sample* v, std::ptrdiff_t y_stride,
                            std::ptrdiff_t c_stride, std::uint32_t width, std::uint32_t height, int sx, int sy,
                            int shift) {
    DecodedFrame frame{width, height, acquire_pixels(std::size_t{width} * height * 4)};
    // Rounds up so that an odd last column or row has chroma: width 5 with sx 1 gives 3 chroma
    // columns, and x = 4 reads column 2.
    const std::uint32_t cw = (width + sx) >> sx;
    const std::uint32_t ch = (height + sy) >> sy;
    std::uint8_t* out = frame.pixels.data();
    for (std::uint32_t row = 0; row < height; ++row) {
        const Sample* yr = y + static_cast<std::ptrdiff_t>(row) * y_stride;
        // Without chroma the luma value fills blue, green and red alike, which gives grey.
        if (!u || !v) {
            for (std::uint32_t x = 0; x < width; ++x, out += 4) {
                const auto g = static_cast<std::uint8_t>(yr[x] >> shift);
                out[0] = out[1] = out[2] = g;
                out[3] = 255;
            }
            continue;
        }
        const std::ptrdiff_t crow = std::min(row >> sy, ch - 1);
        const Sample* ur = u + crow * c_stride;
        const Sample* vr = v + crow * c_stride;
        for (std::uint32_t x = 0; x < width; ++x, out += 4) {
            const std::uint32_t cx = std::min(x >> sx, cw - 1);
            const std::uint32_t px = yuv_to_bgra_pixel(yr[x] >> shift, ur[cx] >> shift, vr[cx] >> shift);
            std::memcpy(out, &px, 4);
        }
    }
    return frame;
}

}  // namespace

DecodedFrame yuv_planes_to_bgra(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                                std::ptrdiff_t y_stride, std::ptrdiff_t c_stride, std::uint32_t width,
                                std::uint32_t height, int sx, int sy, int bit_depth) {
    // Up to 8 bits a sample is one byte, so byte strides and sample strides are the same number.
    if (bit_depth <= 8) {
        return planes_to_bgra(y, u, v, y_stride, c_stride, width, height, sx, sy, 0);
    }
    // Strides of 16-bit planes are in bytes, as the decoder gives them.
    auto* y16 = reinterpret_cast<const std::uint16_t*>(y);
    auto* u16 = reinterpret_cast<const std::uint16_t*>(u);
    auto* v16 = reinterpret_cast<const std::uint16_t*>(v);
    // Pointer steps are now two bytes wide, so a byte stride of 3840 becomes 1920 samples. Null
    // chroma pointers stay null through the casts and still select grey.
    return planes_to_bgra(y16, u16, v16, y_stride / 2, c_stride / 2, width, height, sx, sy, bit_depth - 8);
}

std::expected<std::unique_ptr<Dav1dDecoder>, VideoDecoderError> Dav1dDecoder::create() {
    Dav1dSettings s;
    dav1d_default_settings(&s);
    // One thread and a frame delay of one keep the library from holding pictures back for frame
    // threading.
    s.n_threads = 1;
    s.max_frame_delay = 1;
    s.apply_grain = 1;
    s.operating_point = 0;
    // Each spatial layer may come out as a picture of its own; send_and_receive() keeps the last
    // one taken.
    s.all_layers = 1;
    // The limit is in pixels: 7680x4320 is 33,177,600 and passes.
    s.frame_size_limit = 120'000'000;
    s.strict_std_compliance = 0;
    s.output_invisible_frames = 0;
    s.inloop_filters = DAV1D_INLOOPFILTER_ALL;
    s.logger.callback = nullptr;  // errors come back as values, not lines on stderr
    Dav1dContext* c = nullptr;
    if (int err = dav1d_open(&c, &s); err < 0 || !c) {
        return std::unexpected(VideoDecoderError::init(DAV1D_INIT_BACKEND, dav1d_error_text(err)));
    }
    return std::unique_ptr<Dav1dDecoder>(new Dav1dDecoder(c));
}

Dav1dDecoder::~Dav1dDecoder() {
    if (context_) dav1d_close(&context_);
}

// Callers pass at least one byte; both call sites check for empty input first. The bytes are
// copied into a buffer the library counts references to, so the caller's span need not outlive the
// call.
DecodeResult Dav1dDecoder::send_and_receive(std::span<const std::uint8_t> input) {
    Dav1dData data{};
    std::uint8_t* buffer = dav1d_data_create(&data, input.size());
    if (!buffer) return std::unexpected(decode_error(DAV1D_ERR(ENOMEM)));
    std::memcpy(buffer, input.data(), input.size());

    PictureRef newest;
    // The decoder may refuse the data until a picture is taken; what it has not taken stays
    // in `data` and is sent on, so no byte is decoded twice or lost.
    while (data.sz > 0) {
        const std::size_t before = data.sz;
        const int sent = dav1d_send_data(context_, &data);
        if (sent == 0) break;
        // EAGAIN means a picture must be taken before more data fits. Other errors end the packet,
        // and the data still held here must be unreferenced first.
        if (sent != DAV1D_ERR(EAGAIN)) {
            dav1d_data_unref(&data);
            return std::unexpected(decode_error(sent));
        }
        const int took = take(context_, newest);
        if (took < 0) {
            dav1d_data_unref(&data);
            return std::unexpected(decode_error(took));
        }
        if (took == 0 && data.sz == before) {
            // Neither a picture nor progress: give up on this packet rather than spin.
            dav1d_data_unref(&data);
            return std::unexpected(decode_error(DAV1D_ERR(EAGAIN)));
        }
    }
    dav1d_data_unref(&data);
    // The library may keep a tail of the data (a further temporal unit) and decode it only
    // while pictures are taken: take until it has nothing more, keeping the newest.
    int took = 0;
    while ((took = take(context_, newest)) == 1) {}
    // A picture already in hand outranks a later error, which is then dropped; the error is
    // reported only when there is nothing to show.
    if (took < 0 && !newest.held) return std::unexpected(decode_error(took));
    if (!newest.held) return std::optional<DecodedFrame>{};
    return convert(newest.picture);
}

DecodeResult Dav1dDecoder::convert(const Dav1dPicture& p) {
    if (!p.data[0] || p.p.w <= 0 || p.p.h <= 0) {
        return std::unexpected(VideoDecoderError::decode(DAV1D_BACKEND, "decoded picture has no data"));
    }
    const auto width = static_cast<std::uint32_t>(p.p.w);
    const auto height = static_cast<std::uint32_t>(p.p.h);
    const bool mono = p.p.layout == DAV1D_PIXEL_LAYOUT_I400;
    // 4:2:0 halves chroma both ways, 4:2:2 only across, and 4:4:4 not at all. Monochrome also gets
    // 0, and its null chroma pointers select grey.
    const int sx = (p.p.layout == DAV1D_PIXEL_LAYOUT_I420 || p.p.layout == DAV1D_PIXEL_LAYOUT_I422) ? 1 : 0;
    const int sy = p.p.layout == DAV1D_PIXEL_LAYOUT_I420 ? 1 : 0;
    const auto* y = static_cast<const std::uint8_t*>(p.data[0]);
    const auto* u = mono ? nullptr : static_cast<const std::uint8_t*>(p.data[1]);
    const auto* v = mono ? nullptr : static_cast<const std::uint8_t*>(p.data[2]);
    if (!mono && (!u || !v)) {
        return std::unexpected(VideoDecoderError::decode(DAV1D_BACKEND, "decoded picture has no chroma data"));
    }
    if (p.p.bpc == 8 && sx == 1 && sy == 1) {
        // 4:2:0 chroma columns and rows never pass the plane's end: the shared fast path.
        DecodedFrame frame{width, height, acquire_pixels(std::size_t{width} * height * 4)};
        i420_to_bgra_into(frame.pixels, y, u, v, p.stride[0], p.stride[1], p.stride[1], width, height);
        return frame;
    }
    if (p.p.bpc > 8 && sx == 1 && sy == 1) {
        // Shift into 8-bit planes, then the shared fast path.
        const std::size_t cw = (width + 1) / 2, ch = (height + 1) / 2;
        const std::size_t y_bytes = std::size_t{width} * height;
        planes_.resize(y_bytes + 2 * cw * ch);
        const int shift = p.p.bpc - 8;
        // The source stride is in bytes, so rows are stepped on a byte pointer before the cast to
        // 16-bit samples. The destination has no padding, its stride being w.
        auto narrow = [shift](const void* src, std::ptrdiff_t stride, std::size_t w, std::size_t h, std::uint8_t* dst) {
            for (std::size_t r = 0; r < h; ++r) {
                const auto* in = reinterpret_cast<const std::uint16_t*>(static_cast<const std::uint8_t*>(src) +
                                                                        static_cast<std::ptrdiff_t>(r) * stride);
                for (std::size_t x = 0; x < w; ++x) dst[r * w + x] = static_cast<std::uint8_t>(in[x] >> shift);
            }
        };
        std::uint8_t* y8 = planes_.data();
        std::uint8_t* u8 = y8 + y_bytes;
        std::uint8_t* v8 = u8 + cw * ch;
        narrow(p.data[0], p.stride[0], width, height, y8);
        narrow(p.data[1], p.stride[1], cw, ch, u8);
        narrow(p.data[2], p.stride[1], cw, ch, v8);
        DecodedFrame frame{width, height, acquire_pixels(std::size_t{width} * height * 4)};
        i420_to_bgra_into(frame.pixels, y8, u8, v8, width, static_cast<std::ptrdiff_t>(cw),
                          static_cast<std::ptrdiff_t>(cw), width, height);
        return frame;
    }
    return yuv_planes_to_bgra(y, u, v, p.stride[0], p.stride[1], width, height, sx, sy, p.p.bpc);
}

// A configuration packet is stored and also fed to the decoder at once. Its result is ignored and
// no picture is reported for it, so a decode error there does not reach the caller.
DecodeResult Dav1dDecoder::decode(std::span<const std::uint8_t> packet, bool is_config, bool is_keyframe) {
    if (is_config) {
        std::span<const std::uint8_t> config = packet;
        // An AV1 codec configuration record (marker and version 1) carries the OBUs after
        // its 4-byte head.
        if (config.size() > 4 && config[0] == 0x81) config = config.subspan(4);
        stored_config_.assign(config.begin(), config.end());
        if (!stored_config_.empty()) (void)send_and_receive(stored_config_);
        return std::optional<DecodedFrame>{};
    }
    const auto input = with_stored_config(packet, is_keyframe, stored_config_, keyframe_buffer_);
    if (input.empty()) return std::optional<DecodedFrame>{};
    return send_and_receive(input);
}

// Runs the full decode(), conversion included, so that decoder state and stored configuration
// change just as they would for a shown picture.
std::expected<void, VideoDecoderError> Dav1dDecoder::decode_discard(std::span<const std::uint8_t> packet,
                                                                    bool is_config, bool is_keyframe) {
    return without_picture(decode(packet, is_config, is_keyframe));
}

}  // namespace tesk::video
