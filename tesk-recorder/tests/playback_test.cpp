// Recordings of real streams: ffmpeg-made video and sound are fed to the recorder packet by
// packet, as a session would, and the file is read back by ffprobe, mkvinfo and ffmpeg.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/md5.h>
}

#include "tesk-recorder/h264.hpp"
#include "tesk-recorder/mkv.hpp"

using namespace tesk::recorder;
namespace fs = std::filesystem;

namespace {

const fs::path FIXTURES = TESK_RECORDER_FIXTURES;

struct Packet {
    std::int64_t pts_us = 0;
    bool key = false;
    bool video = false;
    Bytes data;
};

// A stream taken out of its container: packets in the order read, and the codec configuration,
// which is empty if the container gives none.
struct Source {
    std::vector<Packet> packets;
    Bytes extradata;
};

// Reads the first stream of a file through libavformat. A file that does not open marks the test
// as failed and returns an empty Source, so callers check the packet count before they index into
// it.
Source demux(const fs::path& path) {
    Source s;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return s;
    }
    // MPEG-TS has no header with full codec parameters, so some packets are read ahead to fill
    // codecpar.
    avformat_find_stream_info(fmt, nullptr);
    AVStream* st = fmt->streams[0];
    if (st->codecpar->extradata_size > 0) {
        s.extradata.assign(st->codecpar->extradata, st->codecpar->extradata + st->codecpar->extradata_size);
    }
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == 0) {
            Packet p;
            // From the stream's time base to microseconds: 3600 ticks of a 90 kHz clock become
            // 40,000.
            p.pts_us = av_rescale_q(pkt->pts, st->time_base, AVRational{1, 1'000'000});
            p.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
            p.video = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
            // Copied, because av_packet_unref below gives up the packet's buffer.
            p.data.assign(pkt->data, pkt->data + pkt->size);
            s.packets.push_back(std::move(p));
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return s;
}

// Raw PCM arrives in 20 ms packets.
Source raw_source() {
    std::ifstream f(FIXTURES / "pcm.raw", std::ios::binary);
    Bytes all(std::istreambuf_iterator<char>(f), {});
    Source s;
    // 20 ms at 48,000 Hz are 960 samples, times 2 channels and 2 bytes each: 3840. The last packet
    // may be shorter.
    for (std::size_t off = 0, k = 0; off < all.size(); off += 3840, ++k) {
        Packet p;
        p.pts_us = static_cast<std::int64_t>(k) * 20'000;
        p.key = true;
        p.data.assign(all.begin() + off, all.begin() + std::min(all.size(), off + 3840));
        s.packets.push_back(std::move(p));
    }
    return s;
}

// The parameter sets of the first keyframe, as the device sends them in its configuration packet.
Bytes parameter_sets(const Bytes& keyframe, bool hevc) {
    // Picks the parameter sets out of an Annex-B keyframe and leaves slices and other units
    // behind. Without any parameter sets the result is empty.
    Bytes out;
    for (auto u : split_annexb_nals(keyframe)) {
        // H.265 keeps the type in bits 1 to 6 of the first byte, so 0x40 is 32. H.264 uses the low
        // five bits, so 0x67 is 7. Reading u[0] is fine because the split drops empty units.
        int type = hevc ? (u[0] >> 1) & 0x3F : u[0] & 0x1F;
        bool wanted = hevc ? (type >= 32 && type <= 34) : (type == 7 || type == 8);
        if (!wanted) continue;
        // The split removes the start codes, so each unit gets one back in the four-byte form,
        // whichever form it had before.
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// The result of a command. The status stays -1 if the command was ended by a signal.
struct Output {
    int status = -1;
    std::string out, err;
};

// Runs a command through the shell and collects both output streams. popen gives a pipe for one of
// them only, so stderr goes to a temporary file. Callers put paths in single quotes because the
// shell splits the line.
Output run(const std::string& cmd) {
    std::string err_name = (std::filesystem::temp_directory_path() / "tesk-rec-err-XXXXXX").string();
    // mkstemp replaces the X's in place, so this pointer names the real file afterwards.
    char* err_path = err_name.data();
    int fd = ::mkstemp(err_path);
    ::close(fd);
    Output r;
    FILE* p = ::popen((cmd + " 2>" + err_path).c_str(), "r");
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // Waits for the command to end, so the error file is complete before it is read.
    int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream e(err_path);
    r.err.assign(std::istreambuf_iterator<char>(e), {});
    ::unlink(err_path);
    return r;
}

// The last column of ffmpeg's framemd5 output, one hash for each frame or packet. Lines with # are
// headers, and + 2 skips the comma and the space before the hash.
std::vector<std::string> md5_column(const std::string& framemd5) {
    std::vector<std::string> out;
    std::istringstream in(framemd5);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        out.push_back(line.substr(line.rfind(',') + 2));
    }
    return out;
}

std::string fmt_hex(std::uint8_t b) {
    static const char* d = "0123456789abcdef";
    return {d[b >> 4], d[b & 15]};
}

// Written in lower case with the high digit first, the same text as framemd5 prints, so that
// hashes from both can be compared as strings.
std::string md5_hex(const Bytes& data) {
    std::uint8_t sum[16];
    av_md5_sum(sum, data.data(), static_cast<int>(data.size()));
    std::string hex;
    for (auto b : sum) hex += fmt_hex(b);
    return hex;
}

}  // namespace

// One video codec under test: the tag given to the recorder, the fixture that supplies the
// packets, and the names by which ffprobe and mkvinfo must report it.
struct VideoCase {
    const char* name;
    std::uint8_t tag;
    const char* file;
    const char* ffprobe_codec;
    const char* codec_id;
};
struct AudioCase {
    const char* name;
    std::uint8_t tag;
    const char* file;  // null: raw PCM
    const char* ffprobe_codec;
    const char* codec_id;
};

// The test parameters are indexes into this table and the next. A new row also needs the matching
// Range at INSTANTIATE_TEST_SUITE_P raised, or it is not run.
const VideoCase VIDEO_CASES[] = {
    {"H264", VIDEO_TAG_H264, "h264.ts", "h264", "V_MPEG4/ISO/AVC"},
    {"H265", VIDEO_TAG_H265, "h265.ts", "hevc", "V_MPEGH/ISO/HEVC"},
    {"Av1", VIDEO_TAG_AV1, "av1.mkv", "av1", "V_AV1"},
};
const AudioCase AUDIO_CASES[] = {
    {"Opus", AUDIO_TAG_OPUS, "opus.ogg", "opus", "A_OPUS"},
    {"Aac", AUDIO_TAG_AAC, "aac.m4a", "aac", "A_AAC"},
    {"Flac", AUDIO_TAG_FLAC, "flac.flac", "flac", "A_FLAC"},
    {"Raw", AUDIO_TAG_RAW, nullptr, "pcm_s16le", "A_PCM/INT/LIT"},
};

class Recording : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(Recording, PlayersReadWhatWasFedIn) {
    const VideoCase& vc = VIDEO_CASES[std::get<0>(GetParam())];
    const AudioCase& ac = AUDIO_CASES[std::get<1>(GetParam())];
    fs::path dir = fs::temp_directory_path() / ("tesk-rec-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    Source video = demux(FIXTURES / vc.file);
    Source audio = ac.file ? demux(FIXTURES / ac.file) : raw_source();
    ASSERT_EQ(video.packets.size(), 30u);
    ASSERT_FALSE(audio.packets.empty());

    RecordingSetup setup;
    setup.path = dir / (std::string(vc.name) + "_" + ac.name + ".mkv");
    // AV1 takes its configuration from the container's extradata. The other two get Annex-B
    // parameter sets, which the recorder turns into its own record.
    setup.video_codec_tag = vc.tag;
    setup.video_config =
        vc.tag == VIDEO_TAG_AV1 ? video.extradata : parameter_sets(video.packets[0].data, vc.tag == VIDEO_TAG_H265);
    setup.width = 160;
    setup.height = 96;
    setup.audio_codec_tag = ac.tag;
    setup.sample_rate = 48000;
    setup.channels = 2;
    // Opus is left without a configuration, so the recorder has to make the header itself. Raw PCM
    // has no extradata at all.
    if (ac.tag != AUDIO_TAG_OPUS && !audio.extradata.empty()) setup.audio_config = audio.extradata;

    // One timeline starting at 5 s, as device timestamps do; the packets in time order.
    std::vector<Packet> all;
    for (auto* s : {&video, &audio}) {
        // Each stream is moved by its own first timestamp, so video and audio both begin at
        // exactly 5,000,000 us whatever offset their containers had.
        std::int64_t first = s->packets.front().pts_us;
        for (auto p : s->packets) {
            p.pts_us = p.pts_us - first + 5'000'000;
            all.push_back(std::move(p));
        }
    }
    // Video was added first and the sort is stable, so at equal times video stays ahead of audio.
    // The first packet fed is then the video keyframe, and the base is 5 s for both tracks.
    std::stable_sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.pts_us < b.pts_us; });

    auto rec = create_mkv_recorder(setup);
    ASSERT_TRUE(rec) << rec.error().to_string();
    std::vector<std::string> audio_md5;
    for (auto& p : all) {
        auto pts = static_cast<std::uint64_t>(p.pts_us);
        auto ok = p.video ? rec->write_video_packet(pts, p.key, p.data) : rec->write_audio_packet(pts, p.data);
        ASSERT_TRUE(ok) << ok.error().text;
        // Hashed in feeding order, to be compared with the packets ffmpeg copies out of the file.
        if (!p.video) audio_md5.push_back(md5_hex(p.data));
    }
    auto status = finish_recording(std::move(*rec));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->video_frames, 30u);
    EXPECT_EQ(status->audio_frames, audio.packets.size());
    const std::string file = status->path->string();
    EXPECT_EQ(fs::file_size(file), status->bytes_written);

    // ffprobe: codecs, sizes, packet counts, no complaints.
    Output probe = run("ffprobe -v error -count_packets -show_streams -of json '" + file + "'");
    // Fatal, because parsing the output as JSON makes sense only if ffprobe succeeded.
    ASSERT_EQ(probe.status, 0) << probe.err;
    EXPECT_EQ(probe.err, "");
    auto j = nlohmann::json::parse(probe.out);
    ASSERT_EQ(j["streams"].size(), 2u);
    // ffprobe lists streams in the order of the track entries: video is 0 and audio is 1.
    auto& v = j["streams"][0];
    auto& a = j["streams"][1];
    EXPECT_EQ(v["codec_name"], vc.ffprobe_codec);
    EXPECT_EQ(v["width"], 160);
    EXPECT_EQ(v["height"], 96);
    // ffprobe prints packet counts and the sample rate as JSON strings, but width, height and
    // channels as numbers.
    EXPECT_EQ(v["nb_read_packets"], "30");
    EXPECT_EQ(a["codec_name"], ac.ffprobe_codec);
    EXPECT_EQ(a["sample_rate"], "48000");
    EXPECT_EQ(a["channels"], 2);
    EXPECT_EQ(a["nb_read_packets"], std::to_string(audio.packets.size()));

    // Durations: the last video frame at 29 x 40 ms, the last audio block where it was fed.
    Output times = run("ffprobe -v error -show_entries packet=stream_index,pts_time -of csv=p=0 '" + file + "'");
    ASSERT_EQ(times.status, 0) << times.err;
    // A track without any packet keeps -1 and fails the checks below.
    double last_video = -1, last_audio = -1;
    std::istringstream tin(times.out);
    for (std::string line; std::getline(tin, line);) {
        // A line reads like "0,1.160000": the stream index, then the time in seconds. Both tracks
        // are mixed, so the largest time of each is kept.
        int idx = std::stoi(line.substr(0, line.find(',')));
        double t = std::stod(line.substr(line.find(',') + 1));
        (idx == 0 ? last_video : last_audio) = std::max(idx == 0 ? last_video : last_audio, t);
    }
    EXPECT_NEAR(last_video, 1.160, 0.0005);
    std::int64_t last_audio_us = 0;
    for (auto& p : all) {
        if (!p.video) last_audio_us = p.pts_us - 5'000'000;
    }
    // Block times are whole milliseconds, cut off. The integer division does the same to the fed
    // time: 1,006,500 us becomes 1.006 s. Without it the difference could exceed the tolerance of
    // half a millisecond.
    double fed_last_audio = static_cast<double>(last_audio_us / 1000) / 1000.0;
    EXPECT_NEAR(last_audio, fed_last_audio, 0.0005);

    // mkvinfo: reads the file without error and finds every block on its track.
    Output info = run("mkvinfo -s '" + file + "'");
    EXPECT_EQ(info.status, 0) << info.out << info.err;
    EXPECT_NE(info.out.find(vc.codec_id), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(ac.codec_id), std::string::npos) << info.out;
    std::size_t vblocks = 0, ablocks = 0;
    std::istringstream iin(info.out);
    for (std::string line; std::getline(iin, line);) {
        // These are Matroska track numbers, which start at 1, unlike ffprobe's stream indexes.
        if (line.find("frame, track 1,") != std::string::npos) ++vblocks;
        if (line.find("frame, track 2,") != std::string::npos) ++ablocks;
    }
    EXPECT_EQ(vblocks, 30u);
    EXPECT_EQ(ablocks, audio.packets.size());

    // ffmpeg decodes the recording to the same pictures as the source, and the sound packets
    // are the ones fed in, byte for byte.
    Output got = run("ffmpeg -nostdin -v error -i '" + file + "' -map 0:v -f framemd5 -");
    Output want = run("ffmpeg -nostdin -v error -i '" + (FIXTURES / vc.file).string() + "' -map 0:v -f framemd5 -");
    EXPECT_EQ(got.err, "");
    auto got_frames = md5_column(got.out);
    EXPECT_EQ(got_frames.size(), 30u);
    // The hashes are of decoded pictures, so a lost unit or a wrong configuration record shows up
    // even though container and packet framing differ from the source.
    EXPECT_EQ(got_frames, md5_column(want.out));
    // With -c copy the packets are not decoded, so each hash covers the stored bytes themselves.
    Output apk = run("ffmpeg -nostdin -v error -i '" + file + "' -map 0:a -c copy -f framemd5 -");
    EXPECT_EQ(md5_column(apk.out), audio_md5);
    // Decodes the sound and throws it away. What counts is that the decoder, set up from the
    // recorder's own header, has nothing to report.
    Output adec = run("ffmpeg -nostdin -v error -i '" + file + "' -map 0:a -f null -");
    EXPECT_EQ(adec.status, 0);
    EXPECT_EQ(adec.err, "");

    fs::remove_all(dir);
}

// Three video by four audio codecs give 12 tests with names such as H264Opus. gtest requires names
// to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(AllCodecs, Recording, ::testing::Combine(::testing::Range(0, 3), ::testing::Range(0, 4)),
                         [](const auto& info) {
                             return std::string(VIDEO_CASES[std::get<0>(info.param)].name) +
                                    AUDIO_CASES[std::get<1>(info.param)].name;
                         });

// A recording started in the middle of a stream begins at the next keyframe, so that its first
// frame decodes and no decoder error is seen.
TEST(RecordingMidStream, PlaysFromItsFirstFrame) {
    fs::path dir = fs::temp_directory_path() / ("tesk-rec-mid-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    Source video = demux(FIXTURES / "h264.ts");
    ASSERT_EQ(video.packets.size(), 30u);
    // The test needs frame 5 to be no keyframe and frame 10 to be the next one. A fixture with
    // other keyframe spacing would test something else.
    ASSERT_FALSE(video.packets[5].key);
    ASSERT_TRUE(video.packets[10].key);

    RecordingSetup setup;
    setup.path = dir / "mid.mkv";
    // The parameter sets come from packet 0, which is never fed to the recorder. The codec tag is
    // left at its default.
    setup.video_config = parameter_sets(video.packets[0].data, false);
    setup.width = 160;
    setup.height = 96;
    auto rec = create_mkv_recorder(setup);
    ASSERT_TRUE(rec);
    for (std::size_t i = 5; i < 30; ++i) {
        auto& p = video.packets[i];
        ASSERT_TRUE(rec->write_video_packet(static_cast<std::uint64_t>(p.pts_us), p.key, p.data));
    }
    auto status = finish_recording(std::move(*rec));
    ASSERT_TRUE(status);
    // Packets 5 to 9 are accepted but dropped, and 10 to 29 are stored.
    EXPECT_EQ(status->video_frames, 20u);

    Output got = run("ffmpeg -nostdin -v error -i '" + status->path->string() + "' -map 0:v -f framemd5 -");
    Output want = run("ffmpeg -nostdin -v error -i '" + (FIXTURES / "h264.ts").string() + "' -map 0:v -f framemd5 -");
    EXPECT_EQ(got.err, "");
    auto all = md5_column(want.out);
    ASSERT_EQ(all.size(), 30u);
    // Frame 10 of the source must be the first picture, with none missing after it.
    EXPECT_EQ(md5_column(got.out), std::vector<std::string>(all.begin() + 10, all.end()));
    Output probe = run("ffprobe -v error -show_entries packet=pts_time -of csv=p=0 '" + status->path->string() + "'");
    // Only the first line matters: the time base is the keyframe's timestamp, not that of the
    // dropped packets.
    EXPECT_EQ(probe.out.substr(0, probe.out.find('\n')), "0.000000");
    fs::remove_all(dir);
}

// The HEVC configuration record states the stream's own profile, tier, level, chroma format and
// bit depths, as ffmpeg's own Matroska muxer writes them from the same parameter sets.
TEST(RecordingHevc, ConfigurationRecordMatchesTheStream) {
    fs::path dir = fs::temp_directory_path() / ("tesk-rec-hvcc-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const char* name : {"h265.ts", "h265_main10.ts"}) {
        SCOPED_TRACE(name);
        Source video = demux(FIXTURES / name);
        ASSERT_FALSE(video.packets.empty());
        auto ours = build_hvcc(parameter_sets(video.packets[0].data, true));
        ASSERT_TRUE(ours);

        fs::path remuxed = dir / (std::string(name) + ".mkv");
        Output mux = run("ffmpeg -nostdin -v error -y -i '" + (FIXTURES / name).string() + "' -c copy '" +
                         remuxed.string() + "'");
        ASSERT_EQ(mux.status, 0) << mux.err;
        // For Matroska the extradata is the CodecPrivate, here the configuration record written by
        // ffmpeg.
        Bytes theirs = demux(remuxed).extradata;
        // The 22 fixed bytes and the array count. The ranges compared below lie within them.
        ASSERT_GE(theirs.size(), 23u);
        // Profile space, tier, profile, compatibility and constraint flags, level.
        EXPECT_EQ(Bytes(ours->begin() + 1, ours->begin() + 13), Bytes(theirs.begin() + 1, theirs.begin() + 13));
        // Chroma format and the luma and chroma bit depths.
        EXPECT_EQ(Bytes(ours->begin() + 16, ours->begin() + 19), Bytes(theirs.begin() + 16, theirs.begin() + 19));
    }
    Bytes main10 = *build_hvcc(parameter_sets(demux(FIXTURES / "h265_main10.ts").packets[0].data, true));
    EXPECT_EQ(main10[1] & 0x1F, 2) << "Main 10 profile";
    // 0xFA is 0xF8 with 2 in the low bits, and 8 + 2 gives 10 bits.
    EXPECT_EQ(main10[17], 0xFA) << "10-bit luma";
    fs::remove_all(dir);
}

// A recording process that is killed keeps everything up to its last closed cluster.
TEST(RecordingKilled, KeepsEveryClosedCluster) {
    fs::path dir = fs::temp_directory_path() / ("tesk-rec-kill-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path path = dir / "killed.mkv";
    Source video = demux(FIXTURES / "h264.ts");
    ASSERT_EQ(video.packets.size(), 30u);
    // The keyframe at 20 closes the second cluster. Without it frames 10 to 19 could still be in
    // the buffer when the process dies.
    ASSERT_TRUE(video.packets[20].key);

    // The child records and kills itself, so no destructor or flush can run. It leaves through
    // _exit, never through gtest, and its codes tell the failures apart: 1 for creating, 2 for
    // writing, 3 if the signal did not end it.
    pid_t pid = ::fork();
    if (pid == 0) {
        RecordingSetup setup;
        setup.path = path;
        setup.video_config = parameter_sets(video.packets[0].data, false);
        setup.width = 160;
        setup.height = 96;
        auto rec = create_mkv_recorder(setup);
        if (!rec) ::_exit(1);
        // Keyframes at 0, 10 and 20 open the clusters; the one of frame 20 stays open.
        for (auto& p : video.packets) {
            if (!rec->write_video_packet(static_cast<std::uint64_t>(p.pts_us), p.key, p.data)) ::_exit(2);
        }
        ::raise(SIGKILL);
        ::_exit(3);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    // A child that exits by itself fails here, and its exit code is printed.
    ASSERT_TRUE(WIFSIGNALED(st)) << "exit " << WEXITSTATUS(st);

    Output got = run("ffmpeg -nostdin -v error -i '" + path.string() + "' -map 0:v -f framemd5 -");
    Output want = run("ffmpeg -nostdin -v error -i '" + (FIXTURES / "h264.ts").string() + "' -map 0:v -f framemd5 -");
    auto all = md5_column(want.out);
    ASSERT_EQ(all.size(), 30u);
    auto kept = md5_column(got.out);
    // Frames 0 to 19 are in closed clusters and must be there. More is allowed, since part of the
    // open cluster may have reached the file. ffmpeg's messages about the file's end are shown
    // only if this fails.
    ASSERT_GE(kept.size(), 20u) << got.err;
    EXPECT_EQ(std::vector<std::string>(kept.begin(), kept.begin() + 20),
              std::vector<std::string>(all.begin(), all.begin() + 20));
    fs::remove_all(dir);
}
