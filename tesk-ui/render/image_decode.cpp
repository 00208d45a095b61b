/*
 * Turns PNG, JPEG and WebP bytes into straight-alpha BGRA pixels and keeps decoded files in a
 * cache filled by one worker thread. Sizes are checked before pixels are allocated, and files are
 * shrunk to the size they are drawn at. In the cache, get() looks up or queues a key; run()
 * decodes queued keys with the mutex released and stores the results. mutex_ guards entries, queue
 * and counters. begin_frame() is to be called as each frame starts, because eviction goes by frame
 * number.
 */
#include "tesk-ui/render/image_decode.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include "tesk-runtime/log.hpp"

namespace tesk::ui {
namespace {

constexpr std::size_t MAX_FILE_BYTES = 256u * 1024u * 1024u;

ImageError error(ImageError::Kind kind, std::string detail) {
    return ImageError{kind, std::move(detail)};
}

// A size that passes is 1 to 16384 on each side, so the BGRA buffer is at most 16384 × 16384 × 4
// bytes = 1 GiB and a row of w * 4 bytes fits an int.
std::expected<void, ImageError> check_size(long long w, long long h) {
    if (w <= 0 || h <= 0) return std::unexpected(error(ImageError::Kind::Corrupt, "empty image"));
    if (w > MAX_IMAGE_SIDE || h > MAX_IMAGE_SIDE) {
        return std::unexpected(error(ImageError::Kind::TooLarge, std::to_string(w) + "x" + std::to_string(h)));
    }
    return {};
}

std::expected<PixelImage, ImageError> decode_png(std::span<const std::uint8_t> bytes) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        return std::unexpected(error(ImageError::Kind::Corrupt, image.message));
    }
    if (auto ok = check_size(image.width, image.height); !ok) {
        png_image_free(&image);
        return std::unexpected(ok.error());
    }
    // The format has to be set before PNG_IMAGE_SIZE, which works out the buffer size from it.
    // With BGRA output libpng gives images without alpha an opaque one.
    image.format = PNG_FORMAT_BGRA;
    PixelImage out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.bgra.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.bgra.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return std::unexpected(error(ImageError::Kind::Corrupt, message));
    }
    return out;
}

// The smallest size that still covers width × height with the image's aspect ratio (the image's
// own size when it is not larger).
std::pair<int, int> cover_size(int iw, int ih, int width, int height) {
    // The larger ratio wins, so both sides are covered. A 4000×3000 image for 800×800 has ratios
    // 0.2 and 0.267, which gives 1067×800. The 1e-6 keeps rounding noise just above 800 from
    // becoming 801. A target of zero asks for the full size.
    if (width <= 0 || height <= 0 || iw <= 0 || ih <= 0) return {iw, ih};
    const double s = std::max(static_cast<double>(width) / iw, static_cast<double>(height) / ih);
    if (s >= 1.0) return {iw, ih};
    return {std::clamp(static_cast<int>(std::ceil(iw * s - 1e-6)), 1, iw),
            std::clamp(static_cast<int>(std::ceil(ih * s - 1e-6)), 1, ih)};
}

// Every return once the handle exists has to destroy it, and error text is copied into a
// std::string before that, because it may live inside the handle.
std::expected<PixelImage, ImageError> decode_jpeg(std::span<const std::uint8_t> bytes, int want_w = 0, int want_h = 0) {
    tjhandle tj = tjInitDecompress();
    if (!tj) return std::unexpected(error(ImageError::Kind::Corrupt, "TurboJPEG could not start"));
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    auto* data = const_cast<unsigned char*>(bytes.data());
    const auto size = static_cast<unsigned long>(bytes.size());
    if (tjDecompressHeader3(tj, data, size, &w, &h, &subsamp, &colorspace) != 0) {
        std::string message = tjGetErrorStr2(tj);
        tjDestroy(tj);
        return std::unexpected(error(ImageError::Kind::Corrupt, message));
    }
    if (auto ok = check_size(w, h); !ok) {
        tjDestroy(tj);
        return std::unexpected(ok.error());
    }
    // The decoder scales by n/8 on its own: take the smallest factor that still covers the size
    // the image is drawn at.
    const auto [cw, ch] = cover_size(w, h, want_w, want_h);
    int sw = w, sh = h;
    int factors = 0;
    // Starting from the full size, a factor is taken only if it covers the target with fewer
    // pixels than the best so far, so enlarging factors drop out. For 4000×3000 and a target of
    // 1067×800, 2/8 gives 1000×750, too small, and 3/8 gives 1500×1125, which is kept.
    if (const tjscalingfactor* f = tjGetScalingFactors(&factors); f && (cw < w || ch < h)) {
        for (int i = 0; i < factors; ++i) {
            const int fw = TJSCALED(w, f[i]), fh = TJSCALED(h, f[i]);
            if (fw >= cw && fh >= ch && fw * static_cast<long long>(fh) < sw * static_cast<long long>(sh)) {
                sw = fw;
                sh = fh;
            }
        }
    }
    PixelImage out;
    out.width = sw;
    out.height = sh;
    out.bgra.resize(static_cast<std::size_t>(sw) * static_cast<std::size_t>(sh) * 4);
    // A truncated stream still gives its decoded part (a warning); only fatal errors fail.
    if (tjDecompress2(tj, data, size, out.bgra.data(), sw, 0, sh, TJPF_BGRA, TJFLAG_ACCURATEDCT) != 0 &&
        tjGetErrorCode(tj) == TJERR_FATAL) {
        std::string message = tjGetErrorStr2(tj);
        tjDestroy(tj);
        return std::unexpected(error(ImageError::Kind::Corrupt, message));
    }
    tjDestroy(tj);
    return out;
}

std::expected<PixelImage, ImageError> decode_webp(std::span<const std::uint8_t> bytes) {
    int w = 0, h = 0;
    if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h)) {
        return std::unexpected(error(ImageError::Kind::Corrupt, "bad WebP header"));
    }
    if (auto ok = check_size(w, h); !ok) return std::unexpected(ok.error());
    PixelImage out;
    out.width = w;
    out.height = h;
    out.bgra.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    if (!WebPDecodeBGRAInto(bytes.data(), bytes.size(), out.bgra.data(), out.bgra.size(), w * 4)) {
        return std::unexpected(error(ImageError::Kind::Corrupt, "bad WebP data"));
    }
    return out;
}

}  // namespace

std::string ImageError::to_string() const {
    std::string text;
    switch (kind) {
        case Kind::Unreadable:
            text = "image file cannot be read";
            break;
        case Kind::UnknownFormat:
            text = "image format is not PNG, JPEG or WebP";
            break;
        case Kind::Corrupt:
            text = "image data is damaged";
            break;
        case Kind::TooLarge:
            text = "image is too large";
            break;
    }
    if (!detail.empty()) text += ": " + detail;
    return text;
}

// Goes by the leading bytes alone and checks the length before each comparison, so short or empty
// input ends as UnknownFormat. Bytes 4 to 7 of a WebP file hold the RIFF size and are skipped.
std::expected<PixelImage, ImageError> decode_image(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t PNG_SIGNATURE[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), PNG_SIGNATURE, 8) == 0) return decode_png(bytes);
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return decode_jpeg(bytes);
    if (bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
        std::memcmp(bytes.data() + 8, "WEBP", 4) == 0) {
        return decode_webp(bytes);
    }
    return std::unexpected(error(ImageError::Kind::UnknownFormat, {}));
}

PixelImage downscale_to_cover(PixelImage image, int width, int height) {
    const int iw = image.width, ih = image.height;
    const auto [tw, th] = cover_size(iw, ih, width, height);
    if ((tw >= iw && th >= ih) || image.bgra.size() < static_cast<std::size_t>(iw) * static_cast<std::size_t>(ih) * 4)
        return image;
    PixelImage out;
    out.id = image.id;
    out.width = tw;
    out.height = th;
    out.bgra.resize(static_cast<std::size_t>(tw) * static_cast<std::size_t>(th) * 4);
    // Each target pixel averages the source pixels whose centres fall in its box, weighted by
    // alpha so that transparent pixels lend no colour.
    for (int y = 0; y < th; ++y) {
        // Integer bounds make neighbouring boxes meet without gap or overlap: 5 source rows for 2
        // target rows split into rows 0–1 and 2–4.
        const int y0 = static_cast<int>(static_cast<long long>(y) * ih / th);
        const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<long long>(y + 1) * ih / th));
        for (int x = 0; x < tw; ++x) {
            const int x0 = static_cast<int>(static_cast<long long>(x) * iw / tw);
            const int x1 = std::max(x0 + 1, static_cast<int>(static_cast<long long>(x + 1) * iw / tw));
            std::uint64_t b = 0, g = 0, r = 0, a = 0, n = 0;
            for (int sy = y0; sy < y1; ++sy) {
                const std::uint8_t* row = image.bgra.data() + (static_cast<std::size_t>(sy) * iw + x0) * 4;
                for (int sx = x0; sx < x1; ++sx, row += 4) {
                    const std::uint32_t pa = row[3];
                    b += row[0] * pa;
                    g += row[1] * pa;
                    r += row[2] * pa;
                    a += pa;
                    ++n;
                }
            }
            std::uint8_t* o = out.bgra.data() + (static_cast<std::size_t>(y) * tw + x) * 4;
            // Colour is divided by the alpha sum and alpha by the pixel count, both rounded to
            // nearest. An opaque pixel of blue 200 beside a fully transparent one gives blue 51127
            // / 255 = 200 and alpha 256 / 2 = 128. With no alpha at all, the colour stays at the
            // zeros from resize().
            if (a > 0) {
                o[0] = static_cast<std::uint8_t>((b + a / 2) / a);
                o[1] = static_cast<std::uint8_t>((g + a / 2) / a);
                o[2] = static_cast<std::uint8_t>((r + a / 2) / a);
            }
            o[3] = static_cast<std::uint8_t>((a + n / 2) / n);
        }
    }
    return out;
}

std::expected<PixelImage, ImageError> decode_image_file(const std::string& path) {
    return decode_image_file(path, 0, 0);
}

std::expected<PixelImage, ImageError> decode_image_file(const std::string& path, int width, int height) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::unexpected(error(ImageError::Kind::Unreadable, path));
    const std::streamoff size = in.tellg();
    if (size < 0) return std::unexpected(error(ImageError::Kind::Unreadable, path));
    if (static_cast<std::size_t>(size) > MAX_FILE_BYTES)
        return std::unexpected(error(ImageError::Kind::TooLarge, path));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        return std::unexpected(error(ImageError::Kind::Unreadable, path));
    }
    // JPEG is caught here because decode_image() takes no target size and would decode it in full.
    // The decoder's scaled result may still be larger than needed, so it goes through the box
    // filter as well.
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        auto jpeg = decode_jpeg(bytes, width, height);
        if (!jpeg) return jpeg;
        return downscale_to_cover(std::move(*jpeg), width, height);
    }
    auto image = decode_image(bytes);
    if (!image) return image;
    return downscale_to_cover(std::move(*image), width, height);
}

ImageFileCache::ImageFileCache(std::function<void()> on_ready) : ImageFileCache(std::move(on_ready), Options{}) {}

// The worker starts inside the initialiser list, which works because worker_ is declared last:
// everything run() touches is built by then. New members belong before it.
ImageFileCache::ImageFileCache(std::function<void()> on_ready, Options options)
    : on_ready_(std::move(on_ready)), options_(options), worker_([this] { run(); }) {}

// The flag is set under the mutex so that the worker can't miss it between testing its condition
// and going to sleep. join() waits for a decode in progress; keys still queued are dropped.
ImageFileCache::~ImageFileCache() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

namespace {
// Drawn sizes in steps, so that a window resized by dragging decodes a few times, not per pixel.
int size_step(int v) {
    // Rounds up, so the decoded image still covers the drawn size: 250 becomes 256 and 300 becomes
    // 384. Zero stays zero and means full size.
    if (v <= 0) return 0;
    const int step = v <= 256 ? 16 : 128;
    return (v + step - 1) / step * step;
}
std::string entry_key(const std::string& path, int width, int height) {
    std::string key = path;
    key += '\0';
    key += std::to_string(std::max(0, width));
    key += 'x';
    key += std::to_string(std::max(0, height));
    return key;
}
}  // namespace

ImageFileCache::FileStamp ImageFileCache::stamp_of(const std::string& path) {
    struct stat st {};
    // A missing file gets the default stamp with size -1, which no real file has. A file that
    // appears later therefore counts as changed, while one that stays missing compares equal and
    // isn't tried again.
    if (::stat(path.c_str(), &st) != 0) return {};
    return {static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The caller holds mutex_. While queued is set, further calls do nothing; run() clears it when the
// decode ends. One notify is enough, as only the worker waits on wake_.
void ImageFileCache::queue_locked(const std::string& key, Entry& e) {
    if (e.queued) return;
    e.queued = true;
    queue_.push_back(key);
    wake_.notify_one();
}

std::shared_ptr<const PixelImage> ImageFileCache::get(const std::string& path, int width, int height) {
    std::lock_guard lock(mutex_);
    width = size_step(width);
    height = size_step(height);
    const std::string key = entry_key(path, width, height);
    auto [it, inserted] = entries_.try_emplace(key);
    Entry& e = it->second;
    if (inserted) {
        e.path = path;
        e.width = width;
        e.height = height;
        queue_locked(key, e);
    }
    e.last_frame = frame_;
    e.last_drawn = std::chrono::steady_clock::now();
    if (e.image || e.state == State::Failed) return e.image;
    // Until this size is decoded, the same file at another size stands in (no flicker while a
    // window is resized).
    const PixelImage* best = nullptr;
    std::shared_ptr<const PixelImage> stand_in;
    for (auto& [k, other] : entries_) {
        if (other.path != path || !other.image) continue;
        if (!best || other.image->width > best->width) {
            best = other.image.get();
            stand_in = other.image;
            other.last_frame = frame_;
        }
    }
    return stand_in;
}

ImageFileCache::State ImageFileCache::state(const std::string& path, int width, int height) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(entry_key(path, size_step(width), size_step(height)));
    return it == entries_.end() ? State::Pending : it->second.state;
}

void ImageFileCache::begin_frame() {
    std::lock_guard lock(mutex_);
    evict_locked();  // what the last frame did not draw may go now
    // Counting up after the eviction matters: what the last frame drew still has last_frame equal
    // to frame_, and so survives until the new frame can ask for it again.
    ++frame_;
}

std::size_t ImageFileCache::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::uint64_t ImageFileCache::decodes() const {
    std::lock_guard lock(mutex_);
    return decodes_;
}

std::uint64_t ImageFileCache::rechecks() const {
    std::lock_guard lock(mutex_);
    return rechecks_;
}

// Removes the entry with the oldest last_frame until the total fits. The whole entry goes, so the
// next get() queues it anew. Whoever still holds the shared_ptr keeps the pixels alive, though
// bytes_ no longer counts them. The caller holds mutex_.
void ImageFileCache::evict_locked() {
    while (bytes_ > options_.budget_bytes) {
        auto victim = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (!it->second.image || it->second.last_frame >= frame_) continue;
            if (victim == entries_.end() || it->second.last_frame < victim->second.last_frame) victim = it;
        }
        if (victim == entries_.end()) return;  // all of it is drawn in this frame
        bytes_ -= victim->second.image->bgra.size();
        entries_.erase(victim);
    }
}

void ImageFileCache::run() {
    std::unique_lock lock(mutex_);
    auto next_check = std::chrono::steady_clock::now() + options_.recheck;
    for (;;) {
        // Wakes for shutdown, for work or at the deadline. Queued decodes come first, so the look
        // for changed files waits until the queue is empty.
        wake_.wait_until(lock, next_check, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        if (queue_.empty()) {
            // Look for changed files among the recently drawn entries.
            next_check = std::chrono::steady_clock::now() + options_.recheck;
            const auto since = std::chrono::steady_clock::now() - options_.watch_for;
            std::vector<std::pair<std::string, std::string>> watched;  // key, path
            for (auto& [key, e] : entries_)
                if (!e.queued && e.state != State::Pending && e.last_drawn >= since) watched.emplace_back(key, e.path);
            // stat() may be slow, so it runs unlocked and doesn't hold up get(). Entries may be
            // evicted meanwhile, which is why they are looked up again by key afterwards.
            lock.unlock();
            std::vector<std::pair<std::string, FileStamp>> stamps;
            stamps.reserve(watched.size());
            for (auto& [key, path] : watched) stamps.emplace_back(key, stamp_of(path));
            lock.lock();
            for (auto& [key, stamp] : stamps) {
                auto it = entries_.find(key);
                if (it != entries_.end() && !it->second.queued && it->second.stamp != stamp)
                    queue_locked(key, it->second);
            }
            ++rechecks_;
            continue;
        }
        const std::string key = std::move(queue_.front());
        queue_.pop_front();
        auto it = entries_.find(key);
        if (it == entries_.end()) continue;
        const std::string path = it->second.path;
        const int width = it->second.width, height = it->second.height;
        lock.unlock();
        // The stamp is taken before reading: a file still being written shows a newer stamp at
        // the next look, and is decoded again then.
        const FileStamp stamp = stamp_of(path);
        auto decoded = decode_image_file(path, width, height);
        lock.lock();
        ++decodes_;
        it = entries_.find(key);
        // An entry evicted during the decode is gone by now, and the result is dropped.
        if (it != entries_.end()) {
            Entry& entry = it->second;
            entry.queued = false;
            entry.stamp = stamp;
            if (decoded) {
                // Ids of decoded files live in their own range so they never meet pixel-buffer ids.
                decoded->id = (std::uint64_t{1} << 63) | next_id_++;
                if (entry.image) bytes_ -= entry.image->bgra.size();
                entry.image = std::make_shared<const PixelImage>(std::move(*decoded));
                bytes_ += entry.image->bgra.size();
                // The state is set before evict_locked(), which may erase this very entry if the
                // current frame hasn't drawn it.
                entry.state = State::Ready;
                evict_locked();
            } else {
                runtime::logger("tesk_ui::images")
                    ->warn("image could not be decoded path={} error={}", path, decoded.error().to_string());
                if (entry.image) bytes_ -= entry.image->bgra.size();
                entry.image.reset();
                entry.state = State::Failed;
            }
        }
        lock.unlock();
        // Runs on the worker thread, after failures too, with the mutex released so that the
        // callback can call get() without a deadlock.
        if (on_ready_) on_ready_();
        lock.lock();
    }
}

}  // namespace tesk::ui
