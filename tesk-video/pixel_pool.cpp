#include "tesk-video/pixel_pool.hpp"

#include <algorithm>
#include <mutex>

namespace tesk::video {
namespace {

constexpr std::size_t MAX_KEPT = 3;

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
    std::vector<std::uint8_t> dropped;
    Pool& p = pool();
    std::lock_guard guard(p.lock);
    if (p.buffers.size() >= MAX_KEPT) {
        dropped = std::move(p.buffers.front());  // freed after the lock is released
        p.buffers.erase(p.buffers.begin());
    }
    p.buffers.push_back(std::move(pixels));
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
