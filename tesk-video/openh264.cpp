/*
 * Decodes H.264 packets with the OpenH264 library and turns its I420 pictures into BGRA frames. A
 * packet passes through decode(), which remembers the latest configuration and puts it in front of
 * keyframes, then decode_bytes(), which runs the library and flushes a held-back picture if none
 * came at once. Decoders come from create(), which hands one out only after the library accepted
 * all settings, so the decoding methods use decoder_ without a null check.
 */
#include <cstring>

#include <fmt/format.h>
#include <wels/codec_api.h>

#include "tesk-video/convert.hpp"
#include "tesk-video/packet.hpp"
#include "tesk-video/pixel_pool.hpp"
#include "tesk-video/software.hpp"

namespace tesk::video {

namespace {

// A null message prints as "None", since fmt rejects a null C string: code 5 from create() reads
// "Native:5. Decoding State:0. User Message:None".
std::string openh264_error(long native, long state, const char* message = nullptr) {
    return fmt::format("OpenH264 encountered an error. Native:{}. Decoding State:{}. User Message:{}", native, state,
                       message ? message : "None");
}

VideoDecoderError decode_error(std::string message) {
    return VideoDecoderError::decode(OPENH264_BACKEND, std::move(message));
}

bool has_picture(const SBufferInfo& info, unsigned char* const planes[3]) {
    return info.iBufferStatus == 1 && planes[0] && planes[1] && planes[2];
}

// The planes are the library's own memory, so the pixels are converted into a pooled buffer before
// the next decoder call can reuse them. That buffer may hold an old picture, which is harmless
// only because the I420 conversion writes every pixel. Both chroma planes share the second stride.
DecodedFrame to_frame(const SBufferInfo& info, unsigned char* const planes[3]) {
    const auto& b = info.UsrData.sSystemBuffer;
    const auto width = static_cast<std::uint32_t>(b.iWidth);
    const auto height = static_cast<std::uint32_t>(b.iHeight);
    DecodedFrame frame{width, height, acquire_pixels(std::size_t{width} * height * 4)};
    i420_to_bgra_into(frame.pixels, planes[0], planes[1], planes[2], b.iStride[0], b.iStride[1], b.iStride[1], width,
                      height);
    return frame;
}

}  // namespace

std::expected<std::unique_ptr<OpenH264Decoder>, VideoDecoderError> OpenH264Decoder::create() {
    auto fail = [](long code) {
        return std::unexpected(VideoDecoderError::init(OPENH264_BACKEND, openh264_error(code, 0)));
    };
    ISVCDecoder* raw = nullptr;
    if (long rc = WelsCreateDecoder(&raw); rc != 0 || !raw) return fail(rc);
    // Owned from here on, so each later failure return destroys the library object through the
    // destructor.
    std::unique_ptr<OpenH264Decoder> decoder(new OpenH264Decoder(raw));
    SDecodingParam param;
    std::memset(&param, 0, sizeof param);
    if (long rc = raw->Initialize(&param); rc != 0) return fail(rc);
    int trace = 0;
    if (long rc = raw->SetOption(DECODER_OPTION_TRACE_LEVEL, &trace); rc != 0) return fail(rc);
    int threads = 0;
    if (long rc = raw->SetOption(DECODER_OPTION_NUM_OF_THREADS, &threads); rc != 0) return fail(rc);
    // With concealment off, damaged data surfaces as a decoding state for decode_bytes() to
    // report, not as a patched-up picture.
    int concealment = ERROR_CON_DISABLE;
    if (long rc = raw->SetOption(DECODER_OPTION_ERROR_CON_IDC, &concealment); rc != 0) return fail(rc);
    return decoder;
}

OpenH264Decoder::~OpenH264Decoder() {
    if (decoder_) {
        decoder_->Uninitialize();
        WelsDestroyDecoder(decoder_);
    }
}

DecodeResult OpenH264Decoder::decode_bytes(std::span<const std::uint8_t> data) {
    unsigned char* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info;
    // Zeroed so that has_picture() reads "no picture" unless the library fills the status in.
    std::memset(&info, 0, sizeof info);
    const DECODING_STATE state =
        decoder_->DecodeFrameNoDelay(data.data(), static_cast<int>(data.size()), planes, &info);
    if (state != dsErrorFree) return std::unexpected(decode_error(openh264_error(state, state)));
    if (has_picture(info, planes)) return to_frame(info, planes);

    // No picture and nothing buffered is a normal empty result. If frames are buffered, one flush
    // has to produce a picture, else the call fails.
    int remaining = 0;
    decoder_->GetOption(DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER, &remaining);
    if (remaining <= 0) return std::optional<DecodedFrame>{};
    unsigned char* flushed[3] = {nullptr, nullptr, nullptr};
    SBufferInfo flush_info;
    std::memset(&flush_info, 0, sizeof flush_info);
    const DECODING_STATE flush_state = decoder_->FlushFrame(flushed, &flush_info);
    if (flush_state != dsErrorFree) {
        return std::unexpected(decode_error(openh264_error(flush_state, flush_state)));
    }
    if (has_picture(flush_info, flushed)) return to_frame(flush_info, flushed);
    return std::unexpected(decode_error(
        openh264_error(0, 0, "Buffer status invalid, we have outstanding frames but failed to flush them.")));
}

DecodeResult OpenH264Decoder::decode(std::span<const std::uint8_t> packet, bool is_config, bool is_keyframe) {
    if (is_config) {
        // An empty configuration packet clears the stored one, and keyframes then go in unchanged.
        stored_config_.assign(packet.begin(), packet.end());
        (void)decode_bytes(packet);  // the library takes SPS and PPS from it
        return std::optional<DecodedFrame>{};
    }
    // For a keyframe the span views keyframe_buffer_, which must stay untouched until
    // decode_bytes() returns.
    return decode_bytes(with_stored_config(packet, is_keyframe, stored_config_, keyframe_buffer_));
}

// Runs the full decode so that later frames find their references, then drops the picture; errors
// still reach the caller.
std::expected<void, VideoDecoderError> OpenH264Decoder::decode_discard(std::span<const std::uint8_t> packet,
                                                                       bool is_config, bool is_keyframe) {
    return without_picture(decode(packet, is_config, is_keyframe));
}

}  // namespace tesk::video
