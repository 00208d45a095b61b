#pragma once
// Helpers of the bridge's own sources for building and running command lines.
#include <string>
#include <utility>
#include <vector>

#include "tesk-adb/transport.hpp"
#include "tesk-runtime/process.hpp"
#include "tesk-runtime/log.hpp"

namespace tesk::adb::detail {

// Builds an argument list. (Braced lists of literals inside co_await expressions trip g++ 12.)
template <class... A>
std::vector<std::string> argv(A&&... a) {
    std::vector<std::string> v;
    v.reserve(sizeof...(a));
    (v.emplace_back(std::forward<A>(a)), ...);
    return v;
}

// The bridge's log target.
inline auto log() {
    return runtime::logger("tesk_adb::transport");
}

// A bridge command with the runner's options (time-out, output bound, early end); errors as
// run_adb gives them.
Task<AdbResult<std::string>> run_bounded(const AdbClient& adb, std::vector<std::string> args,
                                         runtime::CommandOptions options);

// A short command: killed after the client's short time-out.
Task<AdbResult<std::string>> run_short(const AdbClient& adb, std::vector<std::string> args);

// "-s", serial, "shell", and the whole device shell line as one argument, as a short command.
Task<AdbResult<std::string>> shell_short(const AdbClient& adb, const std::string& serial, std::string line);

}  // namespace tesk::adb::detail
