#include "tesk-ui/render/image_decode.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <webp/encode.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tesk::ui {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A w × h BGRA test pattern with varying alpha.
Bytes pattern(int w, int h) {
    Bytes out;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            out.insert(out.end(), {static_cast<std::uint8_t>(x * 40), static_cast<std::uint8_t>(y * 60),
                                   static_cast<std::uint8_t>(200), static_cast<std::uint8_t>(255 - x * 30)});
        }
    }
    return out;
}

Bytes encode_png(const Bytes& bgra, int w, int h) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_BGRA;
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, bgra.data(), 0, nullptr));
    Bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, bgra.data(), 0, nullptr));
    out.resize(size);
    return out;
}

Bytes encode_jpeg(const Bytes& bgra, int w, int h) {
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(tj, bgra.data(), w, 0, h, TJPF_BGRA, &jpeg, &size, TJSAMP_444, 95, 0), 0);
    Bytes out(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(tj);
    return out;
}

Bytes encode_webp(const Bytes& bgra, int w, int h) {
    std::uint8_t* webp = nullptr;
    const std::size_t size = WebPEncodeLosslessBGRA(bgra.data(), w, h, w * 4, &webp);
    Bytes out(webp, webp + size);
    WebPFree(webp);
    return out;
}

Bytes solid(int w, int h, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    Bytes out;
    for (int i = 0; i < w * h; ++i) out.insert(out.end(), {b, g, r, 255});
    return out;
}

TEST(ImageDecode, LosslessFormatsRoundTripBgraExactly) {
    const Bytes pixels = pattern(5, 3);
    for (const auto& [name, bytes] :
         {std::pair{"png", encode_png(pixels, 5, 3)}, std::pair{"webp", encode_webp(pixels, 5, 3)}}) {
        const auto image = decode_image(bytes);
        ASSERT_TRUE(image) << name << ": " << image.error().to_string();
        EXPECT_EQ(image->width, 5) << name;
        EXPECT_EQ(image->height, 3) << name;
        EXPECT_EQ(image->bgra, pixels) << name;
    }
}

TEST(ImageDecode, JpegDecodesToBgraWithinCodingError) {
    const auto image = decode_image(encode_jpeg(solid(33, 17, 30, 120, 220), 33, 17));
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image->width, 33);
    EXPECT_EQ(image->height, 17);
    ASSERT_EQ(image->bgra.size(), 33u * 17u * 4u);
    for (std::size_t i = 0; i < image->bgra.size(); i += 4) {
        ASSERT_NEAR(image->bgra[i], 30, 3);
        ASSERT_NEAR(image->bgra[i + 1], 120, 3);
        ASSERT_NEAR(image->bgra[i + 2], 220, 3);
        ASSERT_EQ(image->bgra[i + 3], 255);
    }
}

TEST(ImageDecode, BadInputGivesAClearErrorKind) {
    const Bytes png = encode_png(pattern(4, 4), 4, 4);
    const Bytes jpeg = encode_jpeg(solid(8, 8, 1, 2, 3), 8, 8);
    const Bytes webp = encode_webp(pattern(4, 4), 4, 4);
    const Bytes wide = encode_png(solid(MAX_IMAGE_SIDE + 1, 1, 0, 0, 0), MAX_IMAGE_SIDE + 1, 1);
    struct Case {
        const char* name;
        Bytes bytes;
        ImageError::Kind kind;
    };
    const Case cases[] = {
        {"empty", {}, ImageError::Kind::UnknownFormat},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}, ImageError::Kind::UnknownFormat},
        {"png signature only", Bytes(png.begin(), png.begin() + 8), ImageError::Kind::Corrupt},
        {"png cut in the data", Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() - 20)),
         ImageError::Kind::Corrupt},
        {"jpeg marker only", Bytes(jpeg.begin(), jpeg.begin() + 4), ImageError::Kind::Corrupt},
        {"webp header only", Bytes(webp.begin(), webp.begin() + 12), ImageError::Kind::Corrupt},
        {"too wide", wide, ImageError::Kind::TooLarge},
    };
    for (const Case& c : cases) {
        const auto image = decode_image(c.bytes);
        ASSERT_FALSE(image) << c.name;
        EXPECT_EQ(image.error().kind, c.kind) << c.name << ": " << image.error().to_string();
        EXPECT_FALSE(image.error().to_string().empty());
    }
    const auto missing = decode_image_file("/nonexistent/tesk/wallpaper.jpg");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ImageError::Kind::Unreadable);
}

class ImageFileCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("tesk-image-cache-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string write(const std::string& name, const Bytes& bytes) {
        const auto path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::filesystem::path dir_;
};

TEST_F(ImageFileCacheTest, DecodesOnItsWorkerAndKeepsResultsByPath) {
    const std::string png = write("a.png", encode_png(pattern(3, 2), 3, 2));
    const std::string jpeg = write("b.jpg", encode_jpeg(solid(16, 16, 9, 9, 9), 16, 16));
    const std::string webp = write("c.webp", encode_webp(pattern(2, 2), 2, 2));
    const std::string bad = write("d.webp", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 1, 2, 3});
    std::atomic<int> ready{0};
    std::thread::id worker;
    ImageFileCache cache([&] {
        worker = std::this_thread::get_id();
        ++ready;
    });
    for (const auto& p : {png, jpeg, webp, bad}) EXPECT_EQ(cache.get(p), nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ready < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(ready, 4);
    EXPECT_NE(worker, std::this_thread::get_id());
    for (const auto& p : {png, jpeg, webp}) {
        EXPECT_EQ(cache.state(p), ImageFileCache::State::Ready) << p;
        ASSERT_NE(cache.get(p), nullptr) << p;
    }
    EXPECT_EQ(cache.get(png)->bgra, pattern(3, 2));
    EXPECT_EQ(cache.get(png), cache.get(png));  // cached, not decoded again
    EXPECT_NE(cache.get(png)->id, cache.get(webp)->id);
    EXPECT_EQ(cache.state(bad), ImageFileCache::State::Failed);
    EXPECT_EQ(cache.get(bad), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ready, 4);  // a failed path is not retried
}

}  // namespace
}  // namespace tesk::ui
