#pragma once
// The one error type of every bridge operation.
#include <chrono>
#include <filesystem>
#include <string>

namespace tesk::adb {

struct AdbError {
    enum class Kind {
        AdbNotFound,     // the bridge executable cannot be found
        ServerNotFound,  // the local device-server archive is not a regular file (path)
        CommandFailed,   // the bridge exited non-zero, or reported a failure (command, output)
        Io,              // starting or waiting for the child failed (message)
        TimedOut,        // a command did not finish in time and was killed (command, timeout)
    };

    Kind kind = Kind::Io;
    std::filesystem::path path;
    std::string command;
    std::string output;
    std::string message;
    std::chrono::milliseconds timeout{0};

    static AdbError adb_not_found();
    static AdbError server_not_found(std::filesystem::path path);
    static AdbError command_failed(std::string command, std::string output);
    static AdbError io(std::string message);
    static AdbError timed_out(std::string command, std::chrono::milliseconds timeout);

    // The fixed message text shown to users ("adb command failed (adb -s X pull ...): ...").
    std::string to_string() const;

    bool operator==(const AdbError&) const = default;
};

}  // namespace tesk::adb
