#pragma once
// The settings of one mirroring session and the device server's argument list built from them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesk::protocol {

enum class VideoCodec : std::uint8_t { H264, H265, Av1 };
enum class AudioCodec : std::uint8_t { Opus, Aac, Flac, Raw };
enum class VideoSource : std::uint8_t { Display, CameraBack, CameraFront };
// Quarter turns clockwise; the numeric value is the number of turns.
enum class VideoRotation : std::uint8_t { Deg0, Deg90, Deg180, Deg270 };

inline constexpr std::string_view DEFAULT_SOCKET_NAME = "plenyx";
inline constexpr std::uint16_t DEFAULT_LOCAL_PORT = 27183;
// find_free_local_port tries this many consecutive ports.
inline constexpr int LOCAL_PORT_CANDIDATES = 64;

struct SessionConfig {
    std::uint32_t max_size = 1280;  // 0: no limit
    std::uint32_t video_bit_rate = 8000000;
    std::uint32_t max_fps = 60;  // 0: no cap
    VideoCodec video_codec = VideoCodec::H264;
    VideoSource video_source = VideoSource::Display;
    VideoRotation video_rotation = VideoRotation::Deg0;
    bool video_mirror = false;
    bool audio_enabled = true;
    AudioCodec audio_codec = AudioCodec::Opus;
    bool turn_screen_off = false;
    bool stay_awake = true;
    bool clipboard_sync = true;
    bool hid_mode = false;
    bool gamepad_enabled = true;
    bool virtual_cam_enabled = false;
    std::uint32_t display_id = 0;                // 0: the default display
    std::optional<std::string> virtual_display;  // "540x960/200"
    std::optional<std::string> start_app;
    bool display_decorations = true;
    bool control_enabled = true;
    std::string socket_name = std::string(DEFAULT_SOCKET_NAME);
    std::uint16_t local_port = DEFAULT_LOCAL_PORT;

    bool operator==(const SessionConfig&) const = default;
};

SessionConfig default_session_config();

// Variant names (also the stored spellings): "H264", "Opus", "Display", "Deg90", ...
std::string_view variant_name(VideoCodec v);
std::string_view variant_name(AudioCodec v);
std::string_view variant_name(VideoSource v);
std::string_view variant_name(VideoRotation v);

// The texts the device server knows the codecs by: "h264", "opus", ...
std::string_view server_codec_name(VideoCodec v);
std::string_view server_codec_name(AudioCodec v);

// Quarter turns of a rotation (0..3) and the rotation of a number of turns (modulo 4).
std::uint8_t quarter_turns(VideoRotation v);
VideoRotation rotation_from_turns(std::uint8_t turns);

// The arguments that follow the server class name on the server's command line.
std::vector<std::string> server_arguments(const SessionConfig& config);

// A socket name is handed to the bridge's forward and to the device shell; only names made of
// ASCII letters, digits, '_', '-' and '.', 1 to 64 characters, are used as they are.
bool is_usable_socket_name(std::string_view name);

// A first local port that leaves room for all candidates of find_free_local_port (1..65472).
bool is_usable_local_port(std::uint16_t port);

// The first port from `port` upwards (64 candidates, saturated at 65535) that a TCP listener
// can bind on 127.0.0.1; `port` itself when none can.
std::uint16_t find_free_local_port(std::uint16_t port);

}  // namespace tesk::protocol
