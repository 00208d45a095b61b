#pragma once
// The PC clipboard and the per-session clipboard state shared by both sync directions.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tesk::core {

// Text access to the PC clipboard; each call opens the clipboard for its own duration.
class HostClipboard {
public:
    virtual ~HostClipboard() = default;
    // The clipboard's text; none when it cannot be opened or holds no text.
    virtual std::optional<std::string> read_text() = 0;
    virtual std::expected<void, std::string> write_text(const std::string& text) = 0;
};

// The X clipboard through xclip (none works without a display).
std::shared_ptr<HostClipboard> system_clipboard();

class ClipboardSync {
public:
    explicit ClipboardSync(std::shared_ptr<HostClipboard> host);

    HostClipboard& host() { return *host_; }
    // Takes the next sequence number (the poll and the paste command share the counter).
    std::uint64_t take_sequence() { return sequence_.fetch_add(1); }
    std::string last_synced() const;
    void seed(std::string text) {
        std::lock_guard lock(mutex_);
        last_synced_ = std::move(text);
    }

    // (sequence, text) when the PC clipboard holds new, non-empty text.
    std::optional<std::pair<std::uint64_t, std::string>> poll_host_clipboard();
    // The same for a text already read from the PC clipboard.
    std::optional<std::pair<std::uint64_t, std::string>> offer_host_text(std::optional<std::string> text);
    // Puts text from the device on the PC clipboard unless it is what was last synced. When
    // the write fails, the text does not count as synced.
    void apply_device_clipboard(const std::string& text);

private:
    std::shared_ptr<HostClipboard> host_;
    mutable std::mutex mutex_;
    std::string last_synced_;
    std::atomic<std::uint64_t> sequence_{1};
};

// A new state seeded with the PC clipboard's current text.
std::shared_ptr<ClipboardSync> new_clipboard_sync(std::shared_ptr<HostClipboard> host);

}  // namespace tesk::core
