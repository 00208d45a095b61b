#pragma once
// The capture thread: grabs the chosen monitor, detects changes, scales and rotates, encodes
// JPEG frames and publishes them in the frame slot; keeps the live frame figures.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tesk-app/pc_monitor/frame_slot.hpp"
#include "tesk-app/pc_monitor/types.hpp"

namespace tesk::app::pc_monitor {

// Sizes and rates derived once per run.
struct CaptureGeometry {
    int cap_w = 2;
    int cap_h = 2;
    int out_w = 2;  // before rotation
    int out_h = 2;
    std::chrono::microseconds interval{33'333};
    int quality = 78;
    std::size_t hash_stride = 17;
};

CaptureGeometry capture_geometry(const MonitorInfo& monitor, std::uint32_t target_width, std::uint32_t fps,
                                 std::uint8_t quality);

// FNV-1a 64 over every `stride`-th byte. The stride is odd so that the samples walk through all
// four bytes of the pixels (a change in one colour channel alone is seen).
std::uint64_t frame_hash(const std::uint8_t* pixels, std::size_t len, std::size_t stride);

// Nearest-neighbour scaling and rotation (quarter turns clockwise) of a B, G, R, X picture into
// a tightly packed one. Index tables are built once per size and rotation.
class ScaleRotate {
public:
    // Output of out_w x out_h before rotation, so (out_h x out_w) for odd rotations.
    void run(const std::uint8_t* src, std::size_t src_stride, int cap_w, int cap_h, int out_w, int out_h, int rot,
             std::vector<std::uint8_t>& dst);

private:
    int key_[5] = {-1, -1, -1, -1, -1};
    std::size_t key_stride_ = 0;
    std::vector<std::size_t> row_base_;
    std::vector<std::size_t> col_offset_;
};

// A picture source for the capture thread (the X screen; tests may give another).
class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual bool grab() = 0;  // false: this cycle's grab failed
    virtual const std::uint8_t* pixels() const = 0;
    virtual std::size_t stride() const = 0;
};
using FrameSourceFactory =
    std::function<std::expected<std::unique_ptr<FrameSource>, std::string>(const MonitorInfo&, int cap_w, int cap_h)>;

// The X screen's rectangle of the monitor.
FrameSourceFactory screen_frame_source();

struct PcMonitorCaptureJob {
    MonitorInfo monitor;
    std::uint32_t target_width = 1280;
    std::uint32_t fps = 30;
    std::uint8_t quality = 78;
    FrameSender frames;
    PcMonitorStopFlag stop;
    std::shared_ptr<PcMonitorLiveState> live;
    FrameSourceFactory source = screen_frame_source();
    // Called (from the capture thread) with a "Gagal ..." line when the capture cannot run.
    std::function<void(std::string)> on_failure;
};

// The thread body. Ends when the stop flag is set or the source cannot be opened.
void pc_monitor_capture_loop(PcMonitorCaptureJob job);

// Starts the loop on a thread named "tesk-pcmon-cap" (the 15-character limit of thread names),
// which the caller owns: it ends once the job's stop flag is set. Fails with the system's text
// when the thread cannot be created.
std::expected<std::jthread, std::string> start_capture_thread(PcMonitorCaptureJob job);

}  // namespace tesk::app::pc_monitor
