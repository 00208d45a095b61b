#pragma once
// The PC monitor service: starts and stops a run (port, capture thread, HTTP server, LAN
// address, the page opened on the phone through a reverse mapping), reopens the page, and
// holds the monitor list, the options and the live state that the cockpit card shows.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "tesk-app/pc_monitor/capture.hpp"
#include "tesk-app/pc_monitor/input.hpp"
#include "tesk-app/pc_monitor/server.hpp"
#include "tesk-app/pc_monitor/types.hpp"

namespace tesk::app::pc_monitor {

// The few device-bridge operations the PC monitor needs. Each runs to completion (it may
// block) and is called on a background thread; errors are the bridge's display texts.
class PcMonitorBridge {
public:
    virtual ~PcMonitorBridge() = default;
    virtual std::expected<void, std::string> add_reverse(const std::string& serial, std::uint16_t port) = 0;
    virtual std::expected<void, std::string> remove_reverse(const std::string& serial, std::uint16_t port) = 0;
    virtual std::expected<void, std::string> open_url_on_device(const std::string& serial, const std::string& url) = 0;
};

struct BridgeDevice {
    std::string serial;
    bool ready = false;  // in state "device"
};

// The phone to use: the selected serial when one is set (whatever its state), else the first
// ready device.
std::optional<std::string> choose_phone(const std::optional<std::string>& selected,
                                        const std::vector<BridgeDevice>& devices);

struct PcMonitorConfig {
    std::string bind_address = "0.0.0.0";
    std::uint16_t first_port = 27190;
    std::uint16_t last_port = 27210;
    // The LAN address probe connects a UDP socket here (port 80); nothing is sent.
    std::string lan_probe_target = "1.1.1.1";
    ServerLimits limits;
};

struct PcMonitorDeps {
    boost::asio::any_io_executor executor;    // the runtime's workers: the HTTP server
    std::shared_ptr<PcMonitorBridge> bridge;  // null: no phone is ever opened
    std::function<void(std::string)> log;     // the activity log (called on the UI thread)
    std::function<void()> redraw;
    // Runs a function on the UI thread (default: at once, on the calling thread).
    std::function<void(std::function<void()>)> post_ui;
    // Runs a blocking function in the background (default: a detached thread).
    std::function<void(std::function<void()>)> run_blocking;
    // The phone for the reverse mapping (default: none).
    std::function<std::optional<std::string>()> phone;
    std::function<std::vector<MonitorInfo>()> enumerate;  // default: the PC's monitors
    FrameSourceFactory frame_source;                      // default: the X screen
    std::function<std::shared_ptr<InputSink>()> input;    // default: the X server
    PcMonitorConfig config;
};

// A bound, listening, non-blocking TCP socket and its port.
struct BoundListener {
    int fd = -1;
    std::uint16_t port = 0;
};
// Binds the first port of first..last that binds on `address`; the error is the start's message.
std::expected<BoundListener, std::string> bind_first_free_port(const std::string& address, std::uint16_t first,
                                                               std::uint16_t last);

// This PC's LAN IPv4 address: the local address of a UDP socket connected (nothing is sent)
// to `target` port 80; none when that fails, is IPv6 or is 127.x.x.x.
std::optional<std::string> find_lan_ipv4(const std::string& target);

class PcMonitor {
public:
    explicit PcMonitor(PcMonitorDeps deps);
    ~PcMonitor();  // ends a running monitor as the stop does
    PcMonitor(const PcMonitor&) = delete;
    PcMonitor& operator=(const PcMonitor&) = delete;

    std::vector<MonitorInfo> monitors;
    PcMonitorOptions options;

    // Starts a run when none runs, else stops it; writes the activity log and asks for a redraw.
    void toggle_pc_monitor();
    // Opens the page on the phone once more (nothing while stopped).
    void reopen_on_phone();
    // Lists the monitors again ("Terdeteksi {} monitor PC aktif.").
    void refresh_monitors();
    // The card's control-mode and rotation chips: the options, and the live state while running.
    void set_control_mode(std::uint8_t mode);
    void set_rotation(std::uint8_t rotation);
    // The workspace's teardown: ends a run without the stop line.
    void teardown();

    const std::optional<PcMonitorHandle>& running() const { return running_; }
    const std::optional<std::string>& reverse_serial() const { return reverse_serial_; }

private:
    void start();
    void stop(bool write_line);
    void log(std::string line);
    void open_on_phone(std::string serial, std::string url, std::uint16_t port, bool reopen);

    PcMonitorDeps deps_;
    std::optional<PcMonitorHandle> running_;
    std::optional<std::string> reverse_serial_;
    std::shared_ptr<RemoteInput> input_;
    std::string token_;
    // Tasks that report back hold this weakly: a gone service means they write nothing.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tesk::app::pc_monitor
