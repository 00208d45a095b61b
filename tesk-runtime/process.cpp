#include "tesk-runtime/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "tesk-runtime/log.hpp"

extern char** environ;

namespace tesk::runtime {

using boost::system::error_code;

namespace {

std::vector<std::string> build_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view kv(*e);
        const auto eq = kv.find('=');
        if (eq == std::string_view::npos) continue;
        vars[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
    }
    for (const auto& [k, v] : extra) vars[k] = v;
    std::vector<std::string> out;
    out.reserve(vars.size());
    for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
}

ProcessError spawn_error(const std::filesystem::path& program, int err) {
    ProcessError e;
    if (err == ENOENT || err == ENOTDIR) {
        e.kind = ProcessError::Kind::NotFound;
    } else if (err == EACCES || err == ENOEXEC || err == EPERM) {
        e.kind = ProcessError::Kind::NotExecutable;
    } else {
        e.kind = ProcessError::Kind::Spawn;
    }
    e.message = "failed to start " + program.string() + ": " + std::strerror(err);
    return e;
}

// A started child: its pid, a pidfd to await its exit, and the read ends of its output pipes.
struct Started {
    int pid = -1;
    int pidfd = -1;
    int out_fd = -1;
    int err_fd = -1;
};

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// posix_spawn reports exec failures (missing program, no execute permission) as its result.
// The child keeps descriptors 0 to 2 only, and gets a process group of its own, so that a kill
// also reaches what it started (a shell's children would otherwise keep the output pipes open).
std::expected<Started, ProcessError> start(const std::filesystem::path& program, const std::vector<std::string>& args,
                                           const CommandOptions& options) {
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(spawn_error(program, errno));
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return std::unexpected(spawn_error(program, e));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    // Whatever else is open here (a socket another thread opened a moment ago, before it could
    // be marked close-on-exec) stays out of the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);

    const auto env = build_environment(options.env);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string exe = program.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const bool search_path = !program.has_parent_path();
    const int rc = search_path ? ::posix_spawnp(&pid, exe.c_str(), &actions, &attr, argv.data(), envp.data())
                               : ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return std::unexpected(spawn_error(program, rc));
    }
    Started s;
    s.pid = pid;
    s.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    s.out_fd = out_pipe[0];
    s.err_fd = err_pipe[0];
    if (s.pidfd < 0) {
        const int e = errno;
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        close_fd(s.out_fd);
        close_fd(s.err_fd);
        return std::unexpected(spawn_error(program, e));
    }
    return s;
}

// Waits (without blocking a thread) for the child to end and reaps it; returns the raw status.
Task<int> wait_exit(asio::posix::stream_descriptor& pidfd, int pid) {
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) co_return status;
        if (r < 0 && errno != EINTR) co_return -1;
        auto [ec] =
            co_await pidfd.async_wait(asio::posix::descriptor_base::wait_read, asio::as_tuple(asio::use_awaitable));
        if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    }
}

void kill_group(int pid) {
    if (pid <= 0) return;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

// Collects a child so that it never stays a zombie: a killed child is gone within moments;
// one that still runs (left to run, or stuck in the kernel) is waited for on a thread of its own.
void reap(int pid) {
    if (pid <= 0) return;
    for (int i = 0; i < 50; ++i) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    }).detach();
}

// Ends a child whose waiter did not run to the end (the task was cancelled or destroyed, the
// runtime shut down): kills its process group, so that nothing it started runs on, and reaps it.
struct ChildReaper {
    int pid = -1;
    bool reaped = false;    // the child's exit was collected
    bool finished = false;  // and its output pipes were closed by everything that held them
    ~ChildReaper() {
        if (finished) return;
        if (reaped) {
            // What the child started may still run and hold the pipes: its group goes too.
            ::kill(-pid, SIGKILL);
            return;
        }
        kill_group(pid);
        reap(pid);
    }
};

// Why a read of standard output stopped before the end of the pipe.
enum class ReadStop { None, TooLarge, Enough };

// Reads to the end of the pipe, keeping at most `keep` bytes (the rest is read and dropped).
Task<void> read_all(asio::readable_pipe& pipe, std::string& sink, std::size_t keep) {
    char buf[65536];
    for (;;) {
        auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        if (n > 0 && sink.size() < keep) sink.append(buf, std::min(n, keep - sink.size()));
        if (ec) co_return;
    }
}

// Reads standard output up to the command's bound; at the bound (or when `on_output` has read
// enough) the child's group is killed, so that the pipe ends and nothing more is taken in.
Task<void> read_output(asio::readable_pipe& pipe, std::string& sink, const CommandOptions& options, int pid,
                       ReadStop& stop) {
    char buf[65536];
    for (;;) {
        auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        if (n > 0) {
            if (options.max_output && sink.size() + n > *options.max_output) {
                stop = ReadStop::TooLarge;
                kill_group(pid);
                co_return;
            }
            sink.append(buf, n);
            if (options.on_output && !options.on_output(std::string_view(buf, n))) {
                stop = ReadStop::Enough;
                kill_group(pid);
                co_return;
            }
        }
        if (ec) co_return;
    }
}

constexpr std::size_t MAX_LINE_BYTES = 64 * 1024;

Task<void> read_lines(asio::readable_pipe& pipe, const LineCallback& on_line) {
    char buf[16384];
    std::string pending;
    for (;;) {
        auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        if (n > 0) {
            pending.append(buf, n);
            std::size_t start = 0;
            for (;;) {
                const auto nl = pending.find('\n', start);
                if (nl == std::string::npos) break;
                std::string_view line(pending.data() + start, nl - start);
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                if (on_line) on_line(line);
                start = nl + 1;
            }
            pending.erase(0, start);
            // A line without an end is passed on in pieces rather than held without bound.
            if (pending.size() > MAX_LINE_BYTES) {
                if (on_line) on_line(pending);
                pending.clear();
            }
        }
        if (ec) {
            if (!pending.empty() && on_line) on_line(pending);
            co_return;
        }
    }
}

int exit_code_of(int native_status) {
    if (WIFEXITED(native_status)) return WEXITSTATUS(native_status);
    if (WIFSIGNALED(native_status)) return 128 + WTERMSIG(native_status);
    return native_status;
}

struct KillTimer {
    asio::steady_timer timer;
    bool fired = false;
    explicit KillTimer(asio::any_io_executor ex) : timer(ex) {}
};

}  // namespace

Task<std::expected<CommandOutput, ProcessError>> run_command(std::filesystem::path program,
                                                             std::vector<std::string> args, CommandOptions options) {
    using namespace asio::experimental::awaitable_operators;
    auto ex = co_await asio::this_coro::executor;
    auto started = start(program, args, options);
    if (!started) co_return std::unexpected(started.error());
    asio::readable_pipe out(ex, started->out_fd);
    asio::readable_pipe err(ex, started->err_fd);
    asio::posix::stream_descriptor pidfd(ex, started->pidfd);
    const int pid = started->pid;
    ChildReaper reaper{pid};

    std::shared_ptr<KillTimer> killer;
    if (options.timeout) {
        killer = std::make_shared<KillTimer>(ex);
        killer->timer.expires_after(*options.timeout);
        killer->timer.async_wait([killer, pid](const error_code& ec) {
            if (ec) return;
            killer->fired = true;
            kill_group(pid);
        });
    }

    CommandOutput result;
    int status = 0;
    ReadStop stop = ReadStop::None;
    auto exit_waiter = [&]() -> Task<void> {
        status = co_await wait_exit(pidfd, pid);
        reaper.reaped = true;
    };
    co_await (read_output(out, result.out, options, pid, stop) &&
              read_all(err, result.err, options.kept_error.value_or(SIZE_MAX)) && exit_waiter());
    reaper.finished = true;
    if (killer) killer->timer.cancel();

    if (stop == ReadStop::TooLarge) {
        co_return std::unexpected(ProcessError{
            ProcessError::Kind::OutputTooLarge,
            program.filename().string() + " wrote more than " + std::to_string(*options.max_output) + " bytes"});
    }
    if (stop == ReadStop::Enough) {
        result.cut_short = true;
        result.exit_code = 0;
        co_return result;
    }

    if (killer && killer->fired) {
        co_return std::unexpected(
            ProcessError{ProcessError::Kind::TimedOut, program.filename().string() + " did not finish within " +
                                                           std::to_string(options.timeout->count()) + " ms"});
    }
    if (status < 0) {
        co_return std::unexpected(ProcessError{ProcessError::Kind::Io, "waiting for " + program.string() + " failed"});
    }
    result.exit_code = exit_code_of(status);
    co_return result;
}

struct Child::Impl {
    Impl(asio::any_io_executor ex, const Started& s)
        : out(ex, s.out_fd), err(ex, s.err_fd), pidfd(ex, s.pidfd), pid(s.pid), exit_signal(detail::Signal::create()) {}
    // The last owner is gone (the handle and the tasks that read and await the child, which the
    // runtime drops at its shutdown): a child not seen to exit is ended and reaped here, and a
    // detached one is left to run but still reaped when it ends.
    ~Impl() {
        bool exited;
        {
            std::lock_guard lock(mutex);
            exited = exit_code.has_value();
        }
        if (exited) return;
        if (detached) {
            std::thread([p = pid] {
                while (::waitpid(p, nullptr, 0) < 0 && errno == EINTR) {}
            }).detach();
            return;
        }
        kill_group(pid);
        reap(pid);
    }
    asio::readable_pipe out;
    asio::readable_pipe err;
    asio::posix::stream_descriptor pidfd;
    int pid = -1;
    std::mutex mutex;
    std::optional<int> exit_code;
    bool detached = false;
    std::shared_ptr<detail::Signal> exit_signal;
};

std::expected<Child, ProcessError> Child::spawn(asio::any_io_executor executor, std::filesystem::path program,
                                                std::vector<std::string> args, LineCallback on_stdout_line,
                                                LineCallback on_stderr_line, CommandOptions options) {
    auto started = start(program, args, options);
    if (!started) return std::unexpected(started.error());
    auto impl = std::make_shared<Impl>(executor, *started);

    asio::co_spawn(
        executor, [impl, cb = std::move(on_stdout_line)]() -> Task<void> { co_await read_lines(impl->out, cb); },
        asio::detached);
    asio::co_spawn(
        executor, [impl, cb = std::move(on_stderr_line)]() -> Task<void> { co_await read_lines(impl->err, cb); },
        asio::detached);
    asio::co_spawn(
        executor,
        [impl]() -> Task<void> {
            const int status = co_await wait_exit(impl->pidfd, impl->pid);
            {
                std::lock_guard lock(impl->mutex);
                impl->exit_code = status < 0 ? -1 : exit_code_of(status);
            }
            impl->exit_signal->notify();
        },
        asio::detached);

    Child child;
    child.impl_ = std::move(impl);
    return child;
}

Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        if (impl_ && !impl_->detached) kill();
        impl_ = std::move(o.impl_);
    }
    return *this;
}

Child::~Child() {
    if (impl_ && !impl_->detached) kill();
}

int Child::pid() const {
    return impl_ ? impl_->pid : -1;
}

bool Child::running() const {
    if (!impl_) return false;
    std::lock_guard lock(impl_->mutex);
    return !impl_->exit_code.has_value();
}

void Child::kill() {
    if (!impl_) return;
    bool alive;
    {
        std::lock_guard lock(impl_->mutex);
        alive = !impl_->exit_code.has_value();
    }
    if (alive) kill_group(impl_->pid);
}

void Child::detach() {
    if (impl_) impl_->detached = true;
}

Task<int> Child::wait() {
    auto impl = impl_;
    if (!impl) co_return -1;
    for (;;) {
        std::uint64_t seen;
        {
            std::lock_guard lock(impl->mutex);
            if (impl->exit_code) co_return *impl->exit_code;
            seen = impl->exit_signal->generation();
        }
        co_await impl->exit_signal->wait_changed(seen);
    }
}

}  // namespace tesk::runtime
