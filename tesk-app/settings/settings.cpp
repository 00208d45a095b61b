/*
 * Turns the settings record into JSON text and back, and moves that text to and from disk. A load
 * runs read_file, then parse_settings, then apply_load_rules, and ends in the defaults when the
 * file cannot be taken as a whole. A save builds the text first, reads the present file again only
 * to learn its state, copies it aside if it was unreadable or unusable, and then replaces it.
 * KEYS, read_member and serialize_settings describe the same seventeen fields and have to change
 * together.
 */
#include "tesk-app/settings/settings.hpp"

#include <array>
#include <bitset>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tesk-platform/files.hpp"
#include "tesk-platform/paths.hpp"
#include "tesk-protocol/wire.hpp"
#include "tesk-runtime/log.hpp"

namespace tesk::app::settings {

namespace fs = std::filesystem;
using protocol::json::Error;
using protocol::json::Value;

namespace {

auto log() {
    return runtime::logger("tesk_app::settings");
}

// A key's position here is the number read_member switches on: "last_serial" is entry 3 and goes
// to case 3. Inserting a key anywhere but at the end shifts the later ones, so their cases must be
// renumbered too.
constexpr std::array<std::string_view, 17> KEYS{
    "config",
    "audio_muted",
    "keymap_enabled",
    "last_serial",
    "taskora_wallpaper_preset",
    "taskora_wallpaper_path",
    "taskora_pinned_desktop",
    "taskora_pinned_taskbar",
    "taskora_app_presets",
    "taskora_glass_theme",
    "last_wifi_addr",
    "taskora_show_google",
    "taskora_show_clock",
    "taskora_show_telemetry",
    "taskora_show_notes",
    "taskora_sticky_note",
    "app_light_theme",
};

// index must be a position in KEYS. The default branch serves the last one, 16, so a key appended
// as 17 without a case of its own would be read into app_light_theme.
std::expected<void, Error> read_member(Settings& s, std::size_t index, const Value& v) {
    namespace p = protocol;
    namespace j = protocol::json;
    switch (index) {
        case 0:
            return j::assign(s.config, p::read_session_config(v));
        case 1:
            return j::assign(s.audio_muted, j::read_bool(v));
        case 2:
            return j::assign(s.keymap_enabled, j::read_bool(v));
        case 3:
            return j::assign(s.last_serial, p::read_optional_string(v));
        case 4:
            return j::assign(s.taskora_wallpaper_preset, p::read_u8(v));
        case 5:
            return j::assign(s.taskora_wallpaper_path, p::read_optional_string(v));
        case 6:
            return j::assign(s.taskora_pinned_desktop, p::read_optional_string_list(v));
        case 7:
            return j::assign(s.taskora_pinned_taskbar, p::read_string_list(v));
        case 8:
            return j::assign(s.taskora_app_presets, p::read_app_presets(v));
        case 9:
            return j::assign(s.taskora_glass_theme, p::read_u8(v));
        case 10:
            return j::assign(s.last_wifi_addr, p::read_optional_string(v));
        case 11:
            return j::assign(s.taskora_show_google, j::read_bool(v));
        case 12:
            return j::assign(s.taskora_show_clock, j::read_bool(v));
        case 13:
            return j::assign(s.taskora_show_telemetry, j::read_bool(v));
        case 14:
            return j::assign(s.taskora_show_notes, j::read_bool(v));
        case 15:
            return j::assign(s.taskora_sticky_note, j::read_string(v));
        default:
            return j::assign(s.app_light_theme, j::read_bool(v));
    }
}

// What reading the file found.
enum class FileState { Missing, Unreadable, Unusable, Usable };

// settings holds the defaults unless state is Usable; then it is the record as parsed, before any
// limit is applied.
struct ReadResult {
    FileState state = FileState::Missing;
    Settings settings;
    std::string problem;  // why the file could not be read or used
};

ReadResult read_file(const fs::path& path) {
    ReadResult result;
    result.settings = default_settings();
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        // A path that does not exist counts as Missing whether or not status reports it through
        // ec. Any other error, such as a parent folder that may not be searched, is Unreadable,
        // which makes a save try a backup before it writes.
        result.state = ec && ec != std::errc::no_such_file_or_directory ? FileState::Unreadable : FileState::Missing;
        result.problem = ec ? ec.message() : "no such file";
        return result;
    }
    if (!fs::is_regular_file(status)) {
        result.state = FileState::Unreadable;
        result.problem = "not a regular file";
        return result;
    }
    auto read = platform::read_small_file(path, MAX_SETTINGS_FILE_SIZE);
    if (!read && read.error() == std::errc::file_too_large) {
        // Kept as it is (backed up before a save replaces it), never read into memory.
        result.state = FileState::Unusable;
        result.problem = fmt::format("the file is larger than {} bytes", MAX_SETTINGS_FILE_SIZE);
        log()->warn("Settings file too large, not read path={} limit={}", path.string(), MAX_SETTINGS_FILE_SIZE);
        return result;
    }
    if (!read) {
        result.state = FileState::Unreadable;
        result.problem = "the file cannot be read";
        return result;
    }
    std::string text = std::move(*read);
    if (!protocol::is_valid_utf8(text)) {
        result.state = FileState::Unusable;
        result.problem = "not valid UTF-8";
        return result;
    }
    auto parsed = parse_settings(text);
    if (!parsed) {
        result.state = FileState::Unusable;
        result.problem = parsed.error().to_string();
        return result;
    }
    result.state = FileState::Usable;
    result.settings = std::move(*parsed);
    return result;
}

// Comparing with both end iterators makes files of different length unequal instead of running
// past the shorter one. If either file cannot be opened the answer is false, so back_up moves on
// to the next name.
bool same_contents(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

// Copies the file that could not be used beside itself; false when no copy could be made.
bool back_up(const fs::path& path) {
    // Tries .bak, then .bak.1 up to .bak.99. A name taken by different bytes is passed over; a
    // name that already holds the same bytes ends the search as a success, so the same broken file
    // does not pile up copies.
    for (int n = 0; n < 100; ++n) {
        fs::path backup = path;
        backup += n == 0 ? std::string(".bak") : fmt::format(".bak.{}", n);
        std::error_code ec;
        if (fs::exists(backup, ec)) {
            if (same_contents(path, backup)) return true;  // already kept
            continue;
        }
        // copy_options::none makes an existing target an error, so a file that appears under this
        // name after the exists check is not overwritten. A failed copy ends the search, and the
        // false result stops the save.
        if (fs::copy_file(path, backup, fs::copy_options::none, ec)) {
            log()->warn("Settings file was unusable, kept a copy before replacing it path={} backup={}", path.string(),
                        backup.string());
            return true;
        }
        log()->error("Cannot back up the unusable settings file, leaving it unchanged path={} error={}", path.string(),
                     ec.message());
        return false;
    }
    log()->error("No free backup name for the unusable settings file, leaving it unchanged path={}", path.string());
    return false;
}

bool write_atomically(const fs::path& path, const std::string& text) {
    if (auto ok = platform::write_file_atomically(path, text); !ok) {
        log()->warn("Cannot write the settings file path={} error={}", path.string(), ok.error().message());
        return false;
    }
    return true;
}

}  // namespace

Settings default_settings() {
    return Settings{};
}

fs::path settings_path() {
    if (const auto dir = platform::executable_dir(); dir && !dir->empty()) return *dir / SETTINGS_FILE_NAME;
    return fs::path(SETTINGS_FILE_NAME);
}

// Starts from a default record and overwrites a field for each known key, so absent keys keep
// their defaults and "{}" gives default_settings(). The first bad value ends the parse and the
// half-filled record is dropped: with an empty "config" object, a valid "taskora_glass_theme": 7
// beside it is lost as well.
std::expected<Settings, Error> parse_settings(std::string_view text) {
    auto doc = protocol::json::parse(text);
    if (!doc) return std::unexpected(doc.error());
    if (doc->kind != Value::Kind::Object) return std::unexpected(protocol::json::invalid_type(*doc, "struct Settings"));
    Settings settings;
    std::bitset<KEYS.size()> seen;
    for (const auto& member : doc->members) {
        // 17, one past the last entry, stands for "not found"; it has to be ruled out before index
        // is used on seen or passed to read_member.
        std::size_t index = KEYS.size();
        for (std::size_t i = 0; i < KEYS.size(); ++i) {
            if (KEYS[i] == member.key) {
                index = i;
                break;
            }
        }
        if (index == KEYS.size()) continue;  // unknown keys are skipped with their values
        if (seen[index])
            return std::unexpected(Error{fmt::format("duplicate field `{}`", member.key), member.position});
        seen[index] = true;
        if (auto ok = read_member(settings, index, member.value); !ok) return std::unexpected(ok.error());
    }
    return settings;
}

std::vector<std::string_view> apply_load_rules(Settings& settings) {
    auto& c = settings.config;
    if (c.max_size > 4096) c.max_size = 4096;
    // The bounds are included: 50 becomes 100000 and 200000000 becomes 100000000. These
    // corrections are made silently; only the two fall-backs below are reported by key.
    if (c.video_bit_rate <= 100000) c.video_bit_rate = 100000;
    if (c.video_bit_rate > 100000000) c.video_bit_rate = 100000000;
    if (c.max_fps > 240) c.max_fps = 240;
    // The views point at string literals, so they stay valid after the return.
    std::vector<std::string_view> fell_back;
    if (!protocol::is_usable_local_port(c.local_port)) {
        c.local_port = protocol::DEFAULT_LOCAL_PORT;
        fell_back.emplace_back("local_port");
    }
    if (!protocol::is_usable_socket_name(c.socket_name)) {
        c.socket_name = std::string(protocol::DEFAULT_SOCKET_NAME);
        fell_back.emplace_back("socket_name");
    }
    return fell_back;
}

Settings load_settings_from(const fs::path& path) {
    ReadResult r = read_file(path);
    if (r.state != FileState::Usable) {
        if (r.state != FileState::Missing) {
            log()->debug("Settings file not used, taking the defaults path={} reason={}", path.string(), r.problem);
        }
        return default_settings();
    }
    // Copied first because apply_load_rules overwrites the rejected values that the warning
    // prints.
    const auto original = r.settings.config;
    for (const auto key : apply_load_rules(r.settings)) {
        // A key other than local_port prints the socket name, so a new fall-back key needs its own
        // branch here.
        log()->warn("Unusable value in the settings file, using the default key={} value={}", key,
                    key == "local_port" ? std::to_string(original.local_port) : original.socket_name);
    }
    return r.settings;
}

Settings load_settings() {
    return load_settings_from(settings_path());
}

// ordered_json keeps insertion order, so the order of these statements is the order in the file. A
// key written here but absent from KEYS would be skipped as unknown on the next read, and its
// value would be lost.
std::string serialize_settings(const Settings& s) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["config"] = protocol::session_config_to_json(s.config);
    doc["audio_muted"] = s.audio_muted;
    doc["keymap_enabled"] = s.keymap_enabled;
    doc["last_serial"] = protocol::optional_string_to_json(s.last_serial);
    doc["taskora_wallpaper_preset"] = s.taskora_wallpaper_preset;
    doc["taskora_wallpaper_path"] = protocol::optional_string_to_json(s.taskora_wallpaper_path);
    doc["taskora_pinned_desktop"] = protocol::optional_string_list_to_json(s.taskora_pinned_desktop);
    doc["taskora_pinned_taskbar"] = protocol::string_list_to_json(s.taskora_pinned_taskbar);
    doc["taskora_app_presets"] = protocol::app_presets_to_json(s.taskora_app_presets);
    doc["taskora_glass_theme"] = s.taskora_glass_theme;
    doc["last_wifi_addr"] = protocol::optional_string_to_json(s.last_wifi_addr);
    doc["taskora_show_google"] = s.taskora_show_google;
    doc["taskora_show_clock"] = s.taskora_show_clock;
    doc["taskora_show_telemetry"] = s.taskora_show_telemetry;
    doc["taskora_show_notes"] = s.taskora_show_notes;
    doc["taskora_sticky_note"] = s.taskora_sticky_note;
    doc["app_light_theme"] = s.app_light_theme;
    return protocol::dump_indented(doc);
}

void save_settings_to(const fs::path& link_or_path, const Settings& settings) {
    // A settings file that is a symbolic link is replaced where it points, keeping the link.
    fs::path path = link_or_path;
    std::error_code link_ec;
    // A rename onto the link would replace the link itself, so path becomes the file behind it;
    // the state check and the backup then work on that file as well. If the link cannot be
    // resolved, path stays the link.
    if (fs::is_symlink(link_or_path, link_ec)) {
        if (auto target = fs::weakly_canonical(link_or_path, link_ec); !link_ec) path = std::move(target);
    }
    std::string text;
    // The text is built before anything on disk is touched, so an exception here leaves the old
    // file as it was.
    try {
        text = serialize_settings(settings);
    } catch (const std::exception& e) {
        log()->warn("Cannot serialise the settings error={}", e.what());
        return;
    }
    const ReadResult current = read_file(path);
    // A Missing file goes straight to the write and a Usable one is replaced without a copy.
    // back_up runs only for the other two states.
    if ((current.state == FileState::Unreadable || current.state == FileState::Unusable) && !back_up(path)) return;
    write_atomically(path, text);
}

void save_settings(const Settings& settings) {
    save_settings_to(settings_path(), settings);
}

// change sees the record after the load rules, so corrected values are stored with the next
// update: a file with max_size 5000 is written back as 4096. An exception thrown by change leaves
// the file untouched, since the save comes last.
void update_settings_at(const fs::path& path, const std::function<void(Settings&)>& change) {
    Settings settings = load_settings_from(path);
    change(settings);
    save_settings_to(path, settings);
}

void update_settings(const std::function<void(Settings&)>& change) {
    update_settings_at(settings_path(), change);
}

}  // namespace tesk::app::settings
