// Display names, default shortcuts, icon tiles, glass palettes, wallpaper gallery and captions,
// and the Indonesian clock and date.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>

#include "tesk-app/taskora/clock.hpp"
#include "tesk-app/taskora/glass.hpp"
#include "tesk-app/taskora/names.hpp"
#include "tesk-app/taskora/tile.hpp"
#include "tesk-app/taskora/wallpaper.hpp"

namespace tesk::app::taskora {
namespace {

namespace fs = std::filesystem;

// Expected names show the order of sources. "YouTube" and "WhatsApp" cannot be derived from their
// packages, since upper-casing the first character would give "Youtube" and "Whatsapp", so they
// prove that a built-in table sits between the phone's label and the derived name.
TEST(AppNames, LabelThenBuiltInThenDerived) {
    const AppLabels labels = {{"com.android.chrome", "Chrome Beta"},
                              {"com.google.android.youtube", "com.google.android.youtube"},
                              {"com.whatsapp", ""}};
    struct Case {
        std::string_view package;
        std::string_view expected;
    };
    const Case cases[] = {
        {"com.android.chrome", "Chrome Beta"},      // the phone's label wins
        {"com.google.android.youtube", "YouTube"},  // a label equal to the package is ignored
        {"com.whatsapp", "WhatsApp"},               // an empty label is ignored
        {"com.google.android.apps.nbu.files", "Files"},
        {"com.example.notes", "Notes"},
        {"launcher", "Launcher"},
        {"org.example.", "org.example."},  // nothing after the last dot
        {"org.example.\xC3\x9F"
         "eta",
         "SSeta"},                                               // a sharp s upper-cases to two letters
        {"org.example.\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9"},  // é → É
    };
    // The package is streamed into the message so that a failure names its table row.
    for (const auto& c : cases) EXPECT_EQ(app_display_name(labels, c.package), c.expected) << c.package;
}

TEST(AppNames, DefaultShortcuts) {
    std::vector<std::string> apps = {"a.one", "com.spotify.music", "a.two", "com.whatsapp"};
    // This brings the list to twelve apps, while the expected result stops at eight. WhatsApp
    // comes before Spotify although the input has them the other way round, so known apps follow a
    // fixed order and the rest fill up in input order.
    for (int i = 3; i <= 10; ++i) apps.push_back("a.n" + std::to_string(i));
    EXPECT_EQ(default_pinned_apps(apps), (std::vector<std::string>{"com.whatsapp", "com.spotify.music", "a.one",
                                                                   "a.two", "a.n3", "a.n4", "a.n5", "a.n6"}));
    // x.b stays ahead of x.a, which shows that the filling apps are not sorted.
    EXPECT_EQ(default_pinned_apps({"x.b", "com.android.chrome", "x.a"}),
              (std::vector<std::string>{"com.android.chrome", "x.b", "x.a"}));
    EXPECT_TRUE(default_pinned_apps({}).empty());
    // A package listed twice takes one shortcut.
    EXPECT_EQ(default_pinned_apps({"x.a", "x.a"}), (std::vector<std::string>{"x.a"}));
}

TEST(AppTiles, HashColourLetterAndFont) {
    struct Case {
        std::string_view package;
        std::size_t index;
    };
    // The indexes can be checked by hand: "a" is byte 97 and 97 % 6 = 1; "ab" is 97 * 31 + 98 =
    // 3105 and 3105 % 6 = 3. An empty name leaves the hash at 0.
    const Case cases[] = {
        {"a", 1}, {"ab", 3}, {"com.android.chrome", 4}, {"com.whatsapp", 1}, {"com.google.android.youtube", 4},
        {"", 0}};
    for (const auto& c : cases) EXPECT_EQ(tile_colour_index(c.package), c.index) << c.package;
    EXPECT_EQ(tile_colour(4), ui::rgb(0xdb2777));
    EXPECT_EQ(tile_colour(0), ui::rgb(0x2563eb));

    EXPECT_EQ(tile_letter(""), "A");
    EXPECT_EQ(tile_letter("whatsApp"), "W");
    EXPECT_EQ(tile_letter("\xC3\xA9toile"), "\xC3\xA9");  // accented letters stay as they are
    EXPECT_EQ(tile_letter("9gag"), "9");

    EXPECT_FLOAT_EQ(tile_font_size(42), 17.64f);
    EXPECT_FLOAT_EQ(tile_font_size(46), 19.32f);
    EXPECT_FLOAT_EQ(tile_font_size(28), 11.76f);
    // Even 22 * 0.42 = 9.24 falls below the minimum, so these three sizes share the 10 point font.
    for (float size : {16.0f, 18.0f, 22.0f}) EXPECT_FLOAT_EQ(tile_font_size(size), 10.0f);
    EXPECT_NE(tile_letter_colour(true), tile_letter_colour(false));
}

// The whole palette of each theme, entry by entry in role order; unknown values draw as Dark Glass.
TEST(GlassThemes, WholePalettesAndNames) {
    using ui::rgb;
    using ui::rgba;
    // Flattens a palette into a list so that the themes can be compared by index. The order here
    // must match the three expected lists below; a new palette field has to be added in the same
    // place in each of them.
    const auto entries = [](const GlassPalette& p) {
        return std::vector<ui::Rgba>{p.panel_bg,   p.dock_bg, p.widget_bg,      p.subtle_fill,
                                     p.hover_fill, p.border,  p.text_primary,   p.text_secondary,
                                     p.text_muted, p.accent,  p.header_focused, p.header_other};
    };
    const std::vector<ui::Rgba> dark{rgba(0x0B1420DF), rgba(0x0B1420D2), rgba(0x0D1724B8), rgba(0xFFFFFF10),
                                     rgba(0xFFFFFF22), rgba(0xFFFFFF1E), rgb(0xF8FAFC),    rgb(0xCBD5E1),
                                     rgb(0x94A3B8),    rgb(0x38BDF8),    rgba(0x112032EB), rgba(0x0C1522DC)};
    const std::vector<ui::Rgba> light{rgba(0xF1F5F9EB), rgba(0xF1F5F9E0), rgba(0xF8FAFCCE), rgba(0x0F172A14),
                                      rgba(0x0F172A28), rgba(0x0F172A24), rgb(0x0F172A),    rgb(0x334155),
                                      rgb(0x475569),    rgb(0x0284C7),    rgba(0xE2E8F0EB), rgba(0xCBD5E1D9)};
    const std::vector<ui::Rgba> smoke{rgba(0x080E18B8), rgba(0x080E18A8), rgba(0x080E188C), rgba(0xFFFFFF12),
                                      rgba(0xFFFFFF26), rgba(0xFFFFFF22), rgb(0xF8FAFC),    rgb(0xCBD5E1),
                                      rgb(0x94A3B8),    rgb(0x38BDF8),    rgba(0x0D1829D6), rgba(0x0A111CC2)};
    const std::pair<GlassTheme, const std::vector<ui::Rgba>*> themes[] = {{0, &dark}, {1, &light}, {2, &smoke},
                                                                          {3, &dark}, {7, &dark},  {255, &dark}};
    // The loop runs over the expected list, so got must have at least as many entries; both have
    // twelve.
    for (const auto& [theme, want] : themes) {
        const auto got = entries(glass_palette(theme));
        for (std::size_t i = 0; i < want->size(); ++i)
            EXPECT_EQ(got[i], (*want)[i]) << "theme " << int(theme) << " entry " << i;
    }
    EXPECT_EQ(glass_theme_label(1), "Light Glass");
    // The label has its own fallback: value 7 is named Ultra Smoke, while the palette loop above
    // expects the same value to draw as Dark Glass.
    EXPECT_EQ(glass_theme_label(7), "Ultra Smoke");
    EXPECT_EQ(glass_theme_toast(1), "Tema Frosted Light Glass aktif");
}

// Gives each test a fresh folder on disk and removes it afterwards, so that the gallery is read
// from real files.
class WallpaperFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep test processes that run side by side out of each
        // other's folders.
        root_ = fs::temp_directory_path() / ("taskora-wp-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that ended early may have left files under the same name, and they would show up
        // in the gallery.
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path folder(const std::string& name) {
        fs::create_directories(root_ / name);
        return root_ / name;
    }
    // The content is a single letter and not a picture, so the gallery tests depend on file names
    // and extensions alone.
    static void touch(const fs::path& p) { std::ofstream(p) << "x"; }
    fs::path root_;
};

TEST_F(WallpaperFolder, GalleryOrderDuplicatesAndCandidates) {
    const fs::path empty = folder("empty");
    touch(empty / "notes.txt");
    const fs::path a = folder("a");
    // Covers the filter and the order together. Extensions match in any case, c.gif is not
    // accepted, and .png is a stem without an extension. "tesk" comes first although it would sort
    // last by name.
    for (auto name : {"b.png", "A.jpg", "a.webp", "tesk.JPG", ".png", "c.gif", "d.JpEg"}) touch(a / name);
    // The missing folder and the one holding just a text file must add nothing and raise no error.
    const auto gallery = build_wallpaper_gallery({root_ / "missing", empty, a});
    std::vector<std::string> names;
    for (const auto& e : gallery) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"tesk", "A", "b", "d"}));
    EXPECT_EQ(gallery[1].path, a / "A.jpg");  // a.webp dropped as a duplicate of A.jpg

    const fs::path beach = folder("beach");
    touch(beach / "Beach.png");
    touch(beach / "beach.jpg");
    // Names that differ only in case count as one picture. Beach.png wins because "B" sorts before
    // "b" in path order.
    const auto one = build_wallpaper_gallery({beach});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].name, "Beach");

    const fs::path bad = folder("bad");
    // Neither stem is valid UTF-8, so both files get the name "Wallpaper" and collide with the
    // real Wallpaper.png, leaving one entry out of three.
    touch(bad / "\xFF\xFE.png");
    touch(bad / "\xFF\xFD.png");
    touch(bad / "Wallpaper.png");
    const auto merged = build_wallpaper_gallery({bad});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].name, "Wallpaper");
    EXPECT_EQ(merged[0].path, bad / "Wallpaper.png");  // first in path order

    EXPECT_TRUE(build_wallpaper_gallery({empty}).empty());
    EXPECT_EQ(initial_wallpaper(std::string((a / "b.png").string()), gallery), a / "b.png");
    // gone.png was never created, so the first gallery entry takes its place. With no stored path
    // and an empty gallery, the result below is nullopt.
    EXPECT_EQ(initial_wallpaper(std::string((a / "gone.png").string()), gallery), gallery[0].path);
    EXPECT_EQ(initial_wallpaper(std::nullopt, {}), std::nullopt);

    // Candidates: beside the executable, two folders up, then the relative folder.
    const fs::path exe = folder("x/y/bin");
    const auto candidates = wallpaper_candidates(exe);
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0], exe / "media" / "wallpaper");
    // Two folders up from x/y/bin is x.
    EXPECT_EQ(candidates[1], root_ / "x" / "media" / "wallpaper");
    EXPECT_EQ(candidates[2], fs::path("media") / "wallpaper");
    EXPECT_EQ(wallpaper_candidates(std::nullopt).size(), 1u);
}

TEST(Wallpaper, CaptionsAndStoredText) {
    EXPECT_EQ(wallpaper_caption("TESK"), "Tesk Signature");
    EXPECT_EQ(wallpaper_caption("tesk"), "Tesk Signature");
    EXPECT_EQ(wallpaper_caption("sunset"), "Sunset");
    EXPECT_EQ(wallpaper_caption("\xC3\x9F"
                                "ee"),
              "SSee");
    EXPECT_EQ(wallpaper_caption(""), "");
    EXPECT_EQ(wallpaper_setting_text("/home/u/pantai.png"), "/home/u/pantai.png");
    // The setting is stored as text, so a path that is not valid UTF-8 has no stored form.
    EXPECT_EQ(wallpaper_setting_text(fs::path("/home/u/\xFF.png")), std::nullopt);
}

TEST(DesktopClock, IndonesianDateAtAFixedTime) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 19;
    tm.tm_hour = 7;
    tm.tm_min = 5;
    // timegm reads the fields as UTC. The zone set above makes local time the same, so the
    // expected texts hold on a machine in any zone.
    const std::time_t t = ::timegm(&tm);
    EXPECT_EQ(clock_text(t), "07:05");
    EXPECT_EQ(date_text(t), "Sabtu, 19 Desember 2026");
    EXPECT_EQ(date_text(t - 6 * 86400), "Minggu, 13 Desember 2026");
    // 19 December is day 353 of 2026, and 340 days earlier is day 13, which is 13 January.
    EXPECT_EQ(date_text(t - 340 * 86400), "Selasa, 13 Januari 2026");
    // Out-of-range numbers give the last name of the table. They do not wrap around: 9 modulo 7
    // would be 2, which is Selasa.
    EXPECT_EQ(weekday_name(9), "Sabtu");
    EXPECT_EQ(month_name(-1), "Desember");
}

}  // namespace
}  // namespace tesk::app::taskora
