// The whole video path (decode, convert, publish) against bare decoding plus the conversion
// alone, and the conversions against libswscale, all in the same run; printed as ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>

#include <wels/codec_api.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "tesk-video/convert.hpp"
#include "tesk-video/frame_slot.hpp"
#include "tesk-video/media_foundation.hpp"
#include "tesk-video/software.hpp"
#include "tesk-video/tests/support/stream.hpp"

// Counts C++ allocations, to report them per frame.
static std::atomic<std::uint64_t> g_allocations{0};
void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using namespace tesk::video;
using tesk::video::testing::Codec;
using tesk::video::testing::Packet;

struct Stream {
    std::string name;
    Codec codec;
    std::uint32_t width, height;
    std::vector<Packet> packets;
};

const std::vector<Stream>& streams() {
    static const std::vector<Stream> all = [] {
        std::vector<Stream> s;
        for (auto [w, h] : {std::pair{1920u, 1080u}, std::pair{1080u, 2400u}}) {
            const std::string size = std::to_string(w) + "x" + std::to_string(h);
            s.push_back({"h264_" + size, Codec::H264, w, h, testing::read_fixture("bench_h264_" + size, Codec::H264)});
            s.push_back({"h265_" + size, Codec::H265, w, h, testing::read_fixture("bench_h265_" + size, Codec::H265)});
            s.push_back({"av1_" + size, Codec::Av1, w, h, testing::read_fixture("bench_av1_" + size, Codec::Av1)});
        }
        return s;
    }();
    return all;
}

// Seconds per frame of each benchmark, for the ratio table.
std::map<std::string, double>& results() {
    static std::map<std::string, double> r;
    return r;
}

void record(benchmark::State& state, const std::string& key, std::size_t frames_per_iteration,
            std::chrono::nanoseconds total) {
    const double frames = static_cast<double>(state.iterations() * frames_per_iteration);
    if (frames > 0) results()[key] = std::chrono::duration<double>(total).count() / frames;
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}

void latency_counters(benchmark::State& state, std::vector<double>& us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

using Clock = std::chrono::steady_clock;

// Bare libavcodec: every packet sent and its frame received, nothing else.
void BM_ReferenceDecode(benchmark::State& state, std::size_t index) {
    const Stream& s = streams()[index];
    const AVCodec* codec = s.codec == Codec::H264   ? avcodec_find_decoder(AV_CODEC_ID_H264)
                           : s.codec == Codec::H265 ? avcodec_find_decoder(AV_CODEC_ID_HEVC)
                                                    : avcodec_find_decoder_by_name("libdav1d");
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<std::vector<std::uint8_t>> padded;
    for (const Packet& p : s.packets) {
        auto b = p.data;
        b.resize(b.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        padded.push_back(std::move(b));
    }
    std::size_t frames = 0;
    Clock::duration total{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (std::size_t i = 0; i < padded.size(); ++i) {
            pkt->data = padded[i].data();
            pkt->size = static_cast<int>(s.packets[i].data.size());
            avcodec_send_packet(ctx, pkt);
            while (avcodec_receive_frame(ctx, frame) == 0) {
                ++frames;
                av_frame_unref(frame);
            }
        }
        total += Clock::now() - t0;
    }
    const std::size_t per_iteration = state.iterations() ? frames / state.iterations() : 0;
    record(state, "ref_decode/" + s.name, per_iteration, total);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
}

// Bare OpenH264, as the software fallback's own reference.
void BM_ReferenceOpenH264(benchmark::State& state, std::size_t index) {
    const Stream& s = streams()[index];
    ISVCDecoder* dec = nullptr;
    WelsCreateDecoder(&dec);
    SDecodingParam param{};
    dec->Initialize(&param);
    std::size_t frames = 0;
    Clock::duration total{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (const Packet& p : s.packets) {
            unsigned char* planes[3] = {};
            SBufferInfo info{};
            dec->DecodeFrameNoDelay(p.data.data(), static_cast<int>(p.data.size()), planes, &info);
            if (info.iBufferStatus == 1) ++frames;
        }
        total += Clock::now() - t0;
    }
    record(state, "ref_openh264/" + s.name, state.iterations() ? frames / state.iterations() : 0, total);
    dec->Uninitialize();
    WelsDestroyDecoder(dec);
}

// The conversion alone, as the decoders call it (fresh output vector per frame).
void BM_ReferenceConvert(benchmark::State& state, std::size_t index, bool nv12) {
    const Stream& s = streams()[index];
    const std::size_t stride = (s.width + 63) / 64 * 64, rows = (s.height + 15) / 16 * 16;
    std::vector<std::uint8_t> planes(stride * rows * 3 / 2);
    for (std::size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<std::uint8_t>(i * 7);
    Clock::duration total{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::vector<std::uint8_t> out;
        if (nv12) {
            out = nv12_to_bgra(planes, stride, rows, s.width, s.height);
        } else {
            const std::uint8_t* u = planes.data() + stride * rows;
            out = i420_to_bgra(planes.data(), u, u + stride / 2 * (rows / 2), stride, stride / 2, stride / 2, s.width,
                               s.height);
        }
        benchmark::DoNotOptimize(out.data());
        total += Clock::now() - t0;
    }
    record(state, std::string(nv12 ? "ref_nv12" : "ref_i420") + "/" + s.name, 1, total);
}

enum class Path { Platform, OpenH264, Dav1d };

// Decode, convert and publish into a frame slot, packet by packet.
void BM_Path(benchmark::State& state, std::size_t index, Path path) {
    const Stream& s = streams()[index];
    std::unique_ptr<VideoDecoder> decoder;
    if (path == Path::Platform) {
        decoder = std::move(*MediaFoundationDecoder::create(
            s.codec == Codec::H264 ? 0 : 1,
            SizeHint{static_cast<std::uint16_t>(s.width), static_cast<std::uint16_t>(s.height)}));
    } else if (path == Path::OpenH264) {
        decoder = std::move(*OpenH264Decoder::create());
    } else {
        decoder = std::move(*Dav1dDecoder::create());
    }
    FrameSlot slot;
    std::vector<double> latencies;
    std::size_t frames = 0;
    std::uint64_t allocations = 0;
    Clock::duration total{};
    for (auto _ : state) {
        const auto a0 = g_allocations.load();
        const auto t0 = Clock::now();
        for (const Packet& p : s.packets) {
            const auto start = Clock::now();
            slot.add_received_bytes(p.data.size());
            auto r = decoder->decode(p.data, p.is_config, p.is_keyframe);
            if (r && *r) {
                DecodedFrame& f = **r;
                publish_video_frame(slot, f.width, f.height, 0, std::move(f.pixels));
                ++frames;
            }
            latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        total += Clock::now() - t0;
        allocations += g_allocations.load() - a0;
    }
    const std::size_t per_iteration = state.iterations() ? frames / state.iterations() : 0;
    const char* names[] = {"platform", "openh264", "dav1d"};
    record(state, std::string("path_") + names[static_cast<int>(path)] + "/" + s.name, per_iteration, total);
    latency_counters(state, latencies);
    if (frames) state.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(frames);
}

// Conversion throughput, ours against libswscale, into preallocated buffers.
void BM_Convert(benchmark::State& state, bool nv12, bool swscale) {
    const std::uint32_t w = 1920, h = 1080;
    std::vector<std::uint8_t> planes(std::size_t{w} * h * 3 / 2);
    for (std::size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));
    std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
    const std::uint8_t* y = planes.data();
    const std::uint8_t* c = y + std::size_t{w} * h;
    SwsContext* sws = nullptr;
    if (swscale) {
        sws = sws_getContext(static_cast<int>(w), static_cast<int>(h), nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P,
                             static_cast<int>(w), static_cast<int>(h), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                             nullptr);
    }
    Clock::duration total{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (swscale) {
            const std::uint8_t* src[3] = {y, c, c + w / 2 * (h / 2)};
            int src_stride[3] = {static_cast<int>(w), static_cast<int>(nv12 ? w : w / 2), static_cast<int>(w / 2)};
            std::uint8_t* dst[1] = {out.data()};
            int dst_stride[1] = {static_cast<int>(w * 4)};
            sws_scale(sws, src, src_stride, 0, static_cast<int>(h), dst, dst_stride);
        } else if (nv12) {
            nv12_to_bgra_into(out, planes, w, h, w, h);
        } else {
            i420_to_bgra_into(out, y, c, c + w / 2 * (h / 2), w, w / 2, w / 2, w, h);
        }
        benchmark::DoNotOptimize(out.data());
        total += Clock::now() - t0;
    }
    const double mpx = static_cast<double>(state.iterations()) * w * h / 1e6;
    state.counters["Mpx_per_s"] = benchmark::Counter(mpx, benchmark::Counter::kIsRate);
    record(state, std::string(swscale ? "swscale_" : "ours_") + (nv12 ? "nv12" : "i420"), 1, total);
    if (sws) sws_freeContext(sws);
}

void register_all() {
    for (std::size_t i = 0; i < streams().size(); ++i) {
        const Stream& s = streams()[i];
        const std::string n = s.name;
        benchmark::RegisterBenchmark(("ref_decode/" + n).c_str(), BM_ReferenceDecode, i)->Unit(benchmark::kMillisecond);
        if (s.codec != Codec::Av1) {
            benchmark::RegisterBenchmark(("ref_nv12/" + n).c_str(), BM_ReferenceConvert, i, true)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("path_platform/" + n).c_str(), BM_Path, i, Path::Platform)
                ->Unit(benchmark::kMillisecond);
        }
        if (s.codec != Codec::H265) {
            benchmark::RegisterBenchmark(("ref_i420/" + n).c_str(), BM_ReferenceConvert, i, false)
                ->Unit(benchmark::kMillisecond);
        }
        if (s.codec == Codec::H264) {
            benchmark::RegisterBenchmark(("ref_openh264/" + n).c_str(), BM_ReferenceOpenH264, i)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("path_openh264/" + n).c_str(), BM_Path, i, Path::OpenH264)
                ->Unit(benchmark::kMillisecond);
        }
        if (s.codec == Codec::Av1) {
            benchmark::RegisterBenchmark(("path_dav1d/" + n).c_str(), BM_Path, i, Path::Dav1d)
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (bool nv12 : {true, false}) {
        for (bool sws : {false, true}) {
            const std::string n = std::string(sws ? "swscale_" : "ours_") + (nv12 ? "nv12" : "i420") + "_1920x1080";
            benchmark::RegisterBenchmark(n.c_str(), BM_Convert, nv12, sws);
        }
    }
}

void print_ratios() {
    auto& r = results();
    auto get = [&](const std::string& k) {
        auto it = r.find(k);
        return it == r.end() ? 0.0 : it->second;
    };
    std::printf("\nWhole path (decode + convert + publish) against the same-run reference (goal <= 1.10):\n");
    for (const Stream& s : streams()) {
        const double dec = get("ref_decode/" + s.name);
        auto line = [&](const char* path, const char* conv, double base, const char* what) {
            const double p = get(std::string(path) + "/" + s.name), c = get(std::string(conv) + "/" + s.name);
            if (p > 0 && base > 0 && c > 0) {
                std::printf("  %-14s %-16s %.3f  (path %.2f ms/frame, %s %.2f + conversion %.2f)\n", path,
                            s.name.c_str(), p / (base + c), p * 1e3, what, base * 1e3, c * 1e3);
            }
        };
        line("path_platform", "ref_nv12", dec, "libavcodec");
        line("path_openh264", "ref_i420", get("ref_openh264/" + s.name), "bare OpenH264");
        line("path_openh264", "ref_i420", dec, "libavcodec");
        line("path_dav1d", "ref_i420", dec, "libavcodec libdav1d");
    }
    std::printf("\nConversion speed against libswscale, 1920x1080 (goal >= 1.0):\n");
    for (const char* f : {"nv12", "i420"}) {
        const double ours = get(std::string("ours_") + f), sws = get(std::string("swscale_") + f);
        if (ours > 0 && sws > 0) {
            std::printf("  %s->bgra  %.2fx  (ours %.0f Mpx/s, libswscale %.0f Mpx/s)\n", f, sws / ours,
                        1920.0 * 1080 / ours / 1e6, 1920.0 * 1080 / sws / 1e6);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_QUIET);
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_ratios();
    return 0;
}
