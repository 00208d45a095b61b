#pragma once
// The bytes exchanged with the device-side server over the video, audio and control
// connections. Everything is big-endian; nothing here does input or output.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tesk-text/utf8.hpp"

namespace tesk::protocol {

// ---------------------------------------------------------------------------------------------
// Errors of the codec routines.

struct UnexpectedEof {
    std::uint64_t needed = 0;
    std::uint64_t had = 0;
    bool operator==(const UnexpectedEof&) const = default;
};

struct PayloadTooLarge {
    std::uint64_t length = 0;
    bool operator==(const PayloadTooLarge&) const = default;
};

struct ProtocolError {
    std::variant<UnexpectedEof, PayloadTooLarge> kind;
    bool operator==(const ProtocolError&) const = default;
    std::string to_string() const;
};

// ---------------------------------------------------------------------------------------------
// Video connection: device header, media packets, rotation-meta records.

inline constexpr std::size_t DEVICE_HEADER_SIZE = 77;
inline constexpr std::size_t DEVICE_NAME_FIELD_SIZE = 64;

// Video codec ids: the lower-case codec name read as a big-endian u32.
inline constexpr std::uint32_t CODEC_ID_H264 = 0x68323634;  // "h264"
inline constexpr std::uint32_t CODEC_ID_H265 = 0x68323635;  // "h265"
inline constexpr std::uint32_t CODEC_ID_AV1 = 0x00617631;   // "\0av1"

struct DeviceHeader {
    std::string device_name;
    std::uint32_t codec_id = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    bool operator==(const DeviceHeader&) const = default;
};

// Parses the whole 77-byte header, dummy byte first; bytes after the 77th are ignored.
std::expected<DeviceHeader, ProtocolError> parse_device_header(std::span<const std::uint8_t> bytes);

inline constexpr std::size_t PACKET_HEADER_SIZE = 12;
inline constexpr std::uint64_t FLAG_CONFIG = 0x8000000000000000ULL;
inline constexpr std::uint64_t FLAG_KEYFRAME = 0x4000000000000000ULL;
inline constexpr std::uint64_t PTS_MASK = 0x3FFFFFFFFFFFFFFFULL;

inline constexpr std::uint32_t MAX_VIDEO_PAYLOAD = 0x1000000;  // 16 MiB, inclusive
inline constexpr std::uint32_t MAX_AUDIO_PAYLOAD = 0x100000;   // 1 MiB, inclusive

struct PacketHeader {
    std::uint64_t pts = 0;  // microseconds, the low 62 bits of the first word
    bool is_config = false;
    bool is_keyframe = false;
    std::uint32_t size = 0;
    bool operator==(const PacketHeader&) const = default;
};

// Splits the first 12 bytes; fewer give UnexpectedEof with needed 12.
std::expected<PacketHeader, ProtocolError> parse_packet_header(std::span<const std::uint8_t> bytes);

// "4TK_ROT1" read as a big-endian u64; compared with the masked pts of a video header.
inline constexpr std::uint64_t META_MAGIC = 0x34544B5F524F5431ULL;
inline constexpr std::size_t ROTATION_META_SIZE = 17;
// Bytes to read after the 12-byte header to complete a rotation-meta record.
inline constexpr std::size_t ROTATION_META_TAIL = ROTATION_META_SIZE - PACKET_HEADER_SIZE;

inline bool is_rotation_meta(const PacketHeader& header) {
    return header.pts == META_MAGIC;
}

struct RotationMeta {
    std::uint8_t rotation = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const RotationMeta&) const = default;
    // 16 <= width, height <= 8192.
    bool is_valid() const;
};

// Parses the whole 17-byte record (the 12 header bytes followed by the 5 tail bytes).
std::expected<RotationMeta, ProtocolError> parse_rotation_meta(std::span<const std::uint8_t> bytes);

// The recorder's video codec tag (0 H.264, 1 H.265, 2 AV1) of a header codec id; none for
// any other id (the caller then falls back to what it asked for).
std::optional<std::uint8_t> video_codec_tag_for_id(std::uint32_t codec_id);

// ---------------------------------------------------------------------------------------------
// Audio connection: the codec word.

inline constexpr std::uint32_t AUDIO_CODEC_OPUS = 0x6F707573;  // "opus"
inline constexpr std::uint32_t AUDIO_CODEC_AAC = 0x00616163;   // "\0aac"
inline constexpr std::uint32_t AUDIO_CODEC_FLAC = 0x666C6163;  // "flac"
inline constexpr std::uint32_t AUDIO_CODEC_RAW = 0x00726177;   // "\0raw"

// 0 and 1 mean the device sends no audio.
inline bool is_audio_disabled_word(std::uint32_t word) {
    return word == 0 || word == 1;
}

// 0 Opus, 1 AAC, 2 FLAC, 3 raw PCM; none for any other word.
std::optional<std::uint8_t> audio_codec_tag_for_id(std::uint32_t codec_id);

std::uint32_t read_u32_be(std::span<const std::uint8_t, 4> bytes);

// ---------------------------------------------------------------------------------------------
// Control messages (PC to device).

inline constexpr std::uint8_t MSG_INJECT_KEYCODE = 0;
inline constexpr std::uint8_t MSG_INJECT_TEXT = 1;
inline constexpr std::uint8_t MSG_INJECT_TOUCH = 2;
inline constexpr std::uint8_t MSG_INJECT_SCROLL = 3;
inline constexpr std::uint8_t MSG_BACK_OR_SCREEN_ON = 4;
inline constexpr std::uint8_t MSG_GET_CLIPBOARD = 7;  // known to the server; never sent from here
inline constexpr std::uint8_t MSG_SET_CLIPBOARD = 8;
inline constexpr std::uint8_t MSG_SET_DISPLAY_POWER = 9;
inline constexpr std::uint8_t MSG_UHID_CREATE = 12;
inline constexpr std::uint8_t MSG_UHID_INPUT = 13;
inline constexpr std::uint8_t MSG_UHID_DESTROY = 14;
inline constexpr std::uint8_t MSG_CAMERA_CONTROL = 20;

inline constexpr std::size_t MAX_CLIPBOARD_TEXT = 0x40000;  // 262,144 bytes, inclusive
inline constexpr std::size_t MAX_UHID_NAME = 255;
inline constexpr std::size_t MAX_UHID_DATA = 65535;

struct InjectKeycode {
    std::uint8_t action = 0;  // 0 press, 1 release
    std::uint32_t keycode = 0;
    std::uint32_t repeat = 0;
    std::uint32_t metastate = 0;
    bool operator==(const InjectKeycode&) const = default;
};

struct InjectText {
    std::string text;
    bool operator==(const InjectText&) const = default;
};

struct InjectTouch {
    std::uint8_t action = 0;  // 0 down, 1 up, 2 move
    std::uint64_t pointer_id = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint16_t screen_width = 0;
    std::uint16_t screen_height = 0;
    float pressure = 0.0f;  // 0..1
    std::uint32_t action_button = 0;
    std::uint32_t buttons = 0;
    bool operator==(const InjectTouch&) const = default;
};

struct InjectScroll {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint16_t screen_width = 0;
    std::uint16_t screen_height = 0;
    std::int32_t hscroll = 0;  // whole steps
    std::int32_t vscroll = 0;
    std::uint32_t buttons = 0;
    bool operator==(const InjectScroll&) const = default;
};

struct BackOrScreenOn {
    std::uint8_t action = 0;
    bool operator==(const BackOrScreenOn&) const = default;
};

struct SetDisplayPower {
    std::uint8_t mode = 0;  // Android display power mode: 0 off, 2 on
    bool operator==(const SetDisplayPower&) const = default;
};

struct SetClipboard {
    std::uint64_t sequence = 0;
    std::uint8_t paste = 0;
    std::string text;
    bool operator==(const SetClipboard&) const = default;
};

struct UhidCreate {
    std::uint16_t id = 0;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::string name;
    std::vector<std::uint8_t> report_desc;
    bool operator==(const UhidCreate&) const = default;
};

struct UhidInput {
    std::uint16_t id = 0;
    std::vector<std::uint8_t> data;
    bool operator==(const UhidInput&) const = default;
};

struct UhidDestroy {
    std::uint16_t id = 0;
    bool operator==(const UhidDestroy&) const = default;
};

struct CameraControl {
    std::uint8_t kind = 0;  // 1 torch, 2 zoom (ratio x 100), 3 exposure and white-balance lock
    std::uint16_t value = 0;
    bool operator==(const CameraControl&) const = default;
};

using ControlMessage = std::variant<InjectKeycode, InjectText, InjectTouch, InjectScroll, BackOrScreenOn,
                                    SetDisplayPower, SetClipboard, UhidCreate, UhidInput, UhidDestroy, CameraControl>;

// The complete encoding, type byte first; PayloadTooLarge carries the length that failed.
std::expected<std::vector<std::uint8_t>, ProtocolError> serialize_control_message(const ControlMessage& message);

// Field conversions of the encoder, exposed for the callers that show what is sent.
std::uint16_t encode_pressure(float pressure);
std::int16_t encode_scroll(std::int32_t steps);

// ---------------------------------------------------------------------------------------------
// Device messages (device to PC, control connection).

inline constexpr std::uint8_t DEVICE_MSG_CLIPBOARD = 0;
inline constexpr std::uint8_t DEVICE_MSG_ACK_CLIPBOARD = 1;
inline constexpr std::uint8_t DEVICE_MSG_UHID_OUTPUT = 2;

struct DeviceClipboard {
    std::string text;  // valid UTF-8
    bool operator==(const DeviceClipboard&) const = default;
};

struct DeviceAckClipboard {
    std::uint64_t sequence = 0;
    bool operator==(const DeviceAckClipboard&) const = default;
};

using DeviceMessage = std::variant<DeviceClipboard, DeviceAckClipboard>;

// What a reader does after looking at the bytes at the front of the control stream.
struct DeviceMessageFrame {
    enum class Status {
        Complete,  // one message framed: `consumed` bytes belong to it
        NeedMore,  // the message is cut short: `consumed` is the total it needs so far
        Stop,      // nothing further on this connection can be framed (unknown type, oversized text)
    };
    Status status = Status::NeedMore;
    std::size_t consumed = 0;
    // Set for a complete message, except clipboard text that is not valid UTF-8 and HID output
    // reports, which are passed over (reading goes on with the next message).
    std::optional<DeviceMessage> message;
};

// Frames the first device message of `bytes`.
DeviceMessageFrame frame_device_message(std::span<const std::uint8_t> bytes);

// The reading side of the control connection, on the framing above: it says how many bytes to
// read next (exactly those: a reader never reads past the message it frames), then yields each
// message they complete. HID output reports and clipboard text that is not UTF-8 are passed over.
class DeviceMessageReader {
public:
    enum class Next { Read, Message, Stop };
    // Read: fill `space()` from the connection, then call next() again. Message: take it with
    // `take()`. Stop: nothing further on the connection can be framed (`stop_type()` says why).
    Next next();
    std::span<std::uint8_t> space() { return space_; }
    DeviceMessage take() { return std::move(*message_); }
    std::uint8_t stop_type() const { return pending_.empty() ? 0 : pending_[0]; }
    // When reading stopped at a clipboard message whose text is longer than allowed: the length
    // it announced.
    std::optional<std::uint32_t> stop_clipboard_length() const;

private:
    std::vector<std::uint8_t> pending_;
    std::span<std::uint8_t> space_;
    std::optional<DeviceMessage> message_;
};

// Number of bytes that follow the type byte before the variable part: 8 for an
// acknowledgement, 4 (the length) for clipboard text, 4 (id and size) for a HID output report;
// none for a type that stops reading.
std::optional<std::size_t> device_message_fixed_size(std::uint8_t type);

// UTF-8 checks and lenient decoding (one U+FFFD per maximal invalid subpart).
using text::decode_utf8_lossy;
using text::is_valid_utf8;

}  // namespace tesk::protocol
