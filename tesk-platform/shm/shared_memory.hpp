#pragma once
// Named shared memory, private to the current user.
//
// The object lives under /dev/shm as "/<name>". It is created with mode 0600, and whether it was
// created here or found already, its owner and mode are checked after opening: an object that
// belongs to another user, or that others may read or write, is refused, so that nobody else can
// read what is written into it or plant an object of that name in advance.
#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tesk::platform::shm {

struct ShmError {
    std::string message;
    bool busy = false;  // a lock is held by another process
    const std::string& to_string() const { return message; }
};

class SharedMemory {
public:
    // Opens the object of that name, creating it when it does not exist yet, and maps at least
    // `size` bytes of it (a smaller existing object is grown; a larger one is mapped whole).
    static std::expected<SharedMemory, ShmError> create(std::string_view name, std::size_t size);

    // Creates a new object of exactly `size` bytes, zeroed, lets `fill` write into it and only then
    // puts it under the name, in place of the object that had it (if any). A process that has the
    // old object mapped keeps that mapping. On failure the name is left as it was.
    static std::expected<SharedMemory, ShmError> create_new(std::string_view name, std::size_t size,
                                                            const std::function<void(std::span<std::byte>)>& fill = {});

    // Opens an object that must exist already and maps it whole, read and write.
    static std::expected<SharedMemory, ShmError> open_existing(std::string_view name);

    // Removes the name; mappings that are open stay valid until they are unmapped.
    static void remove(std::string_view name);

    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&& other) noexcept;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    ~SharedMemory();

    // Grows the object to at least `size` bytes and maps it anew; the contents are kept, and
    // the memory may move (pointers from bytes() before the call are no longer valid).
    std::expected<void, ShmError> grow(std::size_t size);

    std::span<std::byte> bytes() const { return {data_, size_}; }
    std::byte* data() const { return data_; }
    std::size_t size() const { return size_; }
    const std::string& name() const { return name_; }
    // True while the name still leads to this object (nobody has removed or replaced it).
    bool is_named() const;

private:
    SharedMemory(std::string name, int fd, std::byte* data, std::size_t size)
        : name_(std::move(name)), fd_(fd), data_(data), size_(size) {}
    void release();

    std::string name_;
    int fd_ = -1;
    std::byte* data_ = nullptr;
    std::size_t size_ = 0;
};

// An exclusive lock beside a named object (a lock file "/<name>.lock" in the same place), held
// for as long as the value lives. It tells a live owner of the name from one that died: the
// system drops the lock of a process that ends in any way.
class NameLock {
public:
    // Takes the lock; `busy` is set in the error when another holder has it.
    static std::expected<NameLock, ShmError> try_acquire(std::string_view name);
    // True when some holder (in this or another process) has the lock of that name.
    static bool is_held(std::string_view name);

    NameLock(NameLock&& other) noexcept;
    NameLock& operator=(NameLock&& other) noexcept;
    NameLock(const NameLock&) = delete;
    NameLock& operator=(const NameLock&) = delete;
    ~NameLock();

private:
    NameLock(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}
    void release();

    std::string name_;
    int fd_ = -1;
};

// The system's text for an errno value with the code: "Permission denied (0x0000000D)".
std::string errno_text(int code);

}  // namespace tesk::platform::shm
