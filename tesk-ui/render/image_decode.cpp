#include "tesk-ui/render/image_decode.hpp"

#include <cstring>
#include <fstream>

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

std::expected<PixelImage, ImageError> decode_jpeg(std::span<const std::uint8_t> bytes) {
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
    PixelImage out;
    out.width = w;
    out.height = h;
    out.bgra.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    // A truncated stream still gives its decoded part (a warning); only fatal errors fail.
    if (tjDecompress2(tj, data, size, out.bgra.data(), w, 0, h, TJPF_BGRA, TJFLAG_ACCURATEDCT) != 0 &&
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

std::expected<PixelImage, ImageError> decode_image_file(const std::string& path) {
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
    return decode_image(bytes);
}

ImageFileCache::ImageFileCache(std::function<void()> on_ready)
    : on_ready_(std::move(on_ready)), worker_([this] { run(); }) {}

ImageFileCache::~ImageFileCache() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

std::shared_ptr<const PixelImage> ImageFileCache::get(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = entries_.try_emplace(path);
    if (inserted) {
        queue_.push_back(path);
        wake_.notify_one();
    }
    return it->second.image;
}

ImageFileCache::State ImageFileCache::state(const std::string& path) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(path);
    return it == entries_.end() ? State::Pending : it->second.state;
}

void ImageFileCache::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        const std::string path = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        auto decoded = decode_image_file(path);
        if (!decoded) {
            runtime::logger("tesk_ui::images")
                ->warn("image could not be decoded path={} error={}", path, decoded.error().to_string());
        }
        lock.lock();
        Entry& entry = entries_[path];
        if (decoded) {
            // Ids of decoded files live in their own range so they never meet pixel-buffer ids.
            decoded->id = (std::uint64_t{1} << 63) | next_id_++;
            entry.image = std::make_shared<const PixelImage>(std::move(*decoded));
            entry.state = State::Ready;
        } else {
            entry.state = State::Failed;
        }
        lock.unlock();
        if (on_ready_) on_ready_();
        lock.lock();
    }
}

}  // namespace tesk::ui
