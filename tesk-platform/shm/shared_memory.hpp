#pragma once
// Named shared memory, private to the current user.
//
// The object lives under /dev/shm as "/<name>". It is created with mode 0600, and whether it was
// created here or found already, its owner and mode are checked after opening: an object that
// belongs to another user, or that others may read or write, is refused, so that nobody else can
// read what is written into it or plant an object of that name in advance.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tesk::platform::shm {

struct ShmError {
    std::string message;
    const std::string& to_string() const { return message; }
};

class SharedMemory {
public:
    // Opens the object of that name, creating it when it does not exist yet, and maps at least
    // `size` bytes of it (a smaller existing object is grown; a larger one is mapped whole).
    static std::expected<SharedMemory, ShmError> create(std::string_view name, std::size_t size);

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

private:
    SharedMemory(std::string name, int fd, std::byte* data, std::size_t size)
        : name_(std::move(name)), fd_(fd), data_(data), size_(size) {}
    void release();

    std::string name_;
    int fd_ = -1;
    std::byte* data_ = nullptr;
    std::size_t size_ = 0;
};

// The system's text for an errno value with the code: "Permission denied (0x0000000D)".
std::string errno_text(int code);

}  // namespace tesk::platform::shm
