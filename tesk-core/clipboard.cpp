/*
 * Reads and writes the PC clipboard by running xclip as a child process, and keeps both sync
 * directions from echoing each other. The last synced text is the shared state: host text equal to
 * it is not offered, and device text equal to it is not written. Both directions record a text
 * there under the mutex, but the mutex is not held while xclip runs. A new session is seeded with
 * the current clipboard text, so the first poll does not report it as new.
 */
#include "tesk-core/clipboard.hpp"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tesk-runtime/log.hpp"

extern char** environ;

namespace tesk::core {
namespace {

auto log() {
    return runtime::logger("tesk_core::clipboard");
}

struct RunResult {
    int status = -1;
    std::string out;
};

// Runs xclip with fixed arguments; the text goes through its standard input, never its
// command line. Bounded to one second.
std::optional<RunResult> run_xclip(const std::vector<const char*>& args, const std::string* input) {
    // Close-on-exec keeps these descriptors out of other programs started meanwhile. A stray copy
    // of a write end would keep its reader from ever seeing end of file. The copies made by dup2
    // below do not carry the flag, so xclip keeps its standard streams.
    int in_pipe[2], out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) return std::nullopt;
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        return std::nullopt;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    // When text is written, xclip must not hold the output pipe: it stays in the background, and
    // the read loop below would wait for it until the deadline. With /dev/null instead, that loop
    // meets end of file at once.
    if (input) {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    }
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // xclip -i outlives the call (and the program) to serve the selection: it must hold nothing
    // of ours, such as the session's connections.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    std::vector<char*> argv;
    for (auto* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, with 0 for success, so errno is not consulted.
    const int rc = ::posix_spawn(&pid, "/usr/bin/xclip", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    if (rc != 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        return std::nullopt;
    }
    if (input) {
        const char* p = input->data();
        std::size_t n = input->size();
        // A pipe may accept only part of the text, so the rest is sent in further rounds. Closing
        // the write end afterwards tells xclip that the text is complete.
        while (n > 0) {
            const ssize_t w = ::write(in_pipe[1], p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            p += w;
            n -= static_cast<std::size_t>(w);
        }
    }
    ::close(in_pipe[1]);
    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    char buf[4096];
    for (;;) {
        // The time left is worked out anew each round, so output arriving in small pieces or
        // interrupted calls cannot extend the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{out_pipe[0], POLLIN, 0};
        const int pr = ::poll(&p, 1, static_cast<int>(left.count()));
        if (pr < 0 && errno == EINTR) continue;
        if (pr <= 0) break;
        const ssize_t r = ::read(out_pipe[0], buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        result.out.append(buf, static_cast<std::size_t>(r));
    }
    ::close(out_pipe[0]);
    int status = 0;
    // Up to 100 checks, 10 ms apart, give the child time to exit. After that it is killed and
    // reaped, so no zombie remains, and the caller gets none.
    for (int i = 0; i < 100; ++i) {
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            // A child ended by a signal has no exit code and counts as -1, which callers treat as
            // failure.
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return result;
        }
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
}

class XclipClipboard final : public HostClipboard {
public:
    std::optional<std::string> read_text() override {
        if (!std::getenv("DISPLAY")) return std::nullopt;
        auto r = run_xclip({"xclip", "-selection", "clipboard", "-o"}, nullptr);
        if (!r || r->status != 0) return std::nullopt;
        return std::move(r->out);
    }
    std::expected<void, std::string> write_text(const std::string& text) override {
        if (!std::getenv("DISPLAY")) return std::unexpected(std::string("no display for the clipboard"));
        // xclip stays in the background to serve the selection (its output goes nowhere).
        auto r = run_xclip({"xclip", "-selection", "clipboard", "-i"}, &text);
        (void)r;
        // Success is judged by reading the clipboard back, not by the exit status of the write.
        // The text must match byte for byte.
        auto back = run_xclip({"xclip", "-selection", "clipboard", "-o"}, nullptr);
        if (!back || back->status != 0 || back->out != text)
            return std::unexpected(std::string("the clipboard did not take the text"));
        return {};
    }
};

}  // namespace

std::shared_ptr<HostClipboard> system_clipboard() {
    return std::make_shared<XclipClipboard>();
}

ClipboardSync::ClipboardSync(std::shared_ptr<HostClipboard> host) : host_(std::move(host)) {}

std::string ClipboardSync::last_synced() const {
    std::lock_guard lock(mutex_);
    return last_synced_;
}

std::optional<std::pair<std::uint64_t, std::string>> ClipboardSync::poll_host_clipboard() {
    return offer_host_text(host_->read_text());
}

std::optional<std::pair<std::uint64_t, std::string>> ClipboardSync::offer_host_text(std::optional<std::string> text) {
    if (!text || text->empty()) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (*text == last_synced_) return std::nullopt;
    // Recorded before it is returned, so the next poll of the same text gives none.
    last_synced_ = *text;
    return std::pair{take_sequence(), std::move(*text)};
}

void ClipboardSync::apply_device_clipboard(const std::string& text) {
    std::string previous;
    {
        std::lock_guard lock(mutex_);
        if (text == last_synced_) return;
        // Recorded before the write, so a poll that sees the new text while xclip is still running
        // does not send it back to the device.
        previous = std::exchange(last_synced_, text);
    }
    auto written = host_->write_text(text);
    if (!written) {
        log()->warn("Failed to write host clipboard: {}", written.error());
        // The PC clipboard still holds the old text: it must not look new to the next poll.
        std::lock_guard lock(mutex_);
        // Restored only if no other text was synced during the write; otherwise the newer entry
        // would be lost.
        if (last_synced_ == text) last_synced_ = std::move(previous);
    }
}

std::shared_ptr<ClipboardSync> new_clipboard_sync(std::shared_ptr<HostClipboard> host) {
    auto sync = std::make_shared<ClipboardSync>(std::move(host));
    auto text = sync->host().read_text();
    // Seeding needs no lock: nobody else sees the state yet.
    if (text) sync->seed(std::move(*text));
    return sync;
}

}  // namespace tesk::core
