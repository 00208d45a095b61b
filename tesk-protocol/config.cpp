/*
 * Turns session settings into the texts other parts read: the variant names used for storage, the
 * lower-case codec names, and the device server's argument list, which draws on those codec names.
 * It also converts rotations to and from quarter turns and checks socket names and local ports.
 * Nothing here keeps state, and server_arguments does not run the checks itself, so a caller that
 * needs them calls them separately.
 */
#include "tesk-protocol/config.hpp"

#include <fmt/format.h>

namespace tesk::protocol {

SessionConfig default_session_config() {
    return SessionConfig{};
}

// The return after the switch serves values outside the enumerators, which a cast can produce;
// they read as the first variant. The other name functions follow the same pattern.
std::string_view variant_name(VideoCodec v) {
    switch (v) {
        case VideoCodec::H264:
            return "H264";
        case VideoCodec::H265:
            return "H265";
        case VideoCodec::Av1:
            return "Av1";
    }
    return "H264";
}

std::string_view variant_name(AudioCodec v) {
    switch (v) {
        case AudioCodec::Opus:
            return "Opus";
        case AudioCodec::Aac:
            return "Aac";
        case AudioCodec::Flac:
            return "Flac";
        case AudioCodec::Raw:
            return "Raw";
    }
    return "Opus";
}

std::string_view variant_name(VideoSource v) {
    switch (v) {
        case VideoSource::Display:
            return "Display";
        case VideoSource::CameraBack:
            return "CameraBack";
        case VideoSource::CameraFront:
            return "CameraFront";
    }
    return "Display";
}

std::string_view variant_name(VideoRotation v) {
    switch (v) {
        case VideoRotation::Deg0:
            return "Deg0";
        case VideoRotation::Deg90:
            return "Deg90";
        case VideoRotation::Deg180:
            return "Deg180";
        case VideoRotation::Deg270:
            return "Deg270";
    }
    return "Deg0";
}

std::string_view server_codec_name(VideoCodec v) {
    switch (v) {
        case VideoCodec::H264:
            return "h264";
        case VideoCodec::H265:
            return "h265";
        case VideoCodec::Av1:
            return "av1";
    }
    return "h264";
}

std::string_view server_codec_name(AudioCodec v) {
    switch (v) {
        case AudioCodec::Opus:
            return "opus";
        case AudioCodec::Aac:
            return "aac";
        case AudioCodec::Flac:
            return "flac";
        case AudioCodec::Raw:
            return "raw";
    }
    return "opus";
}

std::uint8_t quarter_turns(VideoRotation v) {
    return static_cast<std::uint8_t>(v) & 3;
}

VideoRotation rotation_from_turns(std::uint8_t turns) {
    // The mask wraps any count into 0 to 3, so 5 turns become 1, Deg90. This relies on the
    // enumerators standing in order of their turns.
    return static_cast<VideoRotation>(turns & 3);
}

namespace {
std::string_view flag(bool b) {
    return b ? "true" : "false";
}
}  // namespace

std::vector<std::string> server_arguments(const SessionConfig& c) {
    std::vector<std::string> args;
    args.reserve(24);
    // This argument goes first and has no key; those after it are key=value pairs.
    args.emplace_back("3.3.1");
    args.push_back(fmt::format("socket_name={}", c.socket_name));
    for (const char* fixed : {"tunnel_forward=true", "send_device_meta=true", "send_codec_meta=true",
                              "send_frame_meta=true", "send_dummy_byte=true", "cleanup=true"}) {
        args.emplace_back(fixed);
    }
    args.push_back(fmt::format("video_codec={}", server_codec_name(c.video_codec)));
    args.push_back(fmt::format("video_bit_rate={}", c.video_bit_rate));
    args.push_back(fmt::format("audio={}", flag(c.audio_enabled)));
    // Sent even when audio is off.
    args.push_back(fmt::format("audio_codec={}", server_codec_name(c.audio_codec)));
    args.push_back(fmt::format("control={}", flag(c.control_enabled)));
    args.push_back(fmt::format("stay_awake={}", flag(c.stay_awake)));
    args.push_back(fmt::format("clipboard_autosync={}", flag(c.clipboard_sync)));
    args.emplace_back(c.video_codec == VideoCodec::H264 ? "video_codec_options=profile=1,i-frame-interval=1"
                                                        : "video_codec_options=i-frame-interval=1");
    // Zero means no limit, which is expressed by leaving the argument out. The same goes for
    // max_fps.
    if (c.max_size != 0) args.push_back(fmt::format("max_size={}", c.max_size));
    if (c.max_fps != 0) args.push_back(fmt::format("max_fps={}", c.max_fps));
    // A camera session ends here: display choice, start app and decorations concern displays only
    // and are not sent, even if set.
    if (c.video_source != VideoSource::Display) {
        args.emplace_back("video_source=camera");
        args.emplace_back(c.video_source == VideoSource::CameraBack ? "camera_facing=back" : "camera_facing=front");
        return args;
    }
    // A virtual display wins over display_id, so the two are never sent together. Display 0 is the
    // default and needs no argument.
    if (c.virtual_display) {
        args.push_back(fmt::format("new_display={}", *c.virtual_display));
    } else if (c.display_id != 0) {
        args.push_back(fmt::format("display_id={}", c.display_id));
    }
    if (c.start_app && !c.start_app->empty()) args.push_back(fmt::format("start_app={}", *c.start_app));
    if (!c.display_decorations) args.emplace_back("display_decorations=false");
    return args;
}

bool is_usable_socket_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (const char ch : name) {
        // Spelled-out ASCII ranges do not depend on the locale, and bytes of non-ASCII characters
        // fail them whether char is signed or not.
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                        ch == '-' || ch == '.';
        if (!ok) return false;
    }
    return true;
}

bool is_usable_local_port(std::uint16_t port) {
    // The last of the 64 candidates must still be a valid port: 65535 - 63 = 65472, and 65472 + 63
    // = 65535.
    return port >= 1 && port <= 65535 - (LOCAL_PORT_CANDIDATES - 1);
}

}  // namespace tesk::protocol
