/*
 * Keeps one running instance per user and lets a second start bring the first to the front. An
 * exclusive lock on a file in an owner-only folder decides who is the instance; its holder can
 * then run a listener on a Unix socket in the same folder. A later starter that finds the lock
 * taken can send a request over that socket, or look for the window by title through X11. The lock
 * must be held before the listener starts, because starting removes whatever socket is at the
 * path. Both sides must use the same name and folder to meet.
 */
#include "tesk-platform/instance/instance.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tesk-platform/window/window.hpp"

namespace tesk::platform::instance {

namespace fs = std::filesystem;

namespace {

// Adds the text of the current errno, so a caller that cleans up first has to put errno back
// before calling this.
InstanceError unavailable(std::string what) {
    return {InstanceError::Kind::Unavailable, std::move(what) + ": " + std::strerror(errno)};
}

// lstat does not follow a symbolic link, so a link is refused even when it leads to a suitable
// folder. Any group or other bit also refuses: 0700 passes, but 0750 leaves 050 after the mask.
bool owner_only_folder(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

InstanceLock::InstanceLock(InstanceLock&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) {
    // Without this the moved-from object's destructor would unlink the lock file and close the
    // descriptor the new owner relies on.
    o.fd_ = -1;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& o) noexcept {
    // Moving onto itself must do nothing, since release would give up the very lock being kept.
    if (this != &o) {
        release();
        fd_ = o.fd_;
        path_ = std::move(o.path_);
        o.fd_ = -1;
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    release();
}

void InstanceLock::release() {
    if (fd_ < 0) return;
    // Removed while still held, so that a starter that opened it meanwhile sees a removed
    // file and tries again with a fresh one.
    ::unlink(path_.c_str());
    ::close(fd_);
    // Marks the lock as given up, so a second release, such as the one from the destructor, does
    // nothing.
    fd_ = -1;
}

// A folder given by the caller is used or refused, with no fallback. Otherwise XDG_RUNTIME_DIR is
// taken if it is absolute and owner-only, and failing that a folder under /tmp: name "app" and
// user id 1000 give /tmp/app-1000.
std::expected<fs::path, InstanceError> lock_folder(std::string_view name, std::optional<fs::path> runtime_dir) {
    if (runtime_dir) {
        if (!owner_only_folder(*runtime_dir))
            return std::unexpected(InstanceError{InstanceError::Kind::Unavailable, "lock folder is not owner-only"});
        return *runtime_dir;
    }
    if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x == '/' && owner_only_folder(x)) return fs::path(x);
    const fs::path dir = fs::path("/tmp") / (std::string(name) + "-" + std::to_string(::getuid()));
    // An existing folder is acceptable at this point, but since other users can create names in
    // /tmp, its owner and mode are checked next.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(unavailable("cannot create " + dir.string()));
    if (!owner_only_folder(dir))
        return std::unexpected(InstanceError{InstanceError::Kind::Unavailable, dir.string() + " is not ours alone"});
    return dir;
}

std::expected<InstanceLock, InstanceError> acquire_instance_lock(std::string_view name,
                                                                 std::optional<fs::path> runtime_dir) {
    auto dir = lock_folder(name, std::move(runtime_dir));
    if (!dir) return std::unexpected(dir.error());
    const fs::path path = *dir / (std::string(name) + ".lock");
    // Each round opens, locks and then checks that the path still names the locked file. The bound
    // keeps a path that changes again and again from holding up the start forever.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return std::unexpected(unavailable("cannot open " + path.string()));
        // LOCK_NB returns at once instead of waiting. The kernel drops the lock when its holder
        // ends, so a file left by a crash does not block the next start.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // close may overwrite errno, which is needed both for the choice below and for the
            // message.
            const int e = errno;
            ::close(fd);
            if (e == EWOULDBLOCK)
                return std::unexpected(InstanceError{InstanceError::Kind::AlreadyRunning, "another instance runs"});
            errno = e;
            return std::unexpected(unavailable("cannot lock " + path.string()));
        }
        // The file may have been removed by the previous holder between our open and lock.
        struct stat held {
        }, now{};
        // Inode and device together identify a file. A lock on an unlinked file would exclude
        // nobody, because another starter could create and lock a new file at the same path.
        if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
            held.st_dev == now.st_dev) {
            // From here the descriptor belongs to this object, whose destructor unlinks the file
            // and closes it.
            InstanceLock lock;
            lock.fd_ = fd;
            lock.path_ = path;
            const std::string pid = std::to_string(::getpid()) + "\n";
            // Emptied first so that a shorter pid leaves no digits of a longer one behind. The
            // lock itself does not depend on this text, so a failed write is ignored.
            if (::ftruncate(fd, 0) == 0) (void)!::write(fd, pid.data(), pid.size());
            return lock;
        }
        ::close(fd);
    }
    return std::unexpected(InstanceError{InstanceError::Kind::Unavailable, "lock file keeps changing"});
}

// Gives false when no X display can be opened, as well as when no window could be activated.
bool activate_running_instance(std::string_view title) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const bool ok = window::activate_window_by_title(d, title);
    XCloseDisplay(d);
    return ok;
}

namespace {

// Both ends compare these texts in full and use their lengths, 5 and 3 bytes, as read limits, so a
// change must reach both sides.
constexpr std::string_view SHOW_REQUEST = "show\n";
constexpr std::string_view SHOW_ANSWER = "ok\n";

std::expected<fs::path, InstanceError> socket_path(std::string_view name, std::optional<fs::path> runtime_dir) {
    auto dir = lock_folder(name, std::move(runtime_dir));
    if (!dir) return std::unexpected(dir.error());
    return *dir / (std::string(name) + ".sock");
}

// The address of the socket file `p`. A path longer than an address holds is reached through
// an open handle of its folder (/proc/self/fd/N/name), kept open as long as the address lives.
class SocketAddress {
public:
    explicit SocketAddress(const fs::path& p) {
        address_.sun_family = AF_UNIX;
        std::string text = p.native();
        // The text must stay shorter than the array to leave room for a final zero: on Linux the
        // array has 108 bytes, so 107 characters fit and 108 take the detour through the folder
        // handle.
        if (text.size() >= sizeof address_.sun_path) {
            folder_fd_ = ::open(p.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (folder_fd_ < 0) return;
            text = "/proc/self/fd/" + std::to_string(folder_fd_) + "/" + p.filename().string();
            if (text.size() >= sizeof address_.sun_path) return;
        }
        // No terminator is copied; the zero-initialised address already supplies it.
        std::memcpy(address_.sun_path, text.c_str(), text.size());
        usable_ = true;
    }
    ~SocketAddress() {
        if (folder_fd_ >= 0) ::close(folder_fd_);
    }
    // A copy would close the same folder descriptor twice.
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;

    bool usable() const { return usable_; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
    socklen_t size() const { return sizeof address_; }

private:
    sockaddr_un address_{};
    int folder_fd_ = -1;
    bool usable_ = false;
};

// The kernel supplies the peer's user id, so the peer does not state it itself. Both the listener
// and the requester check it before they exchange any text.
bool peer_is_this_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred && cred.uid == ::getuid();
}

// Reads until a line feed, `max` bytes or the deadline, whichever comes first.
std::string read_line(int fd, std::size_t max, std::chrono::milliseconds limit) {
    std::string out;
    // The deadline is fixed once, so a peer that sends one byte at a time cannot stretch the wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (out.size() < max && !out.ends_with('\n')) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[64];
        // Never asks for more than is still allowed: with a maximum of 5 and 3 bytes received, at
        // most 2 more are read.
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, max - out.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

bool send_all(int fd, std::string_view text) {
    while (!text.empty()) {
        // MSG_NOSIGNAL turns a peer that has hung up into an error return; otherwise SIGPIPE could
        // end the process.
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// Owns the descriptors, the socket file and the thread. The thread works through a plain pointer
// to this object, so the fields it reads are set before it starts and the object must outlive it.
struct ShowListener::Impl {
    fs::path path;
    ino_t inode = 0;
    int listen_fd = -1;
    int wake[2] = {-1, -1};
    Callback on_show;
    std::thread thread;

    ~Impl() {
        // The byte wakes the poll in run, and the join must finish before any descriptor is
        // closed, as the thread still uses them. The listener must therefore not be destroyed from
        // within on_show, where the thread would be joining itself.
        if (wake[1] >= 0) (void)!::write(wake[1], "x", 1);
        if (thread.joinable()) thread.join();
        // Only our own socket goes: a later instance may have put its own in its place.
        struct stat st {};
        // A start that failed before binding has no listen_fd and leaves the path alone.
        if (listen_fd >= 0 && ::lstat(path.c_str(), &st) == 0 && st.st_ino == inode) ::unlink(path.c_str());
        for (int fd : {listen_fd, wake[0], wake[1]})
            if (fd >= 0) ::close(fd);
    }

    // Runs on the listener thread, and so does on_show. Clients are served one at a time, so the
    // one-second limit keeps a silent one from holding up the rest. The answer goes out only after
    // on_show has returned.
    void serve(int fd) const {
        if (!peer_is_this_user(fd)) return;
        if (read_line(fd, SHOW_REQUEST.size(), std::chrono::milliseconds(1000)) != SHOW_REQUEST) return;
        if (on_show) on_show();
        (void)send_all(fd, SHOW_ANSWER);
    }

    void run() const {
        for (;;) {
            pollfd p[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            const int r = ::poll(p, 2, -1);
            if (r < 0 && errno == EINTR) continue;
            // The wake pipe is looked at before the socket, so shutdown takes precedence over a
            // waiting client.
            if (r < 0 || (p[1].revents & (POLLIN | POLLHUP))) return;
            if (!(p[0].revents & POLLIN)) continue;
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            serve(fd);
            ::close(fd);
        }
    }
};

std::expected<std::unique_ptr<ShowListener>, InstanceError> ShowListener::start(std::string_view name, Callback on_show,
                                                                                std::optional<fs::path> runtime_dir) {
    auto path = socket_path(name, std::move(runtime_dir));
    if (!path) return std::unexpected(path.error());
    // Created before the descriptors so that the early returns below clean up through its
    // destructor.
    auto impl = std::make_unique<Impl>();
    impl->path = *path;
    impl->on_show = std::move(on_show);
    if (::pipe2(impl->wake, O_CLOEXEC) != 0) return std::unexpected(unavailable("cannot make a pipe"));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(unavailable("cannot make a socket"));
    // The lock is ours, so whatever is left at the path belongs to an instance that is gone.
    ::unlink(path->c_str());
    const SocketAddress a(*path);
    if (!a.usable() || ::bind(fd, a.get(), a.size()) != 0) {
        // Until listen_fd is set, the socket does not belong to impl and has to be closed by hand,
        // with errno kept for the message.
        const int e = errno;
        ::close(fd);
        errno = e;
        return std::unexpected(unavailable("cannot bind " + path->string()));
    }
    impl->listen_fd = fd;
    // The folder is owner-only already; the socket itself is as well.
    struct stat st {};
    if (::chmod(path->c_str(), 0600) != 0 || ::lstat(path->c_str(), &st) != 0)
        return std::unexpected(unavailable("cannot restrict " + path->string()));
    // Remembered so that the destructor can tell this socket from one that a later instance put at
    // the same path.
    impl->inode = st.st_ino;
    if (::listen(fd, 4) != 0) return std::unexpected(unavailable("cannot listen on " + path->string()));
    // The object stays at the same heap address when its unique_ptr is moved, so the thread's
    // pointer remains valid.
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<ShowListener>(new ShowListener(std::move(impl)));
}

ShowListener::ShowListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is a complete type and unique_ptr can delete it.
ShowListener::~ShowListener() = default;
const fs::path& ShowListener::path() const {
    return impl_->path;
}

// True only if a listener of the same user sent back the full answer. The limit covers the wait
// for that answer, which includes the time the other side's callback takes.
bool request_show(std::string_view name, std::optional<fs::path> runtime_dir, std::chrono::milliseconds limit) {
    auto path = socket_path(name, std::move(runtime_dir));
    if (!path) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const SocketAddress a(*path);
    // The steps run left to right and stop at the first failure, so nothing is sent before the
    // peer's user has been checked.
    bool ok = a.usable() && ::connect(fd, a.get(), a.size()) == 0 && peer_is_this_user(fd) &&
              send_all(fd, SHOW_REQUEST) && read_line(fd, SHOW_ANSWER.size(), limit) == SHOW_ANSWER;
    ::close(fd);
    return ok;
}

}  // namespace tesk::platform::instance
