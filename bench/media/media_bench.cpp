// Media benchmarks, each against a reference measured in the same run:
//   BGRA -> NV12 at 1080x2400: our conversion against libswscale (Mpx/s, ratio).
//   Recorder: the time the recording lock is held per video block, against a plain copy of the
//   same payload under the same lock (longest and 99th percentile).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "tesk-recorder/mkv.hpp"
#include "tesk-vcam/convert.hpp"

namespace {

// Both sizes are even, which NV12 needs because it stores one colour sample pair for each 2 x 2
// block of pixels.
constexpr int W = 1080;
constexpr int H = 2400;

// The fixed seed gives both converters exactly the same bytes, run after run.
std::vector<std::uint8_t> picture() {
    std::vector<std::uint8_t> px(std::size_t{W} * H * 4);
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(rng());
    return px;
}

void BM_BgraToNv12_Tesk(benchmark::State& state) {
    auto px = picture();
    // NV12 takes 12 bits per pixel: 2,592,000 bytes of brightness and half as many of colour,
    // 3,888,000 in all.
    std::vector<std::uint8_t> out(std::size_t{W} * H * 3 / 2);
    auto img = tesk::vcam::BgraImage::packed(px, W, H);
    for (auto _ : state) {
        tesk::vcam::bgra_to_nv12_into(img, W, H, out);
        // These two calls make the compiler treat the output as read, so it cannot drop the
        // conversion.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // The value is for one iteration, and this flag makes the library multiply it by the
    // iterations and divide by the time: 2.592 Mpx in 2 ms is reported as 1296 Mpx/s.
    state.counters["Mpx/s"] = benchmark::Counter(double(W) * H / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BgraToNv12_Swscale(benchmark::State& state) {
    auto px = picture();
    std::vector<std::uint8_t> out(std::size_t{W} * H * 3 / 2);
    // Source and target have the same size, so the work is the format conversion without resizing.
    // The context is made once, outside the timed loop.
    SwsContext* sws =
        sws_getContext(W, H, AV_PIX_FMT_BGRA, W, H, AV_PIX_FMT_NV12, SWS_POINT, nullptr, nullptr, nullptr);
    const std::uint8_t* src[1] = {px.data()};
    const int src_stride[1] = {W * 4};
    // The colour plane follows directly after W * H bytes of brightness. Its rows are also W bytes
    // long, because U and V are interleaved at half the width each.
    std::uint8_t* dst[2] = {out.data(), out.data() + std::size_t{W} * H};
    const int dst_stride[2] = {W, W};
    for (auto _ : state) {
        sws_scale(sws, src, src_stride, 0, H, dst, dst_stride);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    sws_freeContext(sws);
    state.counters["Mpx/s"] = benchmark::Counter(double(W) * H / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// A 1080p-like stream: a 180 KB keyframe every 60 frames, 25 KB frames between, three NAL units each.
std::vector<tesk::recorder::Bytes> packets() {
    std::vector<tesk::recorder::Bytes> out;
    std::mt19937 rng(3);
    // 240 packets with keyframes at 0, 60, 120 and 180. The write calls in
    // BM_RecorderLockHold_Tesk work out the keyframe flag with the same i % 60 test.
    for (int i = 0; i < 240; ++i) {
        std::size_t size = i % 60 == 0 ? 180'000 : 25'000;
        tesk::recorder::Bytes p;
        for (int n = 0; n < 3; ++n) {
            // A four-byte start code and the NAL header: 0x65 marks a slice of an IDR picture,
            // 0x41 one of a non-IDR picture. These 5 bytes come on top of the payload, so a
            // keyframe is 3 * (60,000 + 5) = 180,015 bytes.
            p.insert(p.end(), {0, 0, 0, 1, static_cast<std::uint8_t>(i % 60 == 0 ? 0x65 : 0x41)});
            // Setting the lowest bit keeps every payload byte from being 0, so no start code can
            // turn up inside a unit and split it.
            for (std::size_t k = 0; k < size / 3; ++k) p.push_back(static_cast<std::uint8_t>(rng() | 1));
        }
        out.push_back(std::move(p));
    }
    return out;
}

struct HoldTimes {
    std::vector<double> us;
    void add(std::chrono::steady_clock::duration d) {
        us.push_back(std::chrono::duration<double, std::micro>(d).count());
    }
    double max() const { return us.empty() ? 0 : *std::max_element(us.begin(), us.end()); }
    // Sorts a copy, so the samples keep their order. With 20 iterations of 240 packets there are
    // 4800 samples, and the one at index 4752 is returned. Without samples the result is 0.
    double p99() const {
        if (us.empty()) return 0;
        auto v = us;
        std::sort(v.begin(), v.end());
        return v[v.size() * 99 / 100];
    }
};

// RatioReporter looks the counters up by these names, so they must change together.
void report(benchmark::State& state, const HoldTimes& h) {
    state.counters["max_hold_us"] = h.max();
    state.counters["p99_hold_us"] = h.p99();
}

// The recorder as the session drives it: the packet is put in its stored form before the
// recording lock is taken, and only the append to the file's buffer happens under it.
void BM_RecorderLockHold_Tesk(benchmark::State& state) {
    auto pk = packets();
    std::mutex recording;  // the session's recording slot lock
    HoldTimes holds;
    auto dir = std::filesystem::temp_directory_path() / ("tesk-bench-rec-" + std::to_string(::getpid()));
    for (auto _ : state) {
        // Clearing the directory and creating the recorder are left out of the iteration's time;
        // each iteration starts with a new file.
        state.PauseTiming();
        std::filesystem::remove_all(dir);
        tesk::recorder::RecordingSetup setup;
        setup.path = dir / "bench.mkv";
        setup.width = 1080;
        setup.height = 2400;
        auto rec = tesk::recorder::create_mkv_recorder(setup);
        state.ResumeTiming();
        for (std::size_t i = 0; i < pk.size(); ++i) {
            const auto stored = tesk::recorder::prepare_video_payload(rec->video_codec_tag(), pk[i]);
            // The clock starts before the lock is taken and is read again after the inner block
            // has released it, so taking and releasing are part of each sample. No other thread
            // uses the mutex, so there is no waiting in it.
            auto t0 = std::chrono::steady_clock::now();
            {
                std::lock_guard lock(recording);
                // Time stamps are 16,667 us apart, about 60 pictures per second.
                benchmark::DoNotOptimize(rec->write_prepared_video_packet(i * 16'667, i % 60 == 0, stored));
            }
            holds.add(std::chrono::steady_clock::now() - t0);
        }
        state.PauseTiming();
        (void)tesk::recorder::finish_recording(std::move(*rec));
        state.ResumeTiming();
    }
    std::filesystem::remove_all(dir);
    report(state, holds);
}

// The reference: one write(2) of the same payload sizes to a file, under the same lock.
void BM_RecorderLockHold_Write(benchmark::State& state) {
    auto pk = packets();
    std::mutex recording;
    HoldTimes holds;
    auto dir = std::filesystem::temp_directory_path() / ("tesk-bench-write-" + std::to_string(::getpid()));
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        // Opened with truncation while timing is paused, so each iteration writes from the start
        // of an empty file.
        const int fd = ::open((dir / "plain.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        state.ResumeTiming();
        for (std::size_t i = 0; i < pk.size(); ++i) {
            auto t0 = std::chrono::steady_clock::now();
            {
                std::lock_guard lock(recording);
                // Passing the result on also uses the return value of write(), which would
                // otherwise be ignored.
                benchmark::DoNotOptimize(::write(fd, pk[i].data(), pk[i].size()));
            }
            holds.add(std::chrono::steady_clock::now() - t0);
        }
        state.PauseTiming();
        ::close(fd);
        state.ResumeTiming();
    }
    std::filesystem::remove_all(dir);
    report(state, holds);
}

BENCHMARK(BM_BgraToNv12_Tesk)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BgraToNv12_Swscale)->Unit(benchmark::kMillisecond)->MinTime(1.0);
// The fixed count gives both recorder benchmarks the same number of samples, so their longest and
// p99 values can be compared. It is also part of the name, "/iterations:20", that the reporter
// looks for.
BENCHMARK(BM_RecorderLockHold_Tesk)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_RecorderLockHold_Write)->Unit(benchmark::kMillisecond)->Iterations(20);

// Prints the results as usual and keeps them for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Kept under the full name with its suffix; a later run of the same name replaces the
        // earlier one.
        for (const Run& r : runs) results_[r.benchmark_name()] = r;
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        // The base class finishes its output first, so the ratio lines come after the whole table.
        ConsoleReporter::Finalize();
        // Gives 0 when the benchmark did not run or has no such counter, and the tests below then
        // leave its line out.
        auto counter = [&](const std::string& name, const char* c) -> double {
            auto it = results_.find(name);
            if (it == results_.end()) return 0;
            auto cit = it->second.counters.find(c);
            return cit == it->second.counters.end() ? 0 : double(cit->second);
        };
        double ours = counter("BM_BgraToNv12_Tesk/min_time:1.000", "Mpx/s");
        double ref = counter("BM_BgraToNv12_Swscale/min_time:1.000", "Mpx/s");
        if (ours > 0 && ref > 0) {
            std::printf("BGRA->NV12 1080x2400: %.0f Mpx/s, libswscale %.0f Mpx/s, ratio %.2fx\n", ours, ref,
                        ours / ref);
        }
        double hold = counter("BM_RecorderLockHold_Tesk/iterations:20", "max_hold_us");
        double hold99 = counter("BM_RecorderLockHold_Tesk/iterations:20", "p99_hold_us");
        double copy = counter("BM_RecorderLockHold_Write/iterations:20", "max_hold_us");
        double copy99 = counter("BM_RecorderLockHold_Write/iterations:20", "p99_hold_us");
        if (hold > 0 && copy > 0) {
            std::printf(
                "Recorder lock per video block: longest %.0f us (write(2) %.0f us, ratio %.2fx); "
                "p99 %.0f us (write(2) %.0f us, ratio %.2fx; goal <= 1.2)\n",
                hold, copy, hold / copy, hold99, copy99, hold99 / copy99);
        }
    }

private:
    std::map<std::string, Run> results_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
