// The recorder's file, read back with a small EBML walker.
#include "tesk-recorder/mkv.hpp"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace tesk::recorder;
namespace fs = std::filesystem;

namespace {

// One entry of the flat list made by walk(). An element of unknown size has empty data, and its
// children follow as entries of their own.
struct Element {
    std::uint32_t id;
    Bytes data;
};

// Reads one EBML variable-length number and moves pos past it. The leading zero bits of the first
// byte give the length: 0x42 has one, so 0x42 0x86 is two bytes long. Reading past the end throws,
// because at() checks the index.
std::uint64_t read_vint(const Bytes& b, std::size_t& pos, bool keep_marker, bool& unknown) {
    std::uint8_t first = b.at(pos);
    int len = 1;
    while (len <= 8 && !(first & (0x80 >> (len - 1)))) ++len;
    // IDs are compared with their marker bit left in, as in 0x1654AE6B. Sizes need it removed:
    // 0x40 0x7F means 127.
    std::uint64_t v = keep_marker ? first : (first & (0xFF >> len));
    // Every value bit set is the mark of an unknown size. The first byte is tested without its
    // marker, the rest must be 0xFF, as in 01 FF FF FF FF FF FF FF.
    bool all_ones = (first & (0xFF >> len)) == (0xFF >> len);
    for (int i = 1; i < len; ++i) {
        std::uint8_t c = b.at(pos + i);
        all_ones = all_ones && c == 0xFF;
        v = (v << 8) | c;
    }
    pos += len;
    unknown = all_ones;
    return v;
}

// Top-level elements, with the unknown-sized Segment and Clusters opened in place.
std::vector<Element> walk(const Bytes& b) {
    std::vector<Element> out;
    std::size_t pos = 0;
    while (pos < b.size()) {
        bool unknown = false;
        auto id = static_cast<std::uint32_t>(read_vint(b, pos, true, unknown));
        // This call overwrites the flag left by the ID, so the test below speaks of the size only.
        std::uint64_t size = read_vint(b, pos, false, unknown);
        // Without a size there is nothing to skip. The loop goes on at the first child, which is
        // how the contents of Segment and Clusters end up in the same list as their parents.
        if (unknown) {
            out.push_back({id, {}});
            continue;
        }
        if (pos + size > b.size()) break;  // a cut-off element
        out.push_back({id, Bytes(b.begin() + pos, b.begin() + pos + size)});
        pos += size;
    }
    return out;
}

Bytes read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    // An unreadable file gives empty Bytes rather than an error. What the recorder still holds in
    // its buffer is not seen here, and some tests depend on that.
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// A folder of its own for each test and process, removed again when the test body returns, also
// after a failed ASSERT. It asks gtest for the running test's name, so it must be created inside a
// test.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("tesk-mkv-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

// Element IDs with their marker bits, as read_vint returns them when keep_marker is set.
constexpr std::uint32_t CLUSTER = 0x1F43B675, TIMECODE = 0xE7, BLOCK = 0xA3, TRACKS = 0x1654AE6B;

// One stored frame together with the time of its cluster. The frame's own time is cluster_ms +
// rel.
struct Block {
    std::uint64_t cluster_ms;
    std::uint8_t track;
    // Signed, because a frame may be earlier than the cluster holding it: 1950 ms in a cluster at
    // 2000 ms is -50.
    std::int16_t rel;
    bool key;
    Bytes payload;
};

// Relies on the order of walk()'s list: a cluster's TIMECODE comes before its blocks, so the last
// one seen applies to each block that follows.
std::vector<Block> blocks(const Bytes& file) {
    std::vector<Block> out;
    std::uint64_t cluster = 0;
    for (auto& e : walk(file)) {
        if (e.id == TIMECODE) {
            cluster = 0;
            // Big-endian, in as many bytes as the value needed: 0x09 0xC4 is 2500.
            for (auto c : e.data) cluster = (cluster << 8) | c;
        }
        if (e.id == BLOCK) {
            // The track number is read as a one-byte vint, 0x81 being track 1. Two bytes of
            // relative time and one of flags follow, and the payload starts at offset 4.
            out.push_back({cluster, static_cast<std::uint8_t>(e.data[0] & 0x7F),
                           static_cast<std::int16_t>((e.data[1] << 8) | e.data[2]), (e.data[3] & 0x80) != 0,
                           Bytes(e.data.begin() + 4, e.data.end())});
        }
    }
    return out;
}

// An Annex-B unit of n bytes, with the type byte counted in n, so the result is 4 + n long. The
// 0x55 filler cannot form a second start code.
Bytes nal(std::uint8_t type, std::size_t n) {
    Bytes b{0, 0, 0, 1, type};
    b.resize(4 + n, 0x55);
    return b;
}

RecordingSetup setup_in(const fs::path& dir, bool audio) {
    RecordingSetup s;
    // The folder "sub" does not exist yet, so creating the recorder has to create it too.
    s.path = dir / "sub" / "rec.mkv";
    s.video_codec_tag = VIDEO_TAG_H264;
    s.width = 320;
    s.height = 200;
    if (audio) {
        s.audio_codec_tag = AUDIO_TAG_OPUS;
        s.sample_rate = 48000;
        s.channels = 2;
    }
    return s;
}

}  // namespace

TEST(MkvRecorder, FileBytes) {
    TempDir dir;
    RecordingSetup s;
    s.path = dir.path / "bytes.mkv";
    s.video_codec_tag = VIDEO_TAG_AV1;
    s.video_config = Bytes{0x81, 0x08, 0x0C, 0x00};
    s.width = 1080;
    s.height = 2400;
    // No audio_config is given, so the OpusHead expected below is made by the recorder from the
    // rate and channel count.
    s.audio_codec_tag = AUDIO_TAG_OPUS;
    s.sample_rate = 48000;
    s.channels = 2;
    auto rec = create_mkv_recorder(s);
    ASSERT_TRUE(rec) << rec.error().to_string();
    // Taken before the first packet, this is the size of everything up to the first cluster.
    const std::uint64_t header_size = rec->bytes_written();
    ASSERT_TRUE(rec->write_video_packet(5'000'000, true, Bytes{0x12, 0x00}));
    // The first packet sets the base at 5,000,000 us. This one is 300,999 us later and is cut, not
    // rounded up, to 300 ms, the 0x01 0x2C of its block.
    ASSERT_TRUE(rec->write_audio_packet(5'300'999, Bytes{0xAA}));
    auto status = finish_recording(std::move(*rec));
    ASSERT_TRUE(status);

    auto text = [](std::string_view t) { return Bytes(t.begin(), t.end()); };
    // The whole file in order. Element sizes count across the pieces: 0xA3 in the first line is 35
    // bytes, which are 19 from that piece, 8 of "matroska" and 8 from the next. A longer name
    // therefore also changes the sizes in front of it.
    std::vector<Bytes> parts = {
        // EBML header
        {0x1A, 0x45, 0xDF, 0xA3, 0xA3, 0x42, 0x86, 0x81, 0x01, 0x42, 0xF7, 0x81,
         0x01, 0x42, 0xF2, 0x81, 0x04, 0x42, 0xF3, 0x81, 0x08, 0x42, 0x82, 0x88},
        text("matroska"),
        {0x42, 0x87, 0x81, 0x04, 0x42, 0x85, 0x81, 0x02},
        // Segment of unknown size, Info
        {0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {0x15, 0x49, 0xA9, 0x66, 0xA6, 0x2A, 0xD7, 0xB1, 0x83, 0x0F, 0x42, 0x40, 0x4D, 0x80, 0x8D},
        text("tesk-recorder"),
        {0x57, 0x41, 0x8C},
        text("Tesk Halvane"),
        // Tracks: video
        {0x16, 0x54, 0xAE, 0x6B, 0xDD, 0xAE, 0xA2, 0xD7, 0x81, 0x01, 0x73, 0xC5, 0x81, 0x01, 0x83, 0x81, 0x01, 0x86,
         0x85},
        text("V_AV1"),
        {0x63, 0xA2, 0x84, 0x81, 0x08, 0x0C, 0x00, 0xE0, 0x88, 0xB0, 0x82, 0x04, 0x38, 0xBA, 0x82, 0x09, 0x60},
        // audio, with its OpusHead
        {0xAE, 0xB7, 0xD7, 0x81, 0x02, 0x73, 0xC5, 0x81, 0x02, 0x83, 0x81, 0x02, 0x86, 0x86},
        text("A_OPUS"),
        {0x63, 0xA2, 0x93},
        text("OpusHead"),
        {0x01, 0x02, 0x38, 0x01, 0x80, 0xBB, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0xE1, 0x8D, 0xB5, 0x88, 0x40, 0xE7, 0x70, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9F, 0x81, 0x02},
        // a cluster at 0 ms with the video keyframe, then the audio block 300 ms in
        {0x1F, 0x43, 0xB6, 0x75, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xE7, 0x81, 0x00},
        {0xA3, 0x86, 0x81, 0x00, 0x00, 0x80, 0x12, 0x00},
        {0xA3, 0x85, 0x82, 0x01, 0x2C, 0x80, 0xAA},
    };
    Bytes want;
    for (auto& p : parts) want.insert(want.end(), p.begin(), p.end());
    Bytes file = read_file(*status->path);
    EXPECT_EQ(file, want);
    // The cluster's opening takes 15 bytes, the video block 8 and the audio block 7.
    EXPECT_EQ(header_size, want.size() - 15 - 8 - 7);
    // Finishing adds nothing after the last block, so the count equals the bytes listed above.
    EXPECT_EQ(status->bytes_written, want.size());
}

TEST(MkvRecorder, ClustersFollowKeyframesAndTwoSecondSpans) {
    TempDir dir;
    auto rec = create_mkv_recorder(setup_in(dir.path, false));
    ASSERT_TRUE(rec) << rec.error().to_string();
    // The keyframes at 0 and 500 open clusters. 2499 is 1999 ms into the second and stays there,
    // while 2500 reaches two seconds and opens one without being a keyframe. The keyframe at 2600
    // opens another after only 100 ms.
    const std::pair<std::uint64_t, bool> packets[] = {{0, true},     {500, true},   {2499, false},
                                                      {2500, false}, {2540, false}, {2600, true}};
    for (auto [ms, key] : packets) ASSERT_TRUE(rec->write_video_packet(ms * 1000, key, nal(key ? 5 : 1, 20)));
    auto status = finish_recording(std::move(*rec));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->video_frames, 6u);
    EXPECT_FALSE(status->active);
    Bytes file = read_file(status->path.value());
    EXPECT_EQ(status->bytes_written, file.size());

    auto b = blocks(file);
    ASSERT_EQ(b.size(), 6u);
    const std::uint64_t cluster_of[] = {0, 500, 500, 2500, 2500, 2600};
    const std::int16_t rel_of[] = {0, 0, 1999, 0, 40, 0};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(b[i].cluster_ms, cluster_of[i]) << i;
        EXPECT_EQ(b[i].rel, rel_of[i]) << i;
        EXPECT_EQ(b[i].key, packets[i].second) << i;
        EXPECT_EQ(b[i].track, VIDEO_TRACK);
    }
    EXPECT_EQ(b[0].payload.size(), 20u + 4);  // length prefix in place of the start code
    EXPECT_EQ(Bytes(b[0].payload.begin(), b[0].payload.begin() + 5), (Bytes{0, 0, 0, 20, 5}));
}

TEST(MkvRecorder, AudioFirstSetsTheBase) {
    TempDir dir;
    auto rec = create_mkv_recorder(setup_in(dir.path, true));
    ASSERT_TRUE(rec);
    // Audio may come first and set the base: 1,000,000 us becomes 0, which puts the keyframe at 40
    // ms. Only video has to wait for a keyframe.
    ASSERT_TRUE(rec->write_audio_packet(1'000'000, Bytes{1, 2, 3}));
    ASSERT_TRUE(rec->write_video_packet(1'040'000, true, nal(5, 8)));
    ASSERT_TRUE(rec->write_audio_packet(1'060'000, Bytes{4, 5}));
    // The call still succeeds, but the packet is neither counted nor stored, as the two checks for
    // 2 audio frames and 3 blocks show.
    ASSERT_TRUE(rec->write_audio_packet(1'060'000, Bytes{}));  // empty: nothing
    auto status = finish_recording(std::move(*rec));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->audio_frames, 2u);
    auto b = blocks(read_file(*status->path));
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0].track, AUDIO_TRACK);
    EXPECT_EQ(b[0].cluster_ms + b[0].rel, 0u);
    EXPECT_TRUE(b[0].key);            // audio blocks always carry the keyframe flag
    EXPECT_EQ(b[1].cluster_ms, 40u);  // the video keyframe opens its own cluster
    EXPECT_EQ(b[2].cluster_ms + b[2].rel, 60u);
    EXPECT_EQ(b[2].cluster_ms, 40u);  // audio never forces a cluster
}

TEST(MkvRecorder, ClusterTimesNeverGoBack) {
    // Audio runs 150 ms ahead of video: an audio block opens the cluster at 2000 ms, then the
    // video keyframe of 1950 ms comes. It must not open a cluster behind the open one.
    TempDir dir;
    auto rec = create_mkv_recorder(setup_in(dir.path, true));
    ASSERT_TRUE(rec);
    struct In {
        bool video;
        std::uint64_t ms;
        bool key;
    };
    // Audio at 2000 ms opens a cluster because the span of two seconds is used up. The keyframe of
    // 1950 is then stored in it at -50. The keyframe of 3960 lies ahead of the open cluster and
    // opens its own, and the audio of 3900 goes into that one at -60.
    const In packets[] = {{true, 0, true},      {false, 150, false}, {false, 2000, false}, {true, 1950, true},
                          {false, 2100, false}, {true, 3960, true},  {false, 3900, false}};
    for (auto p : packets) {
        auto ok = p.video ? rec->write_video_packet(p.ms * 1000, p.key, nal(p.key ? 5 : 1, 10))
                          : rec->write_audio_packet(p.ms * 1000, Bytes{1, 2});
        ASSERT_TRUE(ok);
    }
    auto status = finish_recording(std::move(*rec));
    ASSERT_TRUE(status);
    auto b = blocks(read_file(*status->path));
    ASSERT_EQ(b.size(), std::size(packets));
    std::vector<std::uint64_t> clusters;
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Both sides are signed, since rel is negative for two of the packets.
        EXPECT_EQ(static_cast<std::int64_t>(b[i].cluster_ms) + b[i].rel, static_cast<std::int64_t>(packets[i].ms)) << i;
        // Blocks of one cluster stand together, so a new entry is made just where the time
        // changes. A cluster behind the open one would show up as an extra entry.
        if (clusters.empty() || clusters.back() != b[i].cluster_ms) clusters.push_back(b[i].cluster_ms);
    }
    EXPECT_EQ(clusters, (std::vector<std::uint64_t>{0, 2000, 3960}));
}

TEST(MkvRecorder, HeaderAndClosedClustersReachTheFileAtOnce) {
    TempDir dir;
    auto rec = create_mkv_recorder(setup_in(dir.path, false));
    ASSERT_TRUE(rec);
    // The path comes from the recorder, which may have picked another name than the one asked for.
    fs::path path = rec->status().path.value();
    Bytes header = read_file(path);
    EXPECT_EQ(header.size(), rec->status().bytes_written) << "the header is in the file before any frame";
    ASSERT_TRUE(rec->write_video_packet(0, true, nal(5, 100)));
    ASSERT_TRUE(rec->write_video_packet(40'000, false, nal(1, 100)));
    EXPECT_EQ(read_file(path).size(), header.size()) << "the open cluster may stay buffered";
    // The count includes bytes that are still buffered. Read before the next keyframe, it is the
    // offset at which the first cluster ends.
    const std::uint64_t closed = rec->status().bytes_written;
    ASSERT_TRUE(rec->write_video_packet(400'000, true, nal(5, 100)));
    Bytes now = read_file(path);
    EXPECT_EQ(now.size(), closed) << "a new cluster sends the closed one to the file";
    // The third frame is in the newly opened cluster and has not reached the file.
    EXPECT_EQ(blocks(now).size(), 2u);
    ASSERT_TRUE(finish_recording(std::move(*rec)));
}

TEST(MkvRecorder, TracksHoldCodecAndPrivateData) {
    TempDir dir;
    auto s = setup_in(dir.path, true);
    s.audio_codec_tag = AUDIO_TAG_RAW;
    s.channels = 1;
    auto rec = create_mkv_recorder(s);
    ASSERT_TRUE(rec);
    auto status = finish_recording(std::move(*rec));
    ASSERT_TRUE(status);
    Bytes file = read_file(*status->path);
    Bytes tracks;
    for (auto& e : walk(file)) {
        if (e.id == TRACKS) tracks = e.data;
    }
    // Searches the raw bytes of Tracks instead of parsing its children, so a pattern needs its ID
    // and size bytes to be telling.
    auto has = [&](std::string_view text) {
        Bytes s(text.begin(), text.end());
        return std::search(tracks.begin(), tracks.end(), s.begin(), s.end()) != tracks.end();
    };
    EXPECT_TRUE(has("V_MPEG4/ISO/AVC"));
    EXPECT_TRUE(has("A_PCM/INT/LIT"));
    EXPECT_FALSE(has(std::string_view("\x63\xA2", 2))) << "no configuration, no CodecPrivate";
    // ID 62 64, size 81 for one byte, then 0x10, which is 16.
    EXPECT_TRUE(has(std::string_view("\x62\x64\x81\x10", 4))) << "BitDepth 16 for raw PCM";
    EXPECT_TRUE(has(std::string_view("\xB0\x82\x01\x40", 4))) << "PixelWidth 320 in two bytes";
    EXPECT_TRUE(has(std::string_view("\xBA\x81\xC8", 3))) << "PixelHeight 200 in one byte";

    // The "none" tag, 255, gives no audio track even with a rate and channels.
    auto none = setup_in(dir.path, true);
    none.path = dir.path / "none.mkv";
    none.audio_codec_tag = 255;
    auto no_audio = create_mkv_recorder(none);
    ASSERT_TRUE(no_audio);
    EXPECT_FALSE(no_audio->has_audio());
}

TEST(MkvRecorder, StartsAtTheFirstKeyframe) {
    TempDir dir;
    auto rec = create_mkv_recorder(setup_in(dir.path, false));
    ASSERT_TRUE(rec);
    ASSERT_TRUE(rec->write_video_packet(0, false, nal(1, 10)));  // joined mid-stream
    ASSERT_TRUE(rec->write_video_packet(40'000, false, nal(1, 10)));
    // Frames ahead of the first keyframe are accepted but dropped, and they do not set the time
    // base either. The keyframe at 80,000 us therefore becomes time 0 and the frame after it 40
    // ms.
    EXPECT_EQ(rec->video_frames(), 0u);
    EXPECT_FALSE(rec->base_pts_us());
    ASSERT_TRUE(rec->write_video_packet(80'000, true, nal(5, 10)));
    ASSERT_TRUE(rec->write_video_packet(120'000, false, nal(1, 10)));
    auto status = finish_recording(std::move(*rec));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->video_frames, 2u);
    auto b = blocks(read_file(*status->path));
    ASSERT_EQ(b.size(), 2u);
    EXPECT_TRUE(b[0].key);
    EXPECT_EQ(b[0].cluster_ms + b[0].rel, 0u);
    EXPECT_EQ(b[1].cluster_ms + b[1].rel, 40u);
}

TEST(MkvRecorder, ExistingFileGetsASuffixAndIsKept) {
    TempDir dir;
    auto s = setup_in(dir.path, false);
    // The files below need the folder before the recorder gets a chance to create it.
    fs::create_directories(s.path.parent_path());
    { std::ofstream(s.path) << "keep me"; }
    { std::ofstream(dir.path / "sub" / "rec_1.mkv") << "and me"; }
    auto rec = create_mkv_recorder(s);
    ASSERT_TRUE(rec);
    // rec.mkv and rec_1.mkv are both taken, so the number goes up until a name is free.
    EXPECT_EQ(rec->path(), dir.path / "sub" / "rec_2.mkv");
    auto status = finish_recording(std::move(*rec));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status->path, dir.path / "sub" / "rec_2.mkv");
    Bytes kept = read_file(s.path);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
}

TEST(MkvRecorder, CreateFailureIsReported) {
    TempDir dir;
    { std::ofstream(dir.path / "file") << "x"; }
    RecordingSetup s;
    s.path = dir.path / "file" / "rec.mkv";  // a file where the folder should be
    auto rec = create_mkv_recorder(s);
    ASSERT_FALSE(rec);
    EXPECT_TRUE(rec.error().to_string().starts_with("failed to create recording file: ")) << rec.error().to_string();
}

TEST(MkvRecorder, WriteFailureStopsTheRecordingOnce) {
    TempDir dir;
    // A file-size limit makes the write fail as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit returns an error instead of ending the process.
    // The old limit is kept to be put back after the recording.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit is lowered, so the process may raise it again without privileges.
    small.rlim_cur = 600'000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    auto rec = create_mkv_recorder(setup_in(dir.path, false));
    ASSERT_TRUE(rec);
    int failures = 0;
    std::uint64_t frames_at_failure = 0;
    for (int i = 0; i < 40; ++i) {
        // Ten frames of 50,000 bytes make a cluster of about 500,000. The first fits under the
        // limit and the second cannot, so the failure comes well before frame 40.
        auto ok = rec->write_video_packet(std::uint64_t(i) * 40'000, i % 10 == 0, nal(i % 10 == 0 ? 5 : 1, 50'000));
        if (!ok) {
            ++failures;
            frames_at_failure = rec->video_frames();
            EXPECT_FALSE(ok.error().text.empty());
        }
    }
    // After the failed write, later calls return success and do nothing, so a caller hears of the
    // failure once.
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(rec->failure());
    EXPECT_FALSE(rec->status().active);
    EXPECT_EQ(rec->video_frames(), frames_at_failure) << "nothing is counted after the failure";
    auto status = finish_recording(std::move(*rec));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_TRUE(status) << "the failure was reported by the write";
    EXPECT_FALSE(status->active);

    // The file holds whole blocks up to the failure and nothing after it.
    Bytes file = read_file(*status->path);
    EXPECT_LE(file.size(), 600'000u);
    auto b = blocks(file);
    // Frames are counted when they enter the buffer, so fewer of them may be in the file than were
    // counted. A block cut by the limit is left out by walk().
    EXPECT_LE(b.size(), frames_at_failure);
    // Block i standing at i * 40 ms shows an unbroken run from the first frame.
    for (std::size_t i = 0; i < b.size(); ++i) EXPECT_EQ(b[i].cluster_ms + b[i].rel, i * 40) << i;
}

TEST(RecordingPath, NameAndFolder) {
    ::setenv("XDG_VIDEOS_DIR", (std::filesystem::temp_directory_path() / "tesk-videos-test").c_str(), 1);
    auto p = recording_path("Pixel 8 Pro");
    EXPECT_EQ(p.parent_path().filename(), "Tesk Halvane");
    std::string name = p.filename().string();
    EXPECT_TRUE(name.starts_with("tesk_Pixel_8_Pro_")) << name;
    EXPECT_TRUE(name.ends_with(".mkv"));
    // The prefix "tesk_Pixel_8_Pro_" is 17 characters and ".mkv" is 4, so the length less 21
    // leaves just the seconds.
    auto secs = std::stoll(name.substr(17, name.size() - 21));
    EXPECT_NEAR(static_cast<double>(secs), static_cast<double>(std::time(nullptr)), 5.0);
    // An empty device name would give two underscores in a row. Four show that the non-ASCII
    // characters are replaced and not dropped.
    EXPECT_TRUE(recording_path("\xC3\x9C\xC3\xB1\xC3\xAF").filename().string().starts_with("tesk____"));
}
