/*
 * Exercises decode_image, decode_image_file, downscale_to_cover and ImageFileCache with pictures
 * encoded in memory from known pixels, so each result can be compared with its source. The
 * decoding and scaling tests call their function directly. The cache tests write the encoded bytes
 * into a temporary directory, request paths with get() and wait on an atomic counter raised by the
 * cache's ready callback, since decoding happens on another thread. That counter is declared
 * before the cache in each test and therefore outlives it, which the callback's reference capture
 * needs.
 */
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
#include <functional>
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
            // The values must fit a byte to stay distinct per column: at the widest use, x = 4,
            // blue is 160 and alpha 135. From x = 7 blue would wrap (280 becomes 24), and from x =
            // 9 alpha would too.
            out.insert(out.end(), {static_cast<std::uint8_t>(x * 40), static_cast<std::uint8_t>(y * 60),
                                   static_cast<std::uint8_t>(200), static_cast<std::uint8_t>(255 - x * 30)});
        }
    }
    return out;
}

// Encodes in two passes: with a null buffer libpng only reports the size needed, then the second
// call writes into a buffer of that size. The row stride of 0 means tightly packed rows.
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
    // The second call stores the number of bytes really written in `size`, so the buffer is cut to
    // that and no padding follows the PNG.
    out.resize(size);
    return out;
}

// Quality 95 without chroma subsampling (4:4:4) keeps the coding error small enough for the tight
// colour tolerances in the tests. JPEG has no alpha, so the fourth byte of each pixel is lost
// here.
Bytes encode_jpeg(const Bytes& bgra, int w, int h) {
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(tj, bgra.data(), w, 0, h, TJPF_BGRA, &jpeg, &size, TJSAMP_444, 95, 0), 0);
    Bytes out(jpeg, jpeg + size);
    // TurboJPEG allocated this buffer itself, because it was given a null pointer, so it has to be
    // released with tjFree, after the copy into `out`.
    tjFree(jpeg);
    tjDestroy(tj);
    return out;
}

// Lossless WebP may change the colour beneath fully transparent pixels. An exact round trip
// therefore needs input whose alpha is never 0, which pattern() gives at the widths used here.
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

// The alpha runs 255, 225, 195, 165, 135 across the five columns, so a decoder that swapped
// channels or premultiplied the colours would fail the byte comparison.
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
    // Neither 33 nor 17 is a multiple of the 8-pixel JPEG block, so the last column and row come
    // from partly filled blocks, and padding left in the output would show up in the size check.
    const auto image = decode_image(encode_jpeg(solid(33, 17, 30, 120, 220), 33, 17));
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image->width, 33);
    EXPECT_EQ(image->height, 17);
    // Has to be a fatal check: the loop below reads four bytes at a time and relies on the size
    // being a whole number of pixels.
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
    // One pixel over the limit in width and a single row high, so the side limit is what is tested
    // while the buffer stays small.
    const Bytes wide = encode_png(solid(MAX_IMAGE_SIDE + 1, 1, 0, 0, 0), MAX_IMAGE_SIDE + 1, 1);
    struct Case {
        const char* name;
        Bytes bytes;
        ImageError::Kind kind;
    };
    // Input whose leading bytes match no format is UnknownFormat; once the signature matches,
    // missing data is Corrupt. Cutting 20 bytes off the PNG removes the 12-byte IEND chunk and the
    // 8 bytes before it, so the image data itself is incomplete.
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
        // The process id keeps test processes running at the same time out of each other's files.
        // Tests within one process share the path, which works because TearDown empties it between
        // them.
        dir_ = std::filesystem::temp_directory_path() / ("tesk-image-cache-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string write(const std::string& name, const Bytes& bytes) {
        const auto path = (dir_ / name).string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the caller gets the path and hands it to a cache.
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
    // Carries a valid RIFF/WEBP header followed by three junk bytes, so it gets past format
    // detection and fails in the decoder.
    const std::string bad = write("d.webp", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 1, 2, 3});
    std::atomic<int> ready{0};
    std::thread::id worker;
    ImageFileCache cache([&] {
        // Plain, not atomic: the write comes before the atomic increment, and the test thread
        // reads `worker` after it has seen the count reach 4, which orders the two.
        worker = std::this_thread::get_id();
        ++ready;
    });
    // The first get() returns null and queues the decode. The broken file counts towards the four
    // as well, since the callback also runs for a failure.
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
    // A failed path is not retried: a retry asked for above would be decoded before a new path.
    const std::string later = write("e.png", encode_png(pattern(1, 1), 1, 1));
    EXPECT_EQ(cache.get(later), nullptr);
    while (ready < 5 && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(cache.state(later), ImageFileCache::State::Ready);
    EXPECT_EQ(ready, 5);
    // Four first requests plus the new path make five; a retry of the broken file would have made
    // it six.
    EXPECT_EQ(cache.decodes(), 5u);
}

// Left half red, right half blue.
Bytes halves(int w, int h) {
    Bytes out;
    // Blue is the first byte of a pixel and red the third. With an odd width the middle column
    // falls in the blue half, because w / 2 rounds down.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out.insert(out.end(), {static_cast<std::uint8_t>(x < w / 2 ? 0 : 255), 0,
                                   static_cast<std::uint8_t>(x < w / 2 ? 255 : 0), 255});
    return out;
}

// Polls every 2 ms on the calling thread and returns false once the limit has passed. The
// condition is tested before the clock, so one that already holds succeeds whatever the limit.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(ImageDownscale, CoversTheDrawnSizeKeepingAspectAndColours) {
    PixelImage big;
    big.width = 300;
    big.height = 200;
    big.bgra = halves(300, 200);
    // The larger of 30/300 and 30/200 is the scale that covers the target: 0.15, giving 45 × 30.
    const PixelImage small = downscale_to_cover(big, 30, 30);
    EXPECT_EQ(small.width, 45);  // covers 30 × 30 at 3:2
    EXPECT_EQ(small.height, 30);
    // Reads the red byte, at offset 2 of a BGRA pixel.
    auto px = [&](int x, int y) { return small.bgra[(static_cast<std::size_t>(y) * small.width + x) * 4 + 2]; };
    EXPECT_EQ(px(0, 0), 255);                                 // red on the left
    EXPECT_EQ(px(44, 29), 0);                                 // blue on the right
    EXPECT_EQ(downscale_to_cover(big, 600, 600).width, 300);  // never scaled up
    // Transparent pixels lend no colour to their neighbours.
    PixelImage edge;
    edge.width = 2;
    edge.height = 2;
    edge.bgra = {0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255};  // transparent black | opaque red
    // Alpha averages to 127.5 and rounds to 128. Red stays 255 because colours are weighted by
    // alpha; a plain average would darken it to about 128.
    const PixelImage one = downscale_to_cover(edge, 1, 1);
    ASSERT_EQ(one.width, 1);
    EXPECT_EQ(one.bgra[2], 255);
    EXPECT_EQ(one.bgra[3], 128);
}

TEST_F(ImageFileCacheTest, FilesDecodeAtTheSizeTheyAreDrawnAt) {
    const std::string jpeg = write("wallpaper.jpg", encode_jpeg(halves(1600, 1000), 1600, 1000));
    const std::string png = write("icon.png", encode_png(halves(300, 200), 300, 200));
    std::atomic<int> ready{0};
    ImageFileCache cache([&] { ++ready; });
    cache.get(jpeg, 104, 64);
    cache.get(png, 30, 30);
    cache.get(png);  // the full size is its own entry
    ASSERT_TRUE(wait_for([&] { return ready == 3; }));
    const auto thumb = cache.get(jpeg, 104, 64);
    ASSERT_NE(thumb, nullptr);
    // Exact cover would be 104 × 65 (scale 0.065). The range up to twice the width leaves the
    // decoder some freedom, while the line on the aspect ratio ties the height to whatever width
    // came out: 104 * 1000 / 1600 = 65.
    EXPECT_GE(thumb->width, 104);
    EXPECT_GE(thumb->height, 64);
    EXPECT_LE(thumb->width, 2 * 104);
    EXPECT_EQ(thumb->width * 1000 / 1600, thumb->height);
    EXPECT_GE(thumb->bgra[2], 250);  // still red on the left
    EXPECT_LE(thumb->bgra[0], 5);
    const auto icon = cache.get(png, 30, 30);
    ASSERT_NE(icon, nullptr);
    EXPECT_LT(icon->width, 100);
    EXPECT_EQ(cache.get(png)->width, 300);
    // What is kept: two small images and one 300 × 200, not a 1600 × 1000.
    EXPECT_EQ(cache.bytes(), thumb->bgra.size() + icon->bgra.size() + 300u * 200u * 4u);
}

TEST_F(ImageFileCacheTest, LeastRecentlyDrawnGoBeyondTheBudgetButNotWhatTheFrameDraws) {
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i)
        files.push_back(write("f" + std::to_string(i) + ".png", encode_png(solid(64, 64, 1, 2, 3), 64, 64)));
    // 16,384 bytes per decoded image, so the budget of two is 32,768 and all three together take
    // 49,152.
    const std::size_t one = 64u * 64u * 4u;
    std::atomic<int> ready{0};
    ImageFileCache cache([&] { ++ready; }, {.budget_bytes = 2 * one});
    // One frame draws all three: over the budget, but all stay for that frame.
    for (const auto& f : files) cache.get(f);
    ASSERT_TRUE(wait_for([&] { return ready == 3; }));
    EXPECT_EQ(cache.bytes(), 3 * one);
    for (const auto& f : files) EXPECT_NE(cache.get(f), nullptr);
    // The next frames draw f1 and f2 only: f0, least recently drawn, goes.
    cache.begin_frame();
    cache.get(files[1]);
    cache.get(files[2]);
    // Starting another frame ends the protection of what was drawn before the previous one, so f0
    // can now be dropped. Its state then reads Pending, not Failed.
    cache.begin_frame();
    EXPECT_EQ(cache.bytes(), 2 * one);
    EXPECT_EQ(cache.state(files[0]), ImageFileCache::State::Pending);
    EXPECT_EQ(cache.state(files[1]), ImageFileCache::State::Ready);
    // Drawn again, it decodes again (and f1, now the least recently drawn, makes room).
    cache.get(files[2]);
    // f2 and f0 are both asked for in the current frame and f1 was last drawn in the one before,
    // which makes f1 the one to go at the next begin_frame().
    EXPECT_EQ(cache.get(files[0]), nullptr);
    ASSERT_TRUE(wait_for([&] { return ready == 4; }));
    cache.begin_frame();
    EXPECT_NE(cache.get(files[0]), nullptr);
    EXPECT_EQ(cache.bytes(), 2 * one);
    EXPECT_EQ(cache.state(files[1]), ImageFileCache::State::Pending);
}

TEST_F(ImageFileCacheTest, FileThatFailedOrChangedIsDecodedAgainOnceItChanges) {
    const Bytes full = encode_png(solid(8, 8, 0, 0, 255), 8, 8);
    const std::string path = write("half-written.png", Bytes(full.begin(), full.begin() + full.size() / 2));
    // Twenty bytes hold the 8-byte PNG signature and just the start of the first chunk, so this
    // file stays undecodable for the whole test.
    const std::string broken = write("broken.png", Bytes(full.begin(), full.begin() + 20));
    std::atomic<int> ready{0};
    ImageFileCache cache([&] { ++ready; }, {.recheck = std::chrono::milliseconds(10)});
    cache.get(path);
    cache.get(broken);
    ASSERT_TRUE(wait_for([&] { return ready == 2; }));
    EXPECT_EQ(cache.state(path), ImageFileCache::State::Failed);
    EXPECT_EQ(cache.get(path), nullptr);
    // An unchanged broken file is not tried again, however often the files are looked at.
    const auto looked = cache.rechecks();
    // Waiting for three more rechecks proves that the files were looked at again, so the unchanged
    // decode count below means something.
    ASSERT_TRUE(wait_for([&] { return cache.rechecks() >= looked + 3; }));
    EXPECT_EQ(cache.decodes(), 2u);

    write("half-written.png", full);  // the writer finished
    // A recheck may fall while the file is still being written, so the test waits for the final
    // state instead of expecting the next attempt to succeed.
    ASSERT_TRUE(wait_for([&] { return cache.state(path) == ImageFileCache::State::Ready; }));
    const auto first = cache.get(path);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width, 8);
    EXPECT_EQ(cache.state(broken), ImageFileCache::State::Failed);

    // Replaced by another picture: the new one shows, under a new id (so it is uploaded again).
    write("half-written.png", encode_png(solid(16, 4, 0, 255, 0), 16, 4));
    ASSERT_TRUE(wait_for([&] {
        auto now = cache.get(path);
        return now && now->width == 16;
    }));
    // `first` still holds the old image, so its id can be compared after the cache has moved on to
    // the new one.
    EXPECT_NE(cache.get(path)->id, first->id);
}

}  // namespace
}  // namespace tesk::ui
