/*
 * Turns an encoded media file into the in-memory packet list that the fake device streams, using
 * FFmpeg to demux it. H.264 and H.265 pass through a bitstream filter to Annex-B and are then cut
 * into NAL units, so that parameter sets travel apart from the pictures; for other codecs the
 * configuration comes from the container's extradata. The whole file is read before anything is
 * returned, and pacing by time stamp is left to the caller.
 */
#include "testing/fake-device/media_source.hpp"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

namespace tesk::fake {
namespace {

// Splits an Annex-B buffer into NAL units (with their start codes).
std::vector<std::pair<std::size_t, std::size_t>> nal_units(const std::uint8_t* p, std::size_t n) {
    // Units come back as [begin, end) offsets, each ending where the next starts. For 00 00 00 01
    // 67 00 00 01 68 the result is (0,5) and (5,9): a zero just before 00 00 01 counts as part of
    // that start code. Bytes ahead of the first start code belong to no unit.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 3 <= n; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            starts.push_back(i > 0 && p[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    std::vector<std::pair<std::size_t, std::size_t>> units;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : n;
        units.emplace_back(starts[k], end);
    }
    return units;
}

// Skips the start code, whatever its length, and reads the type from the next byte: 0x67 gives 7
// in H.264, 0x40 gives 32 in H.265. A unit with nothing after its start code yields -1, which
// matches no parameter set.
int nal_type(const std::uint8_t* unit, std::size_t len, bool hevc) {
    std::size_t i = 0;
    while (i < len && unit[i] == 0) ++i;
    ++i;  // the 1 of the start code
    if (i >= len) return -1;
    return hevc ? (unit[i] >> 1) & 0x3f : unit[i] & 0x1f;
}

bool is_parameter_set(int type, bool hevc) {
    return hevc ? (type == 32 || type == 33 || type == 34) : (type == 7 || type == 8);
}

}  // namespace

std::optional<MediaFile> open_media(const std::string& path, const std::string& codec) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    // Closes the input on every return below, early failures included.
    struct Closer {
        AVFormatContext** f;
        ~Closer() { avformat_close_input(f); }
    } closer{&fmt};
    if (avformat_find_stream_info(fmt, nullptr) < 0) return std::nullopt;
    // Any codec name other than these three selects an audio stream.
    const bool want_video = codec == "h264" || codec == "h265" || codec == "av1";
    const int index =
        av_find_best_stream(fmt, want_video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) return std::nullopt;
    AVStream* st = fmt->streams[index];
    const AVRational tb = st->time_base;

    AVBSFContext* bsf = nullptr;
    const bool annexb = codec == "h264" || codec == "h265";
    if (annexb) {
        const AVBitStreamFilter* f = av_bsf_get_by_name(codec == "h264" ? "h264_mp4toannexb" : "hevc_mp4toannexb");
        if (f == nullptr || av_bsf_alloc(f, &bsf) < 0) return std::nullopt;
        avcodec_parameters_copy(bsf->par_in, st->codecpar);
        bsf->time_base_in = tb;
        if (av_bsf_init(bsf) < 0) {
            av_bsf_free(&bsf);
            return std::nullopt;
        }
    }

    MediaFile out;
    const auto* extra = st->codecpar->extradata;
    const int extra_len = st->codecpar->extradata_size;
    if (!annexb && extra != nullptr && extra_len > 0) {
        MediaPacket cfg;
        cfg.config = true;
        // The prefix is added only when the extradata does not already begin with the marker.
        if (codec == "flac" && !(extra_len >= 4 && std::memcmp(extra, "fLaC", 4) == 0)) {
            // The device sends the stream marker, a metadata block header and STREAMINFO.
            const std::uint8_t head[8] = {'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22};
            cfg.data.assign(head, head + 8);
        }
        cfg.data.insert(cfg.data.end(), extra, extra + extra_len);
        // Raw audio has no configuration packet, even if the container carries extradata.
        if (codec != "raw") out.packets.push_back(std::move(cfg));
    }

    AVPacket* pkt = av_packet_alloc();
    bool config_sent = !annexb;
    auto take = [&](AVPacket* p) {
        // Falls back to the decoding time, then to 0. With a 1/90000 time base, 3000 ticks become
        // 33333 µs.
        const std::int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
        const std::uint64_t pts_us =
            ts == AV_NOPTS_VALUE ? 0 : static_cast<std::uint64_t>(av_rescale_q(ts, tb, AVRational{1, 1000000}));
        const bool key = (p->flags & AV_PKT_FLAG_KEY) != 0;
        if (annexb) {
            const bool hevc = codec == "h265";
            MediaPacket cfg{pts_us, true, false, {}};
            MediaPacket frame{pts_us, false, key, {}};
            for (auto [b, e] : nal_units(p->data, static_cast<std::size_t>(p->size))) {
                auto& dst = is_parameter_set(nal_type(p->data + b, e - b, hevc), hevc) ? cfg.data : frame.data;
                dst.insert(dst.end(), p->data + b, p->data + e);
            }
            // Only the first group of parameter sets is kept, ahead of its picture; later repeats
            // are stripped from the pictures and dropped.
            if (!cfg.data.empty() && !config_sent) {
                out.packets.push_back(std::move(cfg));
                config_sent = true;
            }
            if (!frame.data.empty()) out.packets.push_back(std::move(frame));
        } else {
            // Audio packets are all marked as key frames.
            out.packets.push_back(
                MediaPacket{pts_us, false, key || !want_video, std::vector<std::uint8_t>(p->data, p->data + p->size)});
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == index) {
            if (bsf != nullptr) {
                // On success the filter takes over the packet's data and leaves pkt blank, so the
                // same packet can receive the output.
                if (av_bsf_send_packet(bsf, pkt) == 0) {
                    while (av_bsf_receive_packet(bsf, pkt) == 0) {
                        take(pkt);
                        av_packet_unref(pkt);
                    }
                }
            } else {
                take(pkt);
            }
        }
        // Also releases packets of other streams and those the filter refused.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    if (bsf != nullptr) av_bsf_free(&bsf);
    return out;
}

}  // namespace tesk::fake
