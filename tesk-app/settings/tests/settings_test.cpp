/*
 * Checks the settings code mostly through real files: a test puts text or a record at path_,
 * loads, saves or updates it, and then compares the record read back, the bytes on disk or the
 * list of files in the folder. The fixture gives a test its own folder, so that list is exact and
 * a stray copy or temporary shows up. Documents built by doc_with_config carry
 * "taskora_glass_theme": 7, which tells a file that was used from one that gave way to the
 * defaults.
 */
#include "tesk-app/settings/settings.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "tesk-platform/paths.hpp"

namespace tesk::app::settings {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty string, not an error; this is why the golden text
// is checked for being empty before it is compared.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Binary mode keeps the bytes as given, which the rows with "\r\n" or broken UTF-8 depend on.
void write_all(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep test processes that run side by side apart. The
        // removal clears what an earlier run with the same id may have left.
        dir_ = fs::temp_directory_path() / ("tesk-settings-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = dir_ / "tesk_settings.json";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Sorted because a directory is listed in no fixed order, and the tests compare against whole
    // lists. Folders are listed as well as files.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
    fs::path path_;
};

// The sixteen required members of "config", as a hand-edited file would hold them.
const std::string REQUIRED =
    R"("max_size": 1280, "video_bit_rate": 8000000, "max_fps": 60, "video_codec": "H264",
       "audio_enabled": true, "audio_codec": "Opus", "turn_screen_off": false, "stay_awake": true,
       "clipboard_sync": true, "hid_mode": false, "gamepad_enabled": true, "virtual_cam_enabled": false,
       "display_id": 0, "control_enabled": true, "socket_name": "plenyx", "local_port": 27183)";

// A document whose config holds the required members with one of them replaced (or none).
std::string doc_with_config(const std::string& key = "", const std::string& value = "",
                            const std::string& outside = "") {
    // value is raw JSON, so a string brings its own quotes, and a value may carry further members
    // behind it: 60, "zz": {"deep": [1]} adds an unknown key inside config. outside is placed
    // after the glass theme, at the top level.
    std::string config = REQUIRED;
    if (!key.empty()) {
        const auto at = config.find("\"" + key + "\"");
        // The replaced stretch ends at the next comma, or at the end of the text for local_port,
        // the last member. This holds as long as no value in REQUIRED contains a comma. The key
        // must be present: with at as npos, replace throws.
        const auto end = config.find(',', at) == std::string::npos ? config.size() : config.find(',', at);
        config.replace(at, end - at, "\"" + key + "\": " + value);
    }
    return "{\"config\": {" + config + "}, \"taskora_glass_theme\": 7" + (outside.empty() ? "" : ", " + outside) + "}";
}

// A document whose config lacks one required member.
std::string doc_without(const std::string& key) {
    std::string doc = doc_with_config();
    const auto at = doc.find("\"" + key + "\"");
    const auto comma = doc.find(',', at);
    const auto brace = doc.find('}', at);
    // Usually the member goes together with the comma behind it. For local_port the closing brace
    // of config comes before the next comma, so the comma in front is removed instead; otherwise
    // the object would end in a comma and be refused for that, not for the missing member.
    if (comma < brace) return doc.erase(at, comma + 1 - at);
    const auto before = doc.rfind(',', at);
    return doc.erase(before, brace - before);
}

TEST_F(SettingsFile, DefaultsMatchTheGoldenFile) {
    const std::string golden = read_all(TESK_SETTINGS_GOLDEN);
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(serialize_settings(default_settings()), golden);
    EXPECT_EQ(parse_settings(golden), default_settings());

    // No file: the defaults, and the first write creates the complete file.
    EXPECT_EQ(load_settings_from(path_), default_settings());
    // The save finds the file Missing and has nothing to back up, so no .bak appears in the list
    // below.
    save_settings_to(path_, load_settings_from(path_));
    EXPECT_EQ(read_all(path_), golden);
    EXPECT_EQ(files(), std::vector<std::string>{"tesk_settings.json"});
}

TEST_F(SettingsFile, SettingsPathIsBesideTheExecutable) {
    const auto dir = platform::executable_dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(settings_path(), *dir / "tesk_settings.json");
}

TEST_F(SettingsFile, TableOfFilesRead) {
    Settings glass = default_settings();
    glass.taskora_glass_theme = 7;
    // A row states its expected record as glass plus one change; s is a copy, so rows do not
    // affect each other.
    auto with = [&](auto change) {
        Settings s = glass;
        change(s);
        return s;
    };
    const Settings defaults = default_settings();
    struct Case {
        const char* name;
        std::string text;
        Settings want;
    };
    // The rows fall into three groups: corrected values that leave the rest of the file in use,
    // values kept as written, and files refused as a whole, which must give defaults and not
    // glass. For the port limit, 65472 + 63 = 65535 is the last port there is, so 65472 is kept
    // while 65473 falls back to 27183, the value glass already has.
    const Case cases[] = {
        {"empty object", "{}", defaults},
        {"required members only", doc_with_config(), glass},
        {"max_size above the limit", doc_with_config("max_size", "5000"),
         with([](Settings& s) { s.config.max_size = 4096; })},
        {"max_size 0 stays", doc_with_config("max_size", "0"), with([](Settings& s) { s.config.max_size = 0; })},
        {"bit rate too low", doc_with_config("video_bit_rate", "50"),
         with([](Settings& s) { s.config.video_bit_rate = 100000; })},
        {"bit rate too high", doc_with_config("video_bit_rate", "200000000"),
         with([](Settings& s) { s.config.video_bit_rate = 100000000; })},
        {"max_fps above the limit", doc_with_config("max_fps", "1000"),
         with([](Settings& s) { s.config.max_fps = 240; })},
        {"port 0 falls back", doc_with_config("local_port", "0"), glass},
        {"port without room for the candidates", doc_with_config("local_port", "65473"), glass},
        {"highest usable port", doc_with_config("local_port", "65472"),
         with([](Settings& s) { s.config.local_port = 65472; })},
        {"empty socket name falls back", doc_with_config("socket_name", R"("")"), glass},
        {"unsafe socket name falls back", doc_with_config("socket_name", R"("x; reboot")"), glass},
        {"other socket name kept", doc_with_config("socket_name", R"("tesk_taskora_2")"),
         with([](Settings& s) { s.config.socket_name = "tesk_taskora_2"; })},
        {"unknown keys at both levels", doc_with_config("max_fps", R"(60, "zz": {"deep": [1]})", R"("future": null)"),
         glass},
        {"pinned desktop empty list", doc_with_config("", "", R"("taskora_pinned_desktop": [])"),
         with([](Settings& s) { s.taskora_pinned_desktop = std::vector<std::string>{}; })},
        {"every top-level key",
         R"({"audio_muted": true, "keymap_enabled": true, "last_serial": "R58M", "taskora_wallpaper_preset": 255,
             "taskora_wallpaper_path": "/w.png", "taskora_pinned_desktop": ["a"], "taskora_pinned_taskbar": ["b", "c"],
             "taskora_app_presets": {"com.x": [1, 2]}, "taskora_glass_theme": 0, "last_wifi_addr": "10.0.0.2:5555",
             "taskora_show_google": false, "taskora_show_clock": false, "taskora_show_telemetry": false,
             "taskora_show_notes": true, "taskora_sticky_note": "catatan", "app_light_theme": true})",
         [] {
             // Apart from the glass theme, each value in the text differs from its default, so a
             // key that was skipped would show. The config is absent and stays at its defaults.
             // 255 is the largest wallpaper preset; the row with 256 below is refused.
             Settings s;
             s.audio_muted = s.keymap_enabled = true;
             s.last_serial = "R58M";
             s.taskora_wallpaper_preset = 255;
             s.taskora_wallpaper_path = "/w.png";
             s.taskora_pinned_desktop = std::vector<std::string>{"a"};
             s.taskora_pinned_taskbar = {"b", "c"};
             s.taskora_app_presets = {{"com.x", {1, 2}}};
             s.last_wifi_addr = "10.0.0.2:5555";
             s.taskora_show_google = s.taskora_show_clock = s.taskora_show_telemetry = false;
             s.taskora_show_notes = true;
             s.taskora_sticky_note = "catatan";
             s.app_light_theme = true;
             return s;
         }()},
        // Unusable files: every key takes its default, also those outside "config".
        {"empty config", R"({"config": {}, "taskora_glass_theme": 7})", defaults},
        {"config without socket_name", doc_without("socket_name"), defaults},
        {"config without local_port", doc_without("local_port"), defaults},
        {"null for a bool", doc_with_config("", "", R"("audio_muted": null)"), defaults},
        {"max_size with a fraction", doc_with_config("max_size", "1280.0"), defaults},
        {"negative max_size", doc_with_config("max_size", "-1"), defaults},
        {"lower-case codec", doc_with_config("video_codec", R"("h264")"), defaults},
        {"duplicate top-level key", doc_with_config("", "", R"("taskora_glass_theme": 7)"), defaults},
        {"preset of one number", doc_with_config("", "", R"("taskora_app_presets": {"a": [1]})"), defaults},
        {"wallpaper preset 256", doc_with_config("", "", R"("taskora_wallpaper_preset": 256)"), defaults},
        {"text after the closing brace", doc_with_config() + " x", defaults},
        {"byte-order mark", "\xEF\xBB\xBF" + doc_with_config(), defaults},
        {"not valid UTF-8", doc_with_config("socket_name", "\"pl\xFFnyx\""), defaults},
        {"blank file", " \r\n\t", defaults},
        {"empty file", "", defaults},
        {"array document", "[]", defaults},
    };
    for (const auto& c : cases) {
        write_all(path_, c.text);
        EXPECT_EQ(load_settings_from(path_), c.want) << c.name << ": " << c.text;
    }
}

TEST_F(SettingsFile, LimitsApplyOnlyWhenReading) {
    Settings s;
    s.config.max_size = 5000;
    s.config.local_port = 0;
    // Saving stores the record unchanged, 5000 and port 0 included; the limit shows only in the
    // load at the end.
    save_settings_to(path_, s);
    const std::string text = read_all(path_);
    EXPECT_NE(text.find("\"max_size\": 5000,"), std::string::npos);
    EXPECT_NE(text.find("\"local_port\": 0\n"), std::string::npos);
    EXPECT_EQ(load_settings_from(path_).config.max_size, 4096u);
}

TEST_F(SettingsFile, UnusableFileIsKeptBesideBeforeTheFirstWrite) {
    // The fraction in max_size spoils the whole file, so audio_muted is lost too and the update
    // starts from the defaults: want differs from them only in keymap_enabled.
    const std::string hand_edited = doc_with_config("max_size", "1280.0", R"("audio_muted": true)");
    write_all(path_, hand_edited);
    update_settings_at(path_, [](Settings& s) { s.keymap_enabled = true; });

    EXPECT_EQ(read_all(dir_ / "tesk_settings.json.bak"), hand_edited);
    Settings want = default_settings();
    want.keymap_enabled = true;
    EXPECT_EQ(load_settings_from(path_), want);

    // The file is usable now: later writes make no further copies.
    update_settings_at(path_, [](Settings& s) { s.audio_muted = true; });
    EXPECT_EQ(files(), (std::vector<std::string>{"tesk_settings.json", "tesk_settings.json.bak"}));

    // A second unusable file does not replace the first copy.
    write_all(path_, "{ broken");
    // .bak holds other bytes, so the copy goes to .bak.1. On the second round .bak.1 already
    // matches and no .bak.2 is made, which leaves three files.
    save_settings_to(path_, default_settings());
    EXPECT_EQ(read_all(dir_ / "tesk_settings.json.bak"), hand_edited);
    EXPECT_EQ(read_all(dir_ / "tesk_settings.json.bak.1"), "{ broken");
    // The same unusable text again is already kept.
    write_all(path_, "{ broken");
    save_settings_to(path_, default_settings());
    EXPECT_EQ(files().size(), 3u);
}

TEST_F(SettingsFile, NonUtf8FileIsKeptToo) {
    // 0xC3 opens a two-byte sequence and 0x28 cannot continue it; the rest is well-formed JSON. No
    // load comes first: the save reads the file itself and finds it unusable.
    write_all(path_, "{\"last_serial\": \"\xC3\x28\"}");
    save_settings_to(path_, default_settings());
    EXPECT_EQ(read_all(dir_ / "tesk_settings.json.bak"), "{\"last_serial\": \"\xC3\x28\"}");
}

TEST_F(SettingsFile, PathThatCannotBeReadIsLeftAlone) {
    // A folder where the file should be: it cannot be copied, so nothing replaces it.
    fs::create_directories(path_ / "inner");
    // The folder is Unreadable, copy_file fails on it, and the save returns before writing.
    save_settings_to(path_, default_settings());
    EXPECT_TRUE(fs::is_directory(path_ / "inner"));
    EXPECT_EQ(load_settings_from(path_), default_settings());
    // A folder that does not exist: nothing is written and nothing fails.
    save_settings_to(dir_ / "missing" / "tesk_settings.json", default_settings());
    // Here the state is Missing, so the save goes on to the write, which fails and is logged
    // without creating the folder.
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(SettingsFile, WritesReplaceTheFileInOneStep) {
    save_settings_to(path_, default_settings());
    const std::string before = read_all(path_);
    // A second name for the old file keeps its bytes: the write went to a new file that was
    // renamed over the old one, not into the old file.
    fs::create_hard_link(path_, dir_ / "old");
    Settings s;
    s.app_light_theme = true;
    save_settings_to(path_, s);
    EXPECT_EQ(read_all(dir_ / "old"), before);
    EXPECT_EQ(load_settings_from(path_), s);
    // No temporary is left, and no .bak either, since the replaced file was usable.
    EXPECT_EQ(files(), (std::vector<std::string>{"old", "tesk_settings.json"}));
}

TEST_F(SettingsFile, SaveKeepsTheFileModeAndClearsStaleTemporaries) {
    save_settings_to(path_, default_settings());
    ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
    // A save that was killed mid-write (SIGXFSZ) by a process that has ended.
    pid_t gone = ::fork();
    // _exit ends the child without running exit handlers or flushing the output buffers it
    // inherited from the test. Once waitpid has collected it, its id, used in the name of the
    // leftover below, no longer stands for a running process.
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    write_all(dir_ / ("tesk_settings.json.tmp." + std::to_string(gone) + ".0"), "{\"config\": {");

    update_settings_at(path_, [](Settings& s) { s.audio_muted = true; });
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type. A new file takes the place of
    // the old one, so 0600 has to be carried over to it.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "a private settings file stays private";
    EXPECT_TRUE(load_settings_from(path_).audio_muted);
    EXPECT_EQ(files(), (std::vector<std::string>{"tesk_settings.json"}));
}

TEST_F(SettingsFile, OversizedFileIsNotReadAndIsKept) {
    std::string huge = doc_with_config();
    // The padding goes in front of the last brace, so the text stays valid JSON with one unknown
    // key; by content alone it would load. The pad is as long as the limit by itself, so the whole
    // file exceeds it.
    huge.insert(huge.size() - 1, ", \"pad\": \"" + std::string(MAX_SETTINGS_FILE_SIZE, ' ') + "\"");
    write_all(path_, huge);
    EXPECT_EQ(load_settings_from(path_), default_settings());
    update_settings_at(path_, [](Settings& s) { s.app_light_theme = true; });
    EXPECT_TRUE(load_settings_from(path_).app_light_theme);
    EXPECT_EQ(read_all(dir_ / "tesk_settings.json.bak"), huge) << "the unread file is kept beside";
}

TEST_F(SettingsFile, SymbolicLinkIsKept) {
    fs::create_directories(dir_ / "real");
    save_settings_to(dir_ / "real" / "settings.json", default_settings());
    fs::create_symlink(dir_ / "real" / "settings.json", path_);
    update_settings_at(path_, [](Settings& s) { s.audio_muted = true; });
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_TRUE(load_settings_from(dir_ / "real" / "settings.json").audio_muted);
}

TEST_F(SettingsFile, ReadModifyWriteKeepsOtherKeysAndDropsUnknownOnes) {
    // future_key does not make the file unusable, but Settings has no field for it, so it is gone
    // after the write. The keys that the change did not touch come through from the file.
    write_all(path_, doc_with_config("", "", R"("future_key": 1, "last_wifi_addr": "192.168.1.5:5555")"));
    update_settings_at(path_, [](Settings& s) {
        s.config.max_fps = 30;
        s.audio_muted = true;
    });
    const Settings got = load_settings_from(path_);
    EXPECT_EQ(got.taskora_glass_theme, 7);
    EXPECT_EQ(got.last_wifi_addr, std::optional<std::string>("192.168.1.5:5555"));
    EXPECT_EQ(got.config.max_fps, 30u);
    EXPECT_TRUE(got.audio_muted);
    EXPECT_EQ(read_all(path_).find("future_key"), std::string::npos);
}

TEST_F(SettingsFile, PresetsAreWrittenInSortedOrder) {
    Settings a;
    a.taskora_app_presets.emplace("org.zeta", std::array<std::uint8_t, 2>{3, 1});
    a.taskora_app_presets.emplace("com.alpha", std::array<std::uint8_t, 2>{0, 2});
    a.taskora_app_presets.emplace("net.mid", std::array<std::uint8_t, 2>{1, 0});
    save_settings_to(path_, a);
    const std::string first = read_all(path_);
    EXPECT_LT(first.find("com.alpha"), first.find("net.mid"));
    EXPECT_LT(first.find("net.mid"), first.find("org.zeta"));
    // Four spaces for a member of a top-level object, six for its array elements; the closing
    // comma shows that another preset follows.
    EXPECT_NE(first.find("    \"com.alpha\": [\n      0,\n      2\n    ],"), std::string::npos) << first;

    // Saving what was read gives the same bytes.
    save_settings_to(path_, load_settings_from(path_));
    EXPECT_EQ(read_all(path_), first);
}

}  // namespace
}  // namespace tesk::app::settings
