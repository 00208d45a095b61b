#pragma once
// What a started device server leaves behind, and how it is removed again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tesk-adb/transport.hpp"

namespace tesk::adb {

inline constexpr std::string_view SERVER_DEVICE_PATH = "/data/local/tmp/tesk-server.jar";
inline constexpr std::string_view SERVER_CLASS = "com.tesk.server.Server";
inline constexpr std::string_view HEARTBEAT_PATH = "/data/local/tmp/tesk-server.hb";
inline constexpr std::string_view STATE_PATH = "/data/local/tmp/tesk-server.state";
inline constexpr std::string_view DISPLAY_PATH = "/data/local/tmp/tesk-server.display";
// The phone's own stay-on-while-plugged-in value, kept while the program has changed it.
inline constexpr std::string_view STAY_ON_MEMO_PATH = "/data/local/tmp/tesk-server.stay-on";

struct RunningServer {
    ServerProcess child;
    std::string serial;
    std::string socket_name;
    AdbClient adb;
    std::uint16_t local_port = 0;
    bool app_started = false;
};

// Kills the server's bridge child and waits for it, removes its forward, then ends only this
// server (when it started an app: other sessions may share the device) or cleans the device
// up. Never fails.
Task<void> teardown_server(RunningServer server);

// Only the PC side of the server: kills its bridge child, waits for it and removes its forward.
// The server on the device is left to end as its connections close (for when another session
// on the device runs a server that the narrower of the clean-ups above would end too).
Task<void> teardown_server_link(RunningServer server);

// Start-up clean-up: on the given device, else on the first device a fresh listing shows in
// state "device". Never fails.
Task<void> startup_cleanup(AdbClient adb, std::optional<std::string> serial);

// The shell line that writes the phone's stay-on value into the memo file, unless the memo
// is kept already (the first change wins: it holds the phone's own value).
std::string remember_stay_on_line();
// The shell line that puts the remembered value back and drops the memo; without a memo the
// setting is left alone.
std::string restore_stay_on_line();

// The shell line that ends exactly the server started with this socket name (not one whose
// name merely begins with it).
std::string pkill_server_line(std::string_view socket_name);

}  // namespace tesk::adb
