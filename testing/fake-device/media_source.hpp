#pragma once
// Media packets as the device server sends them, read from an encoded fixture file: the codec
// configuration first (a packet with the config flag), then every frame with its time stamp
// in microseconds and its key-frame flag. Video payloads are Annex-B for H.264/H.265 and
// low-overhead OBUs for AV1; audio payloads are raw codec frames.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tesk::fake {

struct MediaPacket {
    std::uint64_t pts_us = 0;
    bool config = false;
    bool keyframe = false;
    std::vector<std::uint8_t> data;
};

struct MediaFile {
    std::vector<MediaPacket> packets;
};

// codec: "h264", "h265", "av1", "opus", "aac", "flac", "raw".
std::optional<MediaFile> open_media(const std::string& path, const std::string& codec);

}  // namespace tesk::fake
