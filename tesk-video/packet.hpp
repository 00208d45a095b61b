#pragma once
// Input handling shared by the decoders.
#include <cstdint>
#include <span>
#include <vector>

#include "tesk-video/decoder.hpp"

namespace tesk::video {

// A keyframe with the stored configuration in front of it (built in buffer, which is reused);
// any other packet, or any packet while nothing is stored, unchanged.
inline std::span<const std::uint8_t> with_stored_config(std::span<const std::uint8_t> packet, bool is_keyframe,
                                                        const std::vector<std::uint8_t>& config,
                                                        std::vector<std::uint8_t>& buffer) {
    if (!is_keyframe || config.empty()) return packet;
    buffer.clear();
    buffer.insert(buffer.end(), config.begin(), config.end());
    buffer.insert(buffer.end(), packet.begin(), packet.end());
    return buffer;
}

// A decode result with its picture released.
inline std::expected<void, VideoDecoderError> without_picture(DecodeResult result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return {};
}

}  // namespace tesk::video
