/*
 * Builds a Matroska file from front to back, without going back to patch anything. Setup creates a
 * new file and writes the header and track descriptions; each packet then gets a time relative to
 * the first one, opens a new cluster if needed, and is written as one block through a shared
 * buffer. The first failed write is remembered in failure_, which turns later packet writes into
 * successful no-ops, so callers learn of the error once. Finishing takes the recorder over,
 * flushes what is still buffered and closes the file.
 */
#include "tesk-recorder/mkv.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/std.h>

#include "tesk-platform/paths.hpp"
#include "tesk-runtime/log.hpp"

namespace tesk::recorder {

// A file behind a 256 KiB buffer; large writes go straight through.
class BufferedFile {
public:
    static constexpr std::size_t CAPACITY = 262'144;

    explicit BufferedFile(int fd) : fd_(fd) { buffer_.reserve(CAPACITY); }
    // A destructor cannot report an error, so the flush result is dropped here; finish_recording
    // flushes first in order to return it.
    ~BufferedFile() {
        (void)flush();
        close();
    }

    WriteResult write(ByteView bytes) {
        // Flushing before the buffer would overflow keeps the bytes in order, also when the new
        // ones bypass the buffer below. With 200,000 bytes waiting, a write of 70,000 would make
        // 270,000, so the 200,000 go out first.
        if (buffer_.size() + bytes.size() > CAPACITY) {
            if (auto ok = flush(); !ok) return ok;
        }
        if (bytes.size() >= CAPACITY) return write_all(bytes);
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return {};
    }

    WriteResult flush() {
        if (buffer_.empty()) return {};
        auto ok = write_all(buffer_);
        buffer_.clear();  // what failed is not tried again
        return ok;
    }

    // Called after a failed write so that the flush in the destructor finds nothing left to append
    // to the file.
    void discard() { buffer_.clear(); }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        // The -1 makes a second close do nothing. finish_recording closes before the destructor
        // does, and by then the descriptor number may belong to another file.
        fd_ = -1;
    }

private:
    WriteResult write_all(ByteView bytes) {
        if (fd_ < 0) return std::unexpected(WriteError{"file is closed"});
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                // An interrupted call wrote nothing, so the same bytes are tried again.
                if (errno == EINTR) continue;
                return std::unexpected(WriteError{std::generic_category().message(errno)});
            }
            // Without this check a call that makes no progress would loop forever.
            if (n == 0) return std::unexpected(WriteError{"write returned zero"});
            // write may accept only part of the bytes; the loop goes on with the rest.
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
        return {};
    }

    int fd_;
    Bytes buffer_;
};

namespace {

auto log() {
    return tesk::runtime::logger("tesk_recorder::mkv");
}

// Appends the low `bytes` bytes of v, highest first: 0x1234 with 2 gives 12 34. Higher bits are
// cut off, so the caller must choose a sufficient width.
void put_uint(Bytes& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The fewest bytes (at least one) holding v.
int uint_width(std::uint64_t v) {
    // The limit of 8 also keeps the shift below 64 bits, where it would be undefined.
    int n = 1;
    while (n < 8 && (v >> (8 * n)) != 0) ++n;
    return n;
}

// An EBML ID already contains its own length marker, so it is written as it stands, in as many
// bytes as its value fills: 0x4286 takes two.
void put_id(Bytes& out, std::uint32_t id) {
    int n = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
    put_uint(out, id, n);
}

// The size precedes the payload, so a nested element has to be built completely in its own buffer
// before it is added to its parent.
void element(Bytes& out, std::uint32_t id, ByteView payload) {
    put_id(out, id);
    Bytes size = ebml_size(payload.size());
    out.insert(out.end(), size.begin(), size.end());
    out.insert(out.end(), payload.begin(), payload.end());
}

void element_uint(Bytes& out, std::uint32_t id, std::uint64_t v, int bytes) {
    Bytes p;
    put_uint(p, v, bytes);
    element(out, id, p);
}

void element_text(Bytes& out, std::uint32_t id, std::string_view text) {
    element(out, id, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void put_unknown_size(Bytes& out) {
    out.insert(out.end(), {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
}

// Two bytes are the most this gives, which is enough for the 16-bit widths, heights and channel
// counts passed in.
int small_width(std::uint64_t v) {
    return v < 256 ? 1 : 2;
}

const char* video_name(std::uint8_t tag) {
    switch (tag) {
        case VIDEO_TAG_H264:
            return "H264";
        case VIDEO_TAG_H265:
            return "H265";
        default:
            return "Av1";
    }
}

const char* audio_name(std::uint8_t tag) {
    switch (tag) {
        case AUDIO_TAG_OPUS:
            return "Opus";
        case AUDIO_TAG_AAC:
            return "Aac";
        case AUDIO_TAG_FLAC:
            return "Flac";
        default:
            return "Raw";
    }
}

Bytes video_track(const RecordingSetup& s) {
    Bytes t;
    element_uint(t, 0xD7, VIDEO_TRACK, 1);
    element_uint(t, 0x73C5, VIDEO_TRACK, 1);
    element_uint(t, 0x83, 1, 1);
    std::optional<Bytes> priv;
    switch (s.video_codec_tag) {
        case VIDEO_TAG_H264:
            element_text(t, 0x86, "V_MPEG4/ISO/AVC");
            // When the configuration yields no record, priv stays empty and the track is written
            // without private data instead of failing the recording.
            if (s.video_config) priv = build_avcc(*s.video_config);
            break;
        case VIDEO_TAG_H265:
            element_text(t, 0x86, "V_MPEGH/ISO/HEVC");
            if (s.video_config) priv = build_hvcc(*s.video_config);
            break;
        default:
            element_text(t, 0x86, "V_AV1");
            if (s.video_config && !s.video_config->empty()) priv = *s.video_config;
            break;
    }
    if (priv) element(t, 0x63A2, *priv);
    Bytes v;
    element_uint(v, 0xB0, s.width, small_width(s.width));
    element_uint(v, 0xBA, s.height, small_width(s.height));
    element(t, 0xE0, v);
    Bytes entry;
    element(entry, 0xAE, t);
    return entry;
}

// The codec tag, sample rate and channel count must all be set, since they are dereferenced
// unchecked. create_mkv_recorder makes sure of this through has_audio_.
Bytes audio_track(const RecordingSetup& s) {
    const std::uint8_t tag = *s.audio_codec_tag;
    const std::uint32_t rate = *s.sample_rate;
    const std::uint16_t channels = *s.channels;
    Bytes t;
    element_uint(t, 0xD7, AUDIO_TRACK, 1);
    element_uint(t, 0x73C5, AUDIO_TRACK, 1);
    element_uint(t, 0x83, 2, 1);
    std::optional<Bytes> priv;
    switch (tag) {
        case AUDIO_TAG_OPUS: {
            element_text(t, 0x86, "A_OPUS");
            Bytes head{'O',        'p',     'u', 's', 'H', 'e', 'a', 'd', 1, static_cast<std::uint8_t>(channels),
                       312 & 0xFF, 312 >> 8};
            // The Opus header is little-endian, unlike the EBML fields around it: a rate of 48,000
            // (0xBB80) is stored as 80 BB 00 00.
            for (int i = 0; i < 4; ++i) head.push_back(static_cast<std::uint8_t>(rate >> (8 * i)));
            head.insert(head.end(), {0, 0, 0});
            priv = head;
            break;
        }
        case AUDIO_TAG_AAC:
            element_text(t, 0x86, "A_AAC");
            // An empty configuration counts as a missing one, so an AAC track always carries
            // private data.
            priv = (s.audio_config && !s.audio_config->empty()) ? *s.audio_config : Bytes{0x11, 0x90};
            break;
        case AUDIO_TAG_FLAC:
            element_text(t, 0x86, "A_FLAC");
            priv = build_flac_private(s.audio_config ? std::optional<ByteView>(*s.audio_config) : std::nullopt);
            break;
        default:
            element_text(t, 0x86, "A_PCM/INT/LIT");
            break;
    }
    if (priv) element(t, 0x63A2, *priv);
    Bytes a;
    // EBML stores a float as its big-endian IEEE bits, so the double is reinterpreted, not
    // converted: 48,000.0 becomes 40 E7 70 followed by five zero bytes.
    element_uint(a, 0xB5, std::bit_cast<std::uint64_t>(static_cast<double>(rate)), 8);
    element_uint(a, 0x9F, channels, small_width(channels));
    if (tag == AUDIO_TAG_RAW) element_uint(a, 0x6264, 16, 1);
    element(t, 0xE1, a);
    Bytes entry;
    element(entry, 0xAE, t);
    return entry;
}

Bytes file_header(const RecordingSetup& s, bool has_audio) {
    Bytes ebml;
    element_uint(ebml, 0x4286, 1, 1);
    element_uint(ebml, 0x42F7, 1, 1);
    element_uint(ebml, 0x42F2, 4, 1);
    element_uint(ebml, 0x42F3, 8, 1);
    element_text(ebml, 0x4282, "matroska");
    element_uint(ebml, 0x4287, 4, 1);
    element_uint(ebml, 0x4285, 2, 1);
    Bytes out;
    element(out, 0x1A45DFA3, ebml);
    put_id(out, 0x18538067);
    // The Segment gets no payload here. With its size unknown, everything written after this
    // point, from the info and tracks to the clusters, belongs to it.
    put_unknown_size(out);
    Bytes info;
    // One tick is 1,000,000 ns, which is why cluster and block times are plain milliseconds.
    // Changing this means changing block_time_ms and the limits in ensure_cluster too.
    element_uint(info, 0x2AD7B1, 1'000'000, 3);
    element_text(info, 0x4D80, "tesk-recorder");
    element_text(info, 0x5741, "Tesk Halvane");
    element(out, 0x1549A966, info);
    Bytes tracks = video_track(s);
    if (has_audio) {
        Bytes a = audio_track(s);
        tracks.insert(tracks.end(), a.begin(), a.end());
    }
    element(out, 0x1654AE6B, tracks);
    return out;
}

// Creates the file without replacing one that exists: "name.mkv", then "name_1.mkv", ...
std::expected<std::pair<int, std::filesystem::path>, std::string> create_new_file(const std::filesystem::path& path) {
    std::filesystem::path candidate = path;
    for (int n = 1; n <= 9999; ++n) {
        // O_EXCL makes the existence check and the creation one step, so two recorders starting
        // together cannot get the same file.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) return std::pair{fd, candidate};
        // Only a taken name is worth another try; other errors, such as a missing permission, end
        // the search.
        if (errno != EEXIST) return std::unexpected(std::generic_category().message(errno));
        // Built from the original path, not the last candidate, so the names run _1, _2 and not
        // _1_2. The last one tried is _9998, as the first of the 9999 attempts uses the plain
        // name.
        candidate = path.parent_path() / fmt::format("{}_{}{}", path.stem().string(), n, path.extension().string());
    }
    return std::unexpected(std::string("no free file name"));
}

}  // namespace

// The position of the highest set bit tells a reader the length. Each limit is one below the
// all-ones value, which would mean an unknown size: 126 gives FE, while 127 moves to two bytes as
// 40 7F. Anything above 268,435,454 goes straight to eight bytes.
Bytes ebml_size(std::uint64_t n) {
    Bytes out;
    if (n <= 126)
        put_uint(out, 0x80 | n, 1);
    else if (n <= 16'382)
        put_uint(out, 0x4000 | n, 2);
    else if (n <= 2'097'150)
        put_uint(out, 0x200000 | n, 3);
    else if (n <= 268'435'454)
        put_uint(out, 0x10000000 | n, 4);
    else
        put_uint(out, 0x0100000000000000ull | n, 8);
    return out;
}

std::string RecorderError::to_string() const {
    return fmt::format("failed to create recording file: {}", text);
}
std::string recorder_error_display(const RecorderError& error) {
    return error.to_string();
}

std::optional<Bytes> build_flac_private(std::optional<ByteView> config) {
    if (!config) return std::nullopt;
    ByteView c = *config;
    // 42 bytes are the 4-byte marker, a 4-byte block header and the 34-byte STREAMINFO; metadata
    // blocks after that are left out.
    if (c.size() >= 42 && std::memcmp(c.data(), "fLaC", 4) == 0) return Bytes(c.begin(), c.begin() + 42);
    if (c.size() < 34) return std::nullopt;
    // A bare STREAMINFO gets the marker and a header put in front: 0x80 flags the last metadata
    // block and 0x22 is its length, 34.
    Bytes out{'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22};
    out.insert(out.end(), c.begin(), c.begin() + 34);
    return out;
}

std::filesystem::path recording_path(std::string_view device_name) {
    std::string name;
    // One "_" per character: a UTF-8 sequence counts once.
    for (std::size_t i = 0; i < device_name.size(); ++i) {
        auto c = static_cast<unsigned char>(device_name[i]);
        if ((c & 0xC0) == 0x80) continue;
        // The c < 0x80 test keeps the result ASCII even if the current locale counts higher bytes
        // as letters.
        name.push_back(std::isalnum(c) && c < 0x80 ? static_cast<char>(c) : '_');
    }
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
    std::filesystem::path folder = "recordings";
    if (auto videos = tesk::platform::videos_dir()) folder = *videos / "Tesk Halvane";
    return folder / fmt::format("tesk_{}_{}.mkv", name, secs);
}

std::expected<MkvRecorder, RecorderError> create_mkv_recorder(const RecordingSetup& setup) {
    std::error_code ec;
    if (setup.path.has_parent_path() && !setup.path.parent_path().empty()) {
        std::filesystem::create_directories(setup.path.parent_path(), ec);
        if (ec) return std::unexpected(RecorderError{ec.message()});
    }
    auto file = create_new_file(setup.path);
    if (!file) return std::unexpected(RecorderError{file.error()});

    MkvRecorder r;
    r.writer_ = std::make_unique<BufferedFile>(file->first);
    r.path_ = file->second;
    // 255 is the stream's "no known audio codec"; any tag outside the table is treated alike.
    r.has_audio_ =
        setup.audio_codec_tag && *setup.audio_codec_tag <= AUDIO_TAG_RAW && setup.sample_rate && setup.channels;
    r.video_codec_tag_ = setup.video_codec_tag;
    Bytes header = file_header(setup, r.has_audio_);
    // A header smaller than the buffer is only stored in memory here, so a full disk may not show
    // until a later packet or the final flush.
    if (auto ok = r.writer_->write(header); !ok) {
        r.writer_->close();
        return std::unexpected(RecorderError{ok.error().text});
    }
    // Counts bytes handed to the writer, which may still be in its buffer and not yet on disk.
    r.bytes_written_ = header.size();
    r.started_ = std::chrono::steady_clock::now();
    log()->info("Started multi-codec MKV recording path={} video={} audio={}", r.path_.string(),
                video_name(setup.video_codec_tag),
                r.has_audio_ ? fmt::format("Some({})", audio_name(*setup.audio_codec_tag)) : "None");
    return r;
}

// These are defined here because destroying the unique_ptr needs the complete BufferedFile, which
// the header only declares. A moved-from recorder has no writer and must not be written to.
MkvRecorder::MkvRecorder(MkvRecorder&&) noexcept = default;
MkvRecorder& MkvRecorder::operator=(MkvRecorder&&) noexcept = default;
MkvRecorder::~MkvRecorder() = default;

RecordingStatus MkvRecorder::status() const {
    auto elapsed = std::chrono::steady_clock::now() - started_;
    return RecordingStatus{
        .path = path_,
        .elapsed_secs = static_cast<std::uint64_t>(
            std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count())),
        .bytes_written = bytes_written_,
        .video_frames = video_frames_,
        .audio_frames = audio_frames_,
        .active = !failure_.has_value(),
    };
}

WriteResult MkvRecorder::write(ByteView bytes) {
    auto ok = writer_->write(bytes);
    if (!ok) {
        // Stop here: nothing after a lost block may reach the file, or it would not play.
        failure_ = ok.error().text;
        writer_->discard();
        log()->warn("MKV recording stopped after a write error path={} error={}", path_.string(), ok.error().text);
    }
    return ok;
}

// Audio and video share one base, set by whichever is written first, so they stay in step. With a
// base of 5,000,000, a pts of 5,033,366 gives 33; a packet older than the base gets 0.
std::uint64_t MkvRecorder::block_time_ms(std::uint64_t pts_us) {
    if (!base_pts_us_) base_pts_us_ = pts_us;
    return pts_us < *base_pts_us_ ? 0 : (pts_us - *base_pts_us_) / 1000;
}

WriteResult MkvRecorder::ensure_cluster(std::uint64_t time_ms, bool is_keyframe) {
    if (failure_) return {};
    // Signed, because a packet of one track can be older than the start of the current cluster.
    auto delta = static_cast<std::int64_t>(time_ms) - static_cast<std::int64_t>(cluster_ms_);
    // A cluster goes on until a keyframe, a gap of two seconds or a time too far back for a 16-bit
    // offset. For one starting at 10,000 ms, a non-key packet at 11,999 still fits and one at
    // 12,000 opens the next.
    if (cluster_open_ && !is_keyframe && delta >= -32'768 && delta <= 1'999) return {};
    Bytes c;
    put_id(c, 0x1F43B675);
    put_unknown_size(c);
    element_uint(c, 0xE7, time_ms, uint_width(time_ms));
    if (auto ok = write(c); !ok) return ok;
    bytes_written_ += c.size();
    // Updated only after the write succeeded; the offsets of the following blocks are counted from
    // this value.
    cluster_ms_ = time_ms;
    cluster_open_ = true;
    return {};
}

WriteResult MkvRecorder::write_simple_block(std::uint8_t track, std::uint64_t time_ms, bool is_keyframe,
                                            ByteView payload) {
    if (failure_) return {};
    Bytes h;
    put_id(h, 0xA3);
    // The extra 4 bytes are the track number (1), the relative time (2) and the flags (1) that
    // precede the payload.
    Bytes size = ebml_size(payload.size() + 4);
    h.insert(h.end(), size.begin(), size.end());
    h.push_back(static_cast<std::uint8_t>(0x80 | track));
    // After ensure_cluster the difference already fits; the clamp matters when this public method
    // is called on its own.
    auto rel = std::clamp<std::int64_t>(static_cast<std::int64_t>(time_ms) - static_cast<std::int64_t>(cluster_ms_),
                                        -32'768, 32'767);
    // Stored as two's complement, so a block 5 ms before its cluster's time gets FF FB.
    put_uint(h, static_cast<std::uint16_t>(static_cast<std::int16_t>(rel)), 2);
    h.push_back(is_keyframe ? 0x80 : 0x00);
    if (auto ok = write(h); !ok) return ok;
    if (auto ok = write(payload); !ok) return ok;
    bytes_written_ += h.size() + payload.size();
    return {};
}

Bytes prepare_video_payload(std::uint8_t video_codec_tag, ByteView payload) {
    if (video_codec_tag == VIDEO_TAG_H264 || video_codec_tag == VIDEO_TAG_H265)
        return annexb_to_length_prefixed(payload);
    return Bytes(payload.begin(), payload.end());
}

WriteResult MkvRecorder::write_video_packet(std::uint64_t pts_us, bool is_keyframe, ByteView payload) {
    if (failure_) return {};
    // Tested before the conversion to save the work for packets that are dropped anyway; the
    // prepared variant repeats the test because it can be called directly.
    if (!seen_keyframe_ && !is_keyframe) return {};
    if (video_codec_tag_ == VIDEO_TAG_H264 || video_codec_tag_ == VIDEO_TAG_H265) {
        const Bytes converted = annexb_to_length_prefixed(payload);
        return write_prepared_video_packet(pts_us, is_keyframe, converted);
    }
    return write_prepared_video_packet(pts_us, is_keyframe, payload);
}

WriteResult MkvRecorder::write_prepared_video_packet(std::uint64_t pts_us, bool is_keyframe, ByteView data) {
    if (failure_) return {};
    if (!seen_keyframe_ && !is_keyframe) return {};
    // Must come before seen_keyframe_ is set. A keyframe whose payload held no NAL units converts
    // to nothing and must not let the following delta frames through.
    if (data.empty()) return {};
    seen_keyframe_ = true;
    std::uint64_t t = block_time_ms(pts_us);
    if (auto ok = ensure_cluster(t, is_keyframe); !ok) return ok;
    if (auto ok = write_simple_block(VIDEO_TRACK, t, is_keyframe, data); !ok) return ok;
    ++video_frames_;
    return {};
}

WriteResult MkvRecorder::write_audio_packet(std::uint64_t pts_us, ByteView payload) {
    if (failure_ || !has_audio_ || payload.empty()) return {};
    std::uint64_t t = block_time_ms(pts_us);
    // Passing false means audio opens a cluster only for the first block or because of time, while
    // the block itself is flagged as a keyframe below. Audio does not wait for the first video
    // keyframe.
    if (auto ok = ensure_cluster(t, false); !ok) return ok;
    if (auto ok = write_simple_block(AUDIO_TRACK, t, true, payload); !ok) return ok;
    ++audio_frames_;
    return {};
}

std::expected<RecordingStatus, WriteError> finish_recording(MkvRecorder&& recorder) {
    // Taking ownership means the file is closed on every way out and the caller's recorder is left
    // without a writer.
    MkvRecorder r = std::move(recorder);
    // After a failure the buffer has already been discarded, so there is nothing to flush and the
    // error is not reported again.
    if (!r.failure_) {
        auto ok = r.writer_->flush();
        if (!ok) {
            r.writer_->close();
            return std::unexpected(ok.error());
        }
        log()->info("Finished MKV recording path={} bytes={} frames={}", r.path_.string(), r.bytes_written_,
                    r.video_frames_);
    }
    r.writer_->close();
    RecordingStatus status = r.status();
    // status() derives this from failure_ alone and would still call a successfully finished
    // recording active.
    status.active = false;
    return status;
}

}  // namespace tesk::recorder
