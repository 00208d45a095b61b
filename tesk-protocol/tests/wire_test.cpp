/*
 * Pins the byte format of the protocol by comparing encoder and parser results with hand-written
 * hex. Most tests walk a table whose rows carry a name for failure output, an input and the
 * expected bytes, record or error. The helpers feed those tables: one turns spaced hex text into
 * bytes, one serializes a control message and reports a failure, and one builds a device header of
 * a chosen length. Limits are tested on both sides, with the largest accepted size next to the
 * first rejected one. The tests keep no shared state, so they can run in any order.
 */
#include "tesk-protocol/wire.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tesk::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Pairs hex digits into bytes. A digit waits in `nibble` until its partner arrives, so "4B"
// becomes 4 * 16 + 11 = 75. An odd digit left at the end is dropped without notice, so expected
// strings need an even number of digits.
Bytes hex(std::string_view text) {
    Bytes out;
    int nibble = -1;
    for (const char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        // Skipping leaves a waiting nibble untouched, which makes spaces purely visual: they may
        // group the digits by field width instead of by byte.
        if (v < 0) continue;
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(nibble * 16 + v));
            nibble = -1;
        }
    }
    return out;
}

Bytes encode(const ControlMessage& m) {
    auto r = serialize_control_message(m);
    // The streamed text is evaluated only when the expectation fails, so `error()` is not called
    // on a result that holds a value.
    EXPECT_TRUE(r.has_value()) << r.error().to_string();
    // After a failure the empty vector lets the caller's comparison run and fail as well, instead
    // of ending the program.
    return r.value_or(Bytes{});
}

// ---------------------------------------------------------------------------------------------
// Control messages: one table of message -> bytes.

struct EncodeCase {
    const char* name;
    ControlMessage message;
    // Hex text for `hex()`, spaced so that each group is one field of the message.
    const char* bytes;
};

TEST(ControlMessageEncoding, TableOfMessagesToBytes) {
    // Rows use values that expose byte order and width. Keycode 0x01020304 shows the high byte
    // going first, x = -1 becomes FFFFFFFF in two's complement, and the text length counts bytes,
    // so "h" plus a two-byte character gives 3.
    const EncodeCase cases[] = {
        {"keycode home press", InjectKeycode{0, 3, 0, 0}, "00 00 00000003 00000000 00000000"},
        {"keycode fields", InjectKeycode{1, 0x01020304, 5, 0x1001}, "00 01 01020304 00000005 00001001"},
        {"empty text", InjectText{""}, "01 00000000"},
        {"text", InjectText{"h\xC3\xA9"}, "01 00000003 68 C3 A9"},
        {"touch", InjectTouch{0, 11, -1, 2400, 1080, 2400, 1.0f, 1, 1},
         "02 00 000000000000000B FFFFFFFF 00000960 0438 0960 FFFF 00000001 00000001"},
        {"touch half pressure", InjectTouch{2, 0, 5, 6, 7, 8, 0.5f, 0, 0},
         "02 02 0000000000000000 00000005 00000006 0007 0008 8000 00000000 00000000"},
        {"scroll", InjectScroll{100, 200, 1080, 2400, -1, 1, 0}, "03 00000064 000000C8 0438 0960 F800 0800 00000000"},
        {"back press", BackOrScreenOn{0}, "04 00"},
        {"back release", BackOrScreenOn{1}, "04 01"},
        {"display on", SetDisplayPower{2}, "09 01"},
        {"display off", SetDisplayPower{0}, "09 00"},
        {"display any non-zero", SetDisplayPower{7}, "09 01"},
        {"clipboard", SetClipboard{0x0102030405060708ULL, 1, "ab"}, "08 0102030405060708 01 00000002 61 62"},
        {"uhid create", UhidCreate{1, 0x18D1, 0x4EE7, "Kb", {0x05, 0x01}}, "0C 0001 18D1 4EE7 02 4B 62 0002 05 01"},
        {"uhid create empty name", UhidCreate{2, 0, 0, "", {}}, "0C 0002 0000 0000 00 0000"},
        {"uhid input", UhidInput{2, {1, 2, 3, 4, 5}}, "0D 0002 0005 01 02 03 04 05"},
        {"uhid destroy", UhidDestroy{1}, "0E 00 01"},
        {"camera torch", CameraControl{1, 1}, "14 01 00 01"},
        {"camera zoom", CameraControl{2, 250}, "14 02 00 FA"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.message), hex(c.bytes)) << c.name;
    }
}

// Default-constructed messages have empty variable parts, leaving just the fixed fields. A touch
// is 1 + 1 + 8 + 4 + 4 + 2 + 2 + 2 + 4 + 4 = 32 bytes, and an empty clipboard message is 1 + 8 + 1
// + 4 = 14.
TEST(ControlMessageEncoding, TotalSizesMatchTheLayout) {
    EXPECT_EQ(encode(InjectKeycode{}).size(), 14u);
    EXPECT_EQ(encode(InjectTouch{}).size(), 32u);
    EXPECT_EQ(encode(InjectScroll{}).size(), 21u);
    EXPECT_EQ(encode(SetClipboard{}).size(), 14u);
    EXPECT_EQ(encode(UhidInput{}).size(), 5u);
}

// 0.5 * 65535 is 32767.5, which rounds away from zero to 32768, and 0.25 gives 16383.75, hence
// 16384. Out-of-range values and infinities clamp to the nearer end, while NaN of either sign must
// give 0.
TEST(ControlMessageEncoding, PressureConversion) {
    const std::pair<float, std::uint16_t> cases[] = {
        {1.5f, 65535},
        {-0.2f, 0},
        {0.5f, 32768},
        {0.25f, 16384},
        {0.0f, 0},
        {1.0f, 65535},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {-std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 65535},
        {-std::numeric_limits<float>::infinity(), 0},
        {std::numeric_limits<float>::denorm_min(), 0},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(encode_pressure(in), out) << in;
}

// One step is 2048 units. 15 steps give 30720 and still fit, 16 give 32768, one more than an int16
// holds, and -16 gives exactly -32768 without clamping. The int32 extremes would overflow a 32-bit
// multiplication.
TEST(ControlMessageEncoding, ScrollConversionSaturates) {
    const std::pair<std::int32_t, std::int16_t> cases[] = {
        {1, 2048},
        {0, 0},
        {-1, -2048},
        {15, 30720},
        {16, 32767},
        {-16, -32768},
        {100, 32767},
        {-100, -32768},
        {std::numeric_limits<std::int32_t>::max(), 32767},
        {std::numeric_limits<std::int32_t>::min(), -32768},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(encode_scroll(in), out) << in;
}

TEST(ControlMessageEncoding, LengthLimits) {
    // Clipboard text: exactly 262,144 bytes encode; one more fails with that length.
    const auto at_limit = serialize_control_message(SetClipboard{1, 0, std::string(MAX_CLIPBOARD_TEXT, 'x')});
    ASSERT_TRUE(at_limit);
    // The 14 fixed bytes plus 262,144 bytes of text.
    EXPECT_EQ(at_limit->size(), 262158u);
    const auto over = serialize_control_message(SetClipboard{1, 0, std::string(MAX_CLIPBOARD_TEXT + 1, 'x')});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), ProtocolError{PayloadTooLarge{262145}});
    EXPECT_EQ(over.error().to_string(), "payload too large: 262145 bytes");

    // 255 is the longest name whose length fits the single length byte.
    EXPECT_TRUE(serialize_control_message(UhidCreate{1, 0, 0, std::string(255, 'n'), {}}));
    // Both fields exceed their limits here, so the reported length reveals which check ran first:
    // 256 for the name or 70000 for the descriptor.
    const auto long_name = serialize_control_message(UhidCreate{1, 0, 0, std::string(256, 'n'), Bytes(70000)});
    ASSERT_FALSE(long_name);  // the name is checked before the descriptor
    EXPECT_EQ(long_name.error(), ProtocolError{PayloadTooLarge{256}});
    const auto long_desc = serialize_control_message(UhidCreate{1, 0, 0, "k", Bytes(65536)});
    ASSERT_FALSE(long_desc);
    EXPECT_EQ(long_desc.error(), ProtocolError{PayloadTooLarge{65536}});
    // 65535 is the largest size the 16-bit length field can express, for the descriptor here and
    // for the input report below.
    EXPECT_TRUE(serialize_control_message(UhidCreate{1, 0, 0, "k", Bytes(65535)}));

    EXPECT_TRUE(serialize_control_message(UhidInput{1, Bytes(65535)}));
    const auto long_report = serialize_control_message(UhidInput{1, Bytes(65536)});
    ASSERT_FALSE(long_report);
    EXPECT_EQ(long_report.error(), ProtocolError{PayloadTooLarge{65536}});
}

// ---------------------------------------------------------------------------------------------
// Video connection: one table of header bytes -> record or error.

Bytes device_header(std::string_view name_bytes, std::uint32_t codec, std::uint32_t w, std::uint32_t h,
                    std::size_t total = DEVICE_HEADER_SIZE) {
    // The leading dummy byte is non-zero, so a parser that started the name at offset 0 would
    // produce a visibly wrong name.
    Bytes b(1, 0xAB);
    Bytes name(64, 0);
    // The name must be at most 64 bytes, because the copy writes into a fixed 64-byte field.
    // Shorter names keep the zero padding that ends them.
    std::copy(name_bytes.begin(), name_bytes.end(), name.begin());
    b.insert(b.end(), name.begin(), name.end());
    for (const std::uint32_t v : {codec, w, h}) {
        // Shifts of 24, 16, 8 and 0 emit the high byte first; the cast keeps the low eight bits of
        // each shifted value.
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
    }
    // 1 + 64 + 3 * 4 is 77, so the default total changes nothing. A total of 76 cuts off the last
    // byte of the height, and 78 appends one filler byte that the parser has to ignore.
    b.resize(total, 0x7F);
    return b;
}

TEST(DeviceHeaderParsing, TableOfHeaders) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::expected<DeviceHeader, ProtocolError> want;
    };
    // Fills the name field completely, leaving no NUL, so the parser has to stop at the end of the
    // field.
    const std::string sixty_four(64, 'Q');
    // The name with a leading NUL needs an explicit length, since a view built from the bare
    // literal would be empty. In the invalid name, 0xFF and the cut-off pair E2 82 each become one
    // U+FFFD. Width 70000 is 0x11170, whose low 16 bits are 0x1170 = 4464.
    const Case cases[] = {
        {"plain", device_header("Pixel 7", CODEC_ID_H264, 1080, 2400),
         DeviceHeader{"Pixel 7", CODEC_ID_H264, 1080, 2400}},
        {"78 bytes, last ignored", device_header("x", CODEC_ID_AV1, 16, 16, 78),
         DeviceHeader{"x", CODEC_ID_AV1, 16, 16}},
        {"76 bytes", device_header("x", CODEC_ID_H264, 1, 1, 76),
         std::unexpected(ProtocolError{UnexpectedEof{77, 76}})},
        {"empty", Bytes{}, std::unexpected(ProtocolError{UnexpectedEof{77, 0}})},
        {"name of 64 bytes", device_header(sixty_four, CODEC_ID_H265, 0, 0),
         DeviceHeader{sixty_four, CODEC_ID_H265, 0, 0}},
        {"name starting with NUL", device_header(std::string_view("\0abc", 4), 0, 0, 0), DeviceHeader{"", 0, 0, 0}},
        {"invalid UTF-8",
         device_header("ok\xFF"
                       "ab\xE2\x82",
                       0, 0, 0),
         DeviceHeader{"ok\uFFFDab\uFFFD", 0, 0, 0}},
        {"width keeps the low 16 bits", device_header("d", 0x12345678, 70000, 0x10001),
         DeviceHeader{"d", 0x12345678, 4464, 1}},
    };
    for (const auto& c : cases) {
        // Comparing whole `expected` objects covers both outcomes: equal headers, or equal errors
        // with the same byte counts.
        EXPECT_EQ(parse_device_header(c.bytes), c.want) << c.name;
    }
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ((ProtocolError{UnexpectedEof{77, 76}}.to_string()), "unexpected end of buffer: needed 77 bytes, had 76");
}

TEST(PacketHeaderParsing, TableOfHeaders) {
    struct Case {
        const char* name;
        const char* bytes;
        PacketHeader want;
    };
    // Bit 63 marks config and bit 62 a keyframe, and neither may leak into the pts. With all bits
    // set, the pts is therefore exactly PTS_MASK.
    const Case cases[] = {
        {"plain", "0000000000000064 00000010", {100, false, false, 16}},
        {"config", "8000000000000000 00000020", {0, true, false, 32}},
        {"keyframe", "4000000000000001 00000000", {1, false, true, 0}},
        {"both flags", "FFFFFFFFFFFFFFFF FFFFFFFF", {PTS_MASK, true, true, 0xFFFFFFFF}},
    };
    for (const auto& c : cases) {
        const auto h = parse_packet_header(hex(c.bytes));
        ASSERT_TRUE(h) << c.name;
        EXPECT_EQ(*h, c.want) << c.name;
    }
    EXPECT_EQ(parse_packet_header(hex("00 01 02")).error(), (ProtocolError{UnexpectedEof{12, 3}}));
}

TEST(RotationMetaParsing, MagicRecognisedAndSizesJudged) {
    // "4TK_ROT1", rotation 1, width 8192, height 16.
    const Bytes record = hex("34544B5F524F5431 01 00002000 00000010");
    // The packet parser reads just the first 12 of the 17 bytes. The magic begins with 0x34, whose
    // top two bits are clear, so masking the flags leaves it whole in `pts`.
    const auto h = parse_packet_header(record);
    ASSERT_TRUE(h);
    EXPECT_TRUE(is_rotation_meta(*h));
    const auto meta = parse_rotation_meta(record);
    ASSERT_TRUE(meta);
    EXPECT_EQ(*meta, (RotationMeta{1, 8192, 16}));
    EXPECT_TRUE(meta->is_valid());

    // Bit 63 set as well: still a rotation-meta record.
    const auto flagged = parse_packet_header(hex("B4544B5F524F5431 01 000004 38"));
    ASSERT_TRUE(flagged);
    // 0xB4 is 0x34 with the top bit added, and PTS_MASK removes that bit before the comparison.
    EXPECT_TRUE(is_rotation_meta(*flagged));

    // Twelve bytes satisfy the packet header but not the 17-byte record.
    EXPECT_FALSE(parse_rotation_meta(hex("34544B5F524F5431 01 000020")));
    // Both bounds are inclusive. Each rejected row has a single bad dimension, so a check missing
    // for width or for height would show up.
    for (const auto& [w, hh, valid] : {std::tuple{16u, 16u, true},
                                       {8192u, 8192u, true},
                                       {8193u, 100u, false},
                                       {100u, 8193u, false},
                                       {15u, 100u, false},
                                       {100u, 15u, false}}) {
        EXPECT_EQ((RotationMeta{0, w, hh}.is_valid()), valid) << w << "x" << hh;
    }
}

TEST(CodecWords, TagsOfVideoAndAudioIds) {
    EXPECT_EQ(video_codec_tag_for_id(0x68323634), 0);
    EXPECT_EQ(video_codec_tag_for_id(0x68323635), 1);
    EXPECT_EQ(video_codec_tag_for_id(0x00617631), 2);
    // The same letters padded at the other end form a different word, so a codec id matches only
    // with its zero byte in front.
    EXPECT_EQ(video_codec_tag_for_id(0x61763120), std::nullopt);
    EXPECT_EQ(audio_codec_tag_for_id(0x6F707573), 0);
    EXPECT_EQ(audio_codec_tag_for_id(0x00616163), 1);
    EXPECT_EQ(audio_codec_tag_for_id(0x666C6163), 2);
    EXPECT_EQ(audio_codec_tag_for_id(0x00726177), 3);
    EXPECT_EQ(audio_codec_tag_for_id(1), std::nullopt);
    EXPECT_TRUE(is_audio_disabled_word(0));
    EXPECT_TRUE(is_audio_disabled_word(1));
    EXPECT_FALSE(is_audio_disabled_word(2));
}

// ---------------------------------------------------------------------------------------------
// Device messages

TEST(DeviceMessageFraming, TableOfStreams) {
    using Status = DeviceMessageFrame::Status;
    struct Case {
        const char* name;
        Bytes bytes;
        Status status;
        // For NeedMore this is the total length wanted so far, counted from the type byte and not
        // just the missing part; for Stop it stays 0.
        std::size_t consumed;
        std::optional<DeviceMessage> message;
    };
    // 0x00040000 is 262,144, the largest text accepted. With the 5 bytes of type and length the
    // frame is 262,149 bytes long.
    Bytes at_limit = hex("00 00040000");
    at_limit.resize(at_limit.size() + 262144, 'z');
    // Several rows carry a byte of a following message, which must not be counted in `consumed`. A
    // cut-short message asks first for its fixed part (5 or 9 bytes) and, once the length is
    // readable, for the whole: length 4 gives 5 + 4 = 9. Complete with no message means the bytes
    // are skipped and reading can go on.
    const Case cases[] = {
        {"nothing yet", {}, Status::NeedMore, 1, std::nullopt},
        {"ack", hex("01 0000000000000007 FF"), Status::Complete, 9, DeviceAckClipboard{7}},
        {"ack cut short", hex("01 00000000"), Status::NeedMore, 9, std::nullopt},
        {"clipboard", hex("00 00000002 68 69 01"), Status::Complete, 7, DeviceClipboard{"hi"}},
        {"empty clipboard", hex("00 00000000"), Status::Complete, 5, DeviceClipboard{""}},
        {"clipboard length cut short", hex("00 0000"), Status::NeedMore, 5, std::nullopt},
        {"clipboard text cut short", hex("00 00000004 68"), Status::NeedMore, 9, std::nullopt},
        {"clipboard at the limit", at_limit, Status::Complete, 262149, DeviceClipboard{std::string(262144, 'z')}},
        {"clipboard over the limit", hex("00 00040001"), Status::Stop, 0, std::nullopt},
        {"invalid UTF-8 is discarded", hex("00 00000002 C3 28"), Status::Complete, 7, std::nullopt},
        // A HID output report is framed and passed over, as the session's reader does.
        {"uhid output is passed over", hex("02 0001 0002 AA BB 01"), Status::Complete, 7, std::nullopt},
        {"empty uhid output", hex("02 0001 0000"), Status::Complete, 5, std::nullopt},
        {"uhid output head cut short", hex("02 00"), Status::NeedMore, 5, std::nullopt},
        {"uhid output report cut short", hex("02 0001 0003 AA"), Status::NeedMore, 8, std::nullopt},
        {"unknown type stops", hex("63"), Status::Stop, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto f = frame_device_message(c.bytes);
        EXPECT_EQ(f.status, c.status) << c.name;
        EXPECT_EQ(f.consumed, c.consumed) << c.name;
        EXPECT_EQ(f.message, c.message) << c.name;
    }
}

TEST(Utf8, ValidationAndLossyDecoding) {
    const std::pair<std::string_view, bool> validity[] = {
        {"", true},
        {"plain", true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"\xC0\xAF", false},          // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE2\x82", false},          // cut short
        {"\x80", false},
    };
    for (const auto& [text, ok] : validity) EXPECT_EQ(is_valid_utf8(text), ok) << testing::PrintToString(text);

    auto lossy = [](std::string_view s) {
        // The span only views the characters, so nothing is copied before decoding.
        return decode_utf8_lossy(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    };
    // The literal is split because "b" is a hex digit and would otherwise be absorbed into the
    // \x98 escape.
    EXPECT_EQ(lossy("a\xF0\x9F\x98"
                    "b"),
              "a\uFFFDb");  // one replacement for the maximal subpart
    // C0 can never start a sequence and AF is then a stray continuation byte, so each gets its own
    // replacement.
    EXPECT_EQ(lossy("\xC0\xAF"), "\uFFFD\uFFFD");
    EXPECT_EQ(lossy("\xE2\x82\xAC"), "\xE2\x82\xAC");
}

}  // namespace
}  // namespace tesk::protocol
