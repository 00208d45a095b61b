#pragma once
// The bridge client: runs the Android Debug Bridge executable as a child process for every
// device operation. Every operation is a coroutine on the async runtime; the client is a small
// value that is copied into each of them.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tesk-adb/error.hpp"
#include "tesk-adb/parsers.hpp"
#include "tesk-runtime/process.hpp"
#include "tesk-runtime/runtime.hpp"

namespace tesk::adb {

template <class T>
using Task = runtime::Task<T>;
template <class T>
using AdbResult = std::expected<T, AdbError>;

// One entry of the phone's Download and Camera listing.
struct MediaFile {
    std::string path;  // folder + '/' + name
    std::string name;
    std::string folder;  // "Download" or "Camera"

    bool operator==(const MediaFile&) const = default;
};

// The bridge child that runs the device server; dropping it kills the child.
using ServerProcess = runtime::Child;

class AdbClient {
public:
    // Short commands (listings, dumpsys, settings, rm, pkill, forward, ...) are killed after
    // this long; transfers (push, pull, install) and arbitrary shell lines are not.
    static constexpr std::chrono::milliseconds DEFAULT_SHORT_TIMEOUT{10000};
    // The bound of the long jobs that must end some time: pulls (files, folders, screenshots)
    // and the app catalogue's push, listing and icon dump.
    static constexpr std::chrono::milliseconds DEFAULT_LONG_TIMEOUT{600000};

    explicit AdbClient(std::filesystem::path adb_path, std::chrono::milliseconds short_timeout = DEFAULT_SHORT_TIMEOUT);
    // The client for the executable that find_adb() picks.
    static AdbClient located();

    const std::filesystem::path& adb_path() const { return adb_path_; }
    std::chrono::milliseconds short_timeout() const { return short_timeout_; }
    std::chrono::milliseconds long_timeout() const { return long_timeout_; }
    // A copy of this client whose long jobs are killed after `timeout`.
    AdbClient with_long_timeout(std::chrono::milliseconds timeout) const {
        AdbClient c = *this;
        c.long_timeout_ = timeout;
        return c;
    }

    // ---- device operations ----
    Task<AdbResult<std::vector<AdbDevice>>> list_devices() const;
    Task<AdbResult<std::string>> install_apk(std::string serial, std::filesystem::path apk) const;
    // Pushes into `device_folder` and asks the media index to scan the file; the device path.
    Task<AdbResult<std::string>> push_file(std::string serial, std::filesystem::path local,
                                           std::string device_folder) const;
    // Pulls into the download folder under a safe, unused local name; the local path. A folder
    // on the phone becomes a new folder of that name.
    Task<AdbResult<std::filesystem::path>> pull_file(std::string serial, std::string remote) const;
    Task<AdbResult<void>> add_reverse(std::string serial, std::uint16_t port) const;
    Task<void> remove_reverse(std::string serial, std::uint16_t port) const;
    Task<AdbResult<std::string>> send_keyevent(std::string serial, std::uint32_t code) const;
    Task<AdbResult<BatteryInfo>> battery_info(std::string serial) const;
    Task<AdbResult<std::vector<std::string>>> list_packages(std::string serial) const;  // sorted
    Task<AdbResult<std::vector<std::string>>> list_system_packages(std::string serial) const;
    Task<AdbResult<void>> open_url_on_device(std::string serial, std::string url) const;
    Task<std::vector<MediaFile>> list_media_files(std::string serial) const;  // never fails
    // On: remembers the phone's own value first (once), so that clean-up can restore it.
    Task<AdbResult<std::string>> set_stay_on(std::string serial, bool on) const;
    // The network address "IP:5555", or the failure text.
    Task<std::expected<std::string, std::string>> switch_device_to_wifi(std::string serial) const;
    // Succeeds only when the bridge says "connected to" / "already connected to".
    Task<AdbResult<std::string>> connect_device(std::string address) const;
    Task<void> disconnect_devices(std::vector<std::string> targets) const;
    Task<AdbResult<std::string>> launch_on_server_display(std::string serial, std::string package) const;
    Task<AdbResult<std::string>> run_shell(std::string serial, std::string command_line) const;
    Task<AdbResult<std::vector<DeviceNotification>>> read_notifications(std::string serial) const;
    Task<AdbResult<std::filesystem::path>> take_screenshot(std::string serial) const;

    // ---- the device-side server ----
    Task<AdbResult<void>> push_server_archive(std::string serial, std::filesystem::path archive) const;
    Task<AdbResult<void>> forward_server_port(std::string serial, std::uint16_t local_port,
                                              std::string socket_name) const;
    // Starts the server as a long-lived bridge child; its output is drained into the log.
    Task<AdbResult<ServerProcess>> spawn_server(std::string serial, std::vector<std::string> options) const;
    Task<void> touch_heartbeat(std::string serial) const;
    Task<AdbResult<std::vector<AppEntry>>> list_apps_via_server(std::string serial,
                                                                std::filesystem::path archive) const;
    Task<AdbResult<std::vector<IconEntry>>> dump_icons_via_server(std::string serial,
                                                                  std::vector<std::string> packages) const;
    // Ends every server instance, restores a stay-awake setting the program changed, and
    // deletes the server's state, heartbeat and display files. Never fails.
    Task<void> cleanup_device(std::string serial) const;

private:
    std::filesystem::path adb_path_;
    std::chrono::milliseconds short_timeout_;
    std::chrono::milliseconds long_timeout_ = DEFAULT_LONG_TIMEOUT;
};

// How much standard output a bridge command may give, by what it is for. The answers are texts
// for a parser (a file's bytes never come this way: files go through push and pull); beyond its
// bound a read stops, the child is ended and the command fails with CommandFailed.
inline constexpr std::size_t REPLY_OUTPUT_CAP = std::size_t{1} << 20;    // replies, status, dumpsys battery
inline constexpr std::size_t LISTING_OUTPUT_CAP = std::size_t{4} << 20;  // device, package and app listings
inline constexpr std::size_t DUMP_OUTPUT_CAP = std::size_t{16} << 20;    // notification and icon dumps

// The output text of a command that gave more than its bound.
std::string output_too_large_text(std::size_t cap);

// Runs one bridge command: its standard output on exit code 0, else the error. `timeout`
// kills the child and gives TimedOut; without one the command may run for as long as it takes.
// Output beyond `max_output` bytes ends the command with CommandFailed (see above).
Task<AdbResult<std::string>> run_adb(AdbClient client, std::vector<std::string> args,
                                     std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                     std::size_t max_output = REPLY_OUTPUT_CAP);

}  // namespace tesk::adb
