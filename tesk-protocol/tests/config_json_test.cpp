/*
 * Checks the JSON form of the session settings in both directions, and the forms of string lists
 * and app presets. Documents are built as text from REQUIRED, through object_with to add members
 * or replacing to change one, and go to parse_session_config, which yields either a SessionConfig
 * or an error whose message is compared word for word. Writing is checked on the text from
 * dump_indented, so member order and indentation count too. The last test calls the list and
 * preset helpers directly, without a session document around them.
 */
#include "tesk-protocol/config_json.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tesk::protocol {
namespace {

// The sixteen required members with their default values.
const std::string REQUIRED =
    R"("max_size": 1280, "video_bit_rate": 8000000, "max_fps": 60, "video_codec": "H264",
       "audio_enabled": true, "audio_codec": "Opus", "turn_screen_off": false, "stay_awake": true,
       "clipboard_sync": true, "hid_mode": false, "gamepad_enabled": true, "virtual_cam_enabled": false,
       "display_id": 0, "control_enabled": true, "socket_name": "plenyx", "local_port": 27183)";

// The comma is added only when extra has text, because a comma before the closing brace is
// malformed JSON. A key that REQUIRED already holds ends up in the document twice, which is how a
// duplicate case is made.
std::string object_with(const std::string& extra) {
    return "{" + REQUIRED + (extra.empty() ? "" : ", " + extra) + "}";
}

// REQUIRED with one member replaced.
std::string replacing(const std::string& key, const std::string& value) {
    std::string text = object_with("");
    // The quotes keep the search to a whole key. A key that is absent from REQUIRED gives npos,
    // and replace then throws std::out_of_range.
    const auto at = text.find("\"" + key + "\"");
    // The old value ends at the first comma or brace after the colon, which works because no value
    // in REQUIRED contains either. For local_port, the last member, the closing brace ends the
    // span and stays in place. The new value may hold braces or commas, as it goes in after the
    // search.
    const auto end = text.find_first_of(",}", text.find(':', at));
    return text.replace(at, end - at, "\"" + key + "\": " + value);
}

// The text must match exactly: two-space indent, no newline at the end, and 22 members, six more
// than REQUIRED. Unset optionals are written as null, not left out.
TEST(SessionConfigJson, DefaultsAreWrittenInFieldOrder) {
    const std::string want = R"({
  "max_size": 1280,
  "video_bit_rate": 8000000,
  "max_fps": 60,
  "video_codec": "H264",
  "video_source": "Display",
  "video_rotation": "Deg0",
  "video_mirror": false,
  "audio_enabled": true,
  "audio_codec": "Opus",
  "turn_screen_off": false,
  "stay_awake": true,
  "clipboard_sync": true,
  "hid_mode": false,
  "gamepad_enabled": true,
  "virtual_cam_enabled": false,
  "display_id": 0,
  "virtual_display": null,
  "start_app": null,
  "display_decorations": true,
  "control_enabled": true,
  "socket_name": "plenyx",
  "local_port": 27183
})";
    EXPECT_EQ(dump_indented(session_config_to_json(SessionConfig{})), want);
}

// Gives all 22 fields a value other than their default, so a field lost on the way cannot come
// back equal through its default. Some values sit at the edge of their type: 4294967295 is the
// largest u32 and 65535 the largest u16.
TEST(SessionConfigJson, RoundTripOfEveryField) {
    SessionConfig c;
    c.max_size = 4294967295u;
    c.video_bit_rate = 1;
    c.max_fps = 0;
    c.video_codec = VideoCodec::Av1;
    c.video_source = VideoSource::CameraFront;
    c.video_rotation = VideoRotation::Deg270;
    c.video_mirror = true;
    c.audio_enabled = false;
    c.audio_codec = AudioCodec::Raw;
    c.turn_screen_off = true;
    c.stay_awake = false;
    c.clipboard_sync = false;
    c.hid_mode = true;
    c.gamepad_enabled = false;
    c.virtual_cam_enabled = true;
    c.display_id = 7;
    c.virtual_display = "";
    c.start_app = "com.\"quoted\"\\\n\x01 \xC3\xA9";
    c.display_decorations = false;
    c.control_enabled = false;
    c.socket_name = "s";
    c.local_port = 65535;
    const std::string text = dump_indented(session_config_to_json(c));
    EXPECT_NE(text.find(R"("start_app": "com.\"quoted\"\\\n\u0001 é")"), std::string::npos) << text;
    const auto back = parse_session_config(text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, c);
}

// The six members outside REQUIRED may be absent, and the result then equals a default
// SessionConfig. An empty virtual_display stays a set but empty string, while a null start_app
// reads as unset.
TEST(SessionConfigJson, OptionalMembersTakeTheirDefaults) {
    const auto c = parse_session_config(object_with(""));
    ASSERT_TRUE(c) << c.error().to_string();
    EXPECT_EQ(*c, SessionConfig{});
    const auto empty_text = parse_session_config(object_with(R"("virtual_display": "", "start_app": null)"));
    ASSERT_TRUE(empty_text);
    EXPECT_EQ(empty_text->virtual_display, std::optional<std::string>(""));
    EXPECT_EQ(empty_text->start_app, std::nullopt);
}

TEST(SessionConfigJson, AcceptedForms) {
    struct Case {
        const char* name;
        std::string text;
        SessionConfig want;
    };
    SessionConfig av1;
    av1.video_codec = VideoCodec::Av1;
    SessionConfig rotated;
    rotated.video_rotation = VideoRotation::Deg90;
    rotated.local_port = 0;
    // Keys are matched by case, so Max_Size is an unknown member and its text value is skipped,
    // not rejected. In the third case REQUIRED is cut just before 27183 and closed with 0, which
    // makes local_port 0. Reading accepts that port, although is_usable_local_port refuses it:
    // usability is a separate check.
    const Case cases[] = {
        {"enum as an object", replacing("video_codec", R"({"Av1": null})"), av1},
        {"unknown members skipped", object_with(R"("extra": [1, {"a": 2}], "Max_Size": "x")"), SessionConfig{}},
        {"members in any order",
         "{" + std::string(R"("video_rotation": "Deg90", )") + REQUIRED.substr(0, REQUIRED.rfind("27183")) + "0}",
         rotated},
        {"whitespace of all four kinds", "\t\r\n " + object_with("") + " \n", SessionConfig{}},
    };
    for (const auto& c : cases) {
        const auto got = parse_session_config(c.text);
        ASSERT_TRUE(got) << c.name << ": " << got.error().to_string();
        EXPECT_EQ(*got, c.want) << c.name;
    }
}

// In the array form a value belongs to a field by its position, in the order the writer uses, so
// the fourth value sets video_codec. Moving a field would change what such an array means. The
// error message gives the number of values found: 2 for the short array, 22 + 1 = 23 for the long
// one.
TEST(SessionConfigJson, ArrayFormOfExactly22Values) {
    const std::string values =
        R"(1280, 8000000, 60, "H265", "Display", "Deg0", false, true, "Opus", false, true, true, false, true,
           false, 0, null, null, true, true, "plenyx", 27183)";
    const auto ok = parse_session_config("[" + values + "]");
    ASSERT_TRUE(ok) << ok.error().to_string();
    EXPECT_EQ(ok->video_codec, VideoCodec::H265);
    const auto fewer = parse_session_config("[1280, 8000000]");
    ASSERT_FALSE(fewer);
    EXPECT_EQ(fewer.error().message, "invalid length 2, expected struct SessionConfig with 22 elements");
    const auto more = parse_session_config("[" + values + ", 1]");
    ASSERT_FALSE(more);
    EXPECT_EQ(more.error().message, "invalid length 23, expected struct SessionConfig with 22 elements");
}

// Messages repeat a rejected number as it was written, so 1e3 and 1280.0 are not normalised and a
// number beyond 64 bits is quoted in full. A fraction or exponent is a type error even when the
// value is whole, while an integer out of range is a value error.
TEST(SessionConfigJson, RejectedDocuments) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    // The 21 characters cut out are the comma and space (2), the quoted key (12), the colon and
    // space (2) and 27183 (5). The repeated null start_app shows that a member counts as seen even
    // when its value leaves the field unset.
    const Case cases[] = {
        {"missing local_port", object_with("").replace(object_with("").find(", \"local_port\""), 21, ""),
         "missing field `local_port`"},
        {"empty object", "{}", "missing field `max_size`"},
        {"duplicate", object_with(R"("max_fps": 30)"), "duplicate field `max_fps`"},
        {"duplicate optional", object_with(R"("start_app": null, "start_app": null)"), "duplicate field `start_app`"},
        {"lower-case codec", replacing("video_codec", R"("h264")"),
         "unknown variant `h264`, expected one of `H264`, `H265`, `Av1`"},
        {"unknown variant as an object", replacing("video_codec", R"({"Vp9": null})"),
         "unknown variant `Vp9`, expected one of `H264`, `H265`, `Av1`"},
        {"variant object with content", replacing("audio_codec", R"({"Aac": 1})"),
         "invalid type: integer `1`, expected unit variant"},
        {"negative", replacing("max_size", "-1"), "invalid value: integer `-1`, expected u32"},
        {"fraction", replacing("max_size", "1.5"), "invalid type: floating point `1.5`, expected u32"},
        {"whole fraction", replacing("max_size", "1280.0"), "invalid type: floating point `1280.0`, expected u32"},
        {"exponent", replacing("max_size", "1e3"), "invalid type: floating point `1e3`, expected u32"},
        {"too large for u32", replacing("max_size", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
        {"too large for u64", replacing("display_id", "99999999999999999999999"),
         "invalid value: integer `99999999999999999999999`, expected u32"},
        {"port 65536", replacing("local_port", "65536"), "invalid value: integer `65536`, expected u16"},
        {"null for a bool", replacing("hid_mode", "null"), "invalid type: null, expected a boolean"},
        {"string for a bool", replacing("hid_mode", R"("true")"), "invalid type: string \"true\", expected a boolean"},
        {"null socket name", replacing("socket_name", "null"), "invalid type: null, expected a string"},
        {"number as text", object_with(R"("virtual_display": 5)"), "invalid type: integer `5`, expected a string"},
        {"not an object", "true", "invalid type: boolean `true`, expected struct SessionConfig"},
        {"malformed", "{\"max_size\": }", "expected value"},
    };
    for (const auto& c : cases) {
        const auto got = parse_session_config(c.text);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().message, c.message) << c.name << ": " << c.text;
    }
}

// An unset list and an empty one have different forms, null and [], and must still be told apart
// after reading.
TEST(DesktopMembersJson, FormsOfListsAndPresets) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["unset"] = optional_string_list_to_json(std::nullopt);
    doc["empty"] = string_list_to_json({});
    doc["presets"] = app_presets_to_json({});
    // Presets are ordered by key: org.b is passed first, yet com.a is written first. Reading z
    // before a likewise leaves a at the front.
    doc["filled"] = app_presets_to_json({{"org.b", {1, 2}}, {"com.a", {255, 0}}});
    EXPECT_EQ(dump_indented(doc), R"({
  "unset": null,
  "empty": [],
  "presets": {},
  "filled": {
    "com.a": [
      255,
      0
    ],
    "org.b": [
      1,
      2
    ]
  }
})");

    auto value = [](const char* text) { return json::parse(text).value(); };
    EXPECT_EQ(read_optional_string_list(value("null")).value(), std::nullopt);
    EXPECT_EQ(read_optional_string_list(value("[]")).value(),
              std::optional<std::vector<std::string>>(std::vector<std::string>{}));
    EXPECT_EQ(read_string_list(value(R"(["a", "b"])")).value(), (std::vector<std::string>{"a", "b"}));
    // A null is accepted by the optional reader above but not by this one.
    EXPECT_FALSE(read_string_list(value("null")));
    EXPECT_FALSE(read_string_list(value("[1]")));
    const auto presets = read_app_presets(value(R"({"z": [0, 255], "a": [3, 4]})"));
    ASSERT_TRUE(presets);
    EXPECT_EQ(presets->at("z"), (std::array<std::uint8_t, 2>{0, 255}));
    EXPECT_EQ(presets->begin()->first, "a");
    // A preset is exactly two numbers from 0 to 255. These inputs break that by count, by range at
    // both ends (256 and -1), by type, by a repeated key, and by an array in place of the object.
    for (const char* bad : {R"({"p": [1]})", R"({"p": [1, 2, 3]})", R"({"p": [1, 256]})", R"({"p": [-1, 2]})",
                            R"({"p": 1})", R"({"p": [1, 2], "p": [3, 4]})", "[]"}) {
        EXPECT_FALSE(read_app_presets(value(bad))) << bad;
    }
    EXPECT_EQ(read_app_presets(value(R"({"p": [1]})")).error().message, "invalid length 1, expected a tuple of size 2");
}

}  // namespace
}  // namespace tesk::protocol
