#include "tesk-video/pixel_pool.hpp"

#include <algorithm>
#include <mutex>

namespace tesk::video {
namespace {

// Three buffers cover one stream: the one being decoded into, the one in the slot, the one
// shown. Smaller frames from several streams at once (the desktop's app windows) each hand a
// buffer back per frame in one tick of the user interface, so up to a byte budget more stay:
// below it a dropped buffer would be a free on the UI thread and a fresh zero-filled
// allocation for the next decode.
constexpr std::size_t MIN_KEPT = 3;
constexpr std::size_t KEPT_BYTES = std::size_t{32} << 20;

struct Pool {
    std::mutex lock;
    std::vector<std::vector<std::uint8_t>> buffers;  // oldest first
};

Pool& pool() {
    static Pool p;
    return p;
}

}  // namespace

std::vector<std::uint8_t> acquire_pixels(std::size_t size) {
    {
        Pool& p = pool();
        std::lock_guard guard(p.lock);
        auto it = std::find_if(p.buffers.rbegin(), p.buffers.rend(), [&](const auto& b) { return b.size() == size; });
        if (it != p.buffers.rend()) {
            std::vector<std::uint8_t> out = std::move(*it);
            p.buffers.erase(std::next(it).base());
            return out;
        }
    }
    return std::vector<std::uint8_t>(size);
}

void recycle_pixels(std::vector<std::uint8_t>&& pixels) {
    if (pixels.empty()) return;
    std::vector<std::vector<std::uint8_t>> dropped;  // freed after the lock is released
    Pool& p = pool();
    std::lock_guard guard(p.lock);
    p.buffers.push_back(std::move(pixels));
    std::size_t bytes = 0;
    for (const auto& b : p.buffers) bytes += b.size();
    while (p.buffers.size() > MIN_KEPT && bytes > KEPT_BYTES) {
        bytes -= p.buffers.front().size();
        dropped.push_back(std::move(p.buffers.front()));
        p.buffers.erase(p.buffers.begin());
    }
}

void release_pixels() {
    std::vector<std::vector<std::uint8_t>> dropped;
    Pool& p = pool();
    {
        std::lock_guard guard(p.lock);
        dropped.swap(p.buffers);
    }
}

std::size_t kept_pixel_bytes() {
    Pool& p = pool();
    std::lock_guard guard(p.lock);
    std::size_t n = 0;
    for (const auto& b : p.buffers) n += b.size();
    return n;
}

}  // namespace tesk::video
