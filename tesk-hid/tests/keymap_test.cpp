/*
 * Checks how key maps are stored and named: presets and hand-built profiles are written to disk or
 * to JSON text, read back and compared, and malformed input must come back as an error of a given
 * kind and wording. Tests that touch files share a fixture that gives each a folder under the
 * system temp directory and removes it afterwards. Later tests cover key-name normalization, the
 * short badges and labels built from triggers, and the place where the key-map file is looked for.
 * Expected texts are spelled out literally, so a change of indentation, number format or error
 * wording shows up here as a failure.
 */
#include "tesk-hid/keymap.hpp"

#include <csignal>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

using namespace tesk::hid;
namespace fs = std::filesystem;

namespace {

// The folder is only named and cleared in SetUp, not created. A test therefore either calls put,
// which creates it, creates it itself, or relies on write_keymap_profile making the missing
// parents.
class KeymapFile : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // The seed and the test name together form the folder name, so tests of this fixture
        // running side by side do not delete each other's files.
        dir = fs::temp_directory_path() /
              ("tesk-keymap-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Leftovers of an aborted run would otherwise be read as this test's data, or be counted
        // by the directory check in FailedSaveKeepsTheKeyMap.
        fs::remove_all(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Reads in binary so that byte-for-byte comparisons see exactly what is on disk. A file that
    // cannot be opened gives an empty string, not a failure.
    std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Writes the text as it stands, without the profile writer, so broken JSON and invalid UTF-8
    // can be placed on disk. The stream is a temporary that is closed at the end of its statement,
    // so the returned path is ready to read.
    fs::path put(const std::string& text, const char* name = "k.json") {
        fs::create_directories(dir);
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    }
};

// An empty list is written as [] on one line, and the text ends at the brace with no line break.
const char* const EMPTY_PROFILE = "{\n  \"name\": \"Kosong\",\n  \"bindings\": []\n}";

// One binding in the written form (the start of the PUBG preset's second binding).
const char* const AIM_BINDING =
    "    {\n"
    "      \"id\": 2,\n"
    "      \"label\": \"Aim\",\n"
    "      \"trigger\": \"GamepadRightStick\",\n"
    "      \"kind\": {\n"
    "        \"LookStick\": {\n"
    "          \"radius\": 0.13,\n"
    "          \"sensitivity\": 1.0\n"
    "        }\n"
    "      },\n"
    "      \"x\": 0.66,\n"
    "      \"y\": 0.48\n"
    "    },\n";

}  // namespace

// Writes, reads and writes again: equal profiles show that nothing is lost in reading, and equal
// bytes show that the written form is stable. The literal fragments afterwards pin the format
// itself, which a round trip alone would not notice changing.
TEST_F(KeymapFile, PresetsRoundTripByteForByte) {
    for (const auto& preset : {preset_pubg_mobile(), preset_mobile_legends()}) {
        SCOPED_TRACE(preset.name);
        // Neither parent folder exists on the first pass, so the write succeeds only if it creates
        // them. On the second pass the same path already holds the first preset and has to be
        // replaced completely.
        const auto path = dir / "nested" / "more" / "tesk_keymap.json";
        ASSERT_TRUE(write_keymap_profile(preset, path).has_value());
        const std::string first = slurp(path);
        auto back = read_keymap_profile(path);
        ASSERT_TRUE(back.has_value()) << back.error().message;
        EXPECT_EQ(*back, preset);
        ASSERT_TRUE(write_keymap_profile(*back, path).has_value());
        EXPECT_EQ(slurp(path), first);
        EXPECT_EQ(first.back(), '}') << "no line break after the last brace";
        // A search with rfind from position 0 can match only at the very start, so this is a
        // starts-with check.
        EXPECT_EQ(first.rfind("{\n  \"name\": \"", 0), 0u);
    }
    const std::string pubg = keymap_profile_to_json(preset_pubg_mobile());
    // The fragment ends in a comma and a line break, so it matches only while another binding
    // follows this one in the preset.
    EXPECT_NE(pubg.find(AIM_BINDING), std::string::npos) << pubg;
    // Variants that carry a value are written as an object with one member, while those without
    // one, such as Tap, are written as a plain string.
    EXPECT_NE(pubg.find("\"trigger\": {\n        \"GamepadButton\": \"RT\"\n      },"), std::string::npos);
    EXPECT_NE(pubg.find("\"trigger\": {\n        \"Key\": \"space\"\n      },\n      \"kind\": \"Tap\","),
              std::string::npos);
    EXPECT_NE(pubg.find("\"Joystick\": {\n          \"radius\": 0.11\n        }"), std::string::npos);
    EXPECT_NE(pubg.find("\"x\": 0.5,"), std::string::npos);
}

// Covers the edges of the written form: no bindings, the largest 32-bit id, escapes in strings,
// whole-number floats and a float that JSON cannot express.
TEST_F(KeymapFile, EmptyBindingsAndWrittenNumbers) {
    const auto path = dir / "e.json";
    ASSERT_TRUE(write_keymap_profile(KeymapProfile{"Kosong", {}}, path).has_value());
    EXPECT_EQ(slurp(path), EMPTY_PROFILE);
    EXPECT_EQ(read_keymap_profile(path).value(), (KeymapProfile{"Kosong", {}}));

    // The id 4294967295 is the largest that fits in 32 bits. The infinite y is there to show the
    // null output and is replaced before the read-back below, because the reader refuses null for
    // a number.
    KeymapProfile p{"Angka \"kutip\"\n",
                    {{4294967295u, "\xC3\x84 tab\t", BindingTrigger::key_named(" Spacebar"),
                      BindingKind::joystick(1.0f), 1.0f, 0.0f},
                     {7, "big", BindingTrigger::gamepad_button(PadButton::DPadRight), BindingKind::tap(), 1e20f,
                      std::numeric_limits<float>::infinity()}}};
    const std::string text = keymap_profile_to_json(p);
    // Whole numbers keep a fraction digit, so 1 is written as 1.0 and not as 1.
    EXPECT_NE(text.find("\"x\": 1.0,\n      \"y\": 0.0\n"), std::string::npos);
    EXPECT_NE(text.find("\"radius\": 1.0\n"), std::string::npos);
    EXPECT_NE(text.find("\"y\": null"), std::string::npos) << "non-finite floats are written as null";
    EXPECT_NE(text.find("\"name\": \"Angka \\\"kutip\\\"\\n\""), std::string::npos);
    EXPECT_NE(text.find("\"Key\": \" Spacebar\""), std::string::npos) << "key names are stored unchanged";
    // Every finite value reads back to the same 32-bit float.
    p.bindings[1].y = 0.1f + 0.2f;
    // The sum 0.1f + 0.2f has no short exact decimal form, so equality here needs enough digits in
    // the output to identify the same float again.
    auto back = keymap_profile_from_json(keymap_profile_to_json(p));
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, p);
}

// The reader takes more shapes than the writer produces: structs as arrays in field order,
// integers where floats are expected, members in any order, unknown members, and white space
// around the document.
TEST_F(KeymapFile, ReaderAcceptsArraysIntegersAndUnknownKeys) {
    // The first binding is positional: id 3, label, trigger, kind, x 1, y 0, with the pair [0.2,
    // 2] filling radius and sensitivity. The second has its members in reverse order, plus an
    // unknown note and an unknown extra that must be skipped without disturbing the rest.
    const std::string text =
        " [\"Arr\", [[3, \"Fire\", {\"GamepadButton\": \"LT\"}, {\"LookStick\": [0.2, 2]}, 1, 0],"
        " {\"note\": {\"deep\": [1, 2]}, \"y\": 0.25, \"x\": 0.5, \"kind\": {\"Joystick\": {\"radius\": 0.1,"
        " \"extra\": true}}, \"trigger\": \"WasdStick\", \"label\": \"Move\", \"id\": 1}]] \r\n\t";
    auto p = keymap_profile_from_json(text);
    ASSERT_TRUE(p.has_value()) << p.error().message;
    ASSERT_EQ(p->bindings.size(), 2u);
    // A variant without a value may also be given as an object whose member is null. Anything else
    // in that place, such as the 1 tried further down, is an error.
    auto unit_as_object = keymap_profile_from_json(
        "{\"name\": \"U\", \"bindings\": [{\"id\": 1, \"label\": \"\", \"trigger\": {\"WasdStick\": null},"
        " \"kind\": {\"Tap\": null}, \"x\": 0, \"y\": 0}]}");
    ASSERT_TRUE(unit_as_object.has_value()) << unit_as_object.error().message;
    EXPECT_EQ(unit_as_object->bindings[0].trigger, BindingTrigger::of(BindingTrigger::Type::WasdStick));
    EXPECT_FALSE(keymap_profile_from_json(
                     "{\"name\": \"U\", \"bindings\": [{\"id\": 1, \"label\": \"\", \"trigger\": {\"WasdStick\": 1},"
                     " \"kind\": \"Tap\", \"x\": 0, \"y\": 0}]}")
                     .has_value());
    EXPECT_EQ(p->name, "Arr");
    EXPECT_EQ(p->bindings[0], (TouchBinding{3, "Fire", BindingTrigger::gamepad_button(PadButton::LT),
                                            BindingKind::look_stick(0.2f, 2.0f), 1.0f, 0.0f}));
    EXPECT_EQ(p->bindings[1], (TouchBinding{1, "Move", BindingTrigger::of(BindingTrigger::Type::WasdStick),
                                            BindingKind::joystick(0.1f), 0.5f, 0.25f}));
}

// Each row pairs a text with a fragment of the message it must cause. The wording and the
// positions are part of what is tested, so rewording an error in the reader means changing the
// rows here.
TEST_F(KeymapFile, BadFilesGiveClearErrors) {
    // Wraps members in a profile with one binding. The wrapper puts 28 characters before the first
    // member on the same line, which the column numbers in the expected messages depend on.
    const auto binding = [](const std::string& members) {
        return "{\"name\": \"P\", \"bindings\": [{" + members + "}]}";
    };
    // Has every binding field except id, so a row can leave the id out, repeat it or give a bad
    // one while the rest stays valid.
    const std::string ok_fields =
        "\"label\": \"L\", \"trigger\": \"WasdStick\", \"kind\": \"Tap\", \"x\": 0.5, \"y\": 0.5";
    struct Case {
        std::string text;
        std::string message;  // a part of the expected message
    };
    const Case cases[] = {
        {binding(ok_fields), "missing field `id` at line 1 column 28"},
        {"{\"bindings\": []}", "missing field `name`"},
        {"{\"name\": \"a\", \"name\": \"b\", \"bindings\": []}", "duplicate field `name` at line 1 column 23"},
        {binding("\"id\": 1, \"id\": 2, " + ok_fields), "duplicate field `id`"},
        {binding("\"id\": -1, " + ok_fields), "invalid value: integer `-1`, expected u32"},
        {binding("\"id\": 4294967296, " + ok_fields), "invalid value: integer `4294967296`, expected u32"},
        {binding("\"id\": 1.5, " + ok_fields), "invalid type: number `1.5`, expected u32"},
        {binding("\"id\": \"1\", " + ok_fields), "invalid type: string \"1\", expected u32"},
        {binding("\"id\": 1, \"label\": \"L\", \"trigger\": \"Key\", \"kind\": \"Tap\", \"x\": 0, \"y\": 0"),
         "invalid type: unit variant, expected newtype variant"},
        {binding("\"id\": 1, \"label\": \"L\", \"trigger\": \"Joystick\", \"kind\": \"Tap\", \"x\": 0, \"y\": 0"),
         "unknown variant `Joystick`, expected one of `GamepadButton`, `GamepadLeftStick`, `GamepadRightStick`, "
         "`Key`, `WasdStick` or `LeftStickAndWasd`"},
        {binding("\"id\": 1, \"label\": \"L\", \"trigger\": \"WasdStick\", \"kind\": \"Joystick\", \"x\": 0, \"y\": 0"),
         "invalid type: unit variant, expected struct variant"},
        {binding("\"id\": 1, \"label\": \"L\", \"trigger\": {\"GamepadButton\": \"Z\"}, \"kind\": \"Tap\", \"x\": 0, "
                 "\"y\": 0"),
         "unknown variant `Z`, expected one of `South`"},
        {binding("\"id\": 1, \"label\": \"L\", \"trigger\": \"WasdStick\", \"kind\": {\"LookStick\": {\"radius\": 1}},"
                 " \"x\": 0, \"y\": 0"),
         "missing field `sensitivity`"},
        {binding("\"id\": 1, \"label\": \"L\", \"trigger\": \"WasdStick\", \"kind\": {\"Joystick\": [1, 2]}, \"x\": 0, "
                 "\"y\": 0"),
         "invalid length 2"},
        {"[\"P\"]", "invalid length 1, expected struct KeymapProfile with 2 elements"},
        // Outside input is refused when its numbers are not usable.
        {binding("\"id\": 1, \"label\": \"L\", \"trigger\": \"WasdStick\", \"kind\": \"Tap\", \"x\": 1e400, \"y\": 0"),
         "invalid value: number `1e400`, expected a finite f32 at line 1 column 96"},
        {binding("\"id\": 1, \"label\": \"L\", \"trigger\": \"WasdStick\", \"kind\": \"Tap\", \"x\": 0, \"y\": -1e39"),
         "expected a finite f32"},
        {binding("\"id\": 1, \"label\": \"L\", \"trigger\": \"WasdStick\", \"kind\": \"Tap\", \"x\": NaN, \"y\": 0"),
         "expected value"},
        {binding("\"id\": 1, \"label\": \"L\", \"trigger\": \"WasdStick\", \"kind\": \"Tap\", \"x\": null, \"y\": 0"),
         "invalid type: null, expected f32"},
        {binding(
             "\"id\": 1, \"label\": \"L\", \"trigger\": \"WasdStick\", \"kind\": {\"Joystick\": {\"radius\": -0.1}},"
             " \"x\": 0, \"y\": 0"),
         "invalid value: number `-0.1`, expected a non-negative radius"},
        {binding("\"id\": 1, \"label\": \"L\", \"trigger\": \"WasdStick\", \"kind\": {\"LookStick\": {\"radius\": 0.1,"
                 " \"sensitivity\": 1e309}}, \"x\": 0, \"y\": 0"),
         "expected a finite f32"},
        {"{\"name\": \"P\", \"bindings\": []} x", "trailing characters at line 1 column 31"},
        {"{\"name\": \"P\",\n \"bindings\": [}", "expected value at line 2 column 15"},
        {"{\"name\": \"P\", \"bindings\": [],}", "trailing comma"},
        {"", "EOF while parsing a value at line 1 column 1"},
        {"{\"name\": \"\\ud800\\u0041\", \"bindings\": []}", "lone leading surrogate"},
        {"{\"name\": \"\\ud800\", \"bindings\": []}", "unexpected end of hex escape"},
        {"{\"name\": \"\\udc00\", \"bindings\": []}", "lone trailing surrogate"},
        {"{\"name\": \"a\nb\", \"bindings\": []}", "control character"},
        {std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded"},
        {"{\"name\": 5, \"bindings\": []}", "invalid type: number `5`, expected a string"},
        {"{\"name\": \"P\", \"bindings\": {}}", "invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases) {
        auto r = keymap_profile_from_json(c.text);
        // Stops at the first text that is wrongly accepted, since the error of a successful result
        // must not be read below.
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().kind, KeymapIoError::Kind::InvalidData);
        // Looks for the fragment anywhere in the message, so rows without a position do not depend
        // on the column.
        EXPECT_NE(r.error().message.find(c.message), std::string::npos)
            << "text: " << c.text << "\nmessage: " << r.error().message;
    }
}

// Errors that come from the file rather than from its JSON, with the promise that neither a failed
// read nor a refused write alters what is already on disk.
TEST_F(KeymapFile, FileErrors) {
    auto missing = read_keymap_profile(dir / "nope.json");
    ASSERT_FALSE(missing.has_value());
    // A missing file has its own kind, so a caller can tell it from a file that exists but is
    // damaged.
    EXPECT_EQ(missing.error().kind, KeymapIoError::Kind::NotFound);

    // Three ways to break UTF-8: the byte FF, which cannot occur at all, then the lead byte C3
    // without its continuation, then ED A0 80, which encodes the surrogate U+D800.
    auto bad_utf8 = read_keymap_profile(put("{\"name\": \"\xFF\", \"bindings\": []}"));
    ASSERT_FALSE(bad_utf8.has_value());
    EXPECT_EQ(bad_utf8.error().kind, KeymapIoError::Kind::InvalidData);
    EXPECT_EQ(bad_utf8.error().message, "stream did not contain valid UTF-8");
    EXPECT_FALSE(read_keymap_profile(put("{\"name\": \"\xC3\", \"bindings\": []}")).has_value());
    EXPECT_FALSE(read_keymap_profile(put("{\"name\": \"\xED\xA0\x80\", \"bindings\": []}")).has_value());

    // A parent that is a file cannot become a directory: the error comes back, nothing is written.
    const auto blocker = put("x", "blocker");
    auto w = write_keymap_profile(preset_pubg_mobile(), blocker / "k.json");
    EXPECT_FALSE(w.has_value());
    EXPECT_EQ(slurp(blocker), "x");

    // A file of several MiB is not a key map: refused unread, and left as it was.
    const auto huge = put(std::string(5u << 20, ' '), "huge.json");
    auto too_large = read_keymap_profile(huge);
    ASSERT_FALSE(too_large.has_value());
    EXPECT_EQ(too_large.error().kind, KeymapIoError::Kind::InvalidData);
    EXPECT_EQ(too_large.error().message, "key-map file too large (5242880 bytes)");
    EXPECT_EQ(fs::file_size(huge), 5u << 20);

    // A failed read leaves the file as it was.
    const auto bad = put("{\"name\": 1}");
    EXPECT_FALSE(read_keymap_profile(bad).has_value());
    EXPECT_EQ(slurp(bad), "{\"name\": 1}");

    // A bare relative name has no parent to create.
    const auto cwd = fs::current_path();
    fs::create_directories(dir);
    fs::current_path(dir);
    EXPECT_TRUE(write_keymap_profile(preset_mobile_legends(), "rel.json").has_value());
    fs::current_path(cwd);
    EXPECT_EQ(read_keymap_profile(dir / "rel.json").value(), preset_mobile_legends());
}

TEST_F(KeymapFile, FailedSaveKeepsTheKeyMap) {
    // A full disk (a file-size limit here): the save fails and the old key map stays whole.
    const auto path = dir / "tesk_keymap.json";
    fs::create_directories(dir);
    ASSERT_TRUE(write_keymap_profile(preset_pubg_mobile(), path));
    const std::string before = slurp(path);
    KeymapProfile big = preset_mobile_legends();
    // Makes the new profile larger than the 4096-byte limit set below, so the save cannot fit.
    big.name = std::string(20'000, 'n');
    // Going over the file-size limit raises SIGXFSZ, which ends the process by default. When it is
    // ignored, the write fails with an error instead, as it would on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again right after the save.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto saved = write_keymap_profile(big, path);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_FALSE(saved);
    EXPECT_EQ(slurp(path), before);
    EXPECT_EQ(read_keymap_profile(path).value(), preset_pubg_mobile());
    // The folder must hold just the key map itself, so whatever else the failed save created has
    // to be gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1) << "no temporary is left";
}

// Names are trimmed, lower-cased and mapped from common aliases to one short form, so " Escape "
// becomes esc. Nothing left after trimming means the space key. Only ASCII letters change case:
// the two-byte letter C3 84 comes back as it was, and the space inside "a b" is kept.
TEST(KeymapNames, NormalizeKeyName) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "space"},
        {"   ", "space"},
        {"Spacebar", "space"},
        {" Escape ", "esc"},
        {"ArrowUp", "up"},
        {"arrowdown", "down"},
        {"ArrowLeft", "left"},
        {"ARROWRIGHT", "right"},
        {"Return", "enter"},
        {"F5", "f5"},
        {"\xC3\x84", "\xC3\x84"},
        {"\xE3\x80\x80Q\xC2\xA0", "q"},  // ideographic space and no-break space are trimmed
        {"\t\n", "space"},
        {"Space", "space"},
        {"a b", "a b"},
        {"\xA0Q\x85", "\xA0q\x85"},  // stray bytes are not the no-break space or NEL they resemble
        {"\xC0\xA0Q", "\xC0\xA0q"},  // nor is an overlong form of a space
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_key_name(in), out) << "'" << in << "'";
}

// Badges are the short texts and labels the long ones. Both accept key names as stored, before
// normalization, so "Return" gives ENT and " spacebar" gives Keyboard SPACE, where the badge for
// the space key is SPC.
TEST(KeymapNames, LabelsAndBadges) {
    using T = BindingTrigger;
    EXPECT_EQ(binding_badge_text(T::key_named("Control")), "CTL");
    EXPECT_EQ(binding_badge_text(T::key_named("Return")), "ENT");
    EXPECT_EQ(binding_badge_text(T::key_named("q")), "Q");
    EXPECT_EQ(binding_badge_text(T::key_named("ArrowRight")), "RT");
    EXPECT_EQ(binding_badge_text(T::key_named(" ")), "SPC");
    EXPECT_EQ(binding_badge_text(T::key_named("f5")), "F5");
    EXPECT_EQ(binding_badge_text(T::of(T::Type::GamepadLeftStick)), "LS");
    EXPECT_EQ(binding_badge_text(T::of(T::Type::GamepadRightStick)), "RS");
    EXPECT_EQ(binding_badge_text(T::of(T::Type::LeftStickAndWasd)), "WASD");
    EXPECT_EQ(binding_trigger_label(T::key_named(" spacebar")), "Keyboard SPACE");
    EXPECT_EQ(binding_trigger_label(T::key_named("Escape")), "Keyboard ESC");
    EXPECT_EQ(binding_trigger_label(T::gamepad_button(PadButton::RT)), "Gamepad RT");
    EXPECT_EQ(binding_trigger_label(T::of(T::Type::WasdStick)), "Keyboard WASD");
    EXPECT_EQ(binding_trigger_label(T::of(T::Type::LeftStickAndWasd)), "WASD + L-Stick");
    EXPECT_EQ(binding_trigger_label(T::of(T::Type::GamepadLeftStick)), "Gamepad L-Stick");

    // D-pad right reads "RT" like the right trigger: the one shared short name.
    std::set<std::string_view> shorts;
    // Relies on the button values running from 0 to PAD_BUTTON_COUNT - 1 without gaps.
    for (int b = 0; b < PAD_BUTTON_COUNT; ++b) shorts.insert(pad_button_short_name(static_cast<PadButton>(b)));
    // One less than the number of buttons means exactly one pair shares a name. A new button whose
    // short name is already taken would fail here.
    EXPECT_EQ(shorts.size(), static_cast<std::size_t>(PAD_BUTTON_COUNT) - 1);
    EXPECT_EQ(binding_badge_text(T::gamepad_button(PadButton::DPadRight)), "RT");
    EXPECT_EQ(binding_badge_text(T::gamepad_button(PadButton::RT)), "RT");
    EXPECT_EQ(binding_badge_text(T::gamepad_button(PadButton::Select)), "SEL");
    EXPECT_EQ(binding_trigger_label(T::gamepad_button(PadButton::DPadUp)), "Gamepad UP");
}

// The path is derived from the running binary and not from the working directory, so the same file
// is found wherever the program is started.
TEST(KeymapNames, FilePathBesideExecutable) {
    const auto p = keymap_file_path();
    EXPECT_EQ(p.filename(), "tesk_keymap.json");
    EXPECT_EQ(p.parent_path(), fs::canonical("/proc/self/exe").parent_path());
}
