/*
 * Turns the first termination signal into one call on the UI thread. The handler and a detached
 * watcher thread share a pipe, whose write end is a global because a handler is given nothing but
 * the signal number. The watcher takes one byte, posts the request and ends.
 */
#include "tesk-app/shell/termination.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace tesk::app::shell {
namespace {

std::atomic<int> g_write_end{-1};
std::atomic<bool> g_signalled{false};

// Only async-signal-safe calls here.
void on_signal(int signal) {
    // The exchange sets the flag and reads its old value in one step, so one signal alone gets
    // past it. A second SIGTERM (15) exits with 143.
    if (g_signalled.exchange(true)) ::_exit(128 + signal);
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    const int fd = g_write_end.load();
    if (fd < 0 || ::write(fd, &number, 1) != 1) ::_exit(128 + signal);
    errno = saved;
}

}  // namespace

void install_termination_signals(std::shared_ptr<ui::UiExecutor> ui_executor, std::function<void(int)> on_request) {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;  // the default actions stay
    // Must be set before the handlers go in: a handler that finds -1 here ends the process.
    g_write_end.store(fds[1]);
    std::thread([read_end = fds[0], ui_executor = std::move(ui_executor), on_request = std::move(on_request)] {
        unsigned char number = 0;
        for (;;) {
            const ssize_t n = ::read(read_end, &number, 1);
            if (n == 1) break;
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        const int signal = number;
        ui_executor->post([on_request, signal] { on_request(signal); });
    }).detach();
    struct sigaction action {};
    action.sa_handler = &on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

void close_for_termination(ui::App& app, ui::WindowId main_window) {
    app.request_close_from_system(main_window);
    for (const auto id : app.window_ids()) app.request_close_from_system(id);
    app.quit();
}

}  // namespace tesk::app::shell
