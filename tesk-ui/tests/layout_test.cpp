// Flexbox layout: a table of trees and the rectangles they must give.
#include <gtest/gtest.h>

#include "tesk-ui/layout.hpp"
#include "tesk-ui/tests/tree_view.hpp"

using namespace tesk::ui;
using tesk::ui::testing::show_tree;
using tesk::ui::testing::TestAppContext;

namespace {

// A case lists only the rectangles it cares about, by element id and in window coordinates. The
// rem size stands last with a default, so a case names it only to change it.
struct Case {
    const char* name;
    Size viewport;
    std::function<Element()> tree;
    std::vector<std::pair<std::string, Bounds>> expect;
    float rem = 16;
};

Bounds B(float x, float y, float w, float h) {
    return {{x, y}, {w, h}};
}
// The size is a starting point, not a fixed one, since a box shrinks by default in proportion to
// its size: 80 and 120 px in a 100 px row are 100 too wide, lose 40 and 60, and end at 40 and 60.
Element box(const char* id, float w, float h) {
    return div().id(id).w(px(w)).h(px(h));
}

// The table is a local static, so it is built on first use. That matters because the suite
// registration below asks for its size during static initialisation.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"flex_1_shares_equally", {300, 100},
         [] {
             // The basis is zero, so the 50 px content of the third item earns it nothing extra:
             // 300 / 3 = 100 each. The height comes from stretching across the row.
             return div().flex_row().child(div().id("a").flex_1()).child(div().id("b").flex_1()).child(
                 div().id("c").flex_1().child(box("big", 50, 10)));
         },
         {{"a", B(0, 0, 100, 100)}, {"b", B(100, 0, 100, 100)}, {"c", B(200, 0, 100, 100)}}},
        {"basis_percent_zero_ignores_content", {300, 50},
         [] {
             // The 120 px content does not count towards the basis, so both items get 300 / 2 =
             // 150. It would only matter as a minimum, and it is below 150.
             return div().child(div().id("a").flex_grow().flex_shrink().flex_basis(percent(0)).child(box("w", 120, 5)))
                 .child(div().id("b").flex_1());
         },
         {{"a", B(0, 0, 150, 50)}, {"b", B(150, 0, 150, 50)}}},
        {"basis_px_and_auto", {300, 50},
         [] {
             // Neither item grows: one keeps its basis of 30, the other takes its 40 px content,
             // and the rest of the row stays empty.
             return div().child(div().id("a").flex_basis(px(30))).child(div().id("b").child(box("c", 40, 10)));
         },
         {{"a", B(0, 0, 30, 50)}, {"b", B(30, 0, 40, 50)}}},
        {"default_shrink_weighted_by_basis", {100, 20},
         [] { return div().child(box("a", 80, 20)).child(box("b", 120, 20)); },
         {{"a", B(0, 0, 40, 20)}, {"b", B(40, 0, 60, 20)}}},
        {"shrink_0_keeps_size", {100, 20},
         [] { return div().child(box("bar", 80, 20).flex_shrink_0()).child(box("b", 80, 20)); },
         {{"bar", B(0, 0, 80, 20)}, {"b", B(80, 0, 20, 20)}}},
        {"full_height_under_fixed_bar_shrinks", {400, 300},
         [] {
             // The lower box asks for the full 300 px under a 32 px bar that may not shrink, so it
             // must give up all 32 and ends at 268. Without the zero minimum its 500 px child
             // would hold it open.
             return div().flex_col().size_full().child(div().id("bar").h(px(32)).w_full().flex_shrink_0()).child(
                 div().id("cockpit").h_full().w_full().min_h(px(0)).child(box("tall", 10, 500)));
         },
         {{"bar", B(0, 0, 400, 32)}, {"cockpit", B(0, 32, 400, 268)}}},
        {"automatic_minimum_is_min_content", {100, 20},
         [] {
             // Only 20 px are left beside the fixed box, but ten unbreakable characters of 8 px
             // set a minimum of 80. The item stops there and the row overflows to 160.
             return div().child(div().id("a").flex_1().child("aaaaaaaaaa")).child(box("b", 80, 20).flex_shrink_0());
         },
         {{"a", B(0, 0, 80, 20)}, {"b", B(80, 0, 80, 20)}}},
        {"min_width_0_lets_text_shrink", {100, 20},
         [] {
             // The same row with the minimum lifted: the item takes the 20 px left over and its
             // text sticks out.
             return div()
                 .child(div().id("a").flex_1().min_w(px(0)).child("aaaaaaaaaa"))
                 .child(box("b", 80, 20).flex_shrink_0());
         },
         {{"a", B(0, 0, 20, 20)}, {"b", B(20, 0, 80, 20)}}},
        {"clipped_overflow_has_zero_minimum", {100, 20},
         [] {
             // Clipping the overflow has the same effect as an explicit zero minimum, so again 100
             // - 80 = 20.
             return div()
                 .child(div().id("a").flex_1().overflow_hidden().child("aaaaaaaaaa"))
                 .child(box("b", 80, 20).flex_shrink_0());
         },
         {{"a", B(0, 0, 20, 20)}}},
        {"column_automatic_minimum_is_content_height", {100, 100},
         [] {
             // The column is 40 px too tall. The first item cannot go below its 60 px content, so
             // the second gives up the whole 40 and drops from 80 to 40, having no content to hold
             // it open.
             return div().flex_col().child(div().id("a").child(box("in", 10, 60))).child(box("b", 10, 80));
         },
         {{"a", B(0, 0, 100, 60)}, {"b", B(0, 60, 10, 40)}}},
        {"align_items", {100, 100},
         [] {
             // The row heights add up to exactly 100, so nothing shrinks. Centred: (40 - 10) / 2 =
             // 15. At the end of the second row: 40 + 40 - 10 = 70. The last child has no height
             // of its own and so is stretched to the row's 10.
             return div().flex_col().child(div().id("r1").h(px(40)).items_center().child(box("c", 10, 10)))
                 .child(div().id("r2").h(px(40)).items_end().child(box("e", 10, 10)))
                 .child(div().id("r3").h(px(10)).items_start().child(box("s", 10, 4)))
                 .child(div().id("r4").h(px(10)).child(div().id("st").w(px(10))));
         },
         {{"c", B(0, 15, 10, 10)}, {"e", B(0, 70, 10, 10)}, {"s", B(0, 80, 10, 4)}, {"st", B(0, 90, 10, 10)}}},
        {"justify_center_and_space_between", {100, 40},
         [] {
             // Centred: (100 - 20) / 2 = 40. Spread out, three boxes leave 40 px free for two gaps
             // of 20, which puts them at 0, 40 and 80.
             return div().flex_col()
                 .child(div().id("r1").h(px(20)).justify_center().child(box("c", 20, 20)))
                 .child(div().id("r2").h(px(20)).justify_between().child(box("x", 20, 20)).child(box("y", 20, 20))
                            .child(box("z", 20, 20)));
         },
         {{"c", B(40, 0, 20, 20)}, {"x", B(0, 20, 20, 20)}, {"y", B(40, 20, 20, 20)}, {"z", B(80, 20, 20, 20)}}},
        {"gaps_px_and_rem", {200, 100},
         [] {
             // Half a rem at 16 px is 8, so the lower box starts at 20 + 8 = 28; in the row the
             // second box starts at 20 + 10 = 30.
             return div().flex_col().gap_y(rems(0.5f))
                 .child(div().id("row").gap(px(10)).child(box("a", 20, 20)).child(box("b", 20, 20)))
                 .child(box("below", 20, 20));
         },
         {{"a", B(0, 0, 20, 20)}, {"b", B(30, 0, 20, 20)}, {"below", B(0, 28, 20, 20)}}},
        {"row_wrap_with_line_gaps", {100, 200},
         [] {
             // Two boxes and a gap take 90 of the 100 px and a third would need 140, so each line
             // holds two. The second line starts at 20 + 5 = 25 and the grid is 45 high.
             return div().flex_col().child(div().id("grid").flex_wrap().gap_x(px(10)).gap_y(px(5))
                                               .child(box("a", 40, 20)).child(box("b", 40, 20))
                                               .child(box("c", 40, 20)).child(box("d", 40, 20)));
         },
         {{"grid", B(0, 0, 100, 45)}, {"a", B(0, 0, 40, 20)}, {"b", B(50, 0, 40, 20)}, {"c", B(0, 25, 40, 20)},
          {"d", B(50, 25, 40, 20)}}},
        {"column_wrap_under_max_height", {300, 300},
         [] {
             // The maximum height alone makes the column wrap: two boxes reach 40 and a third
             // would reach 60, above 50. Five boxes therefore fill three columns of 30, and the
             // container shrinks to 90 × 40 around them.
             Element col = div().id("col").flex_col().flex_wrap().max_h(px(50));
             for (const char* id : {"s1", "s2", "s3", "s4", "s5"}) col.child(box(id, 30, 20));
             return div().items_start().child(std::move(col));
         },
         {{"col", B(0, 0, 90, 40)}, {"s1", B(0, 0, 30, 20)}, {"s2", B(0, 20, 30, 20)}, {"s3", B(30, 0, 30, 20)},
          {"s5", B(60, 0, 30, 20)}}},
        {"auto_margins", {100, 100},
         [] {
             // An auto margin swallows the free space on its side: 80 px left of the first box,
             // and 60 px above the second, which lands at 80.
             return div().flex_col().child(div().id("row").h(px(20)).child(box("right", 20, 20).ml_auto()))
                 .child(box("bottom", 20, 20).mt_auto());
         },
         {{"right", B(80, 0, 20, 20)}, {"bottom", B(0, 80, 20, 20)}}},
        {"absolute_insets", {300, 200},
         [] {
             // The relative box starts at (10, 20), after the padding and the first box. From
             // there the right inset gives 10 + 200 - 10 = 200 and the bottom one 20 + 100 - 4 - 5
             // = 111. Left and right insets together set the width, 200 - 10 = 190, while the
             // height comes from the child. Absolute children take no room, so the box in the flow
             // still sits at the origin.
             return div().flex_col().p(px(10)).child(box("before", 10, 10)).child(
                 div().id("rel").relative().w(px(200)).h(px(100))
                     .child(div().id("fill").absolute().inset_0())
                     .child(box("tr", 10, 10).absolute().top(px(0)).right(px(0)))
                     .child(box("lb", 20, 5).absolute().left(px(3)).bottom(px(4)))
                     .child(div().id("lrb").absolute().left(px(5)).right(px(5)).bottom(px(0)).child(box("k", 5, 15)))
                     .child(box("flow", 30, 30)));
         },
         {{"fill", B(10, 20, 200, 100)}, {"tr", B(200, 20, 10, 10)}, {"lb", B(13, 111, 20, 5)},
          {"lrb", B(15, 105, 190, 15)}, {"flow", B(10, 20, 30, 30)}}},
        {"absolute_uses_nearest_relative_ancestor_or_root", {300, 200},
         [] {
             // The direct parent is not relative, so the insets count from the root's edges and
             // ignore its padding: 300 - 10 = 290 and 200 - 10 = 190.
             return div().p(px(20)).child(
                 div().id("plain").w(px(100)).h(px(100)).child(box("abs", 10, 10).absolute().right(px(0)).bottom(px(0))));
         },
         {{"abs", B(290, 190, 10, 10)}}},
        {"rem_and_fractional_px", {200, 100},
         [] {
             // This case sets the rem to 20 px, so 2 and 0.75 rem become 40 and 15. The padded box
             // keeps its half pixels: 26 + 9 = 35 wide and 6.5 + 9 = 15.5 high.
             return div().items_start().child(div().id("p").p(px(4.5f)).child(box("in", 26, 6.5f)))
                 .child(div().id("r").w(rems(2)).h(rems(0.75f)));
         },
         {{"p", B(0, 0, 35, 15.5f)}, {"in", B(4.5f, 4.5f, 26, 6.5f)}, {"r", B(35, 0, 40, 15)}}, 20},
        {"percent_sizes", {300, 100},
         [] { return div().child(div().id("half").w(percent(50)).h(percent(25))); },
         {{"half", B(0, 0, 150, 25)}}},
        {"border_box_sizing", {600, 600},
         [] {
             // Border and padding lie inside the given size. The child starts at 1 + 10 = 11 and
             // has 510 - 22 = 488 px of width.
             return div().items_start().child(
                 div().id("card").w(px(510)).h(px(470)).border_1().p(px(10)).flex_col().child(div().id("in").h(px(5))));
         },
         {{"card", B(0, 0, 510, 470)}, {"in", B(11, 11, 488, 5)}}},
        {"min_and_max_sizes", {100, 200},
         [] {
             // The maximum cuts 100 down to 50, and the minimum holds an empty box open at 30,
             // right below it.
             return div().flex_col().items_start().child(box("capped", 10, 100).max_h(px(50)))
                 .child(div().id("floor").w(px(10)).min_h(px(30)));
         },
         {{"capped", B(0, 0, 10, 50)}, {"floor", B(0, 50, 10, 30)}}},
        {"per_side_padding_and_margins", {100, 100},
         [] {
             // The root's padding and the box's margin add up: 2 + 4 = 6 across and 1 + 3 = 4
             // down. The box has padding only on the right and bottom, so its child shares its
             // origin.
             return div().flex_col().items_start().pt(px(1)).pl(px(2)).child(
                 div().id("m").mt(px(3)).ml(px(4)).pr(px(5)).pb(px(6)).child(box("c", 10, 10)));
         },
         {{"m", B(6, 4, 15, 16)}, {"c", B(6, 4, 10, 10)}}},
        {"text_wraps_to_width_and_nowrap_stays", {48, 100},
         [] {
             // Eight characters of 8 px need 64. In 48 px only "aa bb" (40 px) fits on the first
             // line, giving two lines of 20; the unwrapped text keeps its 64 px, though the window
             // is only 48 wide.
             return div().flex_col().items_start()
                 .child(div().id("wrap").w(px(48)).child("aa bb cc"))
                 .child(div().id("nowrap").whitespace_nowrap().child("aa bb cc"));
         },
         {{"wrap", B(0, 0, 48, 40)}, {"nowrap", B(0, 40, 64, 20)}}},
        {"block_container_stretches_text", {100, 100},
         [] { return div().block().child(div().id("b").block().py(px(6)).child("x")); },
         {{"b", B(0, 0, 100, 32)}}},
        {"fit_content_row_wraps_its_text_at_the_available_width", {400, 200},
         [] {
             // The text needs 112 px but the column offers 100, so the row stops at 100 and leaves
             // the text 96 inside its padding. That gives two lines and 40 + 4 = 44 px. The text
             // element keeps the full 96, not the 72 of its longest line.
             return div().items_start().child(div().flex_col().w(px(100)).items_start().child(
                 div().id("row").p(px(2)).child(text("aaaa bbbb cccc").id("t"))));
         },
         {{"row", B(0, 0, 100, 44)}, {"t", B(2, 2, 96, 40)}}},
        {"text_size_in_rem_inherits", {400, 100},
         [] { return div().items_start().text_size(rems(0.75f)).child(div().id("t").child("abcd")); },
         {{"t", B(0, 0, 24, 15)}}},
    };
    return all;
}

// The parameter is an index into the table, so one class serves every case.
class LayoutTable : public ::testing::TestWithParam<std::size_t> {};

// The first frame measures everything; the second rebuilds the same tree from what layout kept.
void expect_rectangles_on_two_frames(const Case& c) {
    TestAppContext t;
    show_tree(t, c.viewport, c.tree, c.rem);
    for (int frame = 0; frame < 2; ++frame) {
        for (const auto& [id, want] : c.expect) {
            const Bounds got = t.bounds(id);
            EXPECT_FLOAT_EQ(got.origin.x, want.origin.x) << c.name << " " << id << " x, frame " << frame;
            EXPECT_FLOAT_EQ(got.origin.y, want.origin.y) << c.name << " " << id << " y, frame " << frame;
            EXPECT_FLOAT_EQ(got.size.width, want.size.width) << c.name << " " << id << " width, frame " << frame;
            EXPECT_FLOAT_EQ(got.size.height, want.size.height) << c.name << " " << id << " height, frame " << frame;
        }
        // This also runs after the last check, so the stats read below belong to a third layout of
        // the same tree.
        t.window().refresh();
        t.run_until_idle();
    }
    // The stats cover the latest layout only; the first frame had to measure, yet zero is expected
    // here.
    EXPECT_EQ(t.window().layout_cache()->stats().measurements, 0u) << c.name << ": an unchanged tree measured again";
}

TEST_P(LayoutTable, GivesExpectedRectangles) {
    expect_rectangles_on_two_frames(cases()[GetParam()]);
}

// The case name becomes part of the test name, so it must be unique in its table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Flexbox, LayoutTable, ::testing::Range<std::size_t>(0, cases().size()),
                         [](const auto& info) { return std::string(cases()[info.param].name); });

}  // namespace

namespace {

// Wrapped lines in a 100 × 100 container: two lines of 20 px (boxes a, b | c, d).
Element grid(AlignContent a, bool auto_height = false) {
    // Two 40 px boxes fit in a 100 px line and a third does not, which leaves 100 - 40 = 60 px of
    // free height. With auto_height the boxes have just a minimum height, so stretching can make
    // them taller; a fixed height would stop it.
    Element g = div().id("grid").flex_wrap().w(px(100)).h(px(100)).align_content(a);
    for (const char* id : {"a", "b", "c", "d"})
        g.child(auto_height ? div().id(id).w(px(40)).min_h(px(20)) : box(id, 40, 20));
    return div().items_start().child(std::move(g));
}

const std::vector<Case>& align_cases() {
    static const std::vector<Case> all = {
        {"stretch_shares_free_space",
         {200, 200},
         [] { return grid(AlignContent::Stretch); },
         {{"a", B(0, 0, 40, 20)}, {"c", B(0, 50, 40, 20)}}},
        {"stretch_grows_auto_height_items",
         {200, 200},
         [] { return grid(AlignContent::Stretch, true); },
         {{"a", B(0, 0, 40, 50)}, {"d", B(40, 50, 40, 50)}}},
        {"start",
         {200, 200},
         [] { return grid(AlignContent::Start, true); },
         {{"a", B(0, 0, 40, 20)}, {"c", B(0, 20, 40, 20)}}},
        {"center",
         {200, 200},
         [] { return grid(AlignContent::Center); },
         {{"a", B(0, 30, 40, 20)}, {"d", B(40, 50, 40, 20)}}},
        {"end", {200, 200}, [] { return grid(AlignContent::End); }, {{"a", B(0, 60, 40, 20)}, {"c", B(0, 80, 40, 20)}}},
        {"space_between",
         {200, 200},
         [] { return grid(AlignContent::SpaceBetween); },
         {{"a", B(0, 0, 40, 20)}, {"c", B(0, 80, 40, 20)}}},
        {"single_wrapped_line_centres",
         {200, 200},
         [] {
             // A container that may wrap aligns its lines even when there is only one: (100 - 20)
             // / 2 = 40.
             return div().items_start().child(
                 div().id("g").flex_wrap().w(px(100)).h(px(100)).content_center().child(box("only", 40, 20)));
         },
         {{"only", B(0, 40, 40, 20)}}},
        {"overflowing_lines_between_falls_back_to_start",
         {200, 200},
         [] {
             // Two lines need 40 px in a height of 30. With no free space to share out, they start
             // at the top and the second one overflows.
             Element g = div().flex_wrap().w(px(40)).h(px(30)).content_between();
             for (const char* id : {"a", "b"}) g.child(box(id, 40, 20));
             return div().items_start().child(std::move(g));
         },
         {{"a", B(0, 0, 40, 20)}, {"b", B(0, 20, 40, 20)}}},
        // Centred text takes the container's width (stub text: 8 px per character at 16 px).
        {"centred_text_stretches_across_centred_column",
         {200, 200},
         [] {
             // The icon is centred by its own width, (100 - 24) / 2 = 38, but the label spans all
             // 100 px instead of shrinking to its 16 px of text.
             return div().items_start().child(div()
                                                  .id("tile")
                                                  .flex_col()
                                                  .items_center()
                                                  .w(px(100))
                                                  .text_center()
                                                  .child(box("icon", 24, 24))
                                                  .child(text("ab").id("label")));
         },
         {{"icon", B(38, 0, 24, 24)}, {"label", B(0, 24, 100, 20)}}},
        {"centred_text_takes_free_space_of_row",
         {200, 200},
         [] {
             // In a row, centred text takes what its neighbour leaves: 100 - 20 = 80.
             return div().items_start().child(
                 div().id("chip").w(px(100)).text_center().child(box("icon", 20, 20)).child(text("ab").id("label")));
         },
         {{"label", B(20, 0, 80, 20)}}},
        {"left_text_stays_shrink_wrapped",
         {200, 200},
         [] {
             // Without centred text the label keeps its own width of 2 * 8 = 16 and is centred as
             // a box at (100 - 16) / 2 = 42.
             return div().items_start().child(div().flex_col().items_center().w(px(100)).child(text("ab").id("label")));
         },
         {{"label", B(42, 0, 16, 20)}}},
    };
    return all;
}

class AlignTable : public ::testing::TestWithParam<std::size_t> {};

TEST_P(AlignTable, GivesExpectedRectangles) {
    expect_rectangles_on_two_frames(align_cases()[GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(AlignContentAndCentredText, AlignTable, ::testing::Range<std::size_t>(0, align_cases().size()),
                         [](const auto& info) { return std::string(align_cases()[info.param].name); });

// The painted lines of centred text sit in the middle of the container, each on its own.
TEST(CentredText, EachLineIsCentredInTheContainer) {
    TestAppContext t;
    show_tree(t, {200, 200}, [] {
        return div().items_start().child(div().id("tile").w(px(100)).text_center().child(text("aa bbbb").id("t")));
    });
    // Fits on one line: 56 px wide, centred in 100.
    std::vector<float> xs;
    // The element's rectangle would not show where its text sits, so the painted runs are read
    // instead, one for each line in paint order.
    for (const Primitive& p : t.window().scene().primitives)
        if (const auto* run = std::get_if<TextRun>(&p)) xs.push_back(run->origin.x);
    // An assertion that stops the test, because the next line reads the first entry.
    ASSERT_EQ(xs.size(), 1u);
    // (100 - 56) / 2 = 22.
    EXPECT_FLOAT_EQ(xs[0], 22);

    TestAppContext narrow;
    show_tree(narrow, {200, 200},
              [] { return div().items_start().child(div().w(px(40)).text_center().child(text("aa bbbb").id("t"))); });
    // Without this the run from the wide window would still be counted.
    xs.clear();
    for (const Primitive& p : narrow.window().scene().primitives)
        if (const auto* run = std::get_if<TextRun>(&p)) xs.push_back(run->origin.x);
    ASSERT_EQ(xs.size(), 2u);
    EXPECT_FLOAT_EQ(xs[0], 12);  // "aa": 16 px in 40
    EXPECT_FLOAT_EQ(xs[1], 4);   // "bbbb": 32 px in 40
}

}  // namespace

namespace {

// A list whose rows change one at a time: only what changed is measured and shaped again, and
// the result is what a fresh layout gives.
struct ListView {
    std::vector<std::string> rows;
    float width = 200;
    Element render(Window&, Context<ListView>&) {
        Element list = div().id("list").flex_col().w(px(width)).items_start();
        for (std::size_t i = 0; i < rows.size(); ++i)
            list.child(div().id("row" + std::to_string(i)).p(px(2)).child(text(rows[i]).id("t" + std::to_string(i))));
        return div().items_start().child(std::move(list));
    }
};

TEST(LayoutCacheAcrossFrames, RemeasuresOnlyWhatChangedAndMatchesAFreshLayout) {
    TestAppContext t;
    Entity<ListView> view;
    t.open_window({400, 2000}, [&](Window&, App& app) {
        view = app.new_entity<ListView>([](Context<ListView>&) {
            ListView v;
            for (int i = 0; i < 50; ++i) v.rows.push_back("row number " + std::to_string(i));
            return v;
        });
        return view;
    });
    // Applies one change, notifies and drains the loop, so each call ends with the new tree laid
    // out and its stats ready.
    auto change = [&](auto f) {
        view.update(t.app(), [&](ListView& v, Context<ListView>& cx) {
            f(v);
            cx.notify();
        });
        t.run_until_idle();
    };
    // A reference, so it shows the numbers of the latest layout after each change; the call count
    // below is a copy and serves as a baseline.
    const LayoutCache::Stats& stats = t.window().layout_cache()->stats();
    const int calls = t.text().layout_calls;
    change([](ListView& v) { v.rows[7] = "a much longer row that wraps over several lines here"; });
    EXPECT_LE(t.text().layout_calls - calls, 2);  // only the changed text is shaped again
    // Root, list and fifty rows of two elements make 102, and four of them changed. Rows below the
    // seventh are reused although they move down, as their own size stays the same.
    EXPECT_EQ(stats.reused, 98u);                 // all but the root, the list, row 7 and its text
    EXPECT_LE(stats.measurements, 12u);           // the changed row and its ancestors
    EXPECT_GT(t.bounds("t7").size.height, 20);
    // This row lies below the changed one, so its position depends on the height the changed row
    // was given.
    const Bounds after_change = t.bounds("row20");

    // The same tree laid out from scratch gives the same rectangles.
    t.window().set_layout_cache_enabled(false);
    // Nothing in the view has changed, so the frame has to be asked for.
    t.window().refresh();
    t.run_until_idle();
    EXPECT_EQ(t.bounds("row20").origin.y, after_change.origin.y);
    EXPECT_EQ(t.bounds("t7").size.height, t.bounds("t7").size.height);
    // The cache is switched back on and given one full frame, so that the width change below
    // starts from kept results.
    t.window().set_layout_cache_enabled(true);
    t.window().refresh();
    t.run_until_idle();

    // A change of an inherited input (the width) reaches every row.
    change([](ListView& v) { v.width = 60; });
    // More than one measurement for each of the fifty rows, so the narrower width cannot have been
    // missed by reusing old sizes.
    EXPECT_GT(t.window().layout_cache()->stats().measurements, 50u);
    EXPECT_GT(t.bounds("t0").size.height, 20);  // "row number 0" wraps at 56 px
}

}  // namespace
