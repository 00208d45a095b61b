#pragma once
// Pure readers of the bridge's text outputs. None of them fails: unusable lines are skipped.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesk::adb {

enum class AdbDeviceState { Device, Unauthorized, Offline, Unknown };

struct AdbDevice {
    std::string serial;
    AdbDeviceState state = AdbDeviceState::Unknown;
    std::optional<std::string> product;
    std::optional<std::string> model;
    std::optional<std::string> device;
    bool is_network = false;  // the serial is an address with a port

    bool operator==(const AdbDevice&) const = default;
};

struct BatteryInfo {
    std::uint8_t level = 0;
    bool charging = false;
    float temperature = 0.0f;  // degrees Celsius

    bool operator==(const BatteryInfo&) const = default;
};

struct DeviceNotification {
    std::string package;
    std::string title;
    std::string text;

    bool operator==(const DeviceNotification&) const = default;
};

using AppEntry = std::pair<std::string, std::string>;                 // package, label
using IconEntry = std::pair<std::string, std::vector<std::uint8_t>>;  // package, PNG bytes

// The device listing of "devices -l". The header line and the daemon's notice lines are
// recognised by their content wherever they stand.
std::vector<AdbDevice> parse_adb_devices(std::string_view output);

// The display label: the model with '_' shown as spaces, else the serial.
std::string underscores_to_spaces(const AdbDevice& device);

std::optional<BatteryInfo> parse_battery(std::string_view output);

// At most 20 notifications, in output order.
std::vector<DeviceNotification> parse_notifications(std::string_view output);

// parse_notifications line by line, for a dump read as it arrives: once full(), no later line
// can change the result.
class NotificationParser {
public:
    static constexpr std::size_t KEEP = 20;
    void feed_line(std::string_view line);
    bool full() const { return full_; }
    std::vector<DeviceNotification> finish();

private:
    std::vector<DeviceNotification> list_;
    std::string package_, title_, text_;
    bool open_ = false;
    bool full_ = false;
};
std::string dumpsys_value_text(std::string_view line);
void push_notification_record(std::string& package, std::string& title, std::string& text,
                              std::vector<DeviceNotification>& list);

// The phone's Wi-Fi IPv4 address from the output of "ip route".
std::optional<std::string> wifi_ip_from_ip_route(std::string_view output);
std::optional<std::string> ip_after_src(std::string_view line);

std::vector<AppEntry> parse_app_catalog(std::string_view output);
std::vector<IconEntry> parse_icon_dump(std::string_view output);

// The package names of "pm list packages" lines ("package:NAME"), in output order.
std::vector<std::string> parse_package_lines(std::string_view output);

// An unsigned decimal number with an optional leading '+' that fits in `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);

}  // namespace tesk::adb
