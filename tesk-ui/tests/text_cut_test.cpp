// Cut text: one line or a few, ended with an ellipsis, kept inside its box.
#include <gtest/gtest.h>

#include "tesk-ui/tests/tree_view.hpp"

using namespace tesk::ui;
using tesk::ui::testing::show_tree;
using tesk::ui::testing::TestAppContext;

namespace {

constexpr std::uint32_t MARK = 0x2026;

// The painted code points of each line of a text element (stub glyph ids are code points).
std::vector<std::u32string> painted_lines(TestAppContext& t, std::string_view id) {
    std::vector<std::u32string> out;
    const FrameNode* n = t.find(id);
    if (!n || !n->element || !n->element->frame().text_layout) return out;
    for (const ShapedLine& line : n->element->frame().text_layout->lines) {
        std::u32string s;
        for (const ShapedGlyph& g : line.glyphs) s.push_back(static_cast<char32_t>(g.glyph_id));
        out.push_back(s);
    }
    return out;
}

struct CutCase {
    const char* name;
    std::string text;
    float box_width;        // the room beside a fixed 40 px label
    std::u32string expect;  // the one painted line
};

// Stub advances are 8 px at 16 px text.
class TruncateTable : public ::testing::TestWithParam<CutCase> {};

TEST_P(TruncateTable, OneLineCutToTheBoxBesideAFixedLabel) {
    const CutCase& c = GetParam();
    TestAppContext t;
    show_tree(t, {40 + c.box_width, 200}, [&] {
        return div()
            .items_start()
            .child(div().id("label").w(px(40)).h(px(10)).flex_shrink_0())
            .child(div().id("box").truncate().child(text(c.text).id("t")));
    });
    const auto lines = painted_lines(t, "t");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.expect);
    EXPECT_EQ(t.find("label")->bounds.size.width, 40);
    const Bounds box = t.find("box")->bounds;
    EXPECT_LE(box.right(), 40 + c.box_width + 0.01f);
    EXPECT_FLOAT_EQ(t.find("t")->bounds.size.height, 20);  // one line
    EXPECT_LE(t.find("t")->element->frame().text_layout->width, box.size.width + 0.01f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TruncateTable,
    ::testing::Values(CutCase{"fits", "abc", 80, U"abc"}, CutCase{"exactly_fits", "abcdefghij", 80, U"abcdefghij"},
                      CutCase{"long_word", std::string(10000, 'x'), 80, std::u32string(9, U'x') + char32_t(MARK)},
                      CutCase{"space_before_the_cut_goes", "abcd efghij", 48, U"abcd" + std::u32string(1, MARK)},
                      CutCase{"multibyte_kept_whole", "\xC3\xA9\xC3\xA9\xC3\xA9\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC",
                              32, U"\u00e9\u00e9\u00e9" + std::u32string(1, MARK)}),
    [](const auto& info) { return std::string(info.param.name); });

// A cut line ends at a code point boundary of the source text.
TEST(TruncateText, CutEndsOnACodePointBoundary) {
    TestAppContext t;
    const std::string s = "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC";  // four euro signs
    show_tree(t, {24, 100}, [&] { return div().items_start().child(text(s).id("t").truncate()); });
    const auto& line = t.find("t")->element->frame().text_layout->lines.at(0);
    EXPECT_EQ(line.byte_end, 6u);  // two signs, then the mark
    EXPECT_EQ(line.glyphs.back().glyph_id, MARK);
}

// Clamped text wraps at the box and keeps at most n lines; the last ends with the mark when text
// was dropped, and the box is n lines high.
TEST(LineClamp, KeepsThreeLinesAndMarksTheCut) {
    TestAppContext t;
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += "line" + std::to_string(i % 10) + "\n";
    show_tree(t, {400, 400}, [&] {
        return div().items_start().child(
            div().id("toast").flex_col().w(px(80)).line_clamp(3).child(text(twenty).id("t")));
    });
    const auto lines = painted_lines(t, "t");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], U"line0");
    EXPECT_EQ(lines[2], U"line2" + std::u32string(1, MARK));
    EXPECT_FLOAT_EQ(t.find("toast")->bounds.size.height, 60);

    TestAppContext short_text;
    show_tree(short_text, {400, 400},
              [] { return div().items_start().child(div().w(px(80)).line_clamp(3).child(text("one two").id("t"))); });
    EXPECT_EQ(painted_lines(short_text, "t"), std::vector<std::u32string>{U"one two"});
}

}  // namespace
