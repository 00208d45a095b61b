// The paint pass: quads with per-side borders and clamped radii, shadows with offset and
// spread, clips (nested rounded ones), text runs, icons and images, in strict tree order.
#include <gtest/gtest.h>

#include "tesk-ui/tests/tree_view.hpp"

using namespace tesk::ui;
using tesk::ui::testing::show_tree;
using tesk::ui::testing::TestAppContext;

namespace {

// Picks the primitives of one variant type out of a scene, keeping scene order, so an index into
// the result is also a paint position among that type. The pointers refer into the scene's own
// vector, so call this again after a render instead of keeping an old result.
template <typename P>
std::vector<const P*> all_of(const Scene& s) {
    std::vector<const P*> out;
    for (const Primitive& p : s.primitives)
        if (auto* x = std::get_if<P>(&p)) out.push_back(x);
    return out;
}

TEST(Paint, QuadsCarryPerSideBordersAndClampedRadii) {
    TestAppContext t;
    show_tree(t, {300, 100}, [] {
        return div()
            .size_full()
            .items_start()
            .child(div().w(px(40)).h(px(20)).border_t(4).border_color(rgb(0x99D5F9)))  // chip bar
            .child(div().w(px(30)).h(px(20)).rounded_full().bg(rgb(0xEF4444)))         // pill
            .child(div().w(px(16)).h(px(16)).rounded_tl(px(6)).bg(rgba(0x3B82F644)))   // grip
            .child(div().w(px(40)).h(px(20)).border_1().border_color(rgb(0x2D3652)));  // plain button
    });
    const auto quads = all_of<Quad>(t.window().scene());
    ASSERT_EQ(quads.size(), 4u);
    // Edges start with the top side, so a lone top border of 4 gives {4, 0, 0, 0}. The element has
    // no background, and the border alone is enough to produce a quad.
    EXPECT_EQ(quads[0]->border_widths, (Edges{4, 0, 0, 0}));
    EXPECT_TRUE(quads[0]->background.is_transparent());
    // A full rounding is clamped to half the shorter side: the pill is 30 by 20, so every corner
    // becomes 10.
    EXPECT_EQ(quads[1]->radii, Corners::all(10));
    EXPECT_EQ(quads[2]->radii, (Corners{6, 0, 0, 0}));
    EXPECT_EQ(quads[2]->background, rgba(0x3B82F644));
    EXPECT_EQ(quads[3]->border_widths, Edges::all(1));
    // The children sit in a row without gaps, so the fourth starts at 40 + 30 + 16 = 86.
    EXPECT_EQ(quads[3]->bounds, (Bounds{{86, 0}, {40, 20}}));
}

TEST(Paint, ShadowsApplyOffsetAndNegativeSpreadBeforeTheBox) {
    TestAppContext t;
    show_tree(t, {300, 200}, [] {
        return div().size_full().child(
            div().id("win").relative().left(px(0)).w(px(100)).h(px(50)).rounded(px(12)).bg(rgb(0x0E1217)).shadow_lg());
    });
    const Scene& s = t.window().scene();
    // Stops the test before the fixed indexes 0 to 2 below could run past the end of the vector.
    ASSERT_GE(s.primitives.size(), 3u);
    const auto* a = std::get_if<Shadow>(&s.primitives[0]);
    const auto* b = std::get_if<Shadow>(&s.primitives[1]);
    ASSERT_TRUE(a && b);
    // The box is 100 by 50 at the origin. A spread of -3 pulls each side in, giving {3, 3} and 94
    // by 44, then the offset of 10 moves it down to y = 13. The corner radius shrinks by the same
    // spread, 12 - 3 = 9.
    EXPECT_EQ(a->bounds, (Bounds{{3, 13}, {94, 44}}));
    EXPECT_EQ(a->radii, Corners::all(9));
    EXPECT_FLOAT_EQ(a->blur, 15);
    // The second shadow has spread -4 and offset 4: y is 4 + 4 = 8, the size 92 by 42 and the
    // radius 12 - 4 = 8.
    EXPECT_EQ(b->bounds, (Bounds{{4, 8}, {92, 42}}));
    EXPECT_EQ(b->radii, Corners::all(8));
    EXPECT_FLOAT_EQ(b->color.a, 0.1f);
    // The box's own quad has to follow both shadows, or they would be painted over it.
    EXPECT_TRUE(std::holds_alternative<Quad>(s.primitives[2]));
}

TEST(Paint, NestedRoundedClipsReachChildrenAndImages) {
    TestAppContext t;
    auto frame = std::make_shared<PixelImage>();
    frame->id = next_pixel_image_id();
    frame->width = 4;
    frame->height = 2;
    // Four bytes per pixel, so 4 * 2 * 4 = 32 bytes; the buffer must agree with the width and
    // height set above.
    frame->bgra.assign(4 * 2 * 4, 0xff);
    show_tree(t, {300, 300}, [frame] {
        return div().size_full().child(
            div().id("screen").w(px(200)).h(px(200)).rounded(px(20)).overflow_hidden().p(px(10)).child(
                div()
                    .id("app")
                    .w(px(100))
                    .h(px(80))
                    .rounded(px(12))
                    .overflow_hidden()
                    .bg(rgb(0x06080C))
                    .child(img(std::shared_ptr<const PixelImage>(frame))
                               .id("stage")
                               .size_full()
                               .object_fit(ObjectFit::Contain))));
    });
    const auto images = all_of<Image>(t.window().scene());
    ASSERT_EQ(images.size(), 1u);
    const Clip& c = images[0]->clip;
    // Both rounded ancestors stay in the clip as separate masks, outermost first, because two
    // rounded shapes can't in general be merged into one. The plain rect is their overlap, here
    // the whole inner box, which the padding of 10 places at {10, 10}.
    ASSERT_EQ(c.rounded_count, 2);
    EXPECT_EQ(c.rounded[0], (ContentMask{{{0, 0}, {200, 200}}, Corners::all(20)}));
    EXPECT_EQ(c.rounded[1], (ContentMask{{{10, 10}, {100, 80}}, Corners::all(12)}));
    EXPECT_EQ(c.rect, (Bounds{{10, 10}, {100, 80}}));
    EXPECT_EQ(images[0]->fit, ObjectFit::Contain);
    EXPECT_EQ(images[0]->texture_key, t.find("stage")->element->frame().key);
    // The bounds are the element's full box. A 4 by 2 picture contained in 100 by 80 would cover
    // only 100 by 50, so the fit travels beside the bounds and isn't already worked into them.
    EXPECT_EQ(images[0]->bounds, (Bounds{{10, 10}, {100, 80}}));
}

TEST(Paint, TextRunsInheritColourAndCentre) {
    TestAppContext t;
    show_tree(t, {200, 100}, [] {
        return div()
            .size_full()
            .flex_col()
            .text_color(rgb(0xB1BDED))
            .text_size(px(12))
            .child(div().id("c").flex_col().w(px(100)).text_center().font_weight(FontWeight::Bold).child("ab"));
    });
    const auto runs = all_of<TextRun>(t.window().scene());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]->color, rgb(0xB1BDED));
    // The size comes from the root and the weight from the nearer div, so the run's font mixes
    // values set at two levels.
    EXPECT_EQ(runs[0]->font, (FontSpec{12, FontWeight::Bold}));
    EXPECT_FLOAT_EQ(runs[0]->origin.x, (100 - 12) / 2.0f);
    EXPECT_FLOAT_EQ(runs[0]->origin.y, 12 * 0.8f);
    EXPECT_EQ(runs[0]->glyphs.size(), 2u);
}

TEST(Paint, StrictTreeOrderEvenForPositionedElements) {
    TestAppContext t;
    show_tree(t, {200, 100}, [] {
        return div()
            .size_full()
            .relative()
            .child(div().id("abs").absolute().inset_0().bg(rgb(0x000001)))
            .child(div().id("flow").size(px(20)).bg(rgb(0x000002)));
    });
    // Both boxes cover the top left corner. CSS would paint the absolute one above its in-flow
    // sibling; here the order of the children alone decides, so the absolute box comes first and
    // ends up underneath.
    const auto quads = all_of<Quad>(t.window().scene());
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_EQ(quads[0]->background, rgb(0x000001));
    EXPECT_EQ(quads[1]->background, rgb(0x000002));
    // The later in-flow sibling is also on top for hit-testing.
    EXPECT_EQ(t.window().nodes()[t.window().hit_test({5, 5})].element->element_id(), "flow");
}

TEST(Paint, ThemeFlagReadAtBuildShowsAtNextRender) {
    // Static storage lets the captureless builder read the flag each time it runs. The value also
    // outlives the test, which is why it is put back at the end: a repeated run in the same
    // process would otherwise start with the light colour.
    static bool light = false;
    TestAppContext t;
    show_tree(t, {100, 100}, [] { return div().id("b").size_full().bg(light ? rgb(0x7EC4F0) : rgb(0x99D5F9)); });
    EXPECT_EQ(t.look("b").background, rgb(0x99D5F9));
    light = true;
    t.window().refresh();
    t.run_until_idle();
    EXPECT_EQ(t.look("b").background, rgb(0x7EC4F0));
    light = false;
}

TEST(Color, HslaMatchesHex) {
    // Hue 210 lies halfway between cyan (180) and blue (240), so at full saturation and half
    // lightness red is 0, green 0.5 and blue 1.
    const Rgba c = hsla(210, 1.0f, 0.5f, 0.5f);
    EXPECT_NEAR(c.r, 0, 1e-5);
    EXPECT_NEAR(c.g, 0.5f, 1e-5);
    EXPECT_NEAR(c.b, 1, 1e-5);
    EXPECT_FLOAT_EQ(c.a, 0.5f);
    // With no saturation the hue drops out and each channel equals the lightness.
    const Rgba grey = hsla(0, 0, 0.25f, 1);
    EXPECT_EQ(grey, (Rgba{0.25f, 0.25f, 0.25f, 1}));
}

// Rows scrolled out of their scroll area, or lying past the window, are not in the scene;
// scrolling brings them in.
TEST(Paint, WhatCannotBeSeenIsLeftOut) {
    TestAppContext t;
    show_tree(t, {200, 100}, [] {
        // Shrinking is turned off for the list, its rows and the boxes after it, since their
        // heights add up to more than their containers hold: 100 rows of 20 in a list of 60, and
        // 60 + 50 + 50 in a window of 100.
        Element list = div().id("list").h(px(60)).flex_shrink_0().flex_col().overflow_y_scroll();
        for (int i = 0; i < 100; ++i)
            list.child(div().id("r" + std::to_string(i)).h(px(20)).flex_shrink_0().bg(rgb(0x223344)).child("row"));
        return div()
            .flex_col()
            .child(std::move(list))
            .child(div().h(px(50)).flex_shrink_0().bg(rgb(0x111111)))
            .child(div().id("below").h(px(50)).flex_shrink_0().bg(rgb(0x445566)).child("past the window"));
    });
    // Counts row quads covering a height. The top edge is included and the bottom one isn't, so
    // two touching rows never both count, and the colour test keeps the bar out. The scene is
    // fetched on each call, so it also works after the scroll.
    auto quads_at = [&](float y) {
        int n = 0;
        for (const Quad* q : all_of<Quad>(t.window().scene()))
            if (q->bounds.top() <= y && q->bounds.bottom() > y && q->background == rgb(0x223344)) ++n;
        return n;
    };
    // The bar spans 60 to 110 and is cut by the window edge at 100, yet still drawn; the box after
    // it starts at 110 and is dropped.
    EXPECT_EQ(all_of<Quad>(t.window().scene()).size(), 4u);  // rows 0-2 and the bar
    EXPECT_EQ(quads_at(10), 1);
    // Texts: the three rows and at most one more whose line box reaches the clip.
    EXPECT_LE(all_of<TextRun>(t.window().scene()).size(), 4u);
    // The pointer is inside the list, and 400 / 20 = 20 rows move out above it.
    t.scroll({50, 30}, 0, -400, false);  // to rows 20-22
    EXPECT_EQ(quads_at(10), 1);
    EXPECT_EQ(all_of<Quad>(t.window().scene()).size(), 4u);
    for (const TextRun* r : all_of<TextRun>(t.window().scene())) {
        EXPECT_GT(r->origin.y, -10);
        EXPECT_LT(r->origin.y, 90);  // nothing of the text past the window
    }
    EXPECT_EQ(t.find("below")->bounds.top(), 110);  // laid out, just not drawn past the window
}

}  // namespace
