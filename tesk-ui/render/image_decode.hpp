#pragma once
// Image files (PNG, JPEG, WebP) decoded into BGRA pixel buffers, and a cache by path that
// decodes on a worker thread of its own.
#include <chrono>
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

// Scales straight-alpha BGRA down (box filter, alpha-weighted) so that it still covers
// `width` × `height`, keeping its aspect ratio; never scales up. Returns the image unchanged
// when it is already small enough.
PixelImage downscale_to_cover(PixelImage image, int width, int height);

// Decodes a file at no more than the size it is drawn at (0 × 0 = full size): JPEG through the
// decoder's own scaling, then a box filter down to the covering size.
std::expected<PixelImage, ImageError> decode_image_file(const std::string& path, int width, int height);

// Decoded file images by path and drawn size (device px). get() never blocks: an unknown entry
// is queued for the worker and nothing is returned until it is decoded. Each entry remembers
// the file's size and modification time: the worker looks at the files of recently drawn
// entries every `recheck` and decodes again those that changed (a file that failed while it was
// being written appears once complete; a file that failed and did not change is not retried).
// Decoded pixels stay within `budget_bytes`: the least recently drawn go first (drawn again,
// they decode again), but never those drawn in the current frame.
class ImageFileCache {
public:
    enum class State : std::uint8_t { Pending, Ready, Failed };
    struct Options {
        std::size_t budget_bytes = std::size_t{96} << 20;
        std::chrono::milliseconds recheck{1000};
        std::chrono::milliseconds watch_for{10000};  // how long after its last draw a file is watched
    };

    explicit ImageFileCache(std::function<void()> on_ready);
    ImageFileCache(std::function<void()> on_ready, Options options);
    ~ImageFileCache();
    ImageFileCache(const ImageFileCache&) = delete;
    ImageFileCache& operator=(const ImageFileCache&) = delete;

    // The image drawn at width × height device px (0 × 0: the full-size image).
    std::shared_ptr<const PixelImage> get(const std::string& path, int width = 0, int height = 0);
    State state(const std::string& path, int width = 0, int height = 0);
    // Marks the start of a frame: what the frame draws is not evicted during it.
    void begin_frame();
    // Decoded bytes kept now.
    std::size_t bytes() const;
    // How many decodes ran (tests).
    std::uint64_t decodes() const;
    // How many looks for changed files have ended (tests).
    std::uint64_t rechecks() const;

private:
    struct FileStamp {
        std::int64_t size = -1;
        std::int64_t mtime_ns = 0;
        friend bool operator==(const FileStamp&, const FileStamp&) = default;
    };
    struct Entry {
        std::string path;
        int width = 0, height = 0;
        State state = State::Pending;
        bool queued = false;
        std::shared_ptr<const PixelImage> image;
        FileStamp stamp;  // of the file that was decoded (or failed)
        std::uint64_t last_frame = 0;
        std::chrono::steady_clock::time_point last_drawn;
    };
    static FileStamp stamp_of(const std::string& path);
    void run();
    void evict_locked();
    void queue_locked(const std::string& key, Entry& e);

    std::function<void()> on_ready_;
    Options options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::unordered_map<std::string, Entry> entries_;
    std::deque<std::string> queue_;
    bool stopping_ = false;
    std::uint64_t next_id_ = 1;
    std::uint64_t frame_ = 1;
    std::size_t bytes_ = 0;
    std::uint64_t decodes_ = 0;
    std::uint64_t rechecks_ = 0;
    std::thread worker_;
};

}  // namespace tesk::ui
