// The session's video path end to end over loopback TCP: a device thread writes the packets of a
// 1080x2400 60 fps H.264 stream in real time, the run loop reads, decodes, converts and
// publishes, and a consumer takes frames from the slot. Reference in the same run: the same
// packets decoded and converted alone. Counters in milliseconds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <boost/asio/read.hpp>

#include "tesk-core/internal.hpp"
#include "tesk-core/tests/fake_clipboard.hpp"
#include "tesk-video/decoder.hpp"
#include "testing/fake-device/media_source.hpp"

namespace {

using namespace tesk;
using Clock = std::chrono::steady_clock;

const tesk::fake::MediaFile& media() {
    static auto m = tesk::fake::open_media(std::string(TESK_FIXTURE_DIR) + "/h264_1080x2400_5s.mkv", "h264");
    return *m;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * double(v.size() - 1) + 0.5))];
}

void put_u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
void put_u64(std::vector<std::uint8_t>& b, std::uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
void write_all(int fd, const std::vector<std::uint8_t>& b) {
    std::size_t off = 0;
    while (off < b.size()) {
        const auto w = ::send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
        if (w <= 0) return;
        off += static_cast<std::size_t>(w);
    }
}

// Decoding and conversion alone, per picture packet.
std::map<std::uint64_t, double> decode_alone() {
    auto dec = video::create_video_decoder(video::CODEC_ID_H264, 1080, 2400);
    std::map<std::uint64_t, double> ms;
    for (const auto& p : media().packets) {
        const auto t0 = Clock::now();
        auto r = (*dec)->decode(p.data, p.config, p.keyframe);
        const auto t1 = Clock::now();
        if (!p.config && r && *r) ms[p.pts_us] = std::chrono::duration<double, std::milli>(t1 - t0).count();
    }
    return ms;
}

struct SessionRun {
    std::map<std::uint64_t, double> latency_ms;  // pts -> ms
    std::uint64_t published = 0;
    std::uint64_t taken = 0;
    std::uint64_t skipped = 0;
};

// consumer_period: 0 takes every frame as soon as it is there; otherwise a slow consumer.
SessionRun run_session(std::chrono::milliseconds consumer_period) {
    runtime::Runtime rt(runtime::RuntimeOptions{4, 2});
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 1);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);

    std::mutex mutex;
    std::map<std::uint64_t, Clock::time_point> written;  // pts -> write time
    std::atomic<bool> device_done{false};
    std::thread device([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<std::uint8_t> h{0};
        std::string name = "Bench Phone";
        name.resize(64, '\0');
        h.insert(h.end(), name.begin(), name.end());
        put_u32(h, video::CODEC_ID_H264);
        put_u32(h, 1080);
        put_u32(h, 2400);
        write_all(fd, h);
        const auto t0 = Clock::now();
        std::optional<std::uint64_t> first;
        for (const auto& p : media().packets) {
            if (!p.config) {
                if (!first) first = p.pts_us;
                std::this_thread::sleep_until(t0 + std::chrono::microseconds(p.pts_us - *first));
            }
            std::vector<std::uint8_t> b;
            std::uint64_t word = p.pts_us;
            if (p.config) word |= protocol::FLAG_CONFIG;
            if (p.keyframe) word |= protocol::FLAG_KEYFRAME;
            put_u64(b, word);
            put_u32(b, static_cast<std::uint32_t>(p.data.size()));
            b.insert(b.end(), p.data.begin(), p.data.end());
            if (!p.config) {
                std::lock_guard lock(mutex);
                written[p.pts_us] = Clock::now();
            }
            write_all(fd, b);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        device_done = true;
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    });

    namespace asio = boost::asio;
    core::detail::tcp::socket video(rt.executor());
    video.connect(core::detail::tcp::endpoint(asio::ip::address_v4::loopback(), ntohs(addr.sin_port)));
    video.set_option(core::detail::tcp::no_delay(true));
    std::uint8_t dummy = 0;
    asio::read(video, asio::buffer(&dummy, 1));

    auto slot = std::make_shared<video::FrameSlot>();
    auto [ctx, crx] = runtime::unbounded_channel<protocol::ControlMessage>();
    auto [etx, erx] = runtime::unbounded_channel<core::SessionEventEnvelope>();
    auto config = protocol::default_session_config();
    config.audio_enabled = false;
    config.control_enabled = false;
    auto handle =
        core::detail::new_session_handle(1, config, slot, ctx, std::make_shared<core::testing::MemoryClipboard>());
    adb::AdbClient no_bridge("/nonexistent/adb");
    core::detail::RunLoopInputs in{
        .video = std::move(video),
        .dummy_byte = dummy,
        .server = adb::RunningServer{{}, "bench", "bench", no_bridge, 1, true},
        .config = config,
        .adb = no_bridge,
        .serial = "bench",
        .control_tx = ctx,
        .control_rx = std::move(crx),
        .events = etx,
    };
    core::detail::share_handle_state(in, handle);
    auto loop = rt.spawn(core::detail::session_run_loop(std::move(in)));

    SessionRun out;
    std::uint64_t last_seq = 0;
    while (!device_done) {
        if (auto f = video::take_video_frame(*slot)) {
            const auto now = Clock::now();
            ++out.taken;
            if (last_seq && f->sequence > last_seq + 1) out.skipped += f->sequence - last_seq - 1;
            last_seq = f->sequence;
            if (consumer_period.count() == 0) {
                std::lock_guard lock(mutex);
                if (auto it = written.find(f->pts_us); it != written.end())
                    out.latency_ms[f->pts_us] = std::chrono::duration<double, std::milli>(now - it->second).count();
            }
            video::recycle_video_frame(std::move(*f));
        }
        if (consumer_period.count()) {
            std::this_thread::sleep_for(consumer_period);
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    out.published = last_seq;
    device.join();
    handle.stop();
    (void)loop.wait();
    ::close(listener);
    return out;
}

void BM_SessionLatency(benchmark::State& state) {
    for (auto _ : state) {
        const auto alone = decode_alone();
        const auto run = run_session(std::chrono::milliseconds(0));
        std::vector<double> dec, ses, added;
        for (const auto& [pts, ms] : alone) dec.push_back(ms);
        for (const auto& [pts, ms] : run.latency_ms) {
            ses.push_back(ms);
            if (auto it = alone.find(pts); it != alone.end()) added.push_back(ms - it->second);
        }
        const double d50 = percentile(dec, 0.5), d99 = percentile(dec, 0.99);
        const double s50 = percentile(ses, 0.5), s99 = percentile(ses, 0.99);
        state.counters["decode_p50_ms"] = d50;
        state.counters["decode_p99_ms"] = d99;
        state.counters["session_p50_ms"] = s50;
        state.counters["session_p99_ms"] = s99;
        // Per frame: the session's latency less the decoding time of the same frame alone.
        state.counters["added_p50_ms"] = percentile(added, 0.5);
        state.counters["added_p99_ms"] = percentile(added, 0.99);
        state.counters["ratio_p50"] = d50 > 0 ? s50 / d50 : 0;
        state.counters["ratio_p99"] = d99 > 0 ? s99 / d99 : 0;
        state.counters["frames_measured"] = double(run.latency_ms.size());
        state.counters["skipped"] = double(run.skipped);
    }
}
BENCHMARK(BM_SessionLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A consumer that looks every 50 ms sees the newest frame; the frames in between are counted
// as skipped, never queued.
void BM_SlowConsumer(benchmark::State& state) {
    for (auto _ : state) {
        const auto run = run_session(std::chrono::milliseconds(50));
        state.counters["last_sequence"] = double(run.published);
        state.counters["taken"] = double(run.taken);
        state.counters["skipped"] = double(run.skipped);
    }
}
BENCHMARK(BM_SlowConsumer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
