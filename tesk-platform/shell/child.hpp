#pragma once
// Starting the desktop's helper programs. Internal to the shell services.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesk-platform/shell/error.hpp"

namespace tesk::platform::detail {

// The first executable regular file called `name` in the directories of PATH, read now.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// Starts `program` with `args` (argv[0] is the program's file name) in a session of its own,
// with standard input, output and error on the null device and no other descriptor inherited,
// and does not wait for it; a background thread reaps it when it ends.
std::expected<void, ShellError> spawn_detached(const std::filesystem::path& program,
                                               const std::vector<std::string>& args);

struct ChildResult {
    int exit_code = 0;  // 128 + the signal number when a signal ended it
    std::string out;
};

// Runs `program` to its end (blocking the calling thread) and collects its standard output;
// standard input and error are on the null device.
std::expected<ChildResult, ShellError> run_to_end(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args);

}  // namespace tesk::platform::detail
