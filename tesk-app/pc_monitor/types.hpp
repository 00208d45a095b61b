#pragma once
// Records shared by the PC monitor's capture thread, HTTP server and service object.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace tesk::runtime {
class StopSource;
class StopToken;
}  // namespace tesk::runtime

namespace tesk::app::pc_monitor {

// One PC monitor as enumerated.
struct MonitorInfo {
    std::string device_name;   // the monitor's name
    std::string adapter_name;  // what drives it (on X11: its output names)
    std::size_t index = 0;     // position in the ordered list
    std::int32_t left = 0;     // rectangle on the virtual desktop
    std::int32_t top = 0;
    std::int32_t width = 1;
    std::int32_t height = 1;
    bool primary = false;
    bool is_virtual = false;
};

enum class PcMonitorControlMode : std::uint8_t { ViewOnly = 0, Trackpad = 1, DirectTouch = 2 };

// Input is injected only in the two control modes; any other stored byte counts as view-only.
inline bool input_allowed(std::uint8_t mode) {
    return mode == 1 || mode == 2;
}

// The choices for the next start.
struct PcMonitorOptions {
    std::size_t selected_monitor = 0;
    std::uint32_t target_width = 1280;  // 0: the monitor's own width
    std::uint32_t fps = 30;
    std::uint8_t control_mode = 0;  // PcMonitorControlMode
    std::uint8_t quality = 78;
    std::uint8_t rotation = 0;  // quarter turns clockwise
};

// The stop signal of one run (the runtime's stop signal): set once when the run stops, never
// reset; copies share it. The server awaits it, the capture thread sleeps on it between
// frames. A new run gets a new one; a moved-from flag counts as set.
class PcMonitorStopFlag {
public:
    PcMonitorStopFlag();
    void set() const;
    bool is_set() const;
    // What the server's tasks await.
    runtime::StopToken token() const;
    // Blocks for at most `limit`; true when the flag is set.
    bool wait_for(std::chrono::steady_clock::duration limit) const;

private:
    std::shared_ptr<runtime::StopSource> source_;
};

// The live figures and switches of one run. Relaxed loads and stores throughout.
struct PcMonitorLiveState {
    std::atomic<std::uint32_t> fps_x10{0};
    std::atomic<std::uint32_t> kbps{0};
    std::atomic<std::uint32_t> open_streams{0};
    std::atomic<std::uint32_t> out_width{0};
    std::atomic<std::uint32_t> out_height{0};
    std::atomic<std::uint8_t> mode{0};
    std::atomic<std::uint8_t> rotation{0};
    // Set when the capture thread or the server could not run: the run serves nothing.
    std::atomic<bool> failed{false};
};

// What the workspace keeps of a running PC monitor. Dropping it stops the run and joins its
// capture thread (which wakes on the stop at once).
struct PcMonitorHandle {
    std::string usb_url;                  // the page address over the reverse mapping (with the token)
    std::optional<std::string> wifi_url;  // the page address on the LAN (with the token)
    PcMonitorStopFlag stop;
    std::shared_ptr<PcMonitorLiveState> live;
    std::uint16_t port = 0;
    std::jthread capture;

    PcMonitorHandle() = default;
    PcMonitorHandle(PcMonitorHandle&&) = default;
    PcMonitorHandle& operator=(PcMonitorHandle&& other) noexcept {
        if (this != &other) {
            stop.set();
            usb_url = std::move(other.usb_url);
            wifi_url = std::move(other.wifi_url);
            stop = std::move(other.stop);
            live = std::move(other.live);
            port = other.port;
            capture = std::move(other.capture);  // joins the old run's thread
        }
        return *this;
    }
    ~PcMonitorHandle() { stop.set(); }
};

}  // namespace tesk::app::pc_monitor
