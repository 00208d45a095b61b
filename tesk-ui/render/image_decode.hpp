#pragma once
// Image files (PNG, JPEG, WebP) decoded into BGRA pixel buffers, and a cache by path that
// decodes on a worker thread of its own.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>

#include "tesk-ui/scene.hpp"

namespace tesk::ui {

struct ImageError {
    enum class Kind : std::uint8_t { Unreadable, UnknownFormat, Corrupt, TooLarge };
    Kind kind = Kind::Corrupt;
    std::string detail;
    std::string to_string() const;
};

// Images larger than this (either side) are refused rather than allocated.
inline constexpr int MAX_IMAGE_SIDE = 16384;

// Decodes PNG, JPEG or WebP bytes (recognised by their signature) into straight-alpha BGRA.
// The result's id is 0; callers that share it give it one.
std::expected<PixelImage, ImageError> decode_image(std::span<const std::uint8_t> bytes);
std::expected<PixelImage, ImageError> decode_image_file(const std::string& path);

// Decoded images by path. get() never blocks: an unknown path is queued for the worker and
// nothing is returned until it is decoded; a path that failed stays failed (logged once).
class ImageFileCache {
public:
    enum class State : std::uint8_t { Pending, Ready, Failed };

    explicit ImageFileCache(std::function<void()> on_ready);
    ~ImageFileCache();
    ImageFileCache(const ImageFileCache&) = delete;
    ImageFileCache& operator=(const ImageFileCache&) = delete;

    std::shared_ptr<const PixelImage> get(const std::string& path);
    State state(const std::string& path);

private:
    struct Entry {
        State state = State::Pending;
        std::shared_ptr<const PixelImage> image;
    };
    void run();

    std::function<void()> on_ready_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::unordered_map<std::string, Entry> entries_;
    std::deque<std::string> queue_;
    bool stopping_ = false;
    std::uint64_t next_id_ = 1;
    std::thread worker_;
};

}  // namespace tesk::ui
