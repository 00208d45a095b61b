// Arbitrary bytes as a stream of packets for each decoder: errors are fine, crashes are not.
#include <cstddef>
#include <cstdint>
#include <span>

#include "tesk-video/media_foundation.hpp"
#include "tesk-video/software.hpp"

using namespace tesk::video;

// The first byte picks the decoder: 0 and 1 modulo 4 give the platform decoder with that codec
// number, 2 gives OpenH264 and 3 Dav1d.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::unique_ptr<VideoDecoder> decoder;
    switch (data[0] % 4) {
        case 0:
        case 1:
            if (auto d = MediaFoundationDecoder::create(data[0] % 2, SizeHint{64, 48})) decoder = std::move(*d);
            break;
        case 2:
            if (auto d = OpenH264Decoder::create()) decoder = std::move(*d);
            break;
        default:
            if (auto d = Dav1dDecoder::create()) decoder = std::move(*d);
            break;
    }
    // A decoder that cannot be created here ends the run without a finding.
    if (!decoder) return 0;
    // Packets: a flags byte, a 16-bit length, then the payload.
    std::size_t pos = 1;
    while (pos + 3 <= size) {
        const std::uint8_t flags = data[pos];
        // The length is cut to what is left: a header asking for 500 bytes with 20 remaining gives
        // 20. The loop condition keeps the subtraction from wrapping.
        const std::size_t length = std::min<std::size_t>((data[pos + 1] << 8) | data[pos + 2], size - pos - 3);
        pos += 3;
        const std::span<const std::uint8_t> packet(data + pos, length);
        pos += length;
        if (flags & 4) {
            (void)decoder->decode_discard(packet, flags & 1, flags & 2);
        } else if (auto r = decoder->decode(packet, flags & 1, flags & 2); r && *r) {
            const DecodedFrame& f = **r;
            // The trap turns a picture of the wrong size into a crash, which the fuzzer reports.
            if (f.pixels.size() != std::size_t{f.width} * f.height * 4) __builtin_trap();
        }
    }
    return 0;
}
