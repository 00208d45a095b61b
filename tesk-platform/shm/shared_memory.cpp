/*
 * Keeps named shared memory, and a lock beside it, as files of mode 0600 in /dev/shm. create and
 * open_existing work on the object under its name and run check_private on the descriptor before
 * mapping it, while create_new fills a temporary object and renames it into place. A SharedMemory
 * owns one descriptor and one mapping, and dropping it leaves the name behind until remove is
 * called. Releasing a NameLock does unlink its file, so try_acquire must confirm after locking
 * that the name still leads to the file it locked.
 */
#include "tesk-platform/shm/shared_memory.hpp"

#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace tesk::platform::shm {
namespace {

// Where the system keeps the objects as files.
const std::string SHM_DIR = "/dev/shm";

// "frames" becomes "/frames", the form shm_open wants. With the slash included, SHM_DIR plus the
// result is the file's path, "/dev/shm/frames".
std::string posix_name(std::string_view name) {
    std::string out = "/";
    out.append(name);
    return out;
}

std::unexpected<ShmError> fail(std::string_view what, std::string_view name, int code) {
    return std::unexpected(ShmError{fmt::format("{}({}): {}", what, name, errno_text(code))});
}

// Refuses an object that is not ours alone.
std::expected<struct stat, ShmError> check_private(int fd, const std::string& name) {
    // The test is made on the open descriptor, so it holds for the very object that gets mapped,
    // even if the name is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail("fstat", name, errno);
    if (st.st_uid != ::geteuid()) {
        return std::unexpected(
            ShmError{fmt::format("shm_open({}): the object belongs to another user (uid {})", name, st.st_uid)});
    }
    // The mask keeps the set-id and sticky bits too, and the match is exact: 0640 is refused, and
    // so is 0400.
    if ((st.st_mode & 07777) != 0600) {
        return std::unexpected(
            ShmError{fmt::format("shm_open({}): the object has mode {:04o}, expected 0600", name, st.st_mode & 07777)});
    }
    return st;
}

std::expected<std::byte*, ShmError> map(int fd, std::size_t size, const std::string& name) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return fail("mmap", name, errno);
    return static_cast<std::byte*>(p);
}

}  // namespace

std::string errno_text(int code) {
    return fmt::format("{} (0x{:08X})", std::strerror(code), static_cast<unsigned>(code));
}

std::expected<SharedMemory, ShmError> SharedMemory::create(std::string_view name, std::size_t size) {
    std::string pname = posix_name(name);
    bool created = true;
    // O_EXCL tells a new object from one found: only a new one has its mode set, or is unlinked
    // when resizing or mapping fails.
    int fd = ::shm_open(pname.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::shm_open(pname.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
    }
    if (fd < 0) return fail("shm_open", pname, errno);
    // The umask may have taken bits away; the mode is ours to set on an object we made.
    if (created && ::fchmod(fd, 0600) != 0) {
        // Saved first, since close and shm_unlink may overwrite errno.
        int e = errno;
        ::close(fd);
        ::shm_unlink(pname.c_str());
        return fail("fchmod", pname, e);
    }
    auto st = check_private(fd, pname);
    if (!st) {
        ::close(fd);
        return std::unexpected(st.error());
    }
    std::size_t have = static_cast<std::size_t>(st->st_size);
    // A larger object keeps its length and is mapped whole. With `size` 0 and an empty object
    // nothing is grown, and the call fails because mmap refuses a zero length.
    if (have < size) {
        if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            int e = errno;
            ::close(fd);
            if (created) ::shm_unlink(pname.c_str());
            return fail("ftruncate", pname, e);
        }
        have = size;
    }
    auto data = map(fd, have, pname);
    if (!data) {
        ::close(fd);
        if (created) ::shm_unlink(pname.c_str());
        return std::unexpected(data.error());
    }
    return SharedMemory(std::move(pname), fd, *data, have);
}

std::expected<SharedMemory, ShmError> SharedMemory::create_new(std::string_view name, std::size_t size,
                                                               const std::function<void(std::span<std::byte>)>& fill) {
    std::string pname = posix_name(name);
    // The process id keeps two processes replacing the same name apart: "/frames" is built as
    // "/frames.new.4242". A leftover from a dead process with the same id is removed first, or
    // O_EXCL would fail.
    std::string tname = fmt::format("{}.new.{}", pname, ::getpid());
    ::shm_unlink(tname.c_str());
    int fd = ::shm_open(tname.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail("shm_open", tname, errno);
    auto undo = [&](std::unexpected<ShmError> error) {
        ::close(fd);
        ::shm_unlink(tname.c_str());
        return error;
    };
    if (::fchmod(fd, 0600) != 0) return undo(fail("fchmod", tname, errno));
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return undo(fail("ftruncate", tname, errno));
    auto data = map(fd, size, tname);
    if (!data) return undo(std::unexpected(data.error()));
    // From here `memory` owns the descriptor and the mapping, so a failed rename only has to
    // unlink the temporary name; calling undo would close the descriptor twice. It carries the
    // final name before the object does.
    SharedMemory memory(pname, fd, *data, size);
    if (fill) fill(memory.bytes());
    // The objects are files of the shm file system: renaming puts the new one under the name in
    // one step, so that whoever opens the name finds either the old object or the filled new one.
    std::string from = SHM_DIR + tname;
    std::string to = SHM_DIR + pname;
    if (::rename(from.c_str(), to.c_str()) != 0) {
        int e = errno;
        ::shm_unlink(tname.c_str());
        return fail("rename", pname, e);
    }
    return memory;
}

bool SharedMemory::is_named() const {
    struct stat mine {};
    struct stat named {};
    if (fd_ < 0 || ::fstat(fd_, &mine) != 0) return false;
    std::string path = SHM_DIR + name_;
    if (::stat(path.c_str(), &named) != 0) return false;
    return mine.st_ino == named.st_ino && mine.st_dev == named.st_dev;
}

std::expected<SharedMemory, ShmError> SharedMemory::open_existing(std::string_view name) {
    std::string pname = posix_name(name);
    int fd = ::shm_open(pname.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0) return fail("shm_open", pname, errno);
    auto st = check_private(fd, pname);
    if (!st) {
        ::close(fd);
        return std::unexpected(st.error());
    }
    // An object that create() in another process has made but not yet sized has length 0, which
    // mmap would refuse.
    if (st->st_size <= 0) {
        ::close(fd);
        return std::unexpected(ShmError{fmt::format("shm_open({}): the object is empty", pname)});
    }
    auto data = map(fd, static_cast<std::size_t>(st->st_size), pname);
    if (!data) {
        ::close(fd);
        return std::unexpected(data.error());
    }
    return SharedMemory(std::move(pname), fd, *data, static_cast<std::size_t>(st->st_size));
}

void SharedMemory::remove(std::string_view name) {
    ::shm_unlink(posix_name(name).c_str());
}

// The source is left with -1, null and 0, which release() skips, so the descriptor and mapping are
// freed only once.
SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : name_(std::move(other.name_)),
      fd_(std::exchange(other.fd_, -1)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
    if (this != &other) {
        release();
        name_ = std::move(other.name_);
        fd_ = std::exchange(other.fd_, -1);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SharedMemory::~SharedMemory() {
    release();
}

void SharedMemory::release() {
    if (data_ != nullptr) ::munmap(data_, size_);
    if (fd_ >= 0) ::close(fd_);
    data_ = nullptr;
    fd_ = -1;
    size_ = 0;
}

std::expected<void, ShmError> SharedMemory::grow(std::size_t size) {
    if (size <= size_) return {};
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return fail("ftruncate", name_, errno);
    // The new mapping is made before the old one is dropped, so the old one stays usable if mmap
    // fails. Nothing is copied: both are shared views of the same object.
    auto data = map(fd_, size, name_);
    if (!data) return std::unexpected(data.error());
    ::munmap(data_, size_);
    data_ = *data;
    size_ = size;
    return {};
}

namespace {

std::string lock_name(std::string_view name) {
    return posix_name(name) + ".lock";
}

// Opens (creating when missing) the lock file of a name, checked like the objects themselves.
std::expected<int, ShmError> open_lock_file(const std::string& lname) {
    int fd = ::shm_open(lname.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail("shm_open", lname, errno);
    auto st = check_private(fd, lname);
    if (!st) {
        ::close(fd);
        return std::unexpected(st.error());
    }
    return fd;
}

// The lock file is removed by the holder that releases it, so a lock taken on a file that has
// since been unlinked (or replaced) protects nothing: the name must still lead to that file.
bool still_named(int fd, const std::string& lname) {
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0) return false;
    std::string path = SHM_DIR + lname;
    if (::stat(path.c_str(), &named) != 0) return false;
    return held.st_ino == named.st_ino && held.st_dev == named.st_dev;
}

}  // namespace

std::expected<NameLock, ShmError> NameLock::try_acquire(std::string_view name) {
    std::string lname = lock_name(name);
    // Another round is needed when the holder unlinked the file between the open and the flock
    // here. After eight such rounds the error is marked busy, like a lock that is held.
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto fd = open_lock_file(lname);
        if (!fd) return std::unexpected(fd.error());
        // The lock belongs to the open file, not to the process, so a second try_acquire within
        // this process is turned away as busy too.
        if (::flock(*fd, LOCK_EX | LOCK_NB) != 0) {
            int e = errno;
            ::close(*fd);
            if (e == EWOULDBLOCK) {
                return std::unexpected(ShmError{fmt::format("flock({}): held by another process", lname), true});
            }
            return fail("flock", lname, e);
        }
        if (still_named(*fd, lname)) return NameLock(lname, *fd);
        ::close(*fd);  // the previous holder removed it meanwhile: take the new file
    }
    return std::unexpected(ShmError{fmt::format("flock({}): the lock file keeps changing", lname), true});
}

bool NameLock::is_held(std::string_view name) {
    std::string lname = lock_name(name);
    // Without O_CREAT, asking leaves no file behind; a name with no lock file counts as not held.
    int fd = ::shm_open(lname.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0) return false;
    // A shared lock lets several callers ask at once without taking each other for the holder. A
    // file left by a process that died can be locked, so the answer is then false.
    bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// The -1 makes release() return at once, so a moved-from lock does not unlink the file its
// successor still holds.
NameLock::NameLock(NameLock&& other) noexcept : name_(std::move(other.name_)), fd_(std::exchange(other.fd_, -1)) {}

NameLock& NameLock::operator=(NameLock&& other) noexcept {
    if (this != &other) {
        release();
        name_ = std::move(other.name_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

NameLock::~NameLock() {
    release();
}

void NameLock::release() {
    if (fd_ < 0) return;
    // Unlink while still holding the lock: whoever opens the name afterwards gets a new file.
    ::shm_unlink(name_.c_str());
    ::close(fd_);
    fd_ = -1;
}

}  // namespace tesk::platform::shm
