#include "tesk-platform/instance/instance.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tesk-platform/window/window.hpp"

namespace tesk::platform::instance {

namespace fs = std::filesystem;

namespace {

InstanceError unavailable(std::string what) {
    return {InstanceError::Kind::Unavailable, std::move(what) + ": " + std::strerror(errno)};
}

bool owner_only_folder(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

InstanceLock::InstanceLock(InstanceLock&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) {
    o.fd_ = -1;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& o) noexcept {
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
    fd_ = -1;
}

std::expected<fs::path, InstanceError> lock_folder(std::string_view name, std::optional<fs::path> runtime_dir) {
    if (runtime_dir) {
        if (!owner_only_folder(*runtime_dir))
            return std::unexpected(InstanceError{InstanceError::Kind::Unavailable, "lock folder is not owner-only"});
        return *runtime_dir;
    }
    if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x == '/' && owner_only_folder(x)) return fs::path(x);
    const fs::path dir = fs::path("/tmp") / (std::string(name) + "-" + std::to_string(::getuid()));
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
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return std::unexpected(unavailable("cannot open " + path.string()));
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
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
        if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
            held.st_dev == now.st_dev) {
            InstanceLock lock;
            lock.fd_ = fd;
            lock.path_ = path;
            const std::string pid = std::to_string(::getpid()) + "\n";
            if (::ftruncate(fd, 0) == 0) (void)!::write(fd, pid.data(), pid.size());
            return lock;
        }
        ::close(fd);
    }
    return std::unexpected(InstanceError{InstanceError::Kind::Unavailable, "lock file keeps changing"});
}

bool activate_running_instance(std::string_view title) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const bool ok = window::activate_window_by_title(d, title);
    XCloseDisplay(d);
    return ok;
}

}  // namespace tesk::platform::instance
