// A video stream as the run loop frames it: 12-byte packet headers, rotation-meta records and
// payloads, with the payload limit applied before any payload byte is taken.
#include <cstdlib>
#include <span>

#include "tesk-protocol/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tesk::protocol;
    std::span<const std::uint8_t> rest(data, size);
    while (!rest.empty()) {
        const auto header = parse_packet_header(rest);
        if (!header) {
            if (rest.size() >= PACKET_HEADER_SIZE) std::abort();
            break;
        }
        if ((header->pts & ~PTS_MASK) != 0) std::abort();
        if (is_rotation_meta(*header)) {
            const auto meta = parse_rotation_meta(rest);
            if (!meta) break;
            (void)meta->is_valid();
            rest = rest.subspan(ROTATION_META_SIZE);
            continue;
        }
        if (header->size > MAX_VIDEO_PAYLOAD) break;
        rest = rest.subspan(PACKET_HEADER_SIZE);
        if (rest.size() < header->size) break;
        rest = rest.subspan(header->size);
    }
    return 0;
}
