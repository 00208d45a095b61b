/*
 * Counts the packets queued behind the current one from their headers alone, then uses that count
 * and the time since the last shown picture to decide whether the next is shown.
 */
#include "tesk-core/backlog.hpp"

#include "tesk-protocol/wire.hpp"

namespace tesk::core::detail {

std::size_t packets_waiting(std::span<const std::uint8_t> bytes, std::size_t limit) {
    std::size_t count = 0, at = 0;
    while (count < limit && bytes.size() - at >= protocol::PACKET_HEADER_SIZE) {
        const auto header = protocol::parse_packet_header(bytes.subspan(at, protocol::PACKET_HEADER_SIZE));
        if (!header) break;
        ++count;
        const std::size_t length = protocol::is_rotation_meta(*header)
                                       ? protocol::ROTATION_META_SIZE
                                       : protocol::PACKET_HEADER_SIZE + std::size_t{header->size};
        // A packet whose payload is cut off is counted, then ends the walk. This also keeps `at`
        // within `bytes`, so the unsigned subtraction cannot wrap.
        if (length > bytes.size() - at) break;
        at += length;
    }
    return count;
}

PictureChoice choose_picture(bool is_config, std::size_t waiting, std::chrono::steady_clock::duration since_shown) {
    if (is_config || waiting == 0) return PictureChoice::Show;
    return since_shown >= SHOW_FLOOR ? PictureChoice::Show : PictureChoice::Skip;
}

}  // namespace tesk::core::detail
