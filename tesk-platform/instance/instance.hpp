#pragma once
// One instance per user session: an owner-only lock file in the user's runtime folder
// ($XDG_RUNTIME_DIR, else a 0700 folder of ours under /tmp). The lock is an advisory file
// lock, so a lock left by a process that died never blocks.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tesk::platform::instance {

struct InstanceError {
    enum class Kind { AlreadyRunning, Unavailable };
    Kind kind = Kind::Unavailable;
    std::string message;
    std::string to_string() const { return message; }
};

// Held while the object lives; the lock file is removed when it is released.
class InstanceLock {
public:
    InstanceLock() = default;
    InstanceLock(InstanceLock&& o) noexcept;
    InstanceLock& operator=(InstanceLock&& o) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    const std::filesystem::path& path() const { return path_; }
    bool held() const { return fd_ >= 0; }
    void release();

private:
    friend std::expected<InstanceLock, InstanceError> acquire_instance_lock(std::string_view,
                                                                            std::optional<std::filesystem::path>);
    int fd_ = -1;
    std::filesystem::path path_;
};

// The folder for the lock: `runtime_dir` when given (tests), else $XDG_RUNTIME_DIR when it is
// an absolute path to an owner-only folder of this user, else /tmp/<name>-<uid> (created 0700;
// refused when it is a link, belongs to someone else or is open to others).
std::expected<std::filesystem::path, InstanceError> lock_folder(std::string_view name,
                                                                std::optional<std::filesystem::path> runtime_dir);

// Takes "<name>.lock" in lock_folder(). AlreadyRunning when another process holds it.
std::expected<InstanceLock, InstanceError> acquire_instance_lock(
    std::string_view name, std::optional<std::filesystem::path> runtime_dir = std::nullopt);

// Asks the running instance to show, restore and raise its window titled `title` (on the
// X display of $DISPLAY). False when there is no such window or no display.
bool activate_running_instance(std::string_view title);

}  // namespace tesk::platform::instance
