/*
 * Starts Xvfb as a child process, learns its display number through a pipe and points DISPLAY
 * there, then stops and reaps it in the destructor. DISPLAY changes for the whole process, so the
 * server has to be created before code that opens the default display.
 */
#include "tesk-platform/x11/tests/private_x_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tesk::platform::x11::testing {

PrivateXServer::PrivateXServer() {
    int fds[2];
    if (pipe(fds) != 0) {
        reason_ = "pipe failed";
        return;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        reason_ = "fork failed";
        return;
    }
    if (pid == 0) {
        // The server ends with the test process however that ends (a crash, an abort, exit).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before prctl ran would trigger no signal, so this check covers that
        // gap.
        if (getppid() == 1) _exit(127);  // the test process is gone already
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        // Quiet: the server's own chatter goes to the null device.
        const int null_fd = ::open("/dev/null", O_WRONLY);
        if (null_fd >= 0) {
            dup2(null_fd, 1);
            dup2(null_fd, 2);
        }
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
               "+extension", "RANDR", "-noreset", static_cast<char*>(nullptr));
        // Reached only when exec fails; _exit skips the exit handlers and static destructors
        // copied from the parent.
        _exit(127);
    }
    // With this copy closed, the read below sees end of file once the child is gone.
    close(fds[1]);
    pid_ = pid;
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    for (int waited = 0; waited < 100; ++waited) {  // at most 10 s
        if (poll(&p, 1, 100) > 0) {
            char buf[16];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<std::size_t>(n));
            if (number.find('\n') != std::string::npos) break;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Already reaped, so the destructor must not signal a process id that may be reused.
            pid_ = -1;
            break;
        }
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
    if (number.empty()) {
        reason_ = "Xvfb could not be started";
        return;
    }
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
}

// A function-local static is built once even when threads race, and destroyed at normal exit.
PrivateXServer& process_x_server() {
    static PrivateXServer server;
    return server;
}

PrivateXServer::~PrivateXServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

}  // namespace tesk::platform::x11::testing
