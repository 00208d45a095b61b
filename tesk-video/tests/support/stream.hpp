#pragma once
// Reading fixture streams the way the device sends them: one access unit per packet, the
// parameter sets as configuration packets.
#include <cstdint>
#include <string>
#include <vector>

namespace tesk::video::testing {

struct Packet {
    std::vector<std::uint8_t> data;
    bool is_config = false;
    bool is_keyframe = false;
};

enum class Codec { H264, H265, Av1 };

std::vector<std::uint8_t> read_file(const std::string& path);

// Annex-B stream split into access units; consecutive parameter sets form one config packet.
std::vector<Packet> split_annexb(const std::vector<std::uint8_t>& stream, Codec codec);

// IVF frames (AV1 temporal units); keyframes are the units carrying a sequence header.
std::vector<Packet> read_ivf(const std::vector<std::uint8_t>& file);

// The sequence header OBU of a temporal unit (empty when it has none).
std::vector<std::uint8_t> av1_sequence_header(const std::vector<std::uint8_t>& unit);

std::vector<Packet> read_fixture(const std::string& name, Codec codec);

std::string fixture_path(const std::string& file);

// Planar reference frames as ffmpeg wrote them.
struct YuvFrame {
    std::uint32_t width = 0, height = 0;
    int bytes_per_sample = 1;
    std::uint32_t chroma_width = 0, chroma_height = 0;  // 0 for grey
    std::vector<std::uint8_t> y, u, v;
};

enum class Layout { I420, I444, Gray };

std::vector<YuvFrame> read_yuv(const std::string& name, std::uint32_t width, std::uint32_t height,
                               Layout layout = Layout::I420, int bytes_per_sample = 1);

// Reads reference frames of several sizes one after the other.
std::vector<YuvFrame> read_yuv_parts(const std::string& name,
                                     const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sizes,
                                     std::uint32_t frames_each);

// BGRA of a reference frame by the formulas, pixel by pixel: as NV12 (2 × 2 blocks, odd
// edges 0) or per pixel (I420 and the AV1 layouts).
std::vector<std::uint8_t> expected_bgra(const YuvFrame& frame, bool nv12_blocks);

}  // namespace tesk::video::testing
