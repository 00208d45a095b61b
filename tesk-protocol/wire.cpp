/*
 * Translates between protocol structs and big-endian bytes. Parsers check the buffer length first
 * and then read fields at fixed offsets, returning an error value when bytes are missing. Outgoing
 * messages go through a visitor with one overload per message type, which checks variable lengths
 * before writing the type byte and the fields in wire order. Incoming control data is cut into
 * messages by a stateless framing function; the reader class wraps it with a buffer and tells its
 * caller how many bytes to fetch next.
 */
#include "tesk-protocol/wire.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace tesk::protocol {

std::string ProtocolError::to_string() const {
    if (const auto* eof = std::get_if<UnexpectedEof>(&kind)) {
        return fmt::format("unexpected end of buffer: needed {} bytes, had {}", eof->needed, eof->had);
    }
    // With two alternatives and the first ruled out above, this `get` finds the one it names.
    return fmt::format("payload too large: {} bytes", std::get<PayloadTooLarge>(kind).length);
}

namespace {

ProtocolError eof(std::uint64_t needed, std::uint64_t had) {
    return ProtocolError{UnexpectedEof{needed, had}};
}
ProtocolError too_large(std::uint64_t length) {
    return ProtocolError{PayloadTooLarge{length}};
}

// Requires four readable bytes; callers check the length. Each byte is widened to an unsigned
// 32-bit value before shifting, because a plain uint8_t promotes to int and a byte of 0x80 or more
// would be shifted into the sign bit.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

std::uint64_t be64(const std::uint8_t* p) {
    // The high half must be widened before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    return (std::uint64_t{be32(p)} << 32) | std::uint64_t{be32(p + 4)};
}

// Appends big-endian integers to a message under construction.
class Writer {
public:
    // Sets capacity only; the size still grows with each write. Passing the exact message size
    // avoids reallocation, but a wrong figure would not change the output.
    explicit Writer(std::size_t reserve) { out_.reserve(reserve); }
    void u8(std::uint8_t v) { out_.push_back(v); }
    void u16(std::uint16_t v) {
        out_.push_back(static_cast<std::uint8_t>(v >> 8));
        out_.push_back(static_cast<std::uint8_t>(v));
    }
    // Sends the high half first, so 0x01020304 goes out as 01 02 03 04.
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v >> 16));
        u16(static_cast<std::uint16_t>(v));
    }
    void u64(std::uint64_t v) {
        u32(static_cast<std::uint32_t>(v >> 32));
        u32(static_cast<std::uint32_t>(v));
    }
    // Conversion to unsigned wraps modulo 65536 and keeps the two's-complement bits: -2048 becomes
    // 0xF800.
    void i16(std::int16_t v) { u16(static_cast<std::uint16_t>(v)); }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        out_.insert(out_.end(), p, p + n);
    }
    // Moves the buffer out, so it has to be the last call on a writer.
    std::vector<std::uint8_t> take() { return std::move(out_); }

private:
    std::vector<std::uint8_t> out_;
};

}  // namespace

// The fixed-extent span makes four bytes part of the type, which is why no length check or error
// result is needed.
std::uint32_t read_u32_be(std::span<const std::uint8_t, 4> bytes) {
    return be32(bytes.data());
}

// ---------------------------------------------------------------------------------------------
// Video connection

std::expected<DeviceHeader, ProtocolError> parse_device_header(std::span<const std::uint8_t> bytes) {
    // This one check covers all the fixed offsets below: the last field starts at 73 and ends at
    // 77.
    if (bytes.size() < DEVICE_HEADER_SIZE) return std::unexpected(eof(DEVICE_HEADER_SIZE, bytes.size()));
    const auto name_field = bytes.subspan(1, DEVICE_NAME_FIELD_SIZE);
    // The name ends at the first NUL or, if there is none, at the end of its 64-byte field.
    std::size_t name_len = 0;
    while (name_len < name_field.size() && name_field[name_len] != 0) ++name_len;
    DeviceHeader header;
    // Bad UTF-8 does not reject the header. A single invalid byte turns into a three-byte U+FFFD,
    // so the decoded name can be longer than the field.
    header.device_name = decode_utf8_lossy(name_field.first(name_len));
    // Offset 65 is the dummy byte plus the name field. The id is stored as read, and unknown
    // values are left to the tag lookup.
    header.codec_id = be32(bytes.data() + 65);
    // The wire field has 32 bits but only the low 16 are kept: 70000 becomes 4464.
    header.width = static_cast<std::uint16_t>(be32(bytes.data() + 69) & 0xFFFF);
    header.height = static_cast<std::uint16_t>(be32(bytes.data() + 73) & 0xFFFF);
    return header;
}

std::expected<PacketHeader, ProtocolError> parse_packet_header(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < PACKET_HEADER_SIZE) return std::unexpected(eof(PACKET_HEADER_SIZE, bytes.size()));
    // The first word shares its 64 bits between two flags at the top and a 62-bit pts. The size is
    // returned as read, without applying the payload limits.
    const std::uint64_t word = be64(bytes.data());
    return PacketHeader{
        .pts = word & PTS_MASK,
        .is_config = (word & FLAG_CONFIG) != 0,
        .is_keyframe = (word & FLAG_KEYFRAME) != 0,
        .size = be32(bytes.data() + 8),
    };
}

bool RotationMeta::is_valid() const {
    return width >= 16 && width <= 8192 && height >= 16 && height <= 8192;
}

// Checks the length only. The magic is tested by `is_rotation_meta` on the packet header and the
// dimensions by `is_valid`, so a caller needs both before relying on the values.
std::expected<RotationMeta, ProtocolError> parse_rotation_meta(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < ROTATION_META_SIZE) return std::unexpected(eof(ROTATION_META_SIZE, bytes.size()));
    return RotationMeta{
        .rotation = bytes[8],
        .width = be32(bytes.data() + 9),
        .height = be32(bytes.data() + 13),
    };
}

// Tag 0 is a real result, so callers must test whether the optional holds a value, not whether the
// tag is non-zero.
std::optional<std::uint8_t> video_codec_tag_for_id(std::uint32_t codec_id) {
    switch (codec_id) {
        case CODEC_ID_H264:
            return 0;
        case CODEC_ID_H265:
            return 1;
        case CODEC_ID_AV1:
            return 2;
        default:
            return std::nullopt;
    }
}

// The words 0 and 1, which mean that audio is disabled, give no tag either; a caller has to test
// for them separately to tell them from an unknown codec.
std::optional<std::uint8_t> audio_codec_tag_for_id(std::uint32_t codec_id) {
    switch (codec_id) {
        case AUDIO_CODEC_OPUS:
            return 0;
        case AUDIO_CODEC_AAC:
            return 1;
        case AUDIO_CODEC_FLAC:
            return 2;
        case AUDIO_CODEC_RAW:
            return 3;
        default:
            return std::nullopt;
    }
}

// ---------------------------------------------------------------------------------------------
// Control messages

std::uint16_t encode_pressure(float pressure) {
    // NaN fails every comparison, so it would slip through the clamp and both range tests below
    // and reach an integer conversion that is undefined for it.
    if (std::isnan(pressure)) return 0;
    const float clamped = pressure < 0.0f ? 0.0f : (pressure > 1.0f ? 1.0f : pressure);
    // The product lies in 0..65535, so the conversion below is always defined.
    const float scaled = std::round(clamped * 65535.0f);
    if (scaled <= 0.0f) return 0;
    if (scaled >= 65535.0f) return 65535;
    return static_cast<std::uint16_t>(scaled);
}

std::int16_t encode_scroll(std::int32_t steps) {
    // The product is formed in 64 bits because a large step count times 2048 overflows 32.
    // Clamping comes before narrowing: 16 steps give 32768 and saturate to 32767 instead of
    // wrapping to a negative scroll.
    const std::int64_t v = std::int64_t{steps} * 2048;
    if (v < std::numeric_limits<std::int16_t>::min()) return std::numeric_limits<std::int16_t>::min();
    if (v > std::numeric_limits<std::int16_t>::max()) return std::numeric_limits<std::int16_t>::max();
    return static_cast<std::int16_t>(v);
}

namespace {

// Visitor for `ControlMessage`. `std::visit` needs an overload for each alternative and the same
// return type from all of them, so a new message type does not compile until it is handled here.
// The order of the writes is the wire layout and must not be rearranged.
struct Encoder {
    std::expected<std::vector<std::uint8_t>, ProtocolError> operator()(const InjectKeycode& m) const {
        Writer w(14);
        w.u8(MSG_INJECT_KEYCODE);
        w.u8(m.action);
        w.u32(m.keycode);
        w.u32(m.repeat);
        w.u32(m.metastate);
        return w.take();
    }
    std::expected<std::vector<std::uint8_t>, ProtocolError> operator()(const InjectText& m) const {
        // The length goes out as 32 bits, so a longer text is refused before the cast below could
        // cut it. It counts bytes, not characters.
        if (m.text.size() > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(too_large(m.text.size()));
        Writer w(5 + m.text.size());
        w.u8(MSG_INJECT_TEXT);
        w.u32(static_cast<std::uint32_t>(m.text.size()));
        w.bytes(m.text.data(), m.text.size());
        return w.take();
    }
    std::expected<std::vector<std::uint8_t>, ProtocolError> operator()(const InjectTouch& m) const {
        Writer w(32);
        w.u8(MSG_INJECT_TOUCH);
        w.u8(m.action);
        w.u64(m.pointer_id);
        w.i32(m.x);
        w.i32(m.y);
        w.u16(m.screen_width);
        w.u16(m.screen_height);
        w.u16(encode_pressure(m.pressure));
        w.u32(m.action_button);
        w.u32(m.buttons);
        return w.take();
    }
    std::expected<std::vector<std::uint8_t>, ProtocolError> operator()(const InjectScroll& m) const {
        Writer w(21);
        w.u8(MSG_INJECT_SCROLL);
        w.i32(m.x);
        w.i32(m.y);
        w.u16(m.screen_width);
        w.u16(m.screen_height);
        w.i16(encode_scroll(m.hscroll));
        w.i16(encode_scroll(m.vscroll));
        w.u32(m.buttons);
        return w.take();
    }
    std::expected<std::vector<std::uint8_t>, ProtocolError> operator()(const BackOrScreenOn& m) const {
        return std::vector<std::uint8_t>{MSG_BACK_OR_SCREEN_ON, m.action};
    }
    std::expected<std::vector<std::uint8_t>, ProtocolError> operator()(const SetDisplayPower& m) const {
        // The wire carries a plain on/off byte, so modes 2 and 7 both go out as 1.
        return std::vector<std::uint8_t>{MSG_SET_DISPLAY_POWER, static_cast<std::uint8_t>(m.mode != 0 ? 1 : 0)};
    }
    std::expected<std::vector<std::uint8_t>, ProtocolError> operator()(const SetClipboard& m) const {
        if (m.text.size() > MAX_CLIPBOARD_TEXT) return std::unexpected(too_large(m.text.size()));
        // 14 is type 1, sequence 8, paste 1 and length 4.
        Writer w(14 + m.text.size());
        w.u8(MSG_SET_CLIPBOARD);
        w.u64(m.sequence);
        w.u8(m.paste);
        w.u32(static_cast<std::uint32_t>(m.text.size()));
        w.bytes(m.text.data(), m.text.size());
        return w.take();
    }
    std::expected<std::vector<std::uint8_t>, ProtocolError> operator()(const UhidCreate& m) const {
        // Both limits equal the largest value of their length fields, one byte for the name and
        // two for the descriptor, so the narrowing casts below lose nothing. If both are too long,
        // the name is the one reported.
        if (m.name.size() > MAX_UHID_NAME) return std::unexpected(too_large(m.name.size()));
        if (m.report_desc.size() > MAX_UHID_DATA) return std::unexpected(too_large(m.report_desc.size()));
        Writer w(10 + m.name.size() + m.report_desc.size());
        w.u8(MSG_UHID_CREATE);
        w.u16(m.id);
        w.u16(m.vendor_id);
        w.u16(m.product_id);
        w.u8(static_cast<std::uint8_t>(m.name.size()));
        w.bytes(m.name.data(), m.name.size());
        w.u16(static_cast<std::uint16_t>(m.report_desc.size()));
        w.bytes(m.report_desc.data(), m.report_desc.size());
        return w.take();
    }
    std::expected<std::vector<std::uint8_t>, ProtocolError> operator()(const UhidInput& m) const {
        // Keeps the size within the 16-bit length field written below.
        if (m.data.size() > MAX_UHID_DATA) return std::unexpected(too_large(m.data.size()));
        Writer w(5 + m.data.size());
        w.u8(MSG_UHID_INPUT);
        w.u16(m.id);
        w.u16(static_cast<std::uint16_t>(m.data.size()));
        w.bytes(m.data.data(), m.data.size());
        return w.take();
    }
    std::expected<std::vector<std::uint8_t>, ProtocolError> operator()(const UhidDestroy& m) const {
        Writer w(3);
        w.u8(MSG_UHID_DESTROY);
        w.u16(m.id);
        return w.take();
    }
    std::expected<std::vector<std::uint8_t>, ProtocolError> operator()(const CameraControl& m) const {
        Writer w(4);
        w.u8(MSG_CAMERA_CONTROL);
        w.u8(m.kind);
        w.u16(m.value);
        return w.take();
    }
};

}  // namespace

std::expected<std::vector<std::uint8_t>, ProtocolError> serialize_control_message(const ControlMessage& message) {
    return std::visit(Encoder{}, message);
}

// ---------------------------------------------------------------------------------------------
// Device messages

std::optional<std::size_t> device_message_fixed_size(std::uint8_t type) {
    switch (type) {
        case DEVICE_MSG_CLIPBOARD:
            return 4;
        case DEVICE_MSG_ACK_CLIPBOARD:
            return 8;
        case DEVICE_MSG_UHID_OUTPUT:
            return 4;
        default:
            return std::nullopt;
    }
}

DeviceMessageFrame frame_device_message(std::span<const std::uint8_t> bytes) {
    using Status = DeviceMessageFrame::Status;
    DeviceMessageFrame frame;
    // With no bytes yet, one is requested, the type, because the length of the rest depends on it.
    // The status stays at its default, NeedMore.
    if (bytes.empty()) {
        frame.consumed = 1;
        return frame;
    }
    const std::uint8_t type = bytes[0];
    const auto fixed = device_message_fixed_size(type);
    // An unknown type has no known length, so the start of the next message cannot be found and
    // framing ends.
    if (!fixed) {
        frame.status = Status::Stop;
        return frame;
    }
    // Includes the type byte: 9 for an acknowledgement, 5 for the other two. The fixed fields may
    // be read only once this many bytes are present.
    const std::size_t head = 1 + *fixed;
    if (bytes.size() < head) {
        frame.consumed = head;
        return frame;
    }
    if (type == DEVICE_MSG_ACK_CLIPBOARD) {
        frame.status = Status::Complete;
        frame.consumed = head;
        frame.message.emplace(std::in_place_type<DeviceAckClipboard>, be64(bytes.data() + 1));
        return frame;
    }
    if (type == DEVICE_MSG_UHID_OUTPUT) {
        // An output report of a virtual HID device (keyboard lights): id and size (16 bits each),
        // then the report. Framed and passed over: nothing here uses it.
        frame.consumed = head + ((std::size_t{bytes[3]} << 8) | bytes[4]);
        if (bytes.size() >= frame.consumed) frame.status = Status::Complete;
        return frame;
    }
    const std::uint32_t length = be32(bytes.data() + 1);
    // Checked before the length enters `consumed`, so a reader never grows its buffer for an
    // oversized text. A length of exactly 262,144 passes.
    if (length > MAX_CLIPBOARD_TEXT) {
        frame.status = Status::Stop;
        return frame;
    }
    frame.consumed = head + length;
    if (bytes.size() < frame.consumed) return frame;
    frame.status = Status::Complete;
    const auto text = bytes.subspan(head, length);
    // Invalid text leaves the frame Complete but without a message, so the reader can skip it and
    // stay aligned with the stream.
    if (is_valid_utf8(text)) {
        frame.message.emplace(std::in_place_type<DeviceClipboard>,
                              std::string(reinterpret_cast<const char*>(text.data()), text.size()));
    }
    return frame;
}

// Advances until bytes are needed, a message is ready or framing stops. For clipboard text "hi" it
// asks for 1 byte, then 4, then 2, and then returns Message. Any message not yet taken is
// discarded at the start of the call.
DeviceMessageReader::Next DeviceMessageReader::next() {
    using Status = DeviceMessageFrame::Status;
    message_.reset();
    for (;;) {
        auto frame = frame_device_message(pending_);
        // `pending_` is left as it is, so the stop accessors can inspect the bytes, and a further
        // call returns Stop again.
        if (frame.status == Status::Stop) return Next::Stop;
        if (frame.status == Status::NeedMore) {
            const std::size_t have = pending_.size();
            // The buffer grows to the wanted total before the data arrives, and the next call
            // treats all of it as received. The caller must therefore fill the whole of `space()`
            // first; after a short read, the zero filler would be framed as data.
            pending_.resize(frame.consumed);
            // Taken after the resize, which may move the storage. The span must not be kept across
            // another call to `next()`.
            space_ = std::span(pending_).subspan(have);
            return Next::Read;
        }
        // Removes the framed bytes before looking at the message, so a skipped one also leaves the
        // buffer and the loop moves on to the next type byte.
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(frame.consumed));
        if (frame.message) {
            message_ = std::move(frame.message);
            return Next::Message;
        }
    }
}

std::optional<std::uint32_t> DeviceMessageReader::stop_clipboard_length() const {
    // Five bytes are needed to read the length. The result is meaningful only after Stop, as a
    // clipboard message still being received would also yield its length here.
    if (pending_.size() < 5 || pending_[0] != DEVICE_MSG_CLIPBOARD) return std::nullopt;
    return be32(pending_.data() + 1);
}

}  // namespace tesk::protocol
