#pragma once
// What a running session reports to the user interface, and the shared description of its stream.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tesk::protocol {

struct SessionIdle {
    bool operator==(const SessionIdle&) const = default;
};

struct SessionConnecting {
    std::string text;
    bool operator==(const SessionConnecting&) const = default;
};

struct SessionStreaming {
    std::string device_name;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    bool operator==(const SessionStreaming&) const = default;
};

struct SessionFailed {
    std::string text;
    bool operator==(const SessionFailed&) const = default;
};

// Variants in order: Idle, Connecting, Streaming, Failed.
struct SessionState {
    std::variant<SessionIdle, SessionConnecting, SessionStreaming, SessionFailed> value;

    static SessionState idle() { return {SessionIdle{}}; }
    static SessionState connecting(std::string text) { return {SessionConnecting{std::move(text)}}; }
    static SessionState streaming(std::string device_name, std::uint16_t width, std::uint16_t height) {
        return {SessionStreaming{std::move(device_name), width, height}};
    }
    static SessionState failed(std::string text) { return {SessionFailed{std::move(text)}}; }

    bool is_idle() const { return std::holds_alternative<SessionIdle>(value); }
    bool is_connecting() const { return std::holds_alternative<SessionConnecting>(value); }
    bool is_streaming() const { return std::holds_alternative<SessionStreaming>(value); }
    bool is_failed() const { return std::holds_alternative<SessionFailed>(value); }

    bool operator==(const SessionState&) const = default;
};

struct StateEvent {
    SessionState state;
    bool operator==(const StateEvent&) const = default;
};

// The sequence number of the frame just published in the frame slot.
struct FrameReadyEvent {
    std::uint64_t sequence = 0;
    bool operator==(const FrameReadyEvent&) const = default;
};

// Text from the device's clipboard, already placed on the PC clipboard.
struct DeviceClipboardEvent {
    std::string text;
    bool operator==(const DeviceClipboardEvent&) const = default;
};

// A status line for the activity log.
struct LogEvent {
    std::string text;
    bool operator==(const LogEvent&) const = default;
};

// Variants in order: State, FrameReady, DeviceClipboard, Log.
using SessionEvent = std::variant<StateEvent, FrameReadyEvent, DeviceClipboardEvent, LogEvent>;

// The session's description of its running stream, kept behind an exclusive lock by the
// session; every field is empty, zero or none at the start.
struct StreamInfo {
    std::string device_name;
    std::uint8_t video_codec_tag = 0;  // 0 H.264, 1 H.265, 2 AV1
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::optional<std::vector<std::uint8_t>> video_config;
    std::optional<std::uint8_t> audio_codec_tag;  // 0 Opus, 1 AAC, 2 FLAC, 3 raw PCM
    std::optional<std::uint32_t> sample_rate;
    std::optional<std::uint16_t> channels;
    std::optional<std::vector<std::uint8_t>> audio_config;

    bool operator==(const StreamInfo&) const = default;
};

}  // namespace tesk::protocol
