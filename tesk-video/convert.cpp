// YUV to BGRA. Each kernel converts one or two luma rows that share a chroma row. The AVX2
// kernel works in 16-bit lanes with the exact integer formulas, so every path gives the
// same bytes as yuv_to_bgra_pixel(), and writes 16-byte-aligned rows with streaming stores.
// Large pictures are converted in bands of rows on a few threads.
#include "tesk-video/convert.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TESK_VIDEO_X86 1
#endif

namespace tesk::video {
namespace {

using RowKernel = void (*)(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* uv,
                           const std::uint8_t* u, const std::uint8_t* v, std::uint32_t* out0, std::uint32_t* out1,
                           std::size_t pairs);

// Converts 2 × pairs pixels of one or two rows (y1/out1 may be null). Chroma is either
// interleaved (uv) or planar (u, v).
inline void convert_pairs_scalar(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* uv,
                                 const std::uint8_t* u, const std::uint8_t* v, std::uint32_t* out0, std::uint32_t* out1,
                                 std::size_t begin, std::size_t pairs) {
    for (std::size_t k = begin; k < pairs; ++k) {
        const int cu = uv ? uv[2 * k] : u[k];
        const int cv = uv ? uv[2 * k + 1] : v[k];
        out0[2 * k] = yuv_to_bgra_pixel(y0[2 * k], cu, cv);
        out0[2 * k + 1] = yuv_to_bgra_pixel(y0[2 * k + 1], cu, cv);
        if (y1) {
            out1[2 * k] = yuv_to_bgra_pixel(y1[2 * k], cu, cv);
            out1[2 * k + 1] = yuv_to_bgra_pixel(y1[2 * k + 1], cu, cv);
        }
    }
}

void rows_scalar(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* uv, const std::uint8_t* u,
                 const std::uint8_t* v, std::uint32_t* out0, std::uint32_t* out1, std::size_t pairs) {
    convert_pairs_scalar(y0, y1, uv, u, v, out0, out1, 0, pairs);
}

#ifdef TESK_VIDEO_X86
// The formulas split so that every step fits 16 bits, with the same result: for example
// (298·Y' + 409·E + 128) >> 8 = Y' + E + ((42·Y' + 153·E + 128) >> 8), because the part taken
// out is a multiple of 256. Likewise G = Y' − E + ((42·Y' − 100·D + 48·E + 128) >> 8) and
// B = Y' + 2·D + ((42·Y' + 4·D + 128) >> 8). The saturating pack is the clamp to 0..255.
struct ChromaTerms {
    __m256i r_base, r_fine, g_base, g_fine, b_base, b_fine;
};

// A factor the compiler cannot see: it would turn each multiply by a constant into a chain of
// shifts and adds, several instructions where the multiply is one.
__attribute__((target("avx2"))) inline __m256i factor(short value) {
    __m256i k = _mm256_set1_epi16(value);
    asm("" : "+x"(k));
    return k;
}

__attribute__((target("avx2"))) inline ChromaTerms chroma_terms(__m256i d, __m256i e) {
    const __m256i round = _mm256_set1_epi16(128);
    ChromaTerms t;
    t.r_base = e;
    t.r_fine = _mm256_add_epi16(_mm256_mullo_epi16(e, factor(153)), round);
    t.g_base = _mm256_sub_epi16(_mm256_setzero_si256(), e);
    t.g_fine = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(d, factor(-100)), _mm256_mullo_epi16(e, factor(48))), round);
    t.b_base = _mm256_add_epi16(d, d);
    t.b_fine = _mm256_add_epi16(_mm256_slli_epi16(d, 2), round);
    return t;
}

__attribute__((target("avx2"))) inline __m256i channel(__m256i ys, __m256i y42, __m256i base, __m256i fine) {
    return _mm256_add_epi16(_mm256_add_epi16(ys, base), _mm256_srai_epi16(_mm256_add_epi16(y42, fine), 8));
}

// 16 pixels of one row.
__attribute__((target("avx2"))) inline void convert16(const std::uint8_t* y, std::uint32_t* out, const ChromaTerms& t) {
    // Y' = max(Y, 16) - 16, a saturating subtract on the bytes.
    const __m256i ys =
        _mm256_cvtepu8_epi16(_mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)), _mm_set1_epi8(16)));
    const __m256i y42 = _mm256_mullo_epi16(ys, factor(42));
    const __m256i r = channel(ys, y42, t.r_base, t.r_fine);
    const __m256i g = channel(ys, y42, t.g_base, t.g_fine);
    const __m256i b = channel(ys, y42, t.b_base, t.b_fine);
    // Per 128-bit half: bytes b0..7 g0..7 and r0..7 a0..7, then interleaved to pixels.
    const __m256i bg = _mm256_packus_epi16(b, g);
    const __m256i ra = _mm256_packus_epi16(r, _mm256_set1_epi16(255));
    const __m256i br = _mm256_unpacklo_epi8(bg, ra);
    const __m256i ga = _mm256_unpackhi_epi8(bg, ra);
    const __m256i lo = _mm256_unpacklo_epi8(br, ga);  // pixels 0-3 | 8-11
    const __m256i hi = _mm256_unpackhi_epi8(br, ga);  // pixels 4-7 | 12-15
    if ((reinterpret_cast<std::uintptr_t>(out) & 15) == 0) {
        // Frames are larger than the caches: write around them (no read of the old line), in
        // four aligned halves, which also spares the two cross-lane permutes.
        _mm_stream_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(lo));
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + 4), _mm256_castsi256_si128(hi));
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + 8), _mm256_extracti128_si256(lo, 1));
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(hi, 1));
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
}

// 8 chroma pairs, 16 pixels per row, from pair k on; each U, V serves two neighbouring pixels.
__attribute__((target("avx2"))) inline void step8_avx2(const std::uint8_t* y0, const std::uint8_t* y1,
                                                       const std::uint8_t* uv, const std::uint8_t* u,
                                                       const std::uint8_t* v, std::uint32_t* out0, std::uint32_t* out1,
                                                       std::size_t k) {
    const __m256i bias = _mm256_set1_epi16(128);
    __m128i uu, vv;
    if (uv) {
        const __m128i even = _mm_setr_epi8(0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14);
        const __m128i odd = _mm_setr_epi8(1, 1, 3, 3, 5, 5, 7, 7, 9, 9, 11, 11, 13, 13, 15, 15);
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + 2 * k));
        uu = _mm_shuffle_epi8(c, even);
        vv = _mm_shuffle_epi8(c, odd);
    } else {
        const __m128i cu = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + k));
        const __m128i cv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + k));
        uu = _mm_unpacklo_epi8(cu, cu);
        vv = _mm_unpacklo_epi8(cv, cv);
    }
    const __m256i d = _mm256_sub_epi16(_mm256_cvtepu8_epi16(uu), bias);
    const __m256i e = _mm256_sub_epi16(_mm256_cvtepu8_epi16(vv), bias);
    const ChromaTerms t = chroma_terms(d, e);
    convert16(y0 + 2 * k, out0 + 2 * k, t);
    if (y1) convert16(y1 + 2 * k, out1 + 2 * k, t);
}

// A row whose length is not a multiple of 16 ends with one step that overlaps the one before
// it (the overlapped pixels get the same values again), so there is no scalar tail.
__attribute__((target("avx2"))) void rows_avx2(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* uv,
                                               const std::uint8_t* u, const std::uint8_t* v, std::uint32_t* out0,
                                               std::uint32_t* out1, std::size_t pairs) {
    if (pairs < 8) {
        convert_pairs_scalar(y0, y1, uv, u, v, out0, out1, 0, pairs);
        return;
    }
    std::size_t k = 0;
    for (; k + 8 <= pairs; k += 8) step8_avx2(y0, y1, uv, u, v, out0, out1, k);
    if (k < pairs) step8_avx2(y0, y1, uv, u, v, out0, out1, pairs - 8);
}
#endif

// Orders the streaming stores of a finished picture before whatever publishes it.
inline void finish_picture() {
#ifdef TESK_VIDEO_X86
    _mm_sfence();
#endif
}

RowKernel pick_kernel() {
#ifdef TESK_VIDEO_X86
    if (__builtin_cpu_supports("avx2")) return rows_avx2;
#endif
    return rows_scalar;
}

const RowKernel kernel = pick_kernel();

// Pictures of at least this many pixels are converted in bands on several threads; below it
// waking the workers costs more than it saves.
constexpr std::size_t BAND_MIN_PIXELS = 1u << 20;
constexpr unsigned DEFAULT_THREADS = 4;
constexpr std::size_t BANDS_PER_THREAD = 2;
// Bands are at most this many pairs of rows, so that a helper that wakes late and takes the
// last band keeps the caller waiting for a short band only (a band ends every few tens of
// microseconds).
constexpr std::size_t BAND_ROW_PAIRS = 32;

std::atomic<unsigned> thread_limit{DEFAULT_THREADS};

// Helper threads that take bands of one picture beside the calling thread. Bands are claimed
// from a shared counter, so a caller whose helpers are slow to wake converts the rest itself;
// a second caller while a picture is in progress converts alone rather than wait. The workers
// live as long as the process (nothing to join at exit while a decoder may still run).
class BandWorkers {
public:
    using Work = void (*)(const void* context, std::size_t band);

    static BandWorkers& get() {
        static BandWorkers* workers = new BandWorkers();
        return *workers;
    }

    // Runs work(context, b) for every b in [0, bands) on up to `threads` threads.
    void run(std::size_t bands, unsigned threads, Work work, const void* context) {
        std::unique_lock busy(busy_, std::try_to_lock);
        if (!busy || threads < 2) {
            for (std::size_t b = 0; b < bands; ++b) work(context, b);
            return;
        }
        Job job{work, context, bands};
        {
            std::lock_guard lock(lock_);
            helpers_ = start_workers(threads - 1);
            job_ = &job;
            ++generation_;
        }
        wake_.notify_all();
        job.drain();
        {
            std::lock_guard lock(lock_);
            job_ = nullptr;  // a helper that wakes from now on finds nothing to do
        }
        // A helper still in its last band is usually done within microseconds: look for that
        // before sleeping, whose wake-up would cost more than the wait.
        const auto give_up = std::chrono::steady_clock::now() + WAIT_SPIN;
        do {
            for (int i = 0; i < 16; ++i) {
                if (active_.load(std::memory_order_acquire) == 0) return;
#ifdef TESK_VIDEO_X86
                _mm_pause();
#endif
            }
        } while (std::chrono::steady_clock::now() < give_up);
        std::unique_lock lock(lock_);
        idle_.wait(lock, [&] { return active_.load(std::memory_order_relaxed) == 0; });
    }

    // While held, helpers that wake take no band (tests: a helper that does not get to run).
    void hold_helpers(bool held) {
        {
            std::lock_guard lock(lock_);
            held_ = held;
        }
        released_.notify_all();
    }

private:
    struct Job {
        Work work;
        const void* context;
        std::size_t bands;
        std::atomic<std::size_t> next{0};

        void drain() {
            for (std::size_t b = next.fetch_add(1); b < bands; b = next.fetch_add(1)) work(context, b);
#ifdef TESK_VIDEO_X86
            _mm_sfence();  // this thread's streaming stores, before the picture is handed on
#endif
        }
    };

    BandWorkers() = default;

    // Starts helpers up to `wanted`; returns how many there are (fewer when the system gives
    // no more threads: the picture is then converted by those there are).
    unsigned start_workers(unsigned wanted) {
        while (started_ < wanted && !refused_) {
            try {
                std::thread([this, index = started_] { serve(index); }).detach();
                ++started_;
            } catch (const std::system_error&) {
                refused_ = true;
            }
        }
        return std::min(started_, wanted);
    }

    void serve(unsigned index) {
        std::uint64_t seen = 0;
        std::unique_lock lock(lock_);
        for (;;) {
            wake_.wait(lock, [&] { return generation_ != seen; });
            seen = generation_;
            released_.wait(lock, [&] { return !held_; });
            if (!job_ || index >= helpers_) continue;
            Job* job = job_;
            active_.fetch_add(1, std::memory_order_relaxed);
            lock.unlock();
            job->drain();
            lock.lock();
            if (active_.fetch_sub(1, std::memory_order_release) == 1) idle_.notify_all();
        }
    }

    // How long the caller looks before it sleeps.
    static constexpr std::chrono::microseconds WAIT_SPIN{20};

    std::mutex busy_;  // one picture at a time
    std::mutex lock_;
    std::condition_variable wake_, idle_, released_;
    Job* job_ = nullptr;
    std::uint64_t generation_ = 0;
    unsigned started_ = 0, helpers_ = 0;
    std::atomic<unsigned> active_{0};  // changed under lock_; read without it by the caller
    bool refused_ = false;
    bool held_ = false;
};

// Runs convert(b) for bands b of the pairs of rows [0, row_pairs): on the calling thread alone
// for small pictures, else in bands over a few threads.
template <class Convert>
void in_bands(std::size_t row_pairs, std::size_t pixels, const Convert& convert) {
    const unsigned limit = thread_limit.load(std::memory_order_relaxed);
    const unsigned threads =
        pixels < BAND_MIN_PIXELS ? 1u : std::max(1u, std::min(limit, std::thread::hardware_concurrency()));
    if (threads < 2 || row_pairs < 2 * threads) {
        convert(std::size_t{0}, row_pairs);
        return;
    }
    struct Context {
        const Convert* convert;
        std::size_t row_pairs, bands;
    } context{&convert, row_pairs,
              std::max(std::size_t{threads} * BANDS_PER_THREAD, (row_pairs + BAND_ROW_PAIRS - 1) / BAND_ROW_PAIRS)};
    BandWorkers::get().run(
        context.bands, threads,
        [](const void* p, std::size_t band) {
            const auto& c = *static_cast<const Context*>(p);
            (*c.convert)(band * c.row_pairs / c.bands, (band + 1) * c.row_pairs / c.bands);
        },
        &context);
}

inline std::uint32_t* row_ptr(std::span<std::uint8_t> out, std::uint32_t width, std::ptrdiff_t row) {
    return reinterpret_cast<std::uint32_t*>(out.data() + static_cast<std::size_t>(row) * width * 4);
}

}  // namespace

namespace {

// Rows of the picture at y_first + r × y_step and chroma rows at uv_first + j × uv_step.
void nv12_rows(std::span<std::uint8_t> out, const std::uint8_t* y_first, std::ptrdiff_t y_step,
               const std::uint8_t* uv_first, std::ptrdiff_t uv_step, std::uint32_t width, std::uint32_t height) {
    const std::size_t pairs = width / 2;
    in_bands(height / 2, std::size_t{width} * height, [&](std::size_t first, std::size_t end) {
        for (std::size_t j = first; j < end; ++j) {
            std::uint32_t* out0 = row_ptr(out, width, 2 * j);
            std::uint32_t* out1 = row_ptr(out, width, 2 * j + 1);
            const auto row = static_cast<std::ptrdiff_t>(2 * j);
            kernel(y_first + row * y_step, y_first + (row + 1) * y_step,
                   uv_first + static_cast<std::ptrdiff_t>(j) * uv_step, nullptr, nullptr, out0, out1, pairs);
            if (width & 1) {
                out0[width - 1] = 0;
                out1[width - 1] = 0;
            }
        }
    });
    if (height & 1) std::memset(row_ptr(out, width, height - 1), 0, std::size_t{width} * 4);
    finish_picture();
}

}  // namespace

void nv12_to_bgra_into(std::span<std::uint8_t> out, std::span<const std::uint8_t> data, std::size_t stride,
                       std::size_t plane_rows, std::uint32_t width, std::uint32_t height) {
    const std::size_t total = std::size_t{width} * height * 4;
    if (out.size() < total) return;
    if (height < 2 || data.size() < stride * (plane_rows + height / 2)) {
        std::memset(out.data(), 0, total);
        return;
    }
    const auto step = static_cast<std::ptrdiff_t>(stride);
    nv12_rows(out, data.data(), step, data.data() + stride * plane_rows, step, width, height);
}

void nv12_bottom_up_to_bgra_into(std::span<std::uint8_t> out, std::span<const std::uint8_t> data, std::size_t stride,
                                 std::size_t plane_rows, std::uint32_t width, std::uint32_t height) {
    const std::size_t total = std::size_t{width} * height * 4;
    if (out.size() < total) return;
    const std::size_t chroma_rows = plane_rows / 2;
    if (height < 2 || chroma_rows < height / 2 || data.size() < stride * (plane_rows + chroma_rows)) {
        std::memset(out.data(), 0, total);
        return;
    }
    const auto step = static_cast<std::ptrdiff_t>(stride);
    const std::uint8_t* base = data.data();
    nv12_rows(out, base + (plane_rows - 1) * stride, -step, base + stride * plane_rows + (chroma_rows - 1) * stride,
              -step, width, height);
}

void set_conversion_threads(unsigned threads) {
    thread_limit.store(std::max(1u, threads), std::memory_order_relaxed);
}

void hold_conversion_helpers(bool held) {
    BandWorkers::get().hold_helpers(held);
}

std::vector<std::uint8_t> nv12_to_bgra(std::span<const std::uint8_t> data, std::size_t stride, std::size_t plane_rows,
                                       std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
    nv12_to_bgra_into(out, data, stride, plane_rows, width, height);
    return out;
}

void i420_to_bgra_into(std::span<std::uint8_t> out, const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                       std::ptrdiff_t y_stride, std::ptrdiff_t u_stride, std::ptrdiff_t v_stride, std::uint32_t width,
                       std::uint32_t height) {
    if (out.size() < std::size_t{width} * height * 4) return;
    const std::size_t pairs = width / 2;
    // Rows row and row + 1 (when inside the picture), which share a chroma row.
    auto convert_pair = [&](std::ptrdiff_t row) {
        const bool two = row + 1 < static_cast<std::ptrdiff_t>(height);
        const std::uint8_t* y0 = y + row * y_stride;
        const std::uint8_t* y1 = two ? y0 + y_stride : nullptr;
        const std::uint8_t* cu = u + (row / 2) * u_stride;
        const std::uint8_t* cv = v + (row / 2) * v_stride;
        std::uint32_t* out0 = row_ptr(out, width, row);
        std::uint32_t* out1 = two ? row_ptr(out, width, row + 1) : nullptr;
        kernel(y0, y1, nullptr, cu, cv, out0, out1, pairs);
        if (width & 1) {
            const std::size_t x = width - 1;
            out0[x] = yuv_to_bgra_pixel(y0[x], cu[x / 2], cv[x / 2]);
            if (two) out1[x] = yuv_to_bgra_pixel(y1[x], cu[x / 2], cv[x / 2]);
        }
    };
    in_bands(height / 2, std::size_t{width} * height, [&](std::size_t first, std::size_t end) {
        for (std::size_t j = first; j < end; ++j) convert_pair(static_cast<std::ptrdiff_t>(2 * j));
    });
    if (height & 1) convert_pair(static_cast<std::ptrdiff_t>(height - 1));
    finish_picture();
}

std::vector<std::uint8_t> i420_to_bgra(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                                       std::ptrdiff_t y_stride, std::ptrdiff_t u_stride, std::ptrdiff_t v_stride,
                                       std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
    i420_to_bgra_into(out, y, u, v, y_stride, u_stride, v_stride, width, height);
    return out;
}

}  // namespace tesk::video
