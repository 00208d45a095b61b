/*
 * Builds the bridge's errors and turns them into text for users. Each factory sets the kind and
 * the fields that belong to it and leaves the others at their defaults, and to_string picks its
 * wording by kind and reads those same fields.
 */
#include "tesk-adb/error.hpp"

#include <fmt/format.h>

#include "tesk-adb/text.hpp"

namespace tesk::adb {

// Two errors are equal only when every field matches, so a factory that filled an unrelated field
// would break comparisons.
AdbError AdbError::adb_not_found() {
    return AdbError{.kind = Kind::AdbNotFound};
}

AdbError AdbError::server_not_found(std::filesystem::path path) {
    return AdbError{.kind = Kind::ServerNotFound, .path = std::move(path)};
}

AdbError AdbError::command_failed(std::string command, std::string output) {
    return AdbError{.kind = Kind::CommandFailed, .command = std::move(command), .output = std::move(output)};
}

AdbError AdbError::io(std::string message) {
    return AdbError{.kind = Kind::Io, .message = std::move(message)};
}

AdbError AdbError::timed_out(std::string command, std::chrono::milliseconds timeout) {
    return AdbError{.kind = Kind::TimedOut, .command = std::move(command), .timeout = timeout};
}

std::string AdbError::to_string() const {
    switch (kind) {
        case Kind::AdbNotFound:
            return "adb executable not found. Install Android Platform-Tools or set ADB_PATH.";
        case Kind::ServerNotFound:
            return fmt::format("server binary not found at {}. Build server (server\\build.ps1) first.",
                               decode_utf8_lossy(path.native()));
        case Kind::CommandFailed:
            return fmt::format("adb command failed ({}): {}", command, output);
        case Kind::Io:
            return fmt::format("I/O error: {}", message);
        case Kind::TimedOut:
            return fmt::format("adb command timed out ({}): no answer after {} ms", command, timeout.count());
    }
    // Reached only by a value outside the enumerators. With no default label above, a compiler can
    // warn when a new kind has no text.
    return {};
}

}  // namespace tesk::adb
