#pragma once
// Child processes: started from an argument vector (never through a host shell), with standard
// input from the null device and standard output and error drained concurrently, so that large
// outputs never block the child.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tesk-runtime/runtime.hpp"

namespace tesk::runtime {

struct ProcessError {
    enum class Kind { NotFound, NotExecutable, Spawn, Io, TimedOut, OutputTooLarge };
    Kind kind = Kind::Spawn;
    std::string message;
    std::string to_string() const { return message; }
};

struct CommandOutput {
    int exit_code = 0;
    std::string out;
    std::string err;
    bool cut_short = false;  // `on_output` had read enough: the child was ended there
    bool success() const { return exit_code == 0 || cut_short; }
};

struct CommandOptions {
    std::optional<std::chrono::milliseconds> timeout;      // the child is killed then
    std::vector<std::pair<std::string, std::string>> env;  // added to / overriding ours
    std::optional<std::filesystem::path> cwd;
    // Standard output beyond this many bytes is not read: the child is killed and the command
    // fails with OutputTooLarge.
    std::optional<std::size_t> max_output;
    // Sees each piece of standard output as it arrives; returning false ends the read there:
    // the child is killed and the command succeeds with what was read (`cut_short`).
    std::function<bool(std::string_view piece)> on_output;
    // Standard error beyond this many bytes is read and dropped.
    std::optional<std::size_t> kept_error;
};

// Runs the program to its end and collects its output.
Task<std::expected<CommandOutput, ProcessError>> run_command(std::filesystem::path program,
                                                             std::vector<std::string> args,
                                                             CommandOptions options = {});

using LineCallback = std::function<void(std::string_view line)>;

// A long-lived child whose output lines go to callbacks (called on a worker thread).
class Child {
public:
    static std::expected<Child, ProcessError> spawn(asio::any_io_executor executor, std::filesystem::path program,
                                                    std::vector<std::string> args, LineCallback on_stdout_line,
                                                    LineCallback on_stderr_line, CommandOptions options = {});
    Child() = default;
    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    ~Child();  // kills the child if it still runs, unless detached

    int pid() const;
    bool running() const;
    void kill();
    void detach();
    // The exit code (128 + signal number when it was killed by a signal).
    Task<int> wait();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace tesk::runtime
