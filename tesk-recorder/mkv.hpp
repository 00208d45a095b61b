#pragma once
// The Matroska recorder: the packets of a session, as received, written front to back into a
// Matroska file. The Segment and every Cluster have the unknown size and there are no cues, so a
// file cut off at any point still holds every complete block before the cut.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tesk-recorder/h264.hpp"

namespace tesk::recorder {

inline constexpr std::uint8_t VIDEO_TAG_H264 = 0;
inline constexpr std::uint8_t VIDEO_TAG_H265 = 1;
inline constexpr std::uint8_t VIDEO_TAG_AV1 = 2;
inline constexpr std::uint8_t AUDIO_TAG_OPUS = 0;
inline constexpr std::uint8_t AUDIO_TAG_AAC = 1;
inline constexpr std::uint8_t AUDIO_TAG_FLAC = 2;
inline constexpr std::uint8_t AUDIO_TAG_RAW = 3;

inline constexpr std::uint8_t VIDEO_TRACK = 1;
inline constexpr std::uint8_t AUDIO_TRACK = 2;

struct RecordingSetup {
    std::filesystem::path path;
    std::uint8_t video_codec_tag = VIDEO_TAG_H264;
    std::optional<Bytes> video_config;
    std::uint16_t width = 16;
    std::uint16_t height = 16;
    std::optional<std::uint8_t> audio_codec_tag;
    std::optional<std::uint32_t> sample_rate;
    std::optional<std::uint16_t> channels;
    std::optional<Bytes> audio_config;
};

struct RecordingStatus {
    std::optional<std::filesystem::path> path;
    std::uint64_t elapsed_secs = 0;
    std::uint64_t bytes_written = 0;
    std::uint64_t video_frames = 0;
    std::uint64_t audio_frames = 0;
    bool active = false;
};

struct RecorderError {
    std::string text;  // the underlying input/output error
    std::string to_string() const;
};
std::string recorder_error_display(const RecorderError& error);

// A write error: the text of the failed input/output call.
struct WriteError {
    std::string text;
    const std::string& to_string() const { return text; }
};
using WriteResult = std::expected<void, WriteError>;

class BufferedFile;

// A video packet in the form the file stores it (H.264 and H.265 with length prefixes instead
// of start codes), made without the recorder so that it can be done outside its lock.
Bytes prepare_video_payload(std::uint8_t video_codec_tag, ByteView payload);

class MkvRecorder {
public:
    MkvRecorder(MkvRecorder&&) noexcept;
    MkvRecorder& operator=(MkvRecorder&&) noexcept;
    ~MkvRecorder();  // flushes and closes, without status or log line

    // The file written (a name that existed already gets a numbered suffix).
    const std::filesystem::path& path() const { return path_; }
    bool has_audio() const { return has_audio_; }
    std::uint64_t bytes_written() const { return bytes_written_; }
    std::uint64_t video_frames() const { return video_frames_; }
    std::uint64_t audio_frames() const { return audio_frames_; }
    std::optional<std::uint64_t> base_pts_us() const { return base_pts_us_; }

    // Set once a write failed: the recording has stopped, later writes do nothing, and the
    // failure was reported by the write that met it.
    const std::optional<std::string>& failure() const { return failure_; }

    std::uint8_t video_codec_tag() const { return video_codec_tag_; }

    // The snapshot for the user interface (`active` while no write has failed).
    RecordingStatus status() const;

    // One video packet (not a configuration packet). H.264 and H.265 payloads go from Annex-B
    // to length prefixes. Packets before the first keyframe are left out, so that the file
    // starts with a picture that decodes.
    WriteResult write_video_packet(std::uint64_t pts_us, bool is_keyframe, ByteView payload);

    // The same with a payload already in the stored form (prepare_video_payload), so that the
    // conversion can run before the caller takes the lock that guards the recorder.
    WriteResult write_prepared_video_packet(std::uint64_t pts_us, bool is_keyframe, ByteView stored);

    // One audio packet: nothing without the audio track or with an empty payload.
    WriteResult write_audio_packet(std::uint64_t pts_us, ByteView payload);

    // Milliseconds since the first packet written; the first call sets the base.
    std::uint64_t block_time_ms(std::uint64_t pts_us);

    WriteResult ensure_cluster(std::uint64_t time_ms, bool is_keyframe);
    WriteResult write_simple_block(std::uint8_t track, std::uint64_t time_ms, bool is_keyframe, ByteView payload);

private:
    friend std::expected<MkvRecorder, RecorderError> create_mkv_recorder(const RecordingSetup&);
    friend std::expected<RecordingStatus, WriteError> finish_recording(MkvRecorder&&);
    MkvRecorder() = default;
    WriteResult write(ByteView bytes);

    std::unique_ptr<BufferedFile> writer_;
    std::optional<std::uint64_t> base_pts_us_;
    std::filesystem::path path_;
    std::chrono::steady_clock::time_point started_{};
    std::uint64_t cluster_ms_ = 0;
    std::uint64_t bytes_written_ = 0;
    std::uint64_t video_frames_ = 0;
    std::uint64_t audio_frames_ = 0;
    bool cluster_open_ = false;
    bool has_audio_ = false;
    bool seen_keyframe_ = false;
    std::uint8_t video_codec_tag_ = VIDEO_TAG_H264;
    std::optional<std::string> failure_;
};

// The default file: <Videos>/Tesk Halvane/tesk_<device>_<unix seconds>.mkv, with every
// character of the device name other than ASCII letters and digits turned into "_"; the relative
// folder "recordings" when there is no Videos folder. The folder is not created here.
std::filesystem::path recording_path(std::string_view device_name);

std::expected<MkvRecorder, RecorderError> create_mkv_recorder(const RecordingSetup& setup);

// Flushes and closes the file. A recording that stopped on a write failure gives its status
// (with `active` false) without another error.
std::expected<RecordingStatus, WriteError> finish_recording(MkvRecorder&& recorder);

// The 42-byte FLAC CodecPrivate ("fLaC", a STREAMINFO block header, STREAMINFO).
std::optional<Bytes> build_flac_private(std::optional<ByteView> config);

// The EBML size field of a value, in the fewest bytes (all-ones values are never produced).
Bytes ebml_size(std::uint64_t n);

}  // namespace tesk::recorder
