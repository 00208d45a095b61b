#pragma once
// Annex-B helpers for storing H.264 and H.265 packets in Matroska: NAL unit splitting, length
// prefixes, and the decoder configuration records built from a stream's parameter sets.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tesk::recorder {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The NAL units between start codes (00 00 00 01 or 00 00 01). Bytes before the first start
// code are ignored and empty units dropped; data without a start code gives none.
std::vector<ByteView> split_annexb_nals(ByteView data);

// Every NAL unit as a 32-bit big-endian length followed by the unit.
Bytes annexb_to_length_prefixed(ByteView data);

// An AVCDecoderConfigurationRecord from the SPS and PPS of a configuration packet; none without
// an SPS longer than 3 bytes and a PPS.
std::optional<Bytes> build_avcc(ByteView config);

// An HEVCDecoderConfigurationRecord (Main profile head, 4-byte lengths) with the VPS, SPS and PPS
// of a configuration packet; none when it has neither SPS nor PPS.
std::optional<Bytes> build_hvcc(ByteView config);

}  // namespace tesk::recorder
