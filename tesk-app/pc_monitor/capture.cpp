/*
 * Captures a monitor on its own thread and publishes it as JPEG frames. The requested settings are
 * first turned into a fixed geometry; then each cycle grabs the screen, hashes a sample of it, and
 * encodes only if the picture or rotation changed or half a second has passed since the last good
 * encode. Scaling and rotation happen in one table-driven copy, skipped when neither is needed.
 * Rotation comes in, and size, rate and failure go out, through the atomics in `job.live`.
 */
#include "tesk-app/pc_monitor/capture.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "tesk-app/pc_monitor/jpeg.hpp"
#include "tesk-platform/x11/capture.hpp"
#include "tesk-runtime/log.hpp"

namespace tesk::app::pc_monitor {

namespace {

std::uint32_t round_saturate_u32(float v) {
    if (!(v > 0.0f)) return 0;  // negative and NaN
    const float r = std::round(v);
    // As a float this constant rounds up to 2^32, which no longer fits, so the comparison must be
    // >= to keep the cast below in range.
    if (r >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(r);
}

// Returns an even side of at least 2. For 1920x1080 scaled to a width of 1365, r is 0.7109375: the
// width 1365 drops to 1364, and the height 767.8 rounds to 768 and stays. The upper cap is even
// too.
int scaled_side(int cap, float r) {
    std::uint32_t v = round_saturate_u32(static_cast<float>(cap) * r);
    if (v < 3) v = 2;
    v &= ~1u;
    return static_cast<int>(
        std::min<std::uint32_t>(v, static_cast<std::uint32_t>(std::numeric_limits<int>::max() - 1)));
}

class ScreenSource final : public FrameSource {
public:
    explicit ScreenSource(std::unique_ptr<platform::x11::ScreenCapture> cap) : cap_(std::move(cap)) {}
    // The reason for a failed grab is dropped; the loop just skips encoding for that cycle and
    // tries again on the next.
    bool grab() override { return cap_->grab().has_value(); }
    const std::uint8_t* pixels() const override { return cap_->pixels(); }
    std::size_t stride() const override { return cap_->stride(); }

private:
    std::unique_ptr<platform::x11::ScreenCapture> cap_;
};

}  // namespace

CaptureGeometry capture_geometry(const MonitorInfo& m, std::uint32_t target_width, std::uint32_t fps,
                                 std::uint8_t quality) {
    CaptureGeometry g;
    // Zero or negative sides also become 2, so the divisions by width and height further on never
    // meet a zero.
    g.cap_w = m.width < 3 ? 2 : m.width;
    g.cap_h = m.height < 3 ? 2 : m.height;
    g.out_w = g.cap_w;
    g.out_h = g.cap_h;
    // Only shrinks: a target of 0, or one not below the captured width, keeps the native size.
    // Both sides use one ratio, so the aspect holds apart from the rounding to even sides.
    if (target_width != 0 && target_width < static_cast<std::uint32_t>(g.cap_w)) {
        const float r = static_cast<float>(target_width) / static_cast<float>(g.cap_w);
        g.out_w = scaled_side(g.cap_w, r);
        g.out_h = scaled_side(g.cap_h, r);
    }
    // The clamp also rules out a division by zero: an fps of 0 counts as 10 and gives 100000 µs.
    g.interval = std::chrono::microseconds(1'000'000 / std::clamp<std::uint32_t>(fps, 10, 60));
    g.quality = std::clamp<int>(quality, 40, 95);
    const std::size_t len = static_cast<std::size_t>(g.cap_w) * static_cast<std::size_t>(g.cap_h) * 4;
    // Aims at about 2048 samples per frame. For 1920x1080 that is 8294400 / 2048 = 4050, made odd
    // as 4051. An odd step moves through all four bytes of a pixel in turn, while 4050 would only
    // ever hit two of them.
    g.hash_stride = std::max<std::size_t>(len / 2048, 17) | 1;
    return g;
}

// Looks at one byte per step, so a small change between samples can go unseen; the capture loop's
// timed re-encode picks that up. The stride must not be 0, or the loop would not end.
std::uint64_t frame_hash(const std::uint8_t* pixels, std::size_t len, std::size_t stride) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < len; i += stride) {
        h ^= pixels[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

// Picks the nearest source pixel by adding two precomputed byte offsets, one per output row and
// one per output column. On quarter turns an output row follows a source column, so the tables
// swap roles, but the sum and the copy loop stay the same.
void ScaleRotate::run(const std::uint8_t* src, std::size_t src_stride, int cap_w, int cap_h, int out_w, int out_h,
                      int rot, std::vector<std::uint8_t>& dst) {
    const bool odd = (rot & 1) != 0;
    const int enc_w = odd ? out_h : out_w;
    const int enc_h = odd ? out_w : out_h;
    const int key[5] = {cap_w, cap_h, out_w, out_h, rot};
    // The tables are rebuilt only when a size, the rotation or the source stride changes, so a
    // steady stream pays just for the copy.
    if (!std::equal(std::begin(key), std::end(key), std::begin(key_)) || key_stride_ != src_stride) {
        std::copy(std::begin(key), std::end(key), std::begin(key_));
        key_stride_ = src_stride;
        // Rounds down, so the largest index still falls inside the source. With 1920 scaled to
        // 1280, u = 3 gives 5760 / 1280 = 4, or byte offset 16.
        auto sx = [&](long u) { return static_cast<std::size_t>(u * cap_w / out_w) * 4; };
        auto sy = [&](long v) { return static_cast<std::size_t>(v * cap_h / out_h) * src_stride; };
        row_base_.resize(static_cast<std::size_t>(enc_h));
        col_offset_.resize(static_cast<std::size_t>(enc_w));
        // Output (x, y) reads the unrotated position (ux, uy):
        //   0: (x, y)   1: (y, out_h-1-x)   2: (out_w-1-x, out_h-1-y)   3: (out_w-1-y, x)
        for (int y = 0; y < enc_h; ++y) {
            const auto i = static_cast<std::size_t>(y);
            // For rotation 1 with a 1280x720 output, the encoded picture is 720x1280 and its top
            // left pixel reads unrotated (0, 719): sx(0) from this table plus sy(719) from the
            // column table.
            switch (rot & 3) {
                case 0:
                    row_base_[i] = sy(y);
                    break;
                case 1:
                    row_base_[i] = sx(y);
                    break;
                case 2:
                    row_base_[i] = sy(out_h - 1 - y);
                    break;
                default:
                    row_base_[i] = sx(out_w - 1 - y);
                    break;
            }
        }
        for (int x = 0; x < enc_w; ++x) {
            const auto i = static_cast<std::size_t>(x);
            switch (rot & 3) {
                case 0:
                    col_offset_[i] = sx(x);
                    break;
                case 1:
                    col_offset_[i] = sy(out_h - 1 - x);
                    break;
                case 2:
                    col_offset_[i] = sx(out_w - 1 - x);
                    break;
                default:
                    col_offset_[i] = sy(x);
                    break;
            }
        }
    }
    dst.resize(static_cast<std::size_t>(enc_w) * static_cast<std::size_t>(enc_h) * 4);
    auto* out = reinterpret_cast<std::uint32_t*>(dst.data());
    const std::size_t* cols = col_offset_.data();
    for (int y = 0; y < enc_h; ++y) {
        const std::uint8_t* base = src + row_base_[static_cast<std::size_t>(y)];
        for (int x = 0; x < enc_w; ++x) {
            std::uint32_t px;
            // Copies four bytes without requiring the source address to be aligned.
            std::memcpy(&px, base + cols[x], 4);
            *out++ = px;
        }
    }
}

FrameSourceFactory screen_frame_source() {
    return [](const MonitorInfo& m, int cap_w, int cap_h) -> std::expected<std::unique_ptr<FrameSource>, std::string> {
        auto cap = platform::x11::ScreenCapture::open({m.left, m.top, cap_w, cap_h});
        if (!cap) return std::unexpected(cap.error().to_string());
        return std::make_unique<ScreenSource>(std::move(*cap));
    };
}

void pc_monitor_capture_loop(PcMonitorCaptureJob job) {
    using clock = std::chrono::steady_clock;
    auto log = runtime::logger("tesk_app::pc_monitor");
    const CaptureGeometry g = capture_geometry(job.monitor, job.target_width, job.fps, job.quality);
    auto source = job.source(job.monitor, g.cap_w, g.cap_h);
    if (!source) {
        log->warn("Gagal memulai capture layar Monitor PC ({}x{}): {}", g.cap_w, g.cap_h, source.error());
        // Set before the callback runs, so code called from on_failure already finds the flag
        // raised.
        job.live->failed.store(true, std::memory_order_relaxed);
        if (job.on_failure) job.on_failure(fmt::format("Gagal capture layar Monitor PC: {}", source.error()));
        return;  // the sender goes with the job: the slot closes and the streams end
    }
    FrameSource& src = **source;
    JpegEncoder encoder;
    ScaleRotate scaler;
    std::vector<std::uint8_t> scaled;
    // Uses the stride, not the width, so any row padding is included. It is read once, so the
    // source must keep its layout for the whole run.
    const std::size_t len = src.stride() * static_cast<std::size_t>(g.cap_h);
    const bool needs_scale = g.out_w != g.cap_w || g.out_h != g.cap_h;

    // Dated one second back so the first grabbed frame counts as due whatever its hash; 255
    // likewise matches no rotation from 0 to 3.
    auto last_encode = clock::now() - std::chrono::seconds(1);
    std::uint64_t prev_hash = 0;
    int prev_rot = 255;
    auto window_start = clock::now();
    std::uint32_t window_frames = 0;
    std::uint64_t window_bytes = 0;

    // Cycles keep to a fixed beat of the exact interval (60 fps is 16 666 µs, not 16 ms); a late
    // cycle starts the next one at once without making the ones after it hurry.
    auto next_cycle = clock::now();
    while (!job.stop.is_set()) {
        // Read once per cycle, so the published size and the pixels of a frame agree even if the
        // rotation changes meanwhile.
        const int rot = job.live->rotation.load(std::memory_order_relaxed) & 3;
        if (src.grab()) {
            const std::uint64_t hash = frame_hash(src.pixels(), len, g.hash_stride);
            const bool due = clock::now() - last_encode >= std::chrono::milliseconds(500);
            if (due || hash != prev_hash || rot != prev_rot) {
                const bool odd = (rot & 1) != 0;
                const int enc_w = odd ? g.out_h : g.out_w;
                const int enc_h = odd ? g.out_w : g.out_h;
                job.live->out_width.store(static_cast<std::uint32_t>(enc_w), std::memory_order_relaxed);
                job.live->out_height.store(static_cast<std::uint32_t>(enc_h), std::memory_order_relaxed);
                std::expected<std::vector<std::uint8_t>, JpegError> jpeg;
                // An unscaled, upright frame is encoded straight from the capture buffer, without
                // the extra copy.
                if (!needs_scale && rot == 0) {
                    jpeg = encoder.encode_bgrx(src.pixels(), g.cap_w, g.cap_h, src.stride(), g.quality);
                } else {
                    scaler.run(src.pixels(), src.stride(), g.cap_w, g.cap_h, g.out_w, g.out_h, rot, scaled);
                    jpeg = encoder.encode_bgrx(scaled.data(), enc_w, enc_h, static_cast<std::size_t>(enc_w) * 4,
                                               g.quality);
                }
                // A failed encode leaves last_encode alone, so an unchanged picture is tried again
                // once 500 ms have passed since the last good one, although its hash is stored
                // below.
                if (jpeg) {
                    // Counted before the buffer is moved into the shared frame. Frames count
                    // towards the rates even when nobody receives them.
                    window_bytes += jpeg->size();
                    last_encode = clock::now();
                    if (job.frames.has_receivers()) {
                        job.frames.send(std::make_shared<const std::vector<std::uint8_t>>(std::move(*jpeg)));
                    }
                    ++window_frames;
                }
                prev_hash = hash;
                prev_rot = rot;
            }
        }
        const auto now = clock::now();
        if (now - window_start >= std::chrono::seconds(1)) {
            // Divides by the real elapsed time, as the check runs once per cycle and may come
            // late: 30 frames in 1.5 s are stored as 200, meaning 20.0 fps, and 250000 bytes in 1
            // s as 2000 kbps.
            const float e = std::max(std::chrono::duration<float>(now - window_start).count(), 0.1f);
            job.live->fps_x10.store(round_saturate_u32(static_cast<float>(window_frames) / e * 10.0f),
                                    std::memory_order_relaxed);
            job.live->kbps.store(round_saturate_u32(static_cast<float>(window_bytes) * 8.0f / (e * 1000.0f)),
                                 std::memory_order_relaxed);
            window_start = now;
            window_frames = 0;
            window_bytes = 0;
        }
        // At 60 fps, a cycle that took 10000 µs waits the remaining 6666 µs. One that took 20000
        // µs has missed its beat, so the beat restarts from now and the wait is zero.
        next_cycle += g.interval;
        const auto now_after = clock::now();
        if (next_cycle < now_after) next_cycle = now_after;
        job.stop.wait_for(next_cycle - now_after);
    }
}

std::expected<std::jthread, std::string> start_capture_thread(PcMonitorCaptureJob job) {
    try {
        // The lambda is mutable so that it can move the job on into the loop. If the system cannot
        // start a thread, the constructor throws, and the caller gets the message as an error.
        std::jthread t([job = std::move(job)]() mutable { pc_monitor_capture_loop(std::move(job)); });
        // "tesk-pc-monitor-capture" is longer than the 15 characters Linux keeps.
        pthread_setname_np(t.native_handle(), "tesk-pcmon-cap");
        return t;
    } catch (const std::system_error& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace tesk::app::pc_monitor
