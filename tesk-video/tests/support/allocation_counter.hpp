// Counts the C++ allocations of the whole program, on any thread. It replaces the global
// operator new and delete, so it is included by exactly one source file of a test or bench
// program.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace tesk::video::testing {
inline std::atomic<bool> counting_allocations{true};
inline std::atomic<std::uint64_t> allocations{0};
}  // namespace tesk::video::testing

void* operator new(std::size_t n) {
    if (tesk::video::testing::counting_allocations.load(std::memory_order_relaxed))
        tesk::video::testing::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
