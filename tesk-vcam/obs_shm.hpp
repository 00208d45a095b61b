#pragma once
// The virtual camera: decoded frames, converted to NV12, written into the shared-memory queue
// that OBS Studio's virtual camera reads ("OBSVirtualCamVideo").
//
// Layout (little-endian): a 96-byte header, then three slots of S bytes each, where
// F = width * height * 3 / 2 and S = (F + 39) & ~31. A slot holds an 8-byte timestamp
// (nanoseconds since the queue was set up) followed by the NV12 picture.
//   0 write_seq   4 read_seq   8 state (1 filling, 2 ready, 3 stopping)
//   12/16/20 slot offsets   24 frame type (0)   28 width   32 height   40 interval (100 ns)
//   48..80 reserved (zero)
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tesk-platform/shm/shared_memory.hpp"
#include "tesk-vcam/convert.hpp"

namespace tesk::vcam {

inline constexpr std::string_view OBS_SHM_NAME = "OBSVirtualCamVideo";

inline constexpr std::uint32_t CAMERA_STATE_FILLING = 1;
inline constexpr std::uint32_t CAMERA_STATE_READY = 2;
inline constexpr std::uint32_t CAMERA_STATE_STOPPING = 3;
inline constexpr std::size_t CAMERA_HEADER_SIZE = 96;

// The error text when another process writes the queue of that name.
inline constexpr std::string_view CAMERA_IN_USE_TEXT = "virtual camera already in use by another process";

struct VirtualCameraError {
    enum class Kind { Init, Write };
    Kind kind;
    std::string text;
    std::string to_string() const;
};

std::string virtual_camera_error_display(const VirtualCameraError& error);

// Sizes of one queue.
struct CameraQueueLayout {
    std::uint64_t frame_size = 0;  // F
    std::uint64_t slot_size = 0;   // S
    std::array<std::uint64_t, 3> slot_offsets{};
    std::uint64_t total_size = 0;  // 96 + 3 * S

    static CameraQueueLayout for_size(std::uint32_t width, std::uint32_t height);
};

class VirtualCamera {
public:
    VirtualCamera(VirtualCamera&& other) noexcept;
    VirtualCamera& operator=(VirtualCamera&& other) noexcept;
    ~VirtualCamera();

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::uint32_t fps() const { return fps_; }
    std::uint32_t last_seq() const { return last_seq_; }
    const CameraQueueLayout& layout() const { return layout_; }
    bool is_open() const { return memory_.has_value(); }

private:
    friend std::expected<VirtualCamera, VirtualCameraError> open_virtual_camera(std::uint32_t, std::uint32_t,
                                                                                std::uint32_t, std::string_view);
    friend std::expected<void, VirtualCameraError> write_camera_frame(VirtualCamera&, const BgraImage&);
    friend void close_virtual_camera(VirtualCamera&);

    VirtualCamera() = default;
    std::expected<void, VirtualCameraError> set_up_queue(std::uint32_t width, std::uint32_t height);

    std::optional<platform::shm::SharedMemory> memory_;
    std::string name_;
    std::chrono::steady_clock::time_point created_{};
    CameraQueueLayout layout_{};
    std::uint32_t last_seq_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t fps_ = 1;
};

// Opens the queue: width and height rounded down to even and raised to at least 16, fps limited
// to 1..60. `shm_name` is the shared-memory name (tests use their own). One process writes a
// name at a time: while another holds it this fails with CAMERA_IN_USE_TEXT. A queue left by a
// writer that died is marked stopping and replaced.
std::expected<VirtualCamera, VirtualCameraError> open_virtual_camera(std::uint32_t width, std::uint32_t height,
                                                                     std::uint32_t fps,
                                                                     std::string_view shm_name = OBS_SHM_NAME);

// Writes one shown frame (its own width and height). A new frame size makes a new queue under the
// same name: the old queue is marked stopping, so that a reader maps the name again.
std::expected<void, VirtualCameraError> write_camera_frame(VirtualCamera& camera, const BgraImage& frame);

// Marks the queue stopping and releases it. Destroying an open camera does the same.
void close_virtual_camera(VirtualCamera& camera);

}  // namespace tesk::vcam
