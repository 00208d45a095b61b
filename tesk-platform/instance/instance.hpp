#pragma once
// One instance per user session: an owner-only lock file in the user's runtime folder
// ($XDG_RUNTIME_DIR, else a 0700 folder of ours under /tmp). The lock is an advisory file
// lock, so a lock left by a process that died never blocks.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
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

// The running instance's door for a second start: a stream socket "<name>.sock" beside the
// lock, in the same owner-only folder, created owner-only. Each connection may send one
// request line, "show"; the listener answers "ok" once `on_show` has been called. Connections
// from another user (SO_PEERCRED) are closed unanswered, as is anything but "show".
// `on_show` runs on the listener's own thread: it must only post work to the UI thread.
class ShowListener {
public:
    using Callback = std::function<void()>;
    // Start it while the lock is held: a socket file left by an instance that died is replaced.
    static std::expected<std::unique_ptr<ShowListener>, InstanceError> start(
        std::string_view name, Callback on_show, std::optional<std::filesystem::path> runtime_dir = std::nullopt);
    ~ShowListener();  // stops the thread and removes the socket file
    ShowListener(const ShowListener&) = delete;
    ShowListener& operator=(const ShowListener&) = delete;

    const std::filesystem::path& path() const;
    struct Impl;

private:
    explicit ShowListener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The second start's side: sends "show" to the running instance and waits (bounded by
// `limit`) for its "ok". False when no instance listens, the socket is not this user's
// instance's, or no answer comes.
bool request_show(std::string_view name, std::optional<std::filesystem::path> runtime_dir = std::nullopt,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(3000));

}  // namespace tesk::platform::instance
