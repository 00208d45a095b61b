/*
 * Checks FontTextSystem with real fonts: the face for each weight, fallback, colour emoji, line
 * breaking, line metrics and rasterizing. The fixture makes a system before each test; the tests
 * lay out short strings, then inspect the lines and glyphs or rasterize them. Faces are recognised
 * by their file paths, so Inter and an emoji font have to be available. Where numbers depend on
 * the font, results are compared with each other or held to a range.
 */
#include "tesk-ui/render/font_text_system.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <set>

#include "tesk-ui/renderer.hpp"

namespace tesk::ui {
namespace {

class FontTextSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        shared_ = make_font_text_system();
        ASSERT_NE(shared_, nullptr);
        // shared_ owns the object, and text_ is the same object seen as the concrete class. The
        // ASSERT stops a test here rather than letting it run with a null pointer.
        text_ = dynamic_cast<FontTextSystem*>(shared_.get());
        ASSERT_NE(text_, nullptr);
    }

    // Adds up the coverage of every glyph at sub-pixel shift 0, as a measure of how heavy the text
    // looks. The sum is only meaningful against the same string at the same size.
    int ink(std::string_view s, FontSpec font) {
        const auto layout = text_->layout({s, font, TextWrap::NoWrap, std::nullopt, std::nullopt});
        int sum = 0;
        for (const auto& line : layout.lines) {
            for (const auto& g : line.glyphs) {
                const auto bm = text_->rasterize(g.face, g.glyph_id, font.size, 0);
                sum += std::accumulate(bm.coverage.begin(), bm.coverage.end(), 0);
            }
        }
        return sum;
    }

    std::shared_ptr<TextSystem> shared_;
    FontTextSystem* text_ = nullptr;
};

TEST_F(FontTextSystemTest, FourWeightsAreDistinctInterFaces) {
    std::set<std::string> paths;
    std::set<float> widths;
    int previous_ink = 0;
    // The order from lightest to heaviest matters, since each weight has to lay down more ink than
    // the one before. Starting from 0 also demands some ink of the first.
    for (FontWeight w : {FontWeight::Normal, FontWeight::Medium, FontWeight::Semibold, FontWeight::Bold}) {
        const std::string path = text_->face_path(text_->primary_face(w));
        EXPECT_NE(path.find("Inter"), std::string::npos) << path;
        EXPECT_EQ(path.find("Italic"), std::string::npos) << path;
        EXPECT_EQ(path.find("Display"), std::string::npos) << path;
        paths.insert(path);
        widths.insert(text_->max_content_width("Hamburgefonstiv Perangkat", {14, w}));
        const int now = ink("Hamburgefonstiv", {14, w});
        EXPECT_GT(now, previous_ink) << "weight " << static_cast<int>(w) << " is not heavier";
        previous_ink = now;
    }
    EXPECT_EQ(paths.size(), 4u);
    EXPECT_EQ(widths.size(), 4u);
}

TEST_F(FontTextSystemTest, EverySymbolHasAGlyphThroughFallback) {
    // Each symbol alone: it must map to a real glyph (not .notdef) with ink.
    for (std::string_view s : {"×", "—", "•", "·", "°", "→", "é", "⚡", "□", "❐", "◢", "█"}) {
        const FontSpec font{16, FontWeight::Normal};
        const auto layout = text_->layout({s, font, TextWrap::NoWrap, std::nullopt, std::nullopt});
        ASSERT_EQ(layout.lines.size(), 1u) << s;
        ASSERT_EQ(layout.lines[0].glyphs.size(), 1u) << s;
        const auto& g = layout.lines[0].glyphs[0];
        // Glyph 0 is .notdef, which fonts usually draw as a box. That has ink too, so the ink
        // check below wouldn't catch it.
        EXPECT_NE(g.glyph_id, 0u) << s << " drew .notdef";
        const auto bm = text_->rasterize(g.face, g.glyph_id, 16, 0);
        EXPECT_GT(std::accumulate(bm.coverage.begin(), bm.coverage.end(), 0), 0) << s;
        EXPECT_GT(layout.lines[0].width, 0) << s;
    }
    // The bolt has to come from a face other than the primary one, which shows that the loop above
    // did exercise fallback.
    const auto bolt = text_->layout({"⚡", {16, FontWeight::Normal}, TextWrap::NoWrap, std::nullopt, std::nullopt});
    EXPECT_TRUE(bolt.lines[0].glyphs[0].monochrome_emoji);
    EXPECT_NE(bolt.lines[0].glyphs[0].face, text_->primary_face(FontWeight::Normal));
}

TEST_F(FontTextSystemTest, PictographsComeFromTheColourFaceAndSymbolsStayMonochrome) {
    struct Case {
        const char* text;
        bool color;
    };
    // The two hearts differ only in the variation selector U+FE0F after the first, which asks for
    // the colour form; without it the heart is expected in monochrome.
    for (const Case& c : {Case{"😀", true}, Case{"❤️", true}, Case{"👍🏽", true}, Case{"⚡", false},
                          Case{"✓", false}, Case{"❤", false}}) {
        const auto layout = text_->layout({c.text, {16, FontWeight::Normal}, TextWrap::NoWrap, {}, {}});
        ASSERT_EQ(layout.lines.size(), 1u) << c.text;
        ASSERT_FALSE(layout.lines[0].glyphs.empty()) << c.text;
        const ShapedGlyph& g = layout.lines[0].glyphs[0];
        EXPECT_EQ(g.color, c.color) << c.text;
        EXPECT_NE(g.glyph_id, 0u) << c.text;
        if (c.color) {
            EXPECT_NE(text_->face_path(g.face).find("Emoji"), std::string::npos) << text_->face_path(g.face);
            // Scaled to the text size, with colour in it.
            const ColorGlyphBitmap bm = text_->rasterize_color(g.face, g.glyph_id, 16);
            EXPECT_GT(bm.width, 10) << c.text;
            EXPECT_LE(bm.width, 24) << c.text;
            EXPECT_LE(bm.height, 24) << c.text;
            ASSERT_EQ(bm.bgra.size(), static_cast<std::size_t>(bm.width * bm.height * 4));
            EXPECT_GT(layout.lines[0].width, 12) << c.text;
        }
    }
    // Skin-tone modifiers shape into one glyph with their base.
    const auto thumb = text_->layout({"👍🏽", {16, FontWeight::Normal}, TextWrap::NoWrap, {}, {}});
    EXPECT_EQ(thumb.lines[0].glyphs.size(), 1u);
}

TEST_F(FontTextSystemTest, MixedRunKeepsPenOrderAcrossFaces) {
    const auto layout =
        text_->layout({"Baterai ⚡ 80°", {12, FontWeight::Medium}, TextWrap::NoWrap, std::nullopt, std::nullopt});
    ASSERT_EQ(layout.lines.size(), 1u);
    const auto& glyphs = layout.lines[0].glyphs;
    // One glyph per character, spaces included: 7 letters, a space, the bolt, a space, 2 digits
    // and the degree sign make 13. Pen positions must keep rising where the face changes.
    ASSERT_EQ(glyphs.size(), 13u);
    for (std::size_t i = 1; i < glyphs.size(); ++i) EXPECT_GT(glyphs[i].x, glyphs[i - 1].x) << i;
    EXPECT_NEAR(layout.lines[0].width, text_->max_content_width("Baterai ⚡ 80°", {12, FontWeight::Medium}), 1e-4);
}

TEST_F(FontTextSystemTest, WrapsAtWordsAndNewlinesWithoutEllipsis) {
    const FontSpec font{14, FontWeight::Normal};
    const std::string text = "Sambungkan ponsel lewat kabel USB\nlalu izinkan";
    const float full = text_->max_content_width("Sambungkan ponsel lewat kabel USB", font);
    const float word = text_->min_content_width(text, font);
    // The minimum width is that of the longest word, since a line can't get narrower without
    // splitting it.
    EXPECT_NEAR(word, text_->max_content_width("Sambungkan", font), 1e-4);
    EXPECT_LT(word, full);

    // At max-content width: no extra breaks, only the newline.
    auto layout = text_->layout({text, font, TextWrap::Wrap, full, std::nullopt});
    ASSERT_EQ(layout.lines.size(), 2u);
    EXPECT_EQ(text.substr(layout.lines[0].byte_begin, layout.lines[0].byte_end - layout.lines[0].byte_begin),
              "Sambungkan ponsel lewat kabel USB");
    EXPECT_FLOAT_EQ(layout.height, 2 * layout.line_height);

    // Narrower: every line fits except an unbreakable word, which stays whole.
    layout = text_->layout({text, font, TextWrap::Wrap, word * 1.6f, std::nullopt});
    EXPECT_GE(layout.lines.size(), 3u);
    std::string joined;
    for (const auto& line : layout.lines) {
        EXPECT_LE(line.width, word * 1.6f + 1e-3f);
        joined += text.substr(line.byte_begin, line.byte_end - line.byte_begin) + "|";
        ASSERT_FALSE(line.glyphs.empty());
        // The space at which a line broke must not indent the next one, so its first glyph sits at
        // 0.
        EXPECT_FLOAT_EQ(line.glyphs.front().x, 0.0f);
    }
    EXPECT_EQ(joined.find("…"), std::string::npos);
    EXPECT_EQ(joined.rfind("Sambungkan", 0), 0u) << joined;

    layout = text_->layout({text, font, TextWrap::Wrap, 1.0f, std::nullopt});
    EXPECT_EQ(layout.lines.size(), 7u);  // one word per line, the longest wider than the limit
    EXPECT_NEAR(layout.width, word, 1e-4);

    // NoWrap ignores the width; '\n' still breaks.
    layout = text_->layout({text, font, TextWrap::NoWrap, 1.0f, std::nullopt});
    EXPECT_EQ(layout.lines.size(), 2u);
}

TEST_F(FontTextSystemTest, LineHeightAndEmptyLines) {
    const FontSpec font{36, FontWeight::Bold};
    const float lh = text_->default_line_height(font);
    // For 36 px the height has to fall between 39.6 and 48.6; it is a range because the font's own
    // metrics decide it.
    EXPECT_GT(lh, 36 * 1.1f);
    EXPECT_LT(lh, 36 * 1.35f);
    auto layout = text_->layout({"12:30", font, TextWrap::Wrap, std::nullopt, 40.0f});
    // A given line height replaces the font's default, and the ascent has to stay within it.
    EXPECT_FLOAT_EQ(layout.line_height, 40);
    EXPECT_FLOAT_EQ(layout.height, 40);
    EXPECT_GT(layout.ascent, 20);
    EXPECT_LT(layout.ascent, 40);
    layout = text_->layout({"a\n\nb", font, TextWrap::Wrap, std::nullopt, std::nullopt});
    // The empty line between two newlines is kept as a line without glyphs, whereas an empty
    // string has no lines at all.
    ASSERT_EQ(layout.lines.size(), 3u);
    EXPECT_TRUE(layout.lines[1].glyphs.empty());
    EXPECT_TRUE(text_->layout({"", font, TextWrap::Wrap, std::nullopt, std::nullopt}).lines.empty());
}

TEST_F(FontTextSystemTest, FractionalSizesScaleWidthsAndSurviveBadUtf8) {
    const float w85 = text_->max_content_width("Perangkat", {8.5f, FontWeight::Normal});
    const float w17 = text_->max_content_width("Perangkat", {17.0f, FontWeight::Normal});
    // Doubling the size has to double the width, which could fail if advances were rounded to
    // whole pixels.
    EXPECT_NEAR(w17, 2 * w85, 0.01f);
    const float w1764 = text_->max_content_width("Perangkat", {17.64f, FontWeight::Normal});
    EXPECT_GT(w1764, w17);
    const auto bad = text_->layout({"a\xff\xfe b", {12, FontWeight::Normal}, TextWrap::Wrap, 2.0f, std::nullopt});
    // Two invalid bytes must not stop the layout, and the limit of 2 px still breaks the text at
    // its space.
    EXPECT_EQ(bad.lines.size(), 2u);
    // Sub-pixel shifts change the bitmap.
    const auto a = text_->rasterize(text_->primary_face(FontWeight::Normal), 40, 13.0f, 0);
    const auto b = text_->rasterize(text_->primary_face(FontWeight::Normal), 40, 13.0f, 2);
    EXPECT_NE(a.coverage, b.coverage);
    // A face number as high as 9999 is expected to give an empty bitmap rather than a crash.
    EXPECT_TRUE(text_->rasterize(9999, 1, 12, 0).coverage.empty());
}

}  // namespace
}  // namespace tesk::ui
