#include "tesk-vcam/obs_shm.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "tesk-runtime/log.hpp"

namespace tesk::vcam {
namespace {

static_assert(std::endian::native == std::endian::little, "the queue layout is little-endian");

constexpr std::size_t OFF_WRITE_SEQ = 0;
constexpr std::size_t OFF_READ_SEQ = 4;
constexpr std::size_t OFF_STATE = 8;
constexpr std::size_t OFF_SLOTS = 12;
constexpr std::size_t OFF_FRAME_TYPE = 24;
constexpr std::size_t OFF_WIDTH = 28;
constexpr std::size_t OFF_HEIGHT = 32;
constexpr std::size_t OFF_INTERVAL = 40;
constexpr std::size_t OFF_RESERVED = 48;

std::uint32_t& u32_at(std::byte* base, std::size_t offset) {
    return *reinterpret_cast<std::uint32_t*>(base + offset);
}

void exchange_u32(std::byte* base, std::size_t offset, std::uint32_t value) {
    std::atomic_ref<std::uint32_t>(u32_at(base, offset)).exchange(value);
}

void store_release_u32(std::byte* base, std::size_t offset, std::uint32_t value) {
    std::atomic_ref<std::uint32_t>(u32_at(base, offset)).store(value, std::memory_order_release);
}

template <typename T>
void put(std::byte* base, std::size_t offset, T value) {
    std::memcpy(base + offset, &value, sizeof value);
}

std::uint32_t even_at_least_16(std::uint32_t v) {
    return std::max<std::uint32_t>(v & ~1u, 16);
}

// The writer's lock of each name, shared by the cameras of this process that are open on it: only
// one process may write a queue, and the lock (which the system drops when its holder dies, in
// any way) also tells a reader whether the writer of a queue is still alive.
struct NameOwner {
    int cameras = 0;
    platform::shm::NameLock lock;
};
std::mutex& owners_mutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, NameOwner>& owners() {
    static std::map<std::string, NameOwner> map;
    return map;
}

void fill_header(std::span<std::byte> memory, const CameraQueueLayout& layout, std::uint32_t width,
                 std::uint32_t height, std::uint32_t fps) {
    std::byte* base = memory.data();
    exchange_u32(base, OFF_STATE, CAMERA_STATE_FILLING);
    exchange_u32(base, OFF_WRITE_SEQ, 0);
    exchange_u32(base, OFF_READ_SEQ, 0);
    for (std::size_t k = 0; k < 3; ++k) {
        put(base, OFF_SLOTS + 4 * k, static_cast<std::uint32_t>(layout.slot_offsets[k]));
    }
    put<std::uint32_t>(base, OFF_FRAME_TYPE, 0);
    put<std::uint32_t>(base, OFF_WIDTH, width);
    put<std::uint32_t>(base, OFF_HEIGHT, height);
    put<std::uint64_t>(base, OFF_INTERVAL, 10'000'000ull / std::max<std::uint32_t>(fps, 1));
    std::memset(base + OFF_RESERVED, 0, 32);
    exchange_u32(base, OFF_STATE, CAMERA_STATE_READY);
}

// Tells whoever still maps this queue that it ends, and lets go of it.
void end_queue(platform::shm::SharedMemory& memory) {
    if (memory.size() >= CAMERA_HEADER_SIZE) exchange_u32(memory.data(), OFF_STATE, CAMERA_STATE_STOPPING);
}

}  // namespace

std::string VirtualCameraError::to_string() const {
    return kind == Kind::Init ? fmt::format("virtual camera init failed: {}", text)
                              : fmt::format("virtual camera write failed: {}", text);
}

std::string virtual_camera_error_display(const VirtualCameraError& error) {
    return error.to_string();
}

CameraQueueLayout CameraQueueLayout::for_size(std::uint32_t width, std::uint32_t height) {
    CameraQueueLayout l;
    l.frame_size = std::uint64_t{width} * height * 3 / 2;
    l.slot_size = (l.frame_size + 39) & ~std::uint64_t{31};
    for (std::size_t k = 0; k < 3; ++k) l.slot_offsets[k] = CAMERA_HEADER_SIZE + k * l.slot_size;
    l.total_size = CAMERA_HEADER_SIZE + 3 * l.slot_size;
    return l;
}

VirtualCamera::VirtualCamera(VirtualCamera&& other) noexcept
    : memory_(std::move(other.memory_)),
      name_(std::move(other.name_)),
      created_(other.created_),
      layout_(other.layout_),
      last_seq_(other.last_seq_),
      width_(other.width_),
      height_(other.height_),
      fps_(other.fps_) {
    other.memory_.reset();
}

VirtualCamera& VirtualCamera::operator=(VirtualCamera&& other) noexcept {
    if (this != &other) {
        close_virtual_camera(*this);
        memory_ = std::move(other.memory_);
        other.memory_.reset();
        name_ = std::move(other.name_);
        created_ = other.created_;
        layout_ = other.layout_;
        last_seq_ = other.last_seq_;
        width_ = other.width_;
        height_ = other.height_;
        fps_ = other.fps_;
    }
    return *this;
}

VirtualCamera::~VirtualCamera() {
    close_virtual_camera(*this);
}

// Creates a queue of this size as a new object and puts it under the name; a reader of the
// previous queue sees it stopping and finds the new one by the name. On failure the camera keeps
// its queue as it was.
std::expected<void, VirtualCameraError> VirtualCamera::set_up_queue(std::uint32_t width, std::uint32_t height) {
    CameraQueueLayout layout = CameraQueueLayout::for_size(width, height);
    const std::uint32_t fps = fps_;
    auto fresh = platform::shm::SharedMemory::create_new(name_, layout.total_size, [&](std::span<std::byte> memory) {
        fill_header(memory, layout, width, height, fps);
    });
    if (!fresh) return std::unexpected(VirtualCameraError{VirtualCameraError::Kind::Init, fresh.error().message});
    if (memory_) end_queue(*memory_);
    memory_ = std::move(*fresh);

    layout_ = layout;
    width_ = width;
    height_ = height;
    created_ = std::chrono::steady_clock::now();
    last_seq_ = 0;
    tesk::runtime::logger("tesk_vcam::obs_shm")
        ->info("OBS Virtual Camera shared memory ready width={} height={} fps={}", width, height, fps_);
    return {};
}

std::expected<VirtualCamera, VirtualCameraError> open_virtual_camera(std::uint32_t width, std::uint32_t height,
                                                                     std::uint32_t fps, std::string_view shm_name) {
    width = even_at_least_16(width);
    height = even_at_least_16(height);
    fps = std::clamp<std::uint32_t>(fps, 1, 60);
    VirtualCamera camera;
    camera.name_ = std::string(shm_name);
    camera.fps_ = fps;
    std::lock_guard lock(owners_mutex());
    auto owner = owners().find(camera.name_);
    if (owner == owners().end()) {
        auto taken = platform::shm::NameLock::try_acquire(shm_name);
        if (!taken) {
            std::string text = taken.error().busy ? std::string(CAMERA_IN_USE_TEXT) : taken.error().message;
            return std::unexpected(VirtualCameraError{VirtualCameraError::Kind::Init, std::move(text)});
        }
        owner = owners().emplace(camera.name_, NameOwner{0, std::move(*taken)}).first;
    }
    // A queue left under the name (by a writer that died, or by a camera of ours that this one
    // replaces) is told to stop, so that its readers come back for the new one.
    if (auto left = platform::shm::SharedMemory::open_existing(shm_name)) end_queue(*left);
    if (auto ok = camera.set_up_queue(width, height); !ok) {
        if (owner->second.cameras == 0) owners().erase(owner);
        return std::unexpected(ok.error());
    }
    ++owner->second.cameras;
    return camera;
}

std::expected<void, VirtualCameraError> write_camera_frame(VirtualCamera& camera, const BgraImage& frame) {
    if (!camera.memory_) {
        return std::unexpected(VirtualCameraError{VirtualCameraError::Kind::Write, "camera is closed"});
    }
    const std::uint32_t w = even_at_least_16(frame.width);
    const std::uint32_t h = even_at_least_16(frame.height);
    if (w != camera.width_ || h != camera.height_) {
        if (auto ok = camera.set_up_queue(w, h); !ok) return std::unexpected(ok.error());
    }

    const std::uint32_t n = camera.last_seq_ + 1;
    const std::uint64_t offset = camera.layout_.slot_offsets[n % 3];
    std::byte* slot = camera.memory_->data() + offset;
    auto picture = std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(slot + 8), camera.layout_.frame_size);
    if (!bgra_to_nv12_into(frame, w, h, picture)) {
        return std::unexpected(
            VirtualCameraError{VirtualCameraError::Kind::Write, "NV12 buffer smaller than frame size"});
    }
    auto since = std::chrono::steady_clock::now() - camera.created_;
    auto ns = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    put<std::uint64_t>(slot, 0, static_cast<std::uint64_t>(ns));

    // The slot is complete: publish it. A reader that sees the new index sees the whole slot.
    std::byte* base = camera.memory_->data();
    store_release_u32(base, OFF_WRITE_SEQ, n);
    store_release_u32(base, OFF_READ_SEQ, n);
    camera.last_seq_ = n;
    return {};
}

void close_virtual_camera(VirtualCamera& camera) {
    if (!camera.memory_) return;
    std::lock_guard lock(owners_mutex());
    end_queue(*camera.memory_);
    // The name goes with the queue that has it; a reader that still maps the queue keeps its view
    // and sees the stopping state.
    if (camera.memory_->is_named()) platform::shm::SharedMemory::remove(camera.name_);
    camera.memory_.reset();
    auto owner = owners().find(camera.name_);
    if (owner != owners().end() && --owner->second.cameras <= 0) owners().erase(owner);
}

}  // namespace tesk::vcam
