// Package-name checks, the fallback listing, icon fetch order and batches, bounded icon dumps,
// icon files, the icon cache, the drawer search and one-at-a-time catalogue loads.
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "tesk-app/taskora/catalog.hpp"

namespace tesk::app::taskora {
namespace {

namespace fs = std::filesystem;

// Adding 100 keeps the number at three digits for the 28 names used below, org.app100 to
// org.app127, so text order and number order agree.
std::string fmt_name(int i) {
    return "org.app" + std::to_string(100 + i);
}

// Packs three bytes into 24 bits and writes them as four 6-bit digits. Bytes missing from the last
// group count as zero bits, and their digits become '='; the single byte 1 gives "AQ==".
std::string base64(const std::vector<std::uint8_t>& bytes) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (i + 1 < bytes.size()) v |= std::uint32_t{bytes[i + 1]} << 8;
        if (i + 2 < bytes.size()) v |= bytes[i + 2];
        out.push_back(ALPHABET[(v >> 18) & 63]);
        out.push_back(ALPHABET[(v >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? ALPHABET[(v >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? ALPHABET[v & 63] : '=');
    }
    return out;
}

// The start of a PNG file: signature and IHDR with the given size.
std::vector<std::uint8_t> png_header(std::uint32_t w, std::uint32_t h, std::size_t padding = 16) {
    std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // PNG stores width and height with the high byte first, so 72 becomes 0, 0, 0, 72. With the 16
    // bytes above this makes 24 bytes before the padding, 40 with the default padding.
    for (std::uint32_t v : {w, h}) {
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    b.insert(b.end(), padding, 0);
    return b;
}

TEST(PackageNames, OnlyPlainNamesPass) {
    struct Case {
        std::string_view name;
        bool safe;
    };
    // The case with the embedded NUL passes its length of 3 explicitly. Built from the bare
    // literal, the view would end at the NUL and hold just "a", and the case would no longer test
    // the NUL.
    const Case cases[] = {
        {"com.android.chrome", true},
        {"org.telegram_x.App2", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"a\\b", false},
        {"a;rm -rf", false},
        {"a'b", false},
        {"a,b", false},
        {"a$(id)", false},
        {"caf\xC3\xA9", false},
        {std::string_view("a\0b", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_safe_package_name(c.name), c.safe) << c.name;
    // Each character here is an allowed one, so the refusal has to come from the name as a whole.
    EXPECT_FALSE(is_safe_package_name(std::string(256, 'a')));
    // One bad entry is dropped by itself; its neighbours stay, in their order.
    EXPECT_EQ(safe_catalog({{"com.a", "A"}, {"../x", "X"}, {"com.b", "B"}}),
              (std::vector<adb::AppEntry>{{"com.a", "A"}, {"com.b", "B"}}));
}

TEST(Catalogue, FallbackListing) {
    // The listing mixes a CRLF ending, a leading space and a line with no name.
    // com.android.systemui is well formed but must be missing from the result, and com.whatsapp,
    // which is also in the first argument, must appear once.
    const std::string system =
        "package:com.android.chrome\r\n package:com.android.systemui\npackage:com.google.android.gm\n"
        "package:com.whatsapp\npackage:\n";
    const auto entries = fallback_catalog({"com.whatsapp", "org.b", "a/b"}, system);
    EXPECT_EQ(entries, (std::vector<adb::AppEntry>{{"com.android.chrome", "com.android.chrome"},
                                                   {"com.google.android.gm", "com.google.android.gm"},
                                                   {"com.whatsapp", "com.whatsapp"},
                                                   {"org.b", "org.b"}}));
    EXPECT_TRUE(fallback_catalog({}, "").empty());
}

TEST(Catalogue, MissingIconsDefaultsFirstInBatchesOf14) {
    std::vector<std::string> apps;
    for (int i = 0; i < 28; ++i) apps.push_back(fmt_name(i));
    apps.push_back("com.whatsapp");
    apps.push_back("com.android.chrome");
    apps.push_back("a/evil");
    // com.cached already has an icon and a/evil is not a safe name, so 30 of the 32 names remain:
    // batches of 14, 14 and 2.
    AppIcons icons{{"com.cached", "/tmp/com.cached.png"}};
    apps.push_back("com.cached");
    const auto missing = missing_icon_packages(apps, icons);
    ASSERT_EQ(missing.size(), 30u);
    // The default shortcuts come first: the two candidates, then the first six others.
    EXPECT_EQ(missing[0], "com.android.chrome");
    EXPECT_EQ(missing[1], "com.whatsapp");
    EXPECT_EQ(missing[2], fmt_name(0));
    const auto batches = icon_batches(missing);
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].size(), 14u);
    EXPECT_EQ(batches[1].size(), 14u);
    EXPECT_EQ(batches[2].size(), 2u);
    EXPECT_EQ(batches[0][0], "com.android.chrome");
    EXPECT_TRUE(icon_batches({}).empty());
}

TEST(Catalogue, DumpLineQuotesTheListAndLeavesOutUnsafeNames) {
    // The names travel as one comma-separated list inside single quotes. An unsafe name is left
    // out, not escaped; a quote in a name would end the list early and a comma would split the
    // name in two, which is why the name check refuses both.
    EXPECT_EQ(dump_icons_shell_line({"com.a", "x;reboot", "com.b"}),
              "CLASSPATH=/data/local/tmp/tesk-server.jar app_process / com.tesk.server.Server --dump-icons "
              "'com.a,com.b'");
    EXPECT_EQ(list_apps_shell_line(),
              "CLASSPATH=/data/local/tmp/tesk-server.jar app_process / com.tesk.server.Server --list-apps");
}

// Each line after the first breaks one rule, and a bad line must not stop the reading or cost the
// good record.
TEST(Catalogue, IconDumpIsBoundedBeforeAndAfterDecoding) {
    const auto icon = png_header(72, 72);
    std::string dump = "ICON:com.good:" + base64(icon) + "\n";
    dump += "ICON:..:" + base64(icon) + "\n";
    dump += "ICON:a/b:" + base64(icon) + "\n";
    // The data is only 40 bytes long, so nothing but the size declared in the header can get it
    // refused.
    dump += "ICON:com.huge.image:" + base64(png_header(20000, 20000)) + "\n";
    // As long as the good icon, so its length cannot be the reason for the refusal.
    dump += "ICON:com.not.png:" + base64(std::vector<std::uint8_t>(40, 7)) + "\n";
    dump += "ICON:com.long.line:" + std::string(MAX_ICON_LINE_BYTES + 10, 'A') + "\n";
    // The padding alone fills MAX_ICON_BYTES; the 24 header bytes push the decoded file over the
    // limit.
    dump += "ICON:com.big.file:" + base64(png_header(72, 72, MAX_ICON_BYTES)) + "\n";
    const auto records = read_icon_dump(dump);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].first, "com.good");
    EXPECT_EQ(records[0].second, icon);
    EXPECT_EQ(png_size(icon), (std::pair<std::uint32_t, std::uint32_t>{72, 72}));
}

// Gives each test an empty folder. The process id keeps test processes running side by side apart,
// and clearing the folder first removes what an aborted run with the same id left behind.
class IconFolder : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("taskora-icons-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        // Directory iteration has no set order, so the names are sorted before they are compared.
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir_;
};

TEST_F(IconFolder, WritesThroughATemporaryFileAndRefusesHostileNames) {
    const std::vector<std::uint8_t> bytes = {1, 2, 3, 4};
    const auto path = write_icon_file(dir_, "com.whatsapp", bytes);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, dir_ / "com.whatsapp.png");
    // Replaced in place, and no temporary file is left behind.
    ASSERT_TRUE(write_icon_file(dir_, "com.whatsapp", std::vector<std::uint8_t>{9}));
    EXPECT_EQ(listing(), (std::vector<std::string>{"com.whatsapp.png"}));
    std::ifstream in(dir_ / "com.whatsapp.png", std::ios::binary);
    // The first write began with 1, so reading 9 shows that the second write replaced the content
    // and did not append to it.
    EXPECT_EQ(in.get(), 9);
    for (auto name : {"..", ".", "a/b", "a\\b", "../escape", ""}) EXPECT_FALSE(write_icon_file(dir_, name, bytes));
    EXPECT_EQ(listing(), (std::vector<std::string>{"com.whatsapp.png"}));
    // "../escape" with the suffix added would land here, beside the icon folder.
    EXPECT_FALSE(fs::exists(dir_.parent_path() / "escape.png"));
    EXPECT_FALSE(write_icon_file(dir_ / "missing", "com.a", bytes));
}

TEST_F(IconFolder, CacheReadsLowerCasePngOnly) {
    // Each stream is a temporary that closes at once and leaves an empty file. The cache therefore
    // goes by the file name alone: ".png" has no package name before the suffix, and
    // "com.a.png.tmp" ends in another one.
    for (auto name : {"com.whatsapp.png", "x.PNG", ".png", "notes.txt", "com.a.png.tmp"}) std::ofstream(dir_ / name);
    const auto icons = read_icon_cache(dir_);
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons.at("com.whatsapp"), dir_ / "com.whatsapp.png");
    EXPECT_TRUE(read_icon_cache(dir_ / "missing").empty());
}

TEST(Catalogue, DrawerSearch) {
    const std::vector<std::string> apps = {"com.android.chrome", "com.whatsapp", "org.\xC3\xA9lan"};
    const AppLabels labels = {{"com.android.chrome", "Browser"}, {"org.\xC3\xA9lan", "\xC3\xA9lan"}};
    // A query of spaces counts as empty and keeps the whole list in its order.
    EXPECT_EQ(filter_drawer_apps(apps, labels, "   "), apps);
    EXPECT_EQ(filter_drawer_apps(apps, labels, "WHATS"), (std::vector<std::string>{"com.whatsapp"}));
    // The label is "Browser", so this match comes from the package name; the next one comes from
    // the label, after the spaces around the query are trimmed.
    EXPECT_EQ(filter_drawer_apps(apps, labels, "android.ch"), (std::vector<std::string>{"com.android.chrome"}));
    EXPECT_EQ(filter_drawer_apps(apps, labels, " brow "), (std::vector<std::string>{"com.android.chrome"}));
    EXPECT_TRUE(filter_drawer_apps(apps, labels, "\xC3\x89").empty());  // only ASCII is folded
    EXPECT_TRUE(filter_drawer_apps(apps, labels, "nothing").empty());
}

// A true from request() or finish() tells the caller to start a load now. A request made during a
// load only sets a mark, which finish() uses up while the gate stays running, so each true needs
// its own finish().
TEST(Catalogue, LoadsRunOneAtATimeAndARefreshDuringALoadIsKept) {
    CatalogLoadGate gate;
    EXPECT_TRUE(gate.request());
    EXPECT_FALSE(gate.request());  // asked for during the load
    EXPECT_FALSE(gate.request());  // several requests make one more load
    EXPECT_TRUE(gate.finish());    // the pending load starts
    EXPECT_TRUE(gate.running());
    // The two refused requests were both served by the one extra load, so nothing is pending and
    // the gate becomes idle.
    EXPECT_FALSE(gate.finish());
    EXPECT_FALSE(gate.running());
    EXPECT_TRUE(gate.request());
}

}  // namespace
}  // namespace tesk::app::taskora
