/*
 * Finds helper programs on PATH and starts them with posix_spawn, either detached or run to the
 * end with their output collected. Both ways build the argument vector and the spawn settings with
 * the same helpers, put unused standard streams on the null device and close the other descriptors
 * in the child. Both also reap the child, so no zombie process stays behind.
 */
#include "tesk-platform/shell/child.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace tesk::platform::detail {
namespace {

// Folders usually carry the execute bit too, hence the test for a regular file; stat follows
// links, so a link to a program counts.
bool is_executable_file(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The returned pointers borrow from `args` and `argv0`, so both must stay alive and unchanged
// until the spawn call returns.
std::vector<char*> make_argv(const std::filesystem::path& program, const std::vector<std::string>& args,
                             std::string& argv0) {
    argv0 = program.filename().string();
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(argv0.data());
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Ties the two C objects to a scope, so that they are destroyed on error returns as well.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// `err` is an errno number; posix_spawn returns it instead of setting errno.
ShellError spawn_error(const std::filesystem::path& program, int err) {
    return {ShellError::Kind::Spawn, "could not start " + program.string() + ": " + std::strerror(err)};
}

// Follows the shell's convention: a child killed by signal 9 gives 128 + 9 = 137.
int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    const char* path_env = std::getenv("PATH");
    // The default list applies when PATH is unset; a PATH that is set but empty yields no folder
    // at all.
    std::string_view dirs = path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        // An empty entry means the working folder; helper programs are never taken from there.
        if (!dir.empty()) {
            std::filesystem::path candidate = std::filesystem::path(dir) / name;
            if (is_executable_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::expected<void, ShellError> spawn_detached(const std::filesystem::path& program,
                                               const std::vector<std::string>& args) {
    std::string argv0;
    auto argv = make_argv(program, args, argv0);
    SpawnSetup s;
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&s.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // Actions run in the order they were added, so descriptors 0 to 2 are in place before all from
    // 3 up are closed.
    posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
    posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), environ);
    if (rc != 0) return std::unexpected(spawn_error(program, rc));
    // Waiting on a thread of its own reaps the child without blocking the caller; the pid is
    // captured by value because this function returns first.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
    return {};
}

std::expected<ChildResult, ShellError> run_to_end(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args) {
    int pipe_fds[2];
    // Close-on-exec keeps the write end out of children that other threads start meanwhile; a copy
    // held there would delay the end of file awaited below.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(spawn_error(program, errno));
    std::string argv0;
    auto argv = make_argv(program, args, argv0);
    pid_t pid = 0;
    int rc = 0;
    {
        SpawnSetup s;
        posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
        // The duplicate on descriptor 1 does not inherit close-on-exec, so it survives into the
        // program.
        posix_spawn_file_actions_adddup2(&s.actions, pipe_fds[1], 1);
        posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
        rc = ::posix_spawn(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), environ);
    }
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        return std::unexpected(spawn_error(program, rc));
    }
    ChildResult result;
    char buf[4096];
    // The output is drained before waitpid, since a child that fills the pipe would block and
    // never exit. The parent's write end is already closed, so read returns 0 once the child's
    // side is gone.
    while (true) {
        const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
        if (n > 0) {
            result.out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(spawn_error(program, errno));
    }
    result.exit_code = exit_code_of(status);
    return result;
}

}  // namespace tesk::platform::detail
