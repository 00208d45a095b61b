/*
 * Follows a monitor's picture on its way to a JPEG: the output size, rate and quality, the change
 * hash, scaling with quarter turns, the encoder, and last the capture loop that joins them. The
 * results are decoded again with TurboJPEG and compared by colour at points inside differently
 * coloured areas, so a wrong channel order or turn shows. The first loop test runs the loop on its
 * own thread, and the two sides share the frame slot, the live state and the stop flag. There the
 * stop flag must be set and the thread joined before the closed slot is checked.
 */
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "tesk-app/pc_monitor/capture.hpp"
#include "tesk-app/pc_monitor/jpeg.hpp"

using namespace tesk::app::pc_monitor;
using namespace std::chrono_literals;

namespace {

MonitorInfo monitor(int w, int h) {
    MonitorInfo m;
    m.width = w;
    m.height = h;
    return m;
}

// A decoded picture as packed R, G, B rows. at() does no bounds check, so the size has to be right
// first; in a picture 64 wide, (8, 8) starts at byte (8 * 64 + 8) * 3 = 1560.
struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    std::array<int, 3> at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// If the header cannot be read, rgb stays empty.
Decoded decode(const std::vector<std::uint8_t>& jpeg) {
    Decoded d;
    tjhandle h = tjInitDecompress();
    int sub = 0;
    int cs = 0;
    if (tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &d.width, &d.height, &sub, &cs) == 0) {
        d.rgb.resize(static_cast<std::size_t>(d.width) * d.height * 3);
        // Pitch 0 means rows of width * 3 bytes without padding, which is the layout at() computes
        // with.
        tjDecompress2(h, jpeg.data(), jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0);
    }
    tjDestroy(h);
    return d;
}

// JPEG is lossy, so each channel may differ by up to `tol` and still count as the same colour.
bool near(std::array<int, 3> a, std::array<int, 3> b, int tol = 12) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[static_cast<std::size_t>(i)] - b[static_cast<std::size_t>(i)]) > tol) return false;
    return true;
}

// B, G, R, X picture: left half red, right half blue, bottom-right quarter green.
std::vector<std::uint8_t> pattern(int w, int h) {
    // Starts zeroed, so the X byte of each pixel stays 0. In a 64x32 picture, (56, 4) lies right
    // of 32 and above 16, so only its blue byte becomes 255.
    std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = &p[(static_cast<std::size_t>(y) * w + x) * 4];
            const bool right = x >= w / 2;
            const bool bottom = y >= h / 2;
            px[0] = right && !bottom ? 255 : 0;
            px[1] = right && bottom ? 255 : 0;
            px[2] = right ? 0 : 255;
        }
    return p;
}

// A picture source whose pixels the test changes.
class FakeSource final : public FrameSource {
public:
    FakeSource(int w, int h) : w_(w), pixels_(pattern(w, h)) {}
    bool grab() override {
        ++grabs;
        return true;
    }
    const std::uint8_t* pixels() const override { return pixels_.data(); }
    std::size_t stride() const override { return static_cast<std::size_t>(w_) * 4; }
    // Atomic because the capture thread counts here while the test thread reads.
    std::atomic<int> grabs{0};
    int w_;
    std::vector<std::uint8_t> pixels_;
};

}  // namespace

TEST(CaptureGeometry, SizesRatesAndQuality) {
    struct Case {
        int w, h;
        std::uint32_t target;
        int out_w, out_h;
    };
    // Width 0 keeps the monitor's size and 4000 is capped at it. 1000x601 at width 500 gives 300.5
    // rows and comes out as 300, and tiny results are raised to 2x2.
    const Case sizes[] = {{1920, 1080, 1280, 1280, 720},  {1920, 1080, 0, 1920, 1080}, {1920, 1080, 1920, 1920, 1080},
                          {1920, 1080, 4000, 1920, 1080}, {1000, 601, 500, 500, 300},  {1, 1, 0, 2, 2},
                          {1920, 1080, 1, 2, 2}};
    for (const auto& c : sizes) {
        auto g = capture_geometry(monitor(c.w, c.h), c.target, 30, 78);
        EXPECT_EQ(g.out_w, c.out_w) << c.w << "x" << c.h << " -> " << c.target;
        EXPECT_EQ(g.out_h, c.out_h) << c.w << "x" << c.h << " -> " << c.target;
    }
    struct Rate {
        std::uint32_t fps;
        long us;
    };
    // The rate is held within 10 to 60 fps and the interval is cut to whole microseconds: 1000000
    // / 60 gives 16666, and 120 fps gives the same.
    for (auto r : {Rate{0, 100'000}, Rate{5, 100'000}, Rate{10, 100'000}, Rate{30, 33'333}, Rate{60, 16'666},
                   Rate{120, 16'666}}) {
        EXPECT_EQ(capture_geometry(monitor(100, 100), 0, r.fps, 78).interval.count(), r.us) << r.fps;
    }
    // Quality is held within 40 to 95; 78 passes unchanged.
    EXPECT_EQ(capture_geometry(monitor(100, 100), 0, 30, 100).quality, 95);
    EXPECT_EQ(capture_geometry(monitor(100, 100), 0, 30, 20).quality, 40);
    EXPECT_EQ(capture_geometry(monitor(100, 100), 0, 30, 78).quality, 78);
}

TEST(CaptureGeometry, ChangeHashSeesEveryColourChannel) {
    const auto g = capture_geometry(monitor(1920, 1080), 0, 30, 78);
    // An odd step over 4-byte pixels reaches every byte position in turn: a step of 3 visits
    // offsets 0, 3, 2 and 1 within the pixel. A step of 4 would stay on one channel and miss
    // changes in the others.
    EXPECT_EQ(g.hash_stride % 2, 1u);
    const auto g_small = capture_geometry(monitor(64, 64), 0, 30, 78);
    EXPECT_EQ(g_small.hash_stride % 2, 1u);
    std::vector<std::uint8_t> base(1920 * 1080 * 4, 40);
    const std::uint64_t h0 = frame_hash(base.data(), base.size(), g.hash_stride);
    for (int channel = 0; channel < 3; ++channel) {
        // Each round starts from a fresh copy and changes a single channel, so a failure names the
        // channel that the hash missed.
        auto changed = base;
        for (std::size_t i = static_cast<std::size_t>(channel); i < changed.size(); i += 4) changed[i] = 200;
        EXPECT_NE(frame_hash(changed.data(), changed.size(), g.hash_stride), h0) << "channel " << channel;
    }
}

TEST(ScaleRotate, NearestNeighbourForEachQuarterTurn) {
    // 4x2 source, each pixel's blue byte holds its index.
    std::vector<std::uint8_t> src(4 * 2 * 4, 0);
    for (int i = 0; i < 8; ++i) src[static_cast<std::size_t>(i) * 4] = static_cast<std::uint8_t>(i);
    ScaleRotate sr;
    std::vector<std::uint8_t> out;
    auto idx = [&](std::size_t i) { return out[i * 4]; };
    // The source has 16 bytes per row (4 pixels of 4 bytes). The output size is given before the
    // turn, so the quarter turns below also pass 4, 2 and yield a 2x4 picture.
    sr.run(src.data(), 16, 4, 2, 4, 2, 0, out);
    EXPECT_EQ(std::vector<int>({idx(0), idx(3), idx(4), idx(7)}), std::vector<int>({0, 3, 4, 7}));
    sr.run(src.data(), 16, 4, 2, 4, 2, 1, out);  // 2x4, clockwise: top row is the left column from bottom up
    ASSERT_EQ(out.size(), 8u * 4);
    EXPECT_EQ(std::vector<int>({idx(0), idx(1), idx(2), idx(3), idx(6), idx(7)}), std::vector<int>({4, 0, 5, 1, 7, 3}));
    sr.run(src.data(), 16, 4, 2, 4, 2, 2, out);
    EXPECT_EQ(std::vector<int>({idx(0), idx(7)}), std::vector<int>({7, 0}));
    sr.run(src.data(), 16, 4, 2, 4, 2, 3, out);  // counter-clockwise: top row is the right column, top down
    EXPECT_EQ(std::vector<int>({idx(0), idx(1), idx(6), idx(7)}), std::vector<int>({3, 7, 0, 4}));
    // Nearest neighbour picks pixels and does not average them: output columns 0 and 1 take source
    // columns 0 and 2 of the top row.
    sr.run(src.data(), 16, 4, 2, 2, 1, 0, out);  // halved
    EXPECT_EQ(std::vector<int>({idx(0), idx(1)}), std::vector<int>({0, 2}));
}

TEST(Jpeg, EncodesColoursThatDecodeBack) {
    auto pic = pattern(64, 32);
    JpegEncoder enc;
    auto jpeg = enc.encode_bgrx(pic.data(), 64, 32, 64 * 4, 90);
    ASSERT_TRUE(jpeg.has_value()) << jpeg.error().to_string();
    auto d = decode(*jpeg);
    ASSERT_EQ(d.width, 64);
    ASSERT_EQ(d.height, 32);
    // The sampled points keep clear of the colour edges at x = 32 and y = 16, where compression
    // blends neighbours.
    EXPECT_TRUE(near(d.at(8, 8), {255, 0, 0}));
    EXPECT_TRUE(near(d.at(56, 4), {0, 0, 255}));
    EXPECT_TRUE(near(d.at(56, 28), {0, 255, 0}));
    // This width is beyond what a JPEG's 16-bit size fields can hold, so an error is expected
    // instead of a picture. The buffer has only 8192 bytes, so no such row may be read from it.
    EXPECT_FALSE(enc.encode_bgrx(pic.data(), 70000, 1, 4, 90).has_value());
}

TEST(CaptureLoop, PublishesScaledRotatedFramesAndStopsClosingTheSlot) {
    auto [tx, rx] = make_frame_slot();
    auto live = std::make_shared<PcMonitorLiveState>();
    PcMonitorStopFlag stop;
    // Borrowed pointer: the loop owns the source, so it may be used only after the first frame has
    // arrived and before the stop.
    FakeSource* source = nullptr;
    PcMonitorCaptureJob job{
        monitor(200, 100),
        100,
        60,
        90,
        std::move(tx),
        stop,
        live,
        [&](const MonitorInfo&, int w, int h) -> std::expected<std::unique_ptr<FrameSource>, std::string> {
            // The loop states the size it wants, and the fake draws its pattern at exactly that
            // size.
            auto s = std::make_unique<FakeSource>(w, h);
            source = s.get();
            return s;
        },
        {}};
    // The job holds the slot's sending end and is moved all the way into the loop; the lambda is
    // mutable so that it can move its capture out.
    std::thread t([job = std::move(job)]() mutable { pc_monitor_capture_loop(std::move(job)); });
    auto wait_newer = [&](std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            // Anything but Pending ends the wait, Closed included, so a loop that ended early does
            // not use up the whole limit.
            if (rx.poll(nullptr) != FrameReceiver::Poll::Pending) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    };
    ASSERT_TRUE(wait_newer(2s));
    auto first = decode(*rx.take_current());
    EXPECT_EQ(first.width, 100);
    EXPECT_EQ(first.height, 50);
    EXPECT_TRUE(near(first.at(10, 10), {255, 0, 0}));
    EXPECT_TRUE(near(first.at(90, 40), {0, 255, 0}));

    live->rotation.store(1);  // a new frame at once, turned: 50x100
    Decoded turned;
    // A frame made before the turn may still arrive, so up to 20 are taken until the width is 50.
    // If none turns, the height check below fails.
    for (int i = 0; i < 20 && turned.width != 50; ++i) {
        ASSERT_TRUE(wait_newer(2s));
        turned = decode(*rx.take_current());
    }
    EXPECT_EQ(turned.height, 100);
    EXPECT_EQ(live->out_width.load(), 50u);
    EXPECT_EQ(live->out_height.load(), 100u);
    // Clockwise: the source's top-left (red) is now top-right, its bottom-right (green) bottom-left.
    EXPECT_TRUE(near(turned.at(45, 5), {255, 0, 0}));
    EXPECT_TRUE(near(turned.at(5, 95), {0, 255, 0}));

    // A still picture is re-sent about twice a second, not at the frame rate.
    rx.take_current();
    int frames = 0;
    // In 1.2 s, two re-sends a second give about 2 frames, while 60 fps would give about 72; the
    // bounds of 1 and 4 leave room for a slow machine.
    const auto end = std::chrono::steady_clock::now() + 1200ms;
    while (std::chrono::steady_clock::now() < end) {
        if (rx.poll(nullptr) == FrameReceiver::Poll::Newer) {
            rx.take_current();
            ++frames;
        }
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_GE(frames, 1);
    EXPECT_LE(frames, 4);
    EXPECT_GT(source->grabs.load(), 30);  // 60 per second were grabbed meanwhile
    EXPECT_GT(live->fps_x10.load(), 0u);
    EXPECT_GT(live->kbps.load(), 0u);

    stop.set();
    // After the join the loop has returned, so the Closed result below does not depend on timing.
    t.join();
    EXPECT_EQ(rx.poll(nullptr), FrameReceiver::Poll::Closed);
    EXPECT_FALSE(live->failed.load());
}

TEST(CaptureLoop, ASourceThatCannotOpenMarksTheRunFailed) {
    auto [tx, rx] = make_frame_slot();
    auto live = std::make_shared<PcMonitorLiveState>();
    std::vector<std::string> lines;
    PcMonitorCaptureJob job{
        monitor(200, 100),
        0,
        30,
        78,
        std::move(tx),
        PcMonitorStopFlag{},
        live,
        [](const MonitorInfo&, int, int) -> std::expected<std::unique_ptr<FrameSource>, std::string> {
            return std::unexpected(std::string("cannot open X display :99"));
        },
        [&](std::string l) { lines.push_back(std::move(l)); }};
    // Runs on the test's own thread, as the loop returns by itself when the source fails; `lines`
    // therefore needs no lock.
    pc_monitor_capture_loop(std::move(job));
    EXPECT_TRUE(live->failed.load());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Gagal capture layar Monitor PC: cannot open X display :99");
    // The slot closes although no frame was ever published, so a waiting receiver learns that the
    // run is over.
    EXPECT_EQ(rx.poll(nullptr), FrameReceiver::Poll::Closed);
}
