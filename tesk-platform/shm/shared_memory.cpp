#include "tesk-platform/shm/shared_memory.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace tesk::platform::shm {
namespace {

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
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail("fstat", name, errno);
    if (st.st_uid != ::geteuid()) {
        return std::unexpected(
            ShmError{fmt::format("shm_open({}): the object belongs to another user (uid {})", name, st.st_uid)});
    }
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
    int fd = ::shm_open(pname.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::shm_open(pname.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
    }
    if (fd < 0) return fail("shm_open", pname, errno);
    // The umask may have taken bits away; the mode is ours to set on an object we made.
    if (created && ::fchmod(fd, 0600) != 0) {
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

std::expected<SharedMemory, ShmError> SharedMemory::open_existing(std::string_view name) {
    std::string pname = posix_name(name);
    int fd = ::shm_open(pname.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0) return fail("shm_open", pname, errno);
    auto st = check_private(fd, pname);
    if (!st) {
        ::close(fd);
        return std::unexpected(st.error());
    }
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
    auto data = map(fd_, size, name_);
    if (!data) return std::unexpected(data.error());
    ::munmap(data_, size_);
    data_ = *data;
    size_ = size;
    return {};
}

}  // namespace tesk::platform::shm
