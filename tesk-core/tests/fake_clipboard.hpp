/*
 * Holds one optional text behind a mutex, so that a test can change and inspect it while a session
 * reads and writes it through the HostClipboard interface.
 */
#pragma once
// A PC clipboard in memory for the session tests.
#include <mutex>

#include "tesk-core/clipboard.hpp"

namespace tesk::core::testing {

class MemoryClipboard final : public HostClipboard {
public:
    explicit MemoryClipboard(std::optional<std::string> text = std::nullopt) : text_(std::move(text)) {}
    std::optional<std::string> read_text() override {
        std::lock_guard lock(mutex_);
        ++reads_;
        return text_;
    }
    std::expected<void, std::string> write_text(const std::string& text) override {
        std::lock_guard lock(mutex_);
        // Counts attempts, not successes: one refused and one accepted write make writes() return
        // 2.
        ++writes_;
        // A refused write leaves text_ as it was.
        if (fail_writes_) return std::unexpected(std::string("clipboard is busy"));
        text_ = text;
        return {};
    }
    void set(std::optional<std::string> text) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }
    std::optional<std::string> get() {
        std::lock_guard lock(mutex_);
        return text_;
    }
    void fail_writes(bool on) {
        std::lock_guard lock(mutex_);
        fail_writes_ = on;
    }
    int writes() {
        std::lock_guard lock(mutex_);
        return writes_;
    }

private:
    std::mutex mutex_;
    // Empty means no text at all, which is distinct from an empty string.
    std::optional<std::string> text_;
    bool fail_writes_ = false;
    int reads_ = 0, writes_ = 0;
};

}  // namespace tesk::core::testing
