/*
 * Converts session settings and a few smaller values between C++ and JSON. Writing builds ordered
 * documents, which dump_indented turns into text. Reading goes from parse_session_config through
 * read_session_config to read_field, which picks the reader for one member by its index in FIELDS.
 * Reading stops at the first error, and the error carries a position in the text so that the
 * caller can point at the cause. The order of FIELDS ties the table, the switch in read_field and
 * the array form together.
 */
#include "tesk-protocol/config_json.hpp"

#include <bitset>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tesk::protocol {

using json::Error;
using json::Value;

namespace {

// Accepts a variant as a plain string, "H264", or as an object with that name as its single key
// and null as the value, {"H264": null}. Names are matched exactly, including case.
template <typename E, std::size_t N>
std::expected<E, Error> read_enum(const Value& value, const std::array<E, N>& variants) {
    auto by_name = [&](const std::string& name) -> std::expected<E, Error> {
        for (const E v : variants) {
            if (variant_name(v) == name) return v;
        }
        // The message lists the allowed names in the order of the variants array, such as `H264`,
        // `H265`, `Av1`.
        std::string expected;
        for (std::size_t i = 0; i < N; ++i) {
            expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", variant_name(variants[i]));
        }
        return std::unexpected(
            Error{fmt::format("unknown variant `{}`, expected one of {}", name, expected), value.position});
    };
    if (value.kind == Value::Kind::String) return by_name(value.text);
    if (value.kind == Value::Kind::Object) {
        if (value.members.size() != 1) {
            return std::unexpected(
                Error{fmt::format("invalid length {}, expected map with a single key", value.members.size()),
                      value.position});
        }
        const auto& member = value.members.front();
        auto v = by_name(member.key);
        // by_name reports the position of the whole value; for the object form the error is moved
        // to the member that holds the wrong name.
        if (!v) return std::unexpected(Error{v.error().message, member.position});
        // The name is checked first, so an unknown name is reported even when its value is wrong
        // as well.
        if (member.value.kind != Value::Kind::Null)
            return std::unexpected(json::invalid_type(member.value, "unit variant"));
        return v;
    }
    return std::unexpected(json::invalid_type(value, "variant identifier"));
}

constexpr std::array<VideoCodec, 3> VIDEO_CODECS{VideoCodec::H264, VideoCodec::H265, VideoCodec::Av1};
constexpr std::array<AudioCodec, 4> AUDIO_CODECS{AudioCodec::Opus, AudioCodec::Aac, AudioCodec::Flac, AudioCodec::Raw};
constexpr std::array<VideoSource, 3> VIDEO_SOURCES{VideoSource::Display, VideoSource::CameraBack,
                                                   VideoSource::CameraFront};
constexpr std::array<VideoRotation, 4> ROTATIONS{VideoRotation::Deg0, VideoRotation::Deg90, VideoRotation::Deg180,
                                                 VideoRotation::Deg270};

std::expected<std::uint32_t, Error> read_u32(const Value& v) {
    return json::read_unsigned_as<std::uint32_t>(v, "u32");
}

std::expected<std::uint16_t, Error> read_u16(const Value& v) {
    return json::read_unsigned_as<std::uint16_t>(v, "u16");
}

// The members of the object form, in field order; `required` marks those whose absence
// fails the read.
struct FieldSpec {
    std::string_view key;
    bool required;
};

// The position of an entry is its index in the array form and its case number in read_field. A new
// field needs an entry here, a case there, a line in session_config_to_json and a new count in the
// length message. Inserting one in the middle shifts the meaning of existing array documents.
constexpr std::array<FieldSpec, 22> FIELDS{{
    {"max_size", true},
    {"video_bit_rate", true},
    {"max_fps", true},
    {"video_codec", true},
    {"video_source", false},
    {"video_rotation", false},
    {"video_mirror", false},
    {"audio_enabled", true},
    {"audio_codec", true},
    {"turn_screen_off", true},
    {"stay_awake", true},
    {"clipboard_sync", true},
    {"hid_mode", true},
    {"gamepad_enabled", true},
    {"virtual_cam_enabled", true},
    {"display_id", true},
    {"virtual_display", false},
    {"start_app", false},
    {"display_decorations", false},
    {"control_enabled", true},
    {"socket_name", true},
    {"local_port", true},
}};

// Reads one value into the member that FIELDS lists at this index. The two must be changed
// together, as nothing checks that they agree.
std::expected<void, Error> read_field(SessionConfig& c, std::size_t index, const Value& v) {
    switch (index) {
        case 0:
            return json::assign(c.max_size, read_u32(v));
        case 1:
            return json::assign(c.video_bit_rate, read_u32(v));
        case 2:
            return json::assign(c.max_fps, read_u32(v));
        case 3:
            return json::assign(c.video_codec, read_enum(v, VIDEO_CODECS));
        case 4:
            return json::assign(c.video_source, read_enum(v, VIDEO_SOURCES));
        case 5:
            return json::assign(c.video_rotation, read_enum(v, ROTATIONS));
        case 6:
            return json::assign(c.video_mirror, json::read_bool(v));
        case 7:
            return json::assign(c.audio_enabled, json::read_bool(v));
        case 8:
            return json::assign(c.audio_codec, read_enum(v, AUDIO_CODECS));
        case 9:
            return json::assign(c.turn_screen_off, json::read_bool(v));
        case 10:
            return json::assign(c.stay_awake, json::read_bool(v));
        case 11:
            return json::assign(c.clipboard_sync, json::read_bool(v));
        case 12:
            return json::assign(c.hid_mode, json::read_bool(v));
        case 13:
            return json::assign(c.gamepad_enabled, json::read_bool(v));
        case 14:
            return json::assign(c.virtual_cam_enabled, json::read_bool(v));
        case 15:
            return json::assign(c.display_id, read_u32(v));
        case 16:
            return json::assign(c.virtual_display, read_optional_string(v));
        case 17:
            return json::assign(c.start_app, read_optional_string(v));
        case 18:
            return json::assign(c.display_decorations, json::read_bool(v));
        case 19:
            return json::assign(c.control_enabled, json::read_bool(v));
        case 20:
            return json::assign(c.socket_name, json::read_string(v));
        // Stands for index 21, local_port. Any higher index would land here too, so a new last
        // field needs its own case.
        default:
            return json::assign(c.local_port, read_u16(v));
    }
}

Error end_error(const Value& v, std::string message) {
    // Errors found once the whole object is read point at its first character.
    return Error{std::move(message), v.position};
}

}  // namespace

// Members keep the order in which they are added, here the order of FIELDS. All 22 are written,
// including those the reader can do without.
nlohmann::ordered_json session_config_to_json(const SessionConfig& c) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["max_size"] = c.max_size;
    j["video_bit_rate"] = c.video_bit_rate;
    j["max_fps"] = c.max_fps;
    j["video_codec"] = std::string(variant_name(c.video_codec));
    j["video_source"] = std::string(variant_name(c.video_source));
    j["video_rotation"] = std::string(variant_name(c.video_rotation));
    j["video_mirror"] = c.video_mirror;
    j["audio_enabled"] = c.audio_enabled;
    j["audio_codec"] = std::string(variant_name(c.audio_codec));
    j["turn_screen_off"] = c.turn_screen_off;
    j["stay_awake"] = c.stay_awake;
    j["clipboard_sync"] = c.clipboard_sync;
    j["hid_mode"] = c.hid_mode;
    j["gamepad_enabled"] = c.gamepad_enabled;
    j["virtual_cam_enabled"] = c.virtual_cam_enabled;
    j["display_id"] = c.display_id;
    // An unset text is written as null rather than left out; read_optional_string turns null back
    // into unset.
    j["virtual_display"] = optional_string_to_json(c.virtual_display);
    j["start_app"] = optional_string_to_json(c.start_app);
    j["display_decorations"] = c.display_decorations;
    j["control_enabled"] = c.control_enabled;
    j["socket_name"] = c.socket_name;
    j["local_port"] = c.local_port;
    return j;
}

// Takes two forms: an array with all 22 values in the order of FIELDS, or an object whose members
// may come in any order. Only the object form may leave out optional members.
std::expected<SessionConfig, Error> read_session_config(const Value& value) {
    SessionConfig config;  // the six optional members keep these defaults when absent
    if (value.kind == Value::Kind::Array) {
        const std::size_t n = value.items.size();
        // Elements are read before the length is judged, so a wrong value in a short array is
        // reported ahead of the length. Elements past the 22nd are not read, but they still make
        // the length wrong.
        for (std::size_t i = 0; i < n && i < FIELDS.size(); ++i) {
            if (auto ok = read_field(config, i, value.items[i]); !ok) return std::unexpected(ok.error());
        }
        if (n != FIELDS.size()) {
            return std::unexpected(
                end_error(value, fmt::format("invalid length {}, expected struct SessionConfig with 22 elements", n)));
        }
        return config;
    }
    if (value.kind != Value::Kind::Object) return std::unexpected(json::invalid_type(value, "struct SessionConfig"));
    // One bit for each entry of FIELDS, used both to refuse repeated members and to find missing
    // ones.
    std::bitset<FIELDS.size()> seen;
    for (const auto& member : value.members) {
        std::size_t index = FIELDS.size();
        for (std::size_t i = 0; i < FIELDS.size(); ++i) {
            if (FIELDS[i].key == member.key) {
                index = i;
                break;
            }
        }
        // Skipping comes before the duplicate check, so an unknown member may even appear twice.
        if (index == FIELDS.size()) continue;  // unknown member: skipped with its value
        // A repeated known member is an error even if both values are equal; neither the first nor
        // the last wins silently.
        if (seen[index]) {
            return std::unexpected(Error{fmt::format("duplicate field `{}`", member.key), member.position});
        }
        seen[index] = true;
        if (auto ok = read_field(config, index, member.value); !ok) return std::unexpected(ok.error());
    }
    // Runs after all members are read, so a wrong value is reported before a missing member. Only
    // the first gap in FIELDS order is named: an empty object gives "missing field `max_size`".
    for (std::size_t i = 0; i < FIELDS.size(); ++i) {
        if (FIELDS[i].required && !seen[i]) {
            return std::unexpected(end_error(value, fmt::format("missing field `{}`", FIELDS[i].key)));
        }
    }
    return config;
}

// Syntax errors and wrong content come back through the same error type, so callers need only one
// check.
std::expected<SessionConfig, Error> parse_session_config(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return std::unexpected(doc.error());
    return read_session_config(*doc);
}

std::string dump_indented(const nlohmann::ordered_json& document) {
    // Indents by two spaces and leaves non-ASCII characters as UTF-8 instead of escaping them.
    // Bytes that are not valid UTF-8 become the replacement character; the library's default would
    // be to throw.
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// An empty text stays "" and only an unset one becomes null, so the two remain distinct.
nlohmann::ordered_json optional_string_to_json(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json string_list_to_json(const std::vector<std::string>& list) {
    // Starting from an explicit array makes an empty list come out as []; a default-constructed
    // value would be null.
    nlohmann::ordered_json j = nlohmann::ordered_json::array();
    for (const auto& s : list) j.push_back(s);
    return j;
}

nlohmann::ordered_json optional_string_list_to_json(const std::optional<std::vector<std::string>>& list) {
    return list ? string_list_to_json(*list) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json app_presets_to_json(const AppPresets& presets) {
    // For the same reason as with lists, no presets give {} and not null.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& [package, pair] : presets) {
        j[package] = nlohmann::ordered_json::array({pair[0], pair[1]});
    }
    return j;
}

// Null is a success that holds an empty optional, so callers must tell "no text" from "failed to
// read": the outer result says whether it worked, the inner one whether there is a text.
std::expected<std::optional<std::string>, Error> read_optional_string(const Value& value) {
    if (value.kind == Value::Kind::Null) return std::optional<std::string>{};
    if (value.kind != Value::Kind::String) return std::unexpected(json::invalid_type(value, "a string"));
    return std::optional<std::string>{value.text};
}

std::expected<std::uint8_t, Error> read_u8(const Value& value) {
    // The upper limit of 255 goes into the read itself, so the cast below has nothing to cut off.
    auto r = json::read_unsigned(value, UINT8_MAX, "u8");
    if (!r) return std::unexpected(r.error());
    return static_cast<std::uint8_t>(*r);
}

std::expected<std::vector<std::string>, Error> read_string_list(const Value& value) {
    if (value.kind != Value::Kind::Array) return std::unexpected(json::invalid_type(value, "a sequence"));
    std::vector<std::string> list;
    list.reserve(value.items.size());
    for (const auto& item : value.items) {
        auto s = json::read_string(item);
        // One bad item fails the whole list; a partly filled list is never returned.
        if (!s) return std::unexpected(s.error());
        list.push_back(std::move(*s));
    }
    return list;
}

// Null gives an unset list, while [] gives a list that is set but empty. Anything else is left to
// read_string_list, including the error for a wrong kind.
std::expected<std::optional<std::vector<std::string>>, Error> read_optional_string_list(const Value& value) {
    if (value.kind == Value::Kind::Null) return std::optional<std::vector<std::string>>{};
    auto list = read_string_list(value);
    if (!list) return std::unexpected(list.error());
    return std::optional<std::vector<std::string>>{std::move(*list)};
}

// Reads an object that maps each name to an array of exactly two numbers from 0 to 255, the form
// app_presets_to_json writes.
std::expected<AppPresets, Error> read_app_presets(const Value& value) {
    if (value.kind != Value::Kind::Object) return std::unexpected(json::invalid_type(value, "a map"));
    AppPresets presets;
    for (const auto& member : value.members) {
        const Value& v = member.value;
        if (v.kind != Value::Kind::Array) return std::unexpected(json::invalid_type(v, "a tuple of size 2"));
        std::array<std::uint8_t, 2> pair{};
        // At most two elements are read, and before the length check: [1, "x", 3] is reported for
        // "x", [1, 2, 3] for its length. The bound on i also keeps a long array from writing past
        // pair.
        for (std::size_t i = 0; i < v.items.size() && i < 2; ++i) {
            auto n = read_u8(v.items[i]);
            if (!n) return std::unexpected(n.error());
            pair[i] = *n;
        }
        if (v.items.size() != 2) {
            return std::unexpected(
                Error{fmt::format("invalid length {}, expected a tuple of size 2", v.items.size()), v.position});
        }
        // emplace does not replace an existing entry but reports it, which is how a repeated name
        // is found. Its value has been checked by then, so a bad value is reported first.
        if (!presets.emplace(member.key, pair).second) {
            return std::unexpected(Error{fmt::format("duplicate field `{}`", member.key), member.position});
        }
    }
    return presets;
}

}  // namespace tesk::protocol
