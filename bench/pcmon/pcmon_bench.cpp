// PC monitor frame costs on the X screen (Xvfb under ./tesk.sh bench), printed as ratios
// against TurboJPEG encoding alone in the same run:
//   capture + scale + encode at 1920x1080 -> 1280 wide, and -> 1920 wide (no scaling);
// and the process's CPU time while three MJPEG clients stream, against one client.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
// Xlib after the C++ headers that clash with its macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "tesk-app/pc_monitor/capture.hpp"
#include "tesk-app/pc_monitor/jpeg.hpp"
#include "tesk-app/pc_monitor/pc_monitor.hpp"
#include "tesk-platform/x11/capture.hpp"

using namespace tesk::app::pc_monitor;
namespace x11 = tesk::platform::x11;

namespace {

// Measures a screen capture and JPEG path against two references: encoding alone, and a bare XShm
// plus TurboJPEG loop. Main builds one picture and puts it on the X screen before any benchmark
// runs; the benchmarks then read that picture or grab the screen and leave times in counters,
// which the reporter turns into ratios once all runs are done. W and H fix the size of the
// picture, the window, the grabs and the reference encode alike, so the ratios compare equal work.
constexpr int W = 1920;
constexpr int H = 1080;

// A desktop-like picture: gradients, blocks and some noise (a black screen encodes unfairly fast).
std::vector<std::uint8_t> desktop_picture() {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(W) * H * 4);
    // The fixed seed gives the same noise on every run, so JPEG sizes and encode times stay
    // comparable between runs.
    std::mt19937 rng(7);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            std::uint8_t* p = &px[(static_cast<std::size_t>(y) * W + x) * 4];
            // Cells are 160 x 120, a grid of 12 by 9, and every third diagonal of cells is flat.
            // The cell at x=320, y=120 gives 2 + 1 = 3, so it is a block; its left neighbour gives
            // 1 + 1 = 2 and gets the gradient.
            const bool block = ((x / 160) + (y / 120)) % 3 == 0;
            // Drawn for block pixels too, so the random sequence does not depend on the block
            // layout.
            const int noise = static_cast<int>(rng() % 24);
            // The mask applies to the gradient branch only. Near the right edge 254 + 23 = 277
            // wraps to 21, which adds hard speckles there. Bytes run blue, green, red, filler, the
            // order that encode_bgrx and TJPF_BGRX read.
            p[0] = static_cast<std::uint8_t>(block ? 230 : (x * 255 / W + noise) & 0xff);
            p[1] = static_cast<std::uint8_t>(block ? 230 : (y * 255 / H) & 0xff);
            p[2] = static_cast<std::uint8_t>(block ? 240 : ((x + y) * 255 / (W + H) + noise) & 0xff);
            p[3] = 255;
        }
    return px;
}

// Puts the picture on the X screen in an override-redirect window; kept for the whole run.
Display* show_on_screen(std::vector<std::uint8_t>& px) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return nullptr;
    XSetWindowAttributes a{};
    // Keeps a window manager from moving or framing the window, so the picture covers the root
    // from 0,0, exactly where the captures read.
    a.override_redirect = True;
    Window win = XCreateWindow(d, DefaultRootWindow(d), 0, 0, W, H, 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect, &a);
    XMapRaised(d, win);
    // The XImage only points at px and makes no copy, so px has to stay alive until the put below
    // is done. Rows are tight: 1920 * 4 = 7680 bytes.
    XImage* img =
        XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), static_cast<unsigned>(DefaultDepth(d, DefaultScreen(d))),
                     ZPixmap, 0, reinterpret_cast<char*>(px.data()), W, H, 32, W * 4);
    GC gc = XCreateGC(d, win, 0, nullptr);
    XSync(d, False);
    XPutImage(d, win, gc, img, 0, 0, 0, 0, W, H);
    XSync(d, False);
    // XDestroyImage frees the data pointer along with the struct. Here that memory belongs to the
    // caller's vector, so it is detached first; otherwise it would be freed twice.
    img->data = nullptr;
    XDestroyImage(img);
    XFreeGC(d, gc);
    return d;
}

// Filled by main before the benchmarks start. The encode benchmark reads it in place and
// ChangingSource copies it, so it must not change during a run.
std::vector<std::uint8_t> g_picture;
Display* g_display = nullptr;
// When false, the capture benchmarks skip themselves, while the encode and serving ones need no X
// screen and still run.
bool g_screen = false;

// The denominator of the encode-time ratios: the same size and quality 78 as the capture cycles,
// but with pixels already in memory, so no grab, hash or scaling is counted.
void BM_EncodeOnly1920(benchmark::State& state) {
    JpegEncoder enc;
    for (auto _ : state) {
        auto jpeg = enc.encode_bgrx(g_picture.data(), W, H, W * 4, 78);
        benchmark::DoNotOptimize(jpeg);
    }
}

// The reference a peer would write: XShmGetImage of the root and tjCompress2 of its pixels,
// nothing else, with the same JPEG settings.
class MinimalXShmTurbo {
public:
    // Opens its own display connection without checking it, so it may be built only after g_screen
    // has been found true. The order matters: the image is created without data to learn its row
    // size, the segment is sized from that, and the server attaches last, once id and address are
    // known.
    MinimalXShmTurbo() {
        d_ = XOpenDisplay(nullptr);
        const int screen = DefaultScreen(d_);
        img_ = XShmCreateImage(d_, DefaultVisual(d_, screen), static_cast<unsigned>(DefaultDepth(d_, screen)), ZPixmap,
                               nullptr, &shm_, W, H);
        shm_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(img_->bytes_per_line) * H, IPC_CREAT | 0600);
        // Image and segment info must hold the same address, since the server writes into the
        // segment and the encoder reads through the image.
        shm_.shmaddr = img_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        XShmAttach(d_, &shm_);
        tj_ = tjInitCompress();
    }
    // The server is told to detach before the local mapping goes. For a shared memory image
    // XDestroyImage frees only the struct, so the segment is unmapped and removed separately;
    // without IPC_RMID it would outlive the process.
    ~MinimalXShmTurbo() {
        tjFree(jpeg_);
        tjDestroy(tj_);
        XShmDetach(d_, &shm_);
        XDestroyImage(img_);
        shmdt(shm_.shmaddr);
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        XCloseDisplay(d_);
    }
    void cycle() {
        // The requested area must lie inside the root window, so the X screen has to be at least
        // 1920 x 1080.
        XShmGetImage(d_, DefaultRootWindow(d_), img_, 0, 0, AllPlanes);
        // With jpeg_ null at first, TurboJPEG allocates the output buffer itself. The pointer is
        // kept between cycles so later frames can reuse it, and the destructor releases it with
        // tjFree.
        tjCompress2(tj_, reinterpret_cast<unsigned char*>(img_->data), W, img_->bytes_per_line, H, TJPF_BGRX, &jpeg_,
                    &size_, TJSAMP_420, 78, TJFLAG_FASTDCT);
        benchmark::DoNotOptimize(size_);
    }

private:
    Display* d_ = nullptr;
    XShmSegmentInfo shm_{};
    XImage* img_ = nullptr;
    tjhandle tj_ = nullptr;
    unsigned char* jpeg_ = nullptr;
    unsigned long size_ = 0;
};

// Our capture cycle (grab with the cursor, change hash, scale when asked, encode) and the
// minimal loop, alternately, so that both see the same load; the times are kept per kind.
void capture_scale_encode(benchmark::State& state, std::uint32_t target) {
    if (!g_screen) {
        state.SkipWithError("no X display");
        return;
    }
    MonitorInfo m;
    m.width = W;
    m.height = H;
    const auto g = capture_geometry(m, target, 60, 78);
    auto cap = x11::ScreenCapture::open({0, 0, W, H});
    if (!cap) {
        state.SkipWithError(cap.error().to_string().c_str());
        return;
    }
    JpegEncoder enc;
    ScaleRotate scaler;
    MinimalXShmTurbo minimal;
    // Lives outside the loop so its storage can carry over from frame to frame.
    std::vector<std::uint8_t> out;
    std::chrono::steady_clock::duration ours{}, reference{};
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        minimal.cycle();
        reference += std::chrono::steady_clock::now() - t0;
        t0 = std::chrono::steady_clock::now();
        (void)(*cap)->grab();
        // The hash is not compared with anything here; handing it to DoNotOptimize keeps its cost
        // in the measured cycle.
        benchmark::DoNotOptimize(frame_hash((*cap)->pixels(), (*cap)->stride() * H, g.hash_stride));
        // Scaled output has tight rows, so 1280 pixels make a stride of 5120 bytes. The unscaled
        // path encodes straight from the capture buffer and must pass the capture's own stride.
        if (g.out_w != W) {
            scaler.run((*cap)->pixels(), (*cap)->stride(), W, H, g.out_w, g.out_h, 0, out);
            benchmark::DoNotOptimize(
                enc.encode_bgrx(out.data(), g.out_w, g.out_h, static_cast<std::size_t>(g.out_w) * 4, 78));
        } else {
            benchmark::DoNotOptimize(enc.encode_bgrx((*cap)->pixels(), W, H, (*cap)->stride(), 78));
        }
        ours += std::chrono::steady_clock::now() - t0;
    }
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["ours_ms"] = std::chrono::duration<double, std::milli>(ours).count() / n;
    state.counters["minimal_ms"] = std::chrono::duration<double, std::milli>(reference).count() / n;
}
void BM_CaptureScaleEncodeTo1280(benchmark::State& s) {
    capture_scale_encode(s, 1280);
}
void BM_CaptureEncode1920(benchmark::State& s) {
    capture_scale_encode(s, 1920);
}

// The desktop picture with a band that changes on every grab, so that every cycle encodes and
// publishes a frame (a still screen would publish two a second).
class ChangingSource final : public FrameSource {
public:
    ChangingSource() : px_(g_picture) {}
    // Touches only the blue byte of the top 64 rows. The step grows by one with each grab and adds
    // to the previous result: a byte at 230 becomes 231, then 233, then 236, wrapping at 256.
    bool grab() override {
        ++n_;
        for (std::size_t i = 0; i < static_cast<std::size_t>(W) * 64 * 4; i += 4)
            px_[i] = static_cast<std::uint8_t>(px_[i] + n_);
        return true;
    }
    const std::uint8_t* pixels() const override { return px_.data(); }
    std::size_t stride() const override { return static_cast<std::size_t>(W) * 4; }

private:
    std::vector<std::uint8_t> px_;
    unsigned n_ = 0;
};

// Sums user and system time over all threads of this process, child processes excluded. Only the
// difference between two calls is meaningful, such as the one around the 3 s window.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A whole run (a changing 1920x1080 picture captured at 30 fps, scaled to 1280 wide, encoded,
// served) with N curl clients for 3 s; the counter is this process's CPU time in that window
// (the clients are other processes).
void BM_ServeClients(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    for (auto _ : state) {
        boost::asio::io_context io;
        // Keeps io.run() from returning while no handler is queued yet; without it both threads
        // could end before the monitor starts.
        auto work = boost::asio::make_work_guard(io);
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });
        PcMonitorDeps deps;
        deps.executor = io.get_executor();
        deps.config.bind_address = "127.0.0.1";
        deps.config.first_port = 0;
        deps.config.last_port = 0;
        deps.config.lan_probe_target = "127.0.0.1";
        deps.input = [] { return std::shared_ptr<InputSink>(); };
        deps.enumerate = [] {
            MonitorInfo m;
            m.width = W;
            m.height = H;
            m.primary = true;
            return std::vector<MonitorInfo>{m};
        };
        // Replaces the screen grab with a generated picture, so the measured CPU time holds no X
        // capture.
        deps.frame_source = [](const MonitorInfo&, int,
                               int) -> std::expected<std::unique_ptr<FrameSource>, std::string> {
            return std::make_unique<ChangingSource>();
        };
        PcMonitor pm(std::move(deps));
        pm.toggle_pc_monitor();
        if (!pm.running()) {
            state.SkipWithError("the PC monitor did not start");
            break;
        }
        // Port and query value come from the running monitor, so this must follow the start. The +
        // 3 skips "?t=" itself: a URL ending in "?t=abc" yields "abc".
        const std::string url = "http://127.0.0.1:" + std::to_string(pm.running()->port) +
                                "/stream?t=" + pm.running()->usb_url.substr(pm.running()->usb_url.find("?t=") + 3);
        std::vector<pid_t> pids;
        for (int c = 0; c < clients; ++c) {
            // The process already has several threads, so the child does nothing but exec. The URL
            // string is built before the fork because allocating in the child could block on a
            // lock another thread held.
            const pid_t pid = fork();
            if (pid == 0) {
                // The 4 s limit outlasts the 0.5 s start and 3 s measurement, so clients stay
                // connected through the window, yet end by themselves if never killed.
                execlp("curl", "curl", "-s", "-N", "--max-time", "4", "-o", "/dev/null", url.c_str(),
                       static_cast<char*>(nullptr));
                // Reached only if exec fails. Unlike exit, _exit does not flush the stdio buffers
                // copied from the parent, which would print benchmark output twice.
                _exit(127);
            }
            pids.push_back(pid);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the streams start
        const double c0 = cpu_seconds();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double used = cpu_seconds() - c0;
        state.counters["cpu_ms"] = used * 1000.0;
        // Read before the clients are killed, so the counter shows how many streams were really
        // open behind the CPU figure.
        state.counters["streams"] = pm.running()->live->open_streams.load();
        // Manual timing takes the iteration time from here; the start and shutdown pauses stay out
        // of it.
        state.SetIterationTime(3.0);
        for (pid_t p : pids) {
            kill(p, SIGTERM);
            waitpid(p, nullptr, 0);
        }
        pm.toggle_pc_monitor();
        // The io threads still run during this pause, so handlers left by the shutdown can finish
        // before the context is stopped.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        work.reset();
        io.stop();
        for (auto& t : threads) t.join();
    }
}

// Collects the runs and prints the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            // Keyed by full benchmark name, so a later run under the same name replaces the
            // earlier one.
            results[r.benchmark_name()] = r;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // Zero stands for absent or failed. Every print below tests for values above zero, so a
        // filtered or skipped benchmark drops its line instead of dividing by zero.
        auto per_iter = [&](const char* name) {
            auto it = results.find(name);
            return it == results.end() || it->second.error_occurred ? 0.0 : it->second.GetAdjustedRealTime();
        };
        const double ref = per_iter("BM_EncodeOnly1920");
        auto counter = [&](const char* name, const char* key) {
            auto it = results.find(name);
            if (it == results.end() || it->second.error_occurred) return 0.0;
            auto c = it->second.counters.find(key);
            return c == it->second.counters.end() ? 0.0 : static_cast<double>(c->second);
        };
        std::printf(
            "\nAgainst the minimal XShm + TurboJPEG loop at 1920x1080, alternated in the same run (goal <= 1.0):\n");
        for (const char* n : {"BM_CaptureEncode1920", "BM_CaptureScaleEncodeTo1280"}) {
            const double ours = counter(n, "ours_ms"), minimal = counter(n, "minimal_ms");
            if (ours > 0 && minimal > 0)
                std::printf("  %-28s %.2f x  (%.2f ms vs %.2f ms)\n", n, ours / minimal, ours, minimal);
        }
        std::printf("\nRatios against TurboJPEG encoding alone of one 1920x1080 frame (same run):\n");
        for (const char* n : {"BM_CaptureScaleEncodeTo1280", "BM_CaptureEncode1920"}) {
            const double t = counter(n, "ours_ms");
            if (t > 0 && ref > 0) {
                // Times are in milliseconds, so 1e3 / t is frames per second. With ours at 10 ms
                // and encoding alone at 5 ms this prints 2.00 x, 100 fps and 200 fps.
                std::printf("  %-28s %.2f x the encode time  (%.0f fps; encode alone %.0f fps)\n", n, t / ref, 1e3 / t,
                            1e3 / ref);
            }
        }
        auto cpu = [&](const char* name) {
            auto it = results.find(name);
            if (it == results.end() || it->second.error_occurred) return 0.0;
            auto c = it->second.counters.find("cpu_ms");
            return c == it->second.counters.end() ? 0.0 : static_cast<double>(c->second);
        };
        // These keys must match the names the library builds from the registration: argument,
        // fixed iteration count and manual time. Changing any of those there without changing them
        // here makes the CPU line vanish silently.
        const double one = cpu("BM_ServeClients/1/iterations:1/manual_time");
        const double three = cpu("BM_ServeClients/3/iterations:1/manual_time");
        if (one > 0 && three > 0) {
            std::printf("  CPU with three MJPEG clients: %.3f x one client (%.0f ms vs %.0f ms in 3 s)\n", three / one,
                        three, one);
        }
    }
    std::map<std::string, Run> results;
};

}  // namespace

BENCHMARK(BM_EncodeOnly1920)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureScaleEncodeTo1280)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureEncode1920)->Unit(benchmark::kMillisecond);
// One iteration is enough because each already spans a fixed 3 s window; the arguments are the
// client counts.
BENCHMARK(BM_ServeClients)->Arg(1)->Arg(3)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    g_picture = desktop_picture();
    // A separate copy, since show_on_screen needs writable memory for the XImage while g_picture
    // stays the reference input.
    std::vector<std::uint8_t> shown = g_picture;
    g_display = show_on_screen(shown);
    g_screen = g_display != nullptr;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Closed only after all benchmarks, because this also takes the picture off the screen.
    if (g_display != nullptr) XCloseDisplay(g_display);
    return 0;
}
