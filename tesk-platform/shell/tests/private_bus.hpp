#pragma once
// A session bus of a test's own: dbus-daemon listening on a socket in the test's folder. The
// daemon is ready once it prints its address (it does so after it listens): the socket file
// alone can be there before connections are taken, which a loaded machine shows.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace tesk::platform::testing {

class PrivateBus {
public:
    explicit PrivateBus(const std::filesystem::path& socket) : address_("unix:path=" + socket.string()) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        // The daemon writes its address to its descriptor 3.
        constexpr int CHILD_FD = 3;
        int write_end = fds[1];
        if (write_end == CHILD_FD) {
            write_end = ::fcntl(fds[1], F_DUPFD_CLOEXEC, CHILD_FD + 1);
            ::close(fds[1]);
        }
        std::vector<std::string> args{"dbus-daemon",           "--session",        "--nofork", "--nopidfile",
                                      "--address=" + address_, "--print-address=3"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, write_end, CHILD_FD);
        if (write_end < 0 || ::posix_spawn(&pid_, "/usr/bin/dbus-daemon", &actions, nullptr, argv.data(), environ) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        if (write_end >= 0) ::close(write_end);
        // One line, the address, when it listens; the end of the pipe when it gave up.
        std::string line;
        char c = 0;
        while (pid_ > 0) {
            const ssize_t n = ::read(fds[0], &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n != 1 || c == '\n') break;
            line.push_back(c);
        }
        ::close(fds[0]);
        ready_ = pid_ > 0 && c == '\n' && !line.empty();
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }

private:
    std::string address_;
    pid_t pid_ = 0;
    bool ready_ = false;
};

}  // namespace tesk::platform::testing
