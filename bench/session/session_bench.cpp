// The session's video path end to end over loopback TCP: device threads write the packets of a
// 1080x2400 60 fps H.264 stream (in real time, or a burst of them at once), run loops read,
// decode, convert and publish, and consumers take frames from the slots, either woken by the
// slot's publish or looking every 4 ms as the mirror window's tick does. Reference in the same
// pass: the same packets decoded and converted alone, before and after. Counters in milliseconds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

enum class Consumer { Woken, Tick4ms, Slow50ms };
enum class Pace { RealTime, Burst };

struct SessionRun {
    std::map<std::uint64_t, double> latency_ms;  // pts -> ms from the device's write to the consumer
    std::uint64_t published = 0;
    std::uint64_t taken = 0;
    std::uint64_t skipped = 0;
    std::vector<double> shown_gaps_ms;  // between frames taken while a burst was caught up
};

// One session: a device thread on a loopback socket, the run loop on the given runtime, and a
// consumer thread.
class BenchSession {
public:
    BenchSession(runtime::Runtime& rt, Pace pace, Consumer consumer) : pace_(pace), consumer_(consumer) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 1);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        device_ = std::thread([this] { device(); });

        namespace asio = boost::asio;
        core::detail::tcp::socket video(rt.executor());
        video.connect(core::detail::tcp::endpoint(asio::ip::address_v4::loopback(), ntohs(addr.sin_port)));
        video.set_option(core::detail::tcp::no_delay(true));
        std::uint8_t dummy = 0;
        asio::read(video, asio::buffer(&dummy, 1));

        slot_ = std::make_shared<video::FrameSlot>();
        if (consumer_ == Consumer::Woken) {
            slot_->set_publish_callback([this] {
                {
                    std::lock_guard lock(wake_mutex_);
                    woken_ = true;
                }
                wake_.notify_one();
            });
        }
        auto [ctx, crx] = runtime::unbounded_channel<protocol::ControlMessage>();
        auto [etx, erx] = runtime::unbounded_channel<core::SessionEventEnvelope>();
        events_ = std::move(erx);
        auto config = protocol::default_session_config();
        config.audio_enabled = false;
        config.control_enabled = false;
        handle_ = std::make_unique<core::SessionHandle>(core::detail::new_session_handle(
            1, config, slot_, ctx, std::make_shared<core::testing::MemoryClipboard>()));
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
        core::detail::share_handle_state(in, *handle_);
        loop_.emplace(rt.spawn(core::detail::session_run_loop(std::move(in))));
        consumer_thread_ = std::thread([this] { consume(); });
    }

    SessionRun finish() {
        device_.join();
        consumer_thread_.join();
        slot_->set_publish_callback({});
        handle_->stop();
        (void)loop_->wait();
        ::close(listener_);
        return std::move(out_);
    }

private:
    void device() {
        const int fd = ::accept(listener_, nullptr, nullptr);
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
        // A burst: the packets of the second second are written at once when it begins; the
        // others in real time.
        for (const auto& p : media().packets) {
            if (!p.config) {
                if (!first) first = p.pts_us;
                const auto due = std::chrono::microseconds(p.pts_us - *first);
                const bool in_burst =
                    pace_ == Pace::Burst && due >= std::chrono::seconds(1) && due < std::chrono::seconds(2);
                if (!in_burst) {
                    burst_ = false;
                    std::this_thread::sleep_until(t0 + due);
                } else if (!burst_) {
                    burst_start_ = Clock::now().time_since_epoch().count();
                    burst_ = true;
                }
            }
            std::vector<std::uint8_t> b;
            std::uint64_t word = p.pts_us;
            if (p.config) word |= protocol::FLAG_CONFIG;
            if (p.keyframe) word |= protocol::FLAG_KEYFRAME;
            put_u64(b, word);
            put_u32(b, static_cast<std::uint32_t>(p.data.size()));
            b.insert(b.end(), p.data.begin(), p.data.end());
            if (!p.config) {
                std::lock_guard lock(mutex_);
                written_[p.pts_us] = Clock::now();
                last_pts_ = p.pts_us;
            }
            write_all(fd, b);
        }
        // Until the last packet has been shown, or half a second.
        const auto until = Clock::now() + std::chrono::milliseconds(500);
        while (Clock::now() < until && !last_shown_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        device_done_ = true;
        wake_.notify_one();
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    void consume() {
        std::uint64_t last_seq = 0;
        std::optional<Clock::time_point> last_taken;
        while (!device_done_) {
            if (consumer_ == Consumer::Woken) {
                std::unique_lock lock(wake_mutex_);
                wake_.wait_for(lock, std::chrono::milliseconds(20), [&] { return woken_ || device_done_.load(); });
                woken_ = false;
            }
            if (auto f = video::take_video_frame(*slot_)) {
                const auto now = Clock::now();
                ++out_.taken;
                if (last_seq && f->sequence > last_seq + 1) out_.skipped += f->sequence - last_seq - 1;
                last_seq = f->sequence;
                {
                    std::lock_guard lock(mutex_);
                    if (auto it = written_.find(f->pts_us); it != written_.end() && consumer_ != Consumer::Slow50ms)
                        out_.latency_ms[f->pts_us] =
                            std::chrono::duration<double, std::milli>(now - it->second).count();
                    if (f->pts_us == last_pts_) last_shown_ = true;
                }
                // Gaps that end within 1.5 s of the burst's start: while it is caught up.
                const auto start = Clock::time_point(Clock::duration(burst_start_.load()));
                if (burst_start_.load() && last_taken && now > start && now - start < std::chrono::milliseconds(1500))
                    out_.shown_gaps_ms.push_back(std::chrono::duration<double, std::milli>(now - *last_taken).count());
                last_taken = now;
                video::recycle_video_frame(std::move(*f));
            }
            if (consumer_ == Consumer::Tick4ms) std::this_thread::sleep_for(std::chrono::milliseconds(4));
            if (consumer_ == Consumer::Slow50ms) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        out_.published = last_seq;
    }

    Pace pace_;
    Consumer consumer_;
    int listener_ = -1;
    std::thread device_, consumer_thread_;
    std::shared_ptr<video::FrameSlot> slot_;
    std::optional<runtime::UnboundedReceiver<core::SessionEventEnvelope>> events_;
    std::unique_ptr<core::SessionHandle> handle_;
    std::optional<runtime::JoinHandle<void>> loop_;
    std::mutex mutex_;
    std::map<std::uint64_t, Clock::time_point> written_;
    std::uint64_t last_pts_ = 0;
    std::atomic<bool> last_shown_{false}, device_done_{false}, burst_{false};
    std::atomic<Clock::rep> burst_start_{0};
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
    SessionRun out_;
};

std::vector<SessionRun> run_sessions(int count, int workers, Pace pace, Consumer consumer) {
    runtime::Runtime rt(runtime::RuntimeOptions{static_cast<unsigned>(workers), 2});
    std::vector<std::unique_ptr<BenchSession>> sessions;
    for (int i = 0; i < count; ++i) sessions.push_back(std::make_unique<BenchSession>(rt, pace, consumer));
    std::vector<SessionRun> runs;
    for (auto& s : sessions) runs.push_back(s->finish());
    return runs;
}

void latency_counters(benchmark::State& state, const std::vector<SessionRun>& runs,
                      const std::map<std::uint64_t, double>& alone) {
    std::vector<double> dec, ses, added;
    for (const auto& [pts, ms] : alone) dec.push_back(ms);
    double shown = 0, published = 0;
    for (const auto& run : runs) {
        for (const auto& [pts, ms] : run.latency_ms) {
            ses.push_back(ms);
            if (auto it = alone.find(pts); it != alone.end()) added.push_back(ms - it->second);
        }
        shown += double(run.taken);
        published += double(run.published);
    }
    state.counters["decode_p50_ms"] = percentile(dec, 0.5);
    state.counters["decode_p99_ms"] = percentile(dec, 0.99);
    state.counters["session_p50_ms"] = percentile(ses, 0.5);
    state.counters["session_p99_ms"] = percentile(ses, 0.99);
    // Per frame: the session's latency less the decoding time of the same frame alone.
    state.counters["added_p50_ms"] = percentile(added, 0.5);
    state.counters["added_p99_ms"] = percentile(added, 0.99);
    state.counters["frames_shown"] = shown;
    state.counters["frames_published"] = published;
}

// Latency with one session, and with 2 and 4 side by side on the same runtime. The decoding
// reference is taken in the same pass, right before and right after the sessions, and each
// frame's is the faster of the two: the machine's load then weighs on both sides alike, and a
// frame's session latency (which includes decoding it) is not compared with a slower decode
// taken at another time.
void BM_SessionLatency(benchmark::State& state, int sessions, Consumer consumer) {
    for (auto _ : state) {
        auto alone = decode_alone();
        const auto runs = run_sessions(sessions, 4, Pace::RealTime, consumer);
        for (const auto& [pts, ms] : decode_alone()) {
            auto [it, fresh] = alone.emplace(pts, ms);
            if (!fresh) it->second = std::min(it->second, ms);
        }
        latency_counters(state, runs, alone);
    }
}

// A burst of packets (a second of them at once), with one session or four sessions
// on a single worker: how many frames are shown, and the longest time the shown frame stood
// still while the burst lasted.
void BM_SessionBurst(benchmark::State& state, int sessions, int workers) {
    for (auto _ : state) {
        const auto runs = run_sessions(sessions, workers, Pace::Burst, Consumer::Woken);
        double shown = 0, published = 0, frozen = 0;
        std::vector<double> gaps;
        for (const auto& r : runs) {
            shown += double(r.taken);
            published += double(r.published);
            for (double g : r.shown_gaps_ms) {
                gaps.push_back(g);
                frozen = std::max(frozen, g);
            }
        }
        state.counters["packets"] = double(media().packets.size() * runs.size());
        state.counters["frames_shown"] = shown;
        state.counters["frames_published"] = published;
        state.counters["gap_p50_ms"] = percentile(gaps, 0.5);
        state.counters["gap_max_ms"] = frozen;
    }
}

// A consumer that looks every 50 ms sees the newest frame; the frames in between are counted
// as skipped, never queued.
void BM_SlowConsumer(benchmark::State& state) {
    for (auto _ : state) {
        const auto run = run_sessions(1, 4, Pace::RealTime, Consumer::Slow50ms).front();
        state.counters["last_sequence"] = double(run.published);
        state.counters["taken"] = double(run.taken);
        state.counters["skipped"] = double(run.skipped);
    }
}

void register_all() {
    for (int n : {1, 2, 4}) {
        benchmark::RegisterBenchmark(("latency/woken_by_publish/sessions:" + std::to_string(n)).c_str(),
                                     BM_SessionLatency, n, Consumer::Woken)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("latency/tick_4ms/sessions:1", BM_SessionLatency, 1, Consumer::Tick4ms)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("burst/sessions:1", BM_SessionBurst, 1, 4)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("burst/sessions:4/one_worker", BM_SessionBurst, 4, 1)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("slow_consumer_50ms", BM_SlowConsumer)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
