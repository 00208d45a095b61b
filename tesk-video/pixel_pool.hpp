#pragma once
// Reuse of frame pixel buffers: frames replaced in a frame slot before anyone took them, and
// frames that their reader hands back once drawn, serve the next pictures of the same size,
// which spares a fresh zero-filled allocation per picture.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tesk::video {

// A buffer of exactly size bytes: a recycled one (contents left over, every byte to be
// written by the caller) or a new zero-filled one.
std::vector<std::uint8_t> acquire_pixels(std::size_t size);

// Keeps a buffer for acquire_pixels(): the three newest always, more while all kept come to
// at most 32 MiB; the oldest go first.
void recycle_pixels(std::vector<std::uint8_t>&& pixels);

// Frees every kept buffer (a stream ended: its frame size may not come again).
void release_pixels();

// The bytes of the buffers kept (tests).
std::size_t kept_pixel_bytes();

}  // namespace tesk::video
