/*
 * Turns one packet of compressed or raw device sound into interleaved 16-bit samples, behind a
 * common decoder interface that a factory fills in by codec id. Opus goes through libopus with a
 * state opened at creation, while AAC and FLAC share a libavcodec wrapper that is opened once a
 * configuration packet arrives, or for AAC on the first sound packet. Raw PCM needs no library and
 * no state. Configuration packets, and packets that yield no sound yet, give an empty block rather
 * than an error. Decoders keep state between packets, so packets must be passed in stream order to
 * the same object.
 */
#include "tesk-audio/decoder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>
#include <opus/opus.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
}

namespace tesk::audio {

// Config, Build and Play put a fixed phrase in front of the cause, whereas Decode returns its text
// alone, so the code that creates a Decode error must write the complete message, prefix included.
std::string AudioPlayerError::to_string() const {
    switch (kind) {
        case Kind::NoDevice:
            return "no default audio output device found";
        case Kind::Config:
            return fmt::format("failed to query default audio output config: {}", text);
        case Kind::UnsupportedFormat:
            return "unsupported audio sample format";
        case Kind::Build:
            return fmt::format("failed to build audio stream: {}", text);
        case Kind::Play:
            return fmt::format("failed to start audio playback: {}", text);
        case Kind::Decode:
            return text;
    }
    return {};
}

std::string audio_player_error_display(const AudioPlayerError& error) {
    return error.to_string();
}

namespace {

constexpr const char* LIBAV_NAME = "libavcodec";

// The result of av_strerror can be ignored because it writes a generic message into the buffer
// even for a code it doesn't know.
std::string av_error_text(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

std::int16_t float_to_s16_truncated(float v) {
    float x = std::clamp(v, -1.0f, 1.0f) * 32767.0f;
    return static_cast<std::int16_t>(std::clamp(x, -32768.0f, 32767.0f));
}

// Scales by 32768 and rounds to the nearest integer, so 0.5 gives 16384 and -1.0 gives -32768. The
// second clamp is needed because 1.0 scales to 32768, one more than 16 bits can hold.
std::int16_t float_to_s16_rounded(double v) {
    double x = std::clamp(v, -1.0, 1.0) * 32768.0;
    return static_cast<std::int16_t>(std::clamp<long>(std::lrint(x), -32768, 32767));
}

class OpusDecoder final : public AudioDecoder {
public:
    // Takes ownership of the libopus state, which the destructor releases. The leading :: is
    // required, since the plain name means this class here. The buffer holds 5760 samples for each
    // of two channels, which is 120 ms at 48 kHz, the longest Opus packet.
    explicit OpusDecoder(::OpusDecoder* state) : state_(state), pcm_(11520, 0.0f) {}
    ~OpusDecoder() override { opus_decoder_destroy(state_); }

    std::string name() const override { return "Opus (libopus)"; }

    std::expected<AudioBlock, AudioPlayerError> decode(std::span<const std::uint8_t> packet, bool is_config) override {
        AudioBlock block;
        // An empty packet must not reach libopus, which would take it as a lost packet and invent
        // sound to cover the gap.
        if (is_config || packet.empty()) return block;
        int n = opus_decode_float(state_, packet.data(), static_cast<opus_int32>(packet.size()), pcm_.data(), 5760, 0);
        if (n < 0) return std::unexpected(AudioPlayerError::decode(fmt::format("Opus decode: {}", opus_strerror(n))));
        // The returned count is per channel: a 20 ms packet gives n = 960 and so 1920 interleaved
        // values. Anything in the buffer beyond that is left over from earlier packets and isn't
        // copied.
        block.samples.resize(static_cast<std::size_t>(n) * 2);
        for (std::size_t i = 0; i < block.samples.size(); ++i) block.samples[i] = float_to_s16_truncated(pcm_[i]);
        return block;
    }

private:
    ::OpusDecoder* state_;
    std::vector<float> pcm_;
};

// A libavcodec AAC or FLAC decoder and what one decode needs.
struct LibraryDecoder {
    AVCodecContext* ctx = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;

    LibraryDecoder() = default;
    LibraryDecoder(const LibraryDecoder&) = delete;
    LibraryDecoder& operator=(const LibraryDecoder&) = delete;
    // The free functions accept null pointers, so this also cleans up an object that create() gave
    // up on halfway. Copying is deleted because two owners would free the same pointers twice.
    ~LibraryDecoder() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&ctx);
    }

    // Opens a decoder with `extra` as its codec configuration; an empty span leaves the
    // configuration unset. Errors come back as bare text, and the callers add the codec name.
    static std::expected<std::unique_ptr<LibraryDecoder>, std::string> create(AVCodecID id,
                                                                              std::span<const std::uint8_t> extra) {
        const AVCodec* codec = avcodec_find_decoder(id);
        if (codec == nullptr) return std::unexpected(std::string("decoder not available"));
        auto d = std::make_unique<LibraryDecoder>();
        d->ctx = avcodec_alloc_context3(codec);
        d->packet = av_packet_alloc();
        d->frame = av_frame_alloc();
        if (d->ctx == nullptr || d->packet == nullptr || d->frame == nullptr) {
            return std::unexpected(av_error_text(AVERROR(ENOMEM)));
        }
        d->ctx->sample_rate = 48000;
        if (!extra.empty()) {
            // The library requires zeroed padding behind the configuration bytes. The memory must
            // come from its own allocator because avcodec_free_context releases it together with
            // the context.
            d->ctx->extradata = static_cast<std::uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (d->ctx->extradata == nullptr) return std::unexpected(av_error_text(AVERROR(ENOMEM)));
            std::memcpy(d->ctx->extradata, extra.data(), extra.size());
            d->ctx->extradata_size = static_cast<int>(extra.size());
        }
        if (int rc = avcodec_open2(d->ctx, codec, nullptr); rc < 0) return std::unexpected(av_error_text(rc));
        return d;
    }
};

// Appends one decoded frame to `block` as interleaved 16-bit samples.
void append_frame(const AVFrame* f, std::vector<std::int16_t>& out) {
    const int ch = f->ch_layout.nb_channels;
    const int n = f->nb_samples;
    const auto fmt = static_cast<AVSampleFormat>(f->format);
    const bool planar = av_sample_fmt_is_planar(fmt) != 0;
    const std::size_t base = out.size();
    out.resize(base + static_cast<std::size_t>(n) * ch);
    // Finds the sample of channel c at time i. Planar frames keep one plane per channel, packed
    // ones interleave them in plane 0: for 16-bit stereo, i = 3 and c = 1 is byte 6 of plane 1 or
    // byte 14 of plane 0.
    auto sample = [&](int i, int c) -> const std::uint8_t* {
        int bps = av_get_bytes_per_sample(fmt);
        return planar ? f->extended_data[c] + static_cast<std::size_t>(i) * bps
                      : f->extended_data[0] + (static_cast<std::size_t>(i) * ch + c) * bps;
    };
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < ch; ++c) {
            const std::uint8_t* p = sample(i, c);
            std::int16_t v = 0;
            // Mapping to the packed format lets one case serve both layouts, as sample() has
            // already dealt with the difference. A format without a case leaves v at 0 and so
            // comes out as silence.
            switch (av_get_packed_sample_fmt(fmt)) {
                case AV_SAMPLE_FMT_U8:
                    // Unsigned 8-bit sound is centred on 128: 128 becomes 0, 0 becomes -32768 and
                    // 255 becomes 32512.
                    v = static_cast<std::int16_t>((p[0] - 128) << 8);
                    break;
                case AV_SAMPLE_FMT_S16:
                    std::memcpy(&v, p, 2);
                    break;
                case AV_SAMPLE_FMT_S32: {
                    std::int32_t s;
                    std::memcpy(&s, p, 4);
                    // Keeps the upper 16 bits and drops the rest without rounding, so 0x12345678
                    // becomes 0x1234.
                    v = static_cast<std::int16_t>(s >> 16);
                    break;
                }
                case AV_SAMPLE_FMT_S64: {
                    std::int64_t s;
                    std::memcpy(&s, p, 8);
                    v = static_cast<std::int16_t>(s >> 48);
                    break;
                }
                case AV_SAMPLE_FMT_FLT: {
                    float s;
                    std::memcpy(&s, p, 4);
                    v = float_to_s16_rounded(s);
                    break;
                }
                case AV_SAMPLE_FMT_DBL: {
                    double s;
                    std::memcpy(&s, p, 8);
                    v = float_to_s16_rounded(s);
                    break;
                }
                default:
                    break;
            }
            out[base + static_cast<std::size_t>(i) * ch + c] = v;
        }
    }
}

// The shared decode step of AAC and FLAC.
std::expected<AudioBlock, AudioPlayerError> decode_library_packet(LibraryDecoder& d,
                                                                  std::span<const std::uint8_t> data) {
    auto fail = [](int rc) {
        return std::unexpected(AudioPlayerError::decode(fmt::format("{} decode: {}", LIBAV_NAME, av_error_text(rc))));
    };
    AudioBlock block;
    // An empty packet would read as the end of the stream (the library refuses it as such).
    if (data.empty()) return block;
    // The packet's bytes need the library's padding behind them.
    if (int rc = av_new_packet(d.packet, static_cast<int>(data.size())); rc < 0) return fail(rc);
    std::memcpy(d.packet->data, data.data(), data.size());
    int rc = avcodec_send_packet(d.ctx, d.packet);
    // The decoder holds its own reference to whatever it still needs, so the packet is emptied
    // here, before the error check, and is ready for the next call on both paths.
    av_packet_unref(d.packet);
    if (rc < 0) return fail(rc);
    bool first = true;
    // One packet may yield no frame, one or several, so frames are drained until the library has
    // no more. The block's rate and channel count come from the first frame; with no frame they
    // keep their defaults and the samples stay empty.
    while ((rc = avcodec_receive_frame(d.ctx, d.frame)) == 0) {
        if (first) {
            block.sample_rate = static_cast<std::uint32_t>(d.frame->sample_rate);
            block.channels = static_cast<std::uint16_t>(d.frame->ch_layout.nb_channels);
            first = false;
        }
        append_frame(d.frame, block.samples);
        av_frame_unref(d.frame);
    }
    // EAGAIN only means that the decoder wants another packet, which is the normal way out of the
    // loop. Any other error discards the frames already gathered from this packet.
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) return fail(rc);
    return block;
}

class AacDecoder final : public AudioDecoder {
public:
    std::string name() const override { return fmt::format("AAC ({})", LIBAV_NAME); }

    std::expected<AudioBlock, AudioPlayerError> decode(std::span<const std::uint8_t> packet, bool is_config) override {
        // Each configuration packet opens a fresh decoder, so state from earlier packets is not
        // carried over.
        if (is_config) {
            if (auto ok = build(packet); !ok) return std::unexpected(ok.error());
            return AudioBlock{};
        }
        if (!decoder_) {
            static constexpr std::uint8_t DEFAULT_CONFIG[] = {0x11, 0x90};  // AAC-LC, 48 kHz, stereo
            if (auto ok = build(DEFAULT_CONFIG); !ok) return std::unexpected(ok.error());
        }
        return decode_library_packet(*decoder_, packet);
    }

private:
    // A failure keeps the decoder there was.
    std::expected<void, AudioPlayerError> build(std::span<const std::uint8_t> config) {
        auto d = LibraryDecoder::create(AV_CODEC_ID_AAC, config);
        if (!d) return std::unexpected(AudioPlayerError::decode(fmt::format("{} AAC init: {}", LIBAV_NAME, d.error())));
        // The old decoder is destroyed only here, after the new one has opened successfully.
        decoder_ = std::move(*d);
        return {};
    }

    std::unique_ptr<LibraryDecoder> decoder_;
};

class FlacDecoder final : public AudioDecoder {
public:
    std::string name() const override { return fmt::format("FLAC ({})", LIBAV_NAME); }

    std::expected<AudioBlock, AudioPlayerError> decode(std::span<const std::uint8_t> packet, bool is_config) override {
        // With the marker, 4 bytes of "fLaC" and 4 of block header precede the 34 bytes of
        // STREAMINFO, hence the minimum of 42 and the offset of 8. Otherwise the packet is taken
        // to start with STREAMINFO itself, cut to 34 bytes if longer. If opening fails, the
        // previous decoder stays in use.
        if (is_config) {
            // STREAMINFO, behind the "fLaC" marker and its block header when they are there.
            std::span<const std::uint8_t> info = packet.size() >= 42 && std::memcmp(packet.data(), "fLaC", 4) == 0
                                                     ? packet.subspan(8, 34)
                                                     : packet.first(std::min<std::size_t>(packet.size(), 34));
            auto d = LibraryDecoder::create(AV_CODEC_ID_FLAC, info);
            if (!d) {
                return std::unexpected(
                    AudioPlayerError::decode(fmt::format("{} FLAC init: {}", LIBAV_NAME, d.error())));
            }
            decoder_ = std::move(*d);
            return AudioBlock{};
        }
        // Unlike AAC there is no default configuration to fall back on, so sound that arrives
        // before STREAMINFO is dropped without an error.
        if (!decoder_) return AudioBlock{};
        return decode_library_packet(*decoder_, packet);
    }

private:
    std::unique_ptr<LibraryDecoder> decoder_;
};

class Pcm16Decoder final : public AudioDecoder {
public:
    std::string name() const override { return "Raw PCM16"; }

    std::expected<AudioBlock, AudioPlayerError> decode(std::span<const std::uint8_t> packet, bool is_config) override {
        AudioBlock block;
        if (is_config || packet.size() < 2) return block;
        // Integer division ignores an odd last byte: 5 bytes give 2 samples. The block keeps its
        // default format of 48 kHz stereo, as raw data carries none of its own.
        block.samples.resize(packet.size() / 2);
        for (std::size_t i = 0; i < block.samples.size(); ++i) {
            // Samples are little-endian whatever the host's byte order: bytes 0x34 0x12 give
            // 0x1234, and 0x00 0x80 give -32768.
            block.samples[i] = static_cast<std::int16_t>(packet[2 * i] | (packet[2 * i + 1] << 8));
        }
        return block;
    }
};

}  // namespace

// Only Opus can fail to initialise here, because its state is created at once with a fixed 48 kHz
// stereo output. AAC and FLAC report set-up errors later, from decode().
std::expected<std::unique_ptr<AudioDecoder>, AudioPlayerError> create_audio_decoder(std::uint32_t codec_id) {
    switch (codec_id) {
        case AUDIO_CODEC_OPUS: {
            int err = OPUS_OK;
            ::OpusDecoder* state = opus_decoder_create(48000, 2, &err);
            if (state == nullptr || err != OPUS_OK) {
                return std::unexpected(AudioPlayerError::decode(fmt::format("Opus init: {}", opus_strerror(err))));
            }
            return std::make_unique<OpusDecoder>(state);
        }
        case AUDIO_CODEC_AAC:
            return std::make_unique<AacDecoder>();
        case AUDIO_CODEC_FLAC:
            return std::make_unique<FlacDecoder>();
        case AUDIO_CODEC_RAW:
            return std::make_unique<Pcm16Decoder>();
        default:
            return std::unexpected(AudioPlayerError::unsupported_format());
    }
}

}  // namespace tesk::audio
