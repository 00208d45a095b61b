#pragma once
// Which pictures the run loop shows when packets wait behind the one it decodes: the newest
// ones only, so that the picture on screen never falls behind the stream.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tesk::core::detail {

// Packets whose 12-byte header lies whole in `bytes` (read from the start of a packet header),
// counted up to `limit`. A rotation record counts as one packet; its payload need not be there.
std::size_t packets_waiting(std::span<const std::uint8_t> bytes, std::size_t limit);

// While packets wait, a picture is shown only once this long has passed since the last one was
// shown (counted from the end of its showing): at least that much time goes to decoding
// without showing, so a stream that outruns the PC's showing is caught up with, and a long
// burst still shows a picture now and then.
inline constexpr std::chrono::milliseconds SHOW_FLOOR{16};

enum class PictureChoice : std::uint8_t { Show, Skip };

// Whether the picture of a packet is converted and published (Show) or only decoded (Skip):
// configuration packets and a packet with nothing behind it always show. `since_shown`: the
// time since the last shown picture was published.
PictureChoice choose_picture(bool is_config, std::size_t waiting, std::chrono::steady_clock::duration since_shown);

}  // namespace tesk::core::detail
