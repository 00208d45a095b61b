#pragma once
// Audio decoders: one packet of the device's sound stream in, interleaved 16-bit samples out.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tesk-audio/error.hpp"

namespace tesk::audio {

// Codec ids of the audio stream: the codec name in ASCII as a big-endian u32.
inline constexpr std::uint32_t AUDIO_CODEC_OPUS = 0x6F707573;  // "opus"
inline constexpr std::uint32_t AUDIO_CODEC_AAC = 0x00616163;   // "aac"
inline constexpr std::uint32_t AUDIO_CODEC_FLAC = 0x666C6163;  // "flac"
inline constexpr std::uint32_t AUDIO_CODEC_RAW = 0x00726177;   // "raw"

// Decoded sound with the format it really has: a mono AAC stream or a 44.1 kHz FLAC stream says
// so here, and the player converts from it.
struct AudioBlock {
    std::vector<std::int16_t> samples;  // interleaved
    std::uint32_t sample_rate = 48000;
    std::uint16_t channels = 2;
};

class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;
    // A fixed display text naming the decoder.
    virtual std::string name() const = 0;
    // One packet as received (possibly empty) with its configuration flag.
    virtual std::expected<AudioBlock, AudioPlayerError> decode(std::span<const std::uint8_t> packet,
                                                               bool is_config) = 0;
};

// Opus, AAC, FLAC or raw PCM by codec id; any other id is `UnsupportedFormat`.
std::expected<std::unique_ptr<AudioDecoder>, AudioPlayerError> create_audio_decoder(std::uint32_t codec_id);

}  // namespace tesk::audio
