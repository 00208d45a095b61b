// The whole video path (decode, convert, publish, taken and recycled by a consumer) against a
// minimal libavcodec + libswscale program doing the same work with the same buffer reuse, the
// conversions against libswscale's fastest path for the same output (ours as it runs, in bands on
// a few threads for large pictures, and on the calling thread alone as libswscale runs), and
// the cold-write limit of each frame size; all measured in the same run and printed as ratios.
//
// Path and reference run alternately inside one benchmark, so that a change in the machine's
// load hits both alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "tesk-video/tests/support/allocation_counter.hpp"  // to report allocations per frame
#include "tesk-video/tests/support/stream.hpp"

namespace {

using namespace tesk::video;
using tesk::video::testing::Codec;
using tesk::video::testing::Packet;
using Clock = std::chrono::steady_clock;

// The name, such as h264_1920x1080, serves three ends: it picks the fixture file, forms part of
// the benchmark's name and is the tail of the keys in results(). A change to its form must reach
// all three.
struct Stream {
    std::string name;
    Codec codec;
    std::uint32_t width, height;
    std::vector<Packet> packets;
};

// Fixtures are read on the first call and kept until the program ends. The list is const from then
// on, so the references to a Stream that the path and reference classes hold stay valid, and an
// index into it names the same stream at registration and at run time.
const std::vector<Stream>& streams() {
    static const std::vector<Stream> all = [] {
        std::vector<Stream> s;
        auto add = [&](const char* prefix, Codec codec, std::uint32_t w, std::uint32_t h) {
            const std::string name = std::string(prefix) + "_" + std::to_string(w) + "x" + std::to_string(h);
            s.push_back({name, codec, w, h, testing::read_fixture("bench_" + name, codec)});
        };
        for (auto [w, h] : {std::pair{1920u, 1080u}, std::pair{1080u, 2400u}, std::pair{1440u, 3200u}})
            add("h264", Codec::H264, w, h);
        for (auto [w, h] : {std::pair{1920u, 1080u}, std::pair{1080u, 2400u}}) {
            add("h265", Codec::H265, w, h);
            add("av1", Codec::Av1, w, h);
        }
        return s;
    }();
    return all;
}

// Seconds per frame and latency percentiles of each measured row, for the ratio table.
struct Row {
    // Zero means not measured: print_ratios() leaves out a line whose times are zero.
    double seconds_per_frame = 0;
    double p50_us = 0, p99_us = 0;
};
// Rows by "kind/stream" or "kind/size", filled by the benchmarks and read by print_ratios(). The
// library may call a benchmark function several times while it looks for an iteration count; each
// call writes the same keys again, so the last one stands.
std::map<std::string, Row>& results() {
    static std::map<std::string, Row> r;
    return r;
}

// Adds up over several run() calls, so one Timing holds all passes of one contender. Every packet
// leaves a sample, including one that yields no frame, so there can be more samples than frames.
struct Timing {
    Clock::duration total{};
    std::size_t frames = 0;
    std::vector<double> per_packet_us;

    // Sorts the samples in place, so their arrival order is lost. Without frames the time stays
    // zero, which marks the row as not measured.
    Row row() {
        Row r;
        if (frames) r.seconds_per_frame = std::chrono::duration<double>(total).count() / static_cast<double>(frames);
        if (!per_packet_us.empty()) {
            std::sort(per_packet_us.begin(), per_packet_us.end());
            // With 200 samples p50 is element 100 and p99 is element 198 of the sorted list. With
            // 100 or fewer, p99 is the largest sample.
            r.p50_us = per_packet_us[per_packet_us.size() / 2];
            r.p99_us = per_packet_us[std::min(per_packet_us.size() - 1, per_packet_us.size() * 99 / 100)];
        }
        return r;
    }
};

// The minimal program a peer would write: libavcodec on one thread with the low-delay flag,
// libswscale from the decoder's own format to BGRA, one output buffer reused for every frame.
class MinimalProgram {
public:
    // Everything that can be done once is done here, outside the timed passes: opening the
    // decoder, copying the packets and sizing the output buffer.
    explicit MinimalProgram(const Stream& s) : stream_(s) {
        const AVCodec* codec = s.codec == Codec::H264   ? avcodec_find_decoder(AV_CODEC_ID_H264)
                               : s.codec == Codec::H265 ? avcodec_find_decoder(AV_CODEC_ID_HEVC)
                                                        : avcodec_find_decoder_by_name("libdav1d");
        ctx_ = avcodec_alloc_context3(codec);
        // Frame threading would hold frames back by some packets and spoil the per-packet
        // latencies.
        ctx_->thread_count = 1;
        ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        avcodec_open2(ctx_, codec, nullptr);
        pkt_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        for (const Packet& p : s.packets) {
            auto b = p.data;
            // libavcodec's bit readers may run past the end of a packet, so it asks for zeroed
            // padding there. The padding is not part of the packet: run() passes the size of the
            // unpadded original.
            b.resize(b.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            padded_.push_back(std::move(b));
        }
        out_.resize(std::size_t{s.width} * s.height * 4 + 4096);
    }
    ~MinimalProgram() {
        // The context is still null if no frame was ever converted; sws_freeContext accepts that.
        sws_freeContext(sws_);
        av_frame_free(&frame_);
        av_packet_free(&pkt_);
        avcodec_free_context(&ctx_);
    }

    // One pass over the stream. The decoder is neither flushed nor reopened between passes, so its
    // buffers stay warm from one call to the next.
    void run(Timing& t) {
        const auto t0 = Clock::now();
        for (std::size_t i = 0; i < padded_.size(); ++i) {
            const auto start = Clock::now();
            // The packet only borrows the bytes: padded_ owns them and must not change while the
            // packet points into it.
            pkt_->data = padded_[i].data();
            pkt_->size = static_cast<int>(stream_.packets[i].data.size());
            avcodec_send_packet(ctx_, pkt_);
            // A packet can yield no frame or several, so frames are drained until the decoder
            // wants more input or reports an error. Conversion falls inside the packet's latency,
            // as it does in OurPath.
            while (avcodec_receive_frame(ctx_, frame_) == 0) {
                convert();
                ++t.frames;
                // Gives the picture back to the decoder's buffer pool, so that the next frames can
                // reuse it.
                av_frame_unref(frame_);
            }
            t.per_packet_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        t.total += Clock::now() - t0;
    }

private:
    void convert() {
        // Returns the same context while size and format stay the same, and otherwise frees it and
        // makes a new one. The result must therefore be stored back, as the old pointer may be
        // gone.
        sws_ = sws_getCachedContext(sws_, frame_->width, frame_->height, static_cast<AVPixelFormat>(frame_->format),
                                    frame_->width, frame_->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                                    nullptr);
        const std::size_t need =
            static_cast<std::size_t>(frame_->width) * static_cast<std::size_t>(frame_->height) * 4 + 4096;
        // Grows only when a frame is larger than the stream's stated size, so in the usual case no
        // pass allocates here.
        if (out_.size() < need) out_.resize(need);
        std::uint8_t* dst[1] = {out_.data()};
        // Rows are packed without gaps: a width of 1920 gives 7680 bytes per row.
        int dst_stride[1] = {frame_->width * 4};
        sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, dst, dst_stride);
        benchmark::DoNotOptimize(out_.data());
    }

    // Not owned; the Stream must outlive this object. run() also relies on its packets matching
    // padded_ index for index.
    const Stream& stream_;
    AVCodecContext* ctx_ = nullptr;
    AVPacket* pkt_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwsContext* sws_ = nullptr;
    std::vector<std::vector<std::uint8_t>> padded_;
    std::vector<std::uint8_t> out_;
};

enum class Path { Platform, OpenH264, Dav1d };
// Part of the result keys: BM_PathAgainstReference writes rows under this name and print_ratios()
// looks them up by it.
const char* path_name(Path p) {
    return p == Path::Platform ? "platform" : p == Path::OpenH264 ? "openh264" : "dav1d";
}

// Our path: decode, convert and publish into a frame slot, and a consumer that takes each
// frame and hands its buffer back, as the mirror window does after drawing it.
class OurPath {
public:
    OurPath(const Stream& s, Path path) : stream_(s) {
        if (path == Path::Platform) {
            decoder_ = std::move(*MediaFoundationDecoder::create(
                s.codec == Codec::H264 ? 0 : 1,
                SizeHint{static_cast<std::uint16_t>(s.width), static_cast<std::uint16_t>(s.height)}));
        } else if (path == Path::OpenH264) {
            decoder_ = std::move(*OpenH264Decoder::create());
        } else {
            decoder_ = std::move(*Dav1dDecoder::create());
        }
    }

    // One pass over the stream, adding to both the timings and the allocation count. The count is
    // the difference of a running counter before and after the pass, so setup and the reference's
    // passes stay out of it.
    void run(Timing& t, std::uint64_t& allocations) {
        // The bench's own list of timings grows outside the counted allocations.
        t.per_packet_us.reserve(t.per_packet_us.size() + stream_.packets.size());
        const auto a0 = tesk::video::testing::allocations.load();
        const auto t0 = Clock::now();
        for (const Packet& p : stream_.packets) {
            const auto start = Clock::now();
            slot_.add_received_bytes(p.data.size());
            auto r = decoder_->decode(p.data, p.is_config, p.is_keyframe);
            // Two levels: the outer result is empty when decoding failed, the inner one when the
            // packet gave no picture. Neither counts as a frame, but the time spent still counts.
            if (r && *r) {
                DecodedFrame& f = **r;
                // The pixels are moved, so f.pixels must not be used after this line. Width and
                // height are plain values and are read from the same frame.
                publish_video_frame(slot_, f.width, f.height, 0, std::move(f.pixels));
                ++t.frames;
                // Taken on the same thread right after publishing, so the buffer is handed back
                // before the next packet is decoded and can serve again.
                if (auto taken = take_video_frame(slot_)) recycle_video_frame(std::move(*taken));
            }
            t.per_packet_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        t.total += Clock::now() - t0;
        allocations += tesk::video::testing::allocations.load() - a0;
    }

private:
    const Stream& stream_;
    std::unique_ptr<VideoDecoder> decoder_;
    FrameSlot slot_;
};

// Bare OpenH264, the software fallback's own reference.
class BareOpenH264 {
public:
    explicit BareOpenH264(const Stream& s) : stream_(s) {
        WelsCreateDecoder(&dec_);
        SDecodingParam param{};
        dec_->Initialize(&param);
    }
    ~BareOpenH264() {
        dec_->Uninitialize();
        WelsDestroyDecoder(dec_);
    }
    // Decodes only: no conversion, no publishing. The ratio against it therefore shows what our
    // path adds on top of the decoder itself.
    void run(Timing& t) {
        const auto t0 = Clock::now();
        for (const Packet& p : stream_.packets) {
            const auto start = Clock::now();
            unsigned char* planes[3] = {};
            SBufferInfo info{};
            dec_->DecodeFrameNoDelay(p.data.data(), static_cast<int>(p.data.size()), planes, &info);
            // A status of 1 means a picture is ready. The planes point into the decoder's own
            // memory and are left unread.
            if (info.iBufferStatus == 1) ++t.frames;
            t.per_packet_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        t.total += Clock::now() - t0;
    }

private:
    const Stream& stream_;
    ISVCDecoder* dec_ = nullptr;
};

// Path and its reference, one pass over the stream each per iteration, after one untimed pass
// each (decoder buffer pools, the pixel pool, libswscale's context and the output pages are
// warm in both before timing starts). Which of the two runs first alternates between
// iterations, so that neither always follows the other's cache footprint.
void BM_PathAgainstReference(benchmark::State& state, std::size_t index, Path path) {
    const Stream& s = streams()[index];
    OurPath ours(s, path);
    MinimalProgram minimal(s);
    std::unique_ptr<BareOpenH264> bare;
    // Stays null for the other paths; each later use tests for that.
    if (path == Path::OpenH264) bare = std::make_unique<BareOpenH264>(s);
    Timing t_ours, t_ref, t_bare;
    std::uint64_t allocations = 0;
    {
        // The warm-up writes into throwaway totals, so first-use costs appear neither in the times
        // nor in the allocation count.
        Timing warm;
        std::uint64_t warm_allocations = 0;
        minimal.run(warm);
        ours.run(warm, warm_allocations);
        if (bare) bare->run(warm);
    }
    std::size_t iteration = 0;
    for (auto _ : state) {
        // Even iterations start with the reference, odd ones with ours. With the four iterations
        // set in register_all() each leads twice, so an even count keeps the comparison balanced.
        if (iteration++ % 2 == 0) {
            minimal.run(t_ref);
            ours.run(t_ours, allocations);
        } else {
            ours.run(t_ours, allocations);
            minimal.run(t_ref);
        }
        if (bare) bare->run(t_bare);
    }
    const std::string p = path_name(path);
    // Gives keys such as path_openh264/h264_1920x1080, with minimal_ in place of path_ for the
    // reference. print_ratios() builds the same strings.
    results()["path_" + p + "/" + s.name] = t_ours.row();
    results()["minimal_" + p + "/" + s.name] = t_ref.row();
    if (bare) results()["bare_openh264/" + s.name] = t_bare.row();
    // Taken from our own clock, since the library's time for an iteration covers the reference's
    // passes too.
    state.counters["path_fps"] =
        static_cast<double>(t_ours.frames) / std::chrono::duration<double>(t_ours.total).count();
    if (t_ours.frames)
        state.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(t_ours.frames);
}

// The memory limit: writing one frame's bytes into memory that is not in any cache (a ring
// of buffers far larger than the last-level cache).
void BM_ColdWrite(benchmark::State& state, std::uint32_t w, std::uint32_t h) {
    const std::size_t bytes = std::size_t{w} * h * 4;
    // 512 MiB worth of frames, but at least 8 buffers. A 1920x1080 frame has 8294400 bytes, which
    // gives 64 buffers; a 1440x3200 one has 18432000, which gives 29.
    const std::size_t count = std::max<std::size_t>(8, (512u << 20) / bytes);
    std::vector<std::vector<std::uint8_t>> ring(count);
    // Writing every byte here maps the pages before timing starts, so page faults do not count as
    // write time.
    for (auto& b : ring) b.assign(bytes, 1);
    std::size_t next = 0, frames = 0;
    Clock::duration total{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // Walking the ring in order means a buffer comes round again only after all the others
        // were written, by which time it has left the cache.
        std::memset(ring[next].data(), static_cast<int>(frames & 0xFF), bytes);
        benchmark::DoNotOptimize(ring[next].data());
        total += Clock::now() - t0;
        next = (next + 1) % count;
        ++frames;
    }
    Row r;
    // The divisor is at least 1, so a run without iterations gives zero and not a division by
    // zero.
    r.seconds_per_frame =
        std::chrono::duration<double>(total).count() / static_cast<double>(std::max<std::size_t>(1, frames));
    results()["cold_write/" + std::to_string(w) + "x" + std::to_string(h)] = r;
}

enum class Conv { SwsI420Bilinear, SwsI420FastBilinear, SwsI420Point, SwsNv12 };
// These names are benchmark names and key parts at once; print_ratios() also spells out sws_nv12
// literally, so a rename here must be carried there.
const char* conv_name(Conv c) {
    switch (c) {
        case Conv::SwsI420Bilinear:
            return "sws_i420_bilinear";
        case Conv::SwsI420FastBilinear:
            return "sws_i420_fast_bilinear";
        case Conv::SwsI420Point:
            return "sws_i420_point";
        case Conv::SwsNv12:
            return "sws_nv12";
    }
    return "";
}

// One libswscale conversion and ours of the same input, alternately, each into its own reused
// output buffer (16-byte aligned, as the frame pool's buffers are).
void BM_Convert(benchmark::State& state, Conv conv, std::uint32_t w, std::uint32_t h) {
    const bool nv12 = conv == Conv::SwsNv12;
    // Room past the end: libswscale's vector loops read and write a little beyond the last row.
    std::vector<std::uint8_t> planes(std::size_t{w} * h * 3 / 2 + 4096);
    // A fixed pattern, the same in every run. i * 13 repeats every 256 bytes and i >> 9 shifts it
    // by one every 512, so rows are not all alike: byte 0 is 0 and byte 512 is 1.
    for (std::size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));
    std::vector<std::uint8_t> sws_out(std::size_t{w} * h * 4 + 4096), our_out(std::size_t{w} * h * 4);
    const std::uint8_t* y = planes.data();
    // Chroma starts right after the w * h luma bytes. For NV12 it is one plane of interleaved
    // pairs; for I420 it is the U plane, with V following w/2 * (h/2) bytes later, 518400 at
    // 1920x1080.
    const std::uint8_t* c = y + std::size_t{w} * h;
    // Input and output have the same size, so nothing is scaled; the flag still decides which of
    // libswscale's routines does the conversion.
    const int flags = conv == Conv::SwsI420Point          ? SWS_POINT
                      : conv == Conv::SwsI420FastBilinear ? SWS_FAST_BILINEAR
                                                          : SWS_BILINEAR;
    SwsContext* sws =
        sws_getContext(static_cast<int>(w), static_cast<int>(h), nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P,
                       static_cast<int>(w), static_cast<int>(h), AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr);
    Clock::duration sws_total{}, our_total{}, one_thread_total{};
    std::size_t frames = 0;
    auto ours = [&] {
        if (nv12) {
            nv12_to_bgra_into(our_out, planes, w, h, w, h);
        } else {
            i420_to_bgra_into(our_out, y, c, c + w / 2 * (h / 2), w, w / 2, w / 2, w, h);
        }
        benchmark::DoNotOptimize(our_out.data());
    };
    for (auto _ : state) {
        auto t0 = Clock::now();
        const std::uint8_t* src[3] = {y, c, c + w / 2 * (h / 2)};
        // NV12 chroma rows hold w bytes (w/2 pairs), I420 ones w/2. The third pointer and stride
        // matter only for I420, as NV12 has two planes.
        int src_stride[3] = {static_cast<int>(w), static_cast<int>(nv12 ? w : w / 2), static_cast<int>(w / 2)};
        std::uint8_t* dst[1] = {sws_out.data()};
        int dst_stride[1] = {static_cast<int>(w * 4)};
        sws_scale(sws, src, src_stride, 0, static_cast<int>(h), dst, dst_stride);
        benchmark::DoNotOptimize(sws_out.data());
        sws_total += Clock::now() - t0;
        t0 = Clock::now();
        ours();
        our_total += Clock::now() - t0;
        // The same on the calling thread alone, as libswscale runs.
        set_conversion_threads(1);
        t0 = Clock::now();
        ours();
        one_thread_total += Clock::now() - t0;
        // The setting outlasts the call, so it goes back to 4 for the next iteration's threaded
        // run and for the path benchmarks that follow. Both changes lie outside the timed spans.
        set_conversion_threads(4);
        ++frames;
    }
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const double n = static_cast<double>(std::max<std::size_t>(1, frames));
    results()[std::string(conv_name(conv)) + "/" + size].seconds_per_frame =
        std::chrono::duration<double>(sws_total).count() / n;
    // Our time is stored under the name of the variant it ran beside, for example
    // ours_i420_vs_sws_i420_point/1920x1080, so that print_ratios() can compare two times taken
    // under the same load.
    results()[std::string(nv12 ? "ours_nv12_vs_" : "ours_i420_vs_") + conv_name(conv) + "/" + size].seconds_per_frame =
        std::chrono::duration<double>(our_total).count() / n;
    results()[std::string("ours_one_thread_vs_") + conv_name(conv) + "/" + size].seconds_per_frame =
        std::chrono::duration<double>(one_thread_total).count() / n;
    sws_freeContext(sws);
}

// Includes the size of every stream in streams(), so that each path row finds a cold-write time to
// stand against.
const std::vector<std::pair<std::uint32_t, std::uint32_t>> SIZES = {{1920, 1080}, {1080, 2400}, {1440, 3200}};

void register_all() {
    for (auto [w, h] : SIZES) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        benchmark::RegisterBenchmark(("cold_write/" + size).c_str(), BM_ColdWrite, w, h)->Unit(benchmark::kMillisecond);
        for (Conv c : {Conv::SwsI420Bilinear, Conv::SwsI420FastBilinear, Conv::SwsI420Point, Conv::SwsNv12}) {
            benchmark::RegisterBenchmark((std::string(conv_name(c)) + "/" + size).c_str(), BM_Convert, c, w, h)
                ->Unit(benchmark::kMillisecond);
        }
    }
    // The first use of streams(), so all fixtures are read here, before any benchmark runs. Only
    // the index is passed on; the benchmark looks the stream up again.
    for (std::size_t i = 0; i < streams().size(); ++i) {
        const Stream& s = streams()[i];
        auto add = [&](Path p) {
            benchmark::RegisterBenchmark((std::string("path_") + path_name(p) + "/" + s.name).c_str(),
                                         BM_PathAgainstReference, i, p)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(4);
        };
        // H.264 runs on the platform decoder and on OpenH264, H.265 on the platform decoder alone
        // and AV1 on dav1d alone.
        if (s.codec != Codec::Av1) add(Path::Platform);
        if (s.codec == Codec::H264) add(Path::OpenH264);
        if (s.codec == Codec::Av1) add(Path::Dav1d);
    }
}

// Must run after the benchmarks, as it only reads results(). The two tables point opposite ways:
// the first divides our time by the reference's, so smaller is better; the second divides
// libswscale's by ours, so larger is better.
void print_ratios() {
    auto& r = results();
    // Uses find and not operator[], so asking for a row that was never measured gives zeros
    // without adding it to the map.
    auto get = [&](const std::string& k) -> Row {
        auto it = r.find(k);
        return it == r.end() ? Row{} : it->second;
    };
    std::printf(
        "\nWhole path (decode + convert + publish + recycle) against the minimal libavcodec + libswscale program, "
        "same run (goal <= 1.00):\n");
    std::printf("  %-10s %-16s %6s %7s  %9s %9s  %15s  %15s  %s\n", "path", "stream", "ratio", "p50 r.", "path ms",
                "ref ms", "p50/p99 path", "p50/p99 ref", "cold write of the frame");
    for (const Stream& s : streams()) {
        const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
        const Row cold = get("cold_write/" + size);
        for (Path p : {Path::Platform, Path::OpenH264, Path::Dav1d}) {
            const Row ours = get(std::string("path_") + path_name(p) + "/" + s.name);
            const Row ref = get(std::string("minimal_") + path_name(p) + "/" + s.name);
            // Drops pairs that were not registered or were filtered out on the command line, and
            // keeps zero out of the divisor below.
            if (ours.seconds_per_frame <= 0 || ref.seconds_per_frame <= 0) continue;
            // With 8 ms per frame for ours and 10 ms for the reference the ratio is 0.800. Seconds
            // and microseconds are both turned into milliseconds for printing.
            std::printf(
                "  %-10s %-16s %6.3f %7.3f  %9.2f %9.2f  %6.1f/%6.1f ms  %6.1f/%6.1f ms  %.2f ms (path = %.1fx)\n",
                path_name(p), s.name.c_str(), ours.seconds_per_frame / ref.seconds_per_frame,
                ref.p50_us > 0 ? ours.p50_us / ref.p50_us : 0.0, ours.seconds_per_frame * 1e3,
                ref.seconds_per_frame * 1e3, ours.p50_us / 1e3, ours.p99_us / 1e3, ref.p50_us / 1e3, ref.p99_us / 1e3,
                cold.seconds_per_frame * 1e3,
                cold.seconds_per_frame > 0 ? ours.seconds_per_frame / cold.seconds_per_frame : 0.0);
            if (p == Path::OpenH264) {
                const Row bare = get("bare_openh264/" + s.name);
                if (bare.seconds_per_frame > 0)
                    std::printf("  %-10s %-16s %6.3f  against bare OpenH264 (%.2f ms/frame)\n", "", "",
                                ours.seconds_per_frame / bare.seconds_per_frame, bare.seconds_per_frame * 1e3);
            }
        }
    }
    std::printf("\nConversion to BGRA against libswscale's fastest path for the same output (goal >= 1.0):\n");
    for (auto [w, h] : SIZES) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        // The fastest libswscale variant, against our run beside it.
        double fastest = 0, ours = 0, one_thread = 0;
        std::string fastest_name;
        for (Conv c : {Conv::SwsI420Bilinear, Conv::SwsI420FastBilinear, Conv::SwsI420Point}) {
            const double t = get(std::string(conv_name(c)) + "/" + size).seconds_per_frame;
            // A fastest of 0 means none found yet. If the three variants take 5, 4 and 6 ms, the
            // second wins and our times are those measured beside it, not our best over all three.
            if (t > 0 && (fastest == 0 || t < fastest)) {
                fastest = t, fastest_name = conv_name(c);
                ours = get(std::string("ours_i420_vs_") + conv_name(c) + "/" + size).seconds_per_frame;
                one_thread = get(std::string("ours_one_thread_vs_") + conv_name(c) + "/" + size).seconds_per_frame;
            }
        }
        const double nv12 = get(std::string("ours_nv12_vs_sws_nv12/") + size).seconds_per_frame;
        const double sws_nv12 = get("sws_nv12/" + size).seconds_per_frame;
        const double cold = get("cold_write/" + size).seconds_per_frame;
        // Millions of pixels per frame; divided by seconds it gives the rate. 1920x1080 is 2.07
        // Mpx, so 2 ms per frame is about 1037 Mpx/s.
        const double mpx = double(w) * h / 1e6;
        if (ours > 0 && fastest > 0)
            std::printf("  %-9s i420->bgra %.2fx  (ours %.0f Mpx/s, %s %.0f Mpx/s; cold write %.2f ms = %.0f Mpx/s)\n",
                        size.c_str(), fastest / ours, mpx / ours, fastest_name.c_str(), mpx / fastest, cold * 1e3,
                        cold > 0 ? mpx / cold : 0.0);
        if (one_thread > 0 && fastest > 0)
            std::printf("  %-9s i420->bgra %.2fx  on the calling thread alone (ours %.0f Mpx/s)\n", size.c_str(),
                        fastest / one_thread, mpx / one_thread);
        // The fastest I420 time comes from another benchmark than the NV12 one, so only the second
        // ratio compares runs made side by side.
        if (nv12 > 0 && fastest > 0 && sws_nv12 > 0)
            std::printf("  %-9s nv12->bgra %.2fx against the fastest i420 path (%.2fx against libswscale's nv12)\n",
                        size.c_str(), fastest / nv12, sws_nv12 / nv12);
    }
}

}  // namespace

// Benchmarks must be registered before they are run, and the ratios need every row in place, so
// they are printed last.
int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_QUIET);
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_ratios();
    return 0;
}
