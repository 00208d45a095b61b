// The cockpit's element builders in both themes: their looks, hover looks that replace only the
// named property, the option row's fixed label, the newest-first log lines, and a theme switch
// that recolours without moving anything.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "tesk-app/theme/builders.hpp"
#include "tesk-app/theme/palette.hpp"
#include "tesk-app/theme/tests/ui_fixture.hpp"

using namespace tesk::app::theme;
using namespace tesk::ui;
using tesk::app::theme::testing::show;
using tesk::app::theme::testing::ThemeScope;
using tesk::ui::testing::TestAppContext;

namespace {

// Runs each case once per theme, with the parameter true for light. The scope member comes first,
// so the flag is set before the context exists and goes back to dark only after the context is
// destroyed. Expected colours come from the palette of the same parameter, not from the flag.
class Builders : public ::testing::TestWithParam<bool> {
protected:
    ThemeScope scope{GetParam()};
    const Palette& p = palette_for(GetParam());
    TestAppContext t;

    // The resolved weight of a text element under `id`.
    FontWeight weight_of(std::string_view id) {
        const FrameNode& n = t.get(id);
        // The first direct text child decides, because a builder may put its caption in a child
        // element. With no such child, the element's own resolved font is used.
        for (const Element& c : n.element->child_elements())
            if (c.kind() == ElementKind::Text) return c.frame().text.font.weight;
        return n.element->frame().text.font.weight;
    }
};

// The two buttons differ in fill, border and caption weight. Some primary colours are written as
// literals, so a wrong palette entry fails here too instead of being compared with itself.
TEST_P(Builders, PrimaryAndPlainButtonsHoverOnlyTheirBackground) {
    show(t, {400, 100}, [] {
        return div()
            .items_start()
            .child(cockpit_button("primary", "Mulai", true))
            .child(cockpit_button("plain", "Refresh", false));
    });
    EXPECT_EQ(t.look("primary").background, p.accent_fill);
    EXPECT_EQ(t.look("primary").border_color, GetParam() ? rgb(0x151B21) : rgb(0x99D5F9));
    EXPECT_EQ(t.look("primary").text_color, rgb(0x151B21));
    EXPECT_EQ(weight_of("primary"), FontWeight::Bold);
    EXPECT_EQ(t.look("primary").border_widths, Edges::all(1));
    EXPECT_EQ(t.look("plain").background, TRANSPARENT);
    EXPECT_EQ(t.look("plain").border_color, p.line);
    EXPECT_EQ(weight_of("plain"), FontWeight::Medium);

    for (const char* id : {"primary", "plain"}) {
        // Kept as a copy, because the pointer move below changes the look that a second lookup
        // returns. Comparing the two shows that hovering swaps the background and leaves border,
        // caption colour and widths alone.
        const ElementFrame::Look before = t.look(id);
        t.mouse_move(t.center(id));
        const ElementFrame::Look after = t.look(id);
        EXPECT_EQ(after.background, std::string(id) == "primary" ? p.accent_fill_hovered : p.button_hover) << id;
        EXPECT_EQ(after.border_color, before.border_color) << id;
        EXPECT_EQ(after.text_color, before.text_color) << id;
        EXPECT_EQ(after.border_widths, before.border_widths) << id;
        EXPECT_EQ(t.window().cursor(), CursorStyle::PointingHand);
    }
}

// Selection shows in three places: bar colour, caption colour and caption weight. Hovering may
// change only the first, so a hovered chip can still be told from the selected one.
TEST_P(Builders, ChipBarMarksSelectionAndHoverLightsOnlyTheBar) {
    show(t, {400, 100}, [] {
        std::vector<Element> chips;
        chips.push_back(option_chip("c-0", "720p", true));
        chips.push_back(option_chip("c-1", "1080p", false));
        return div().w_full().child(option_row("Resolusi", std::move(chips)));
    });
    EXPECT_EQ(t.look("c-0").border_widths, (Edges{4, 0, 0, 0}));
    EXPECT_TRUE(t.look("c-0").background.is_transparent());
    EXPECT_EQ(t.look("c-0").border_color, p.highlight);
    EXPECT_EQ(t.look("c-1").border_color, p.line);
    EXPECT_EQ(t.look("c-0").text_color, p.highlight);
    EXPECT_EQ(t.look("c-1").text_color, p.text);
    if (GetParam()) {
        // In the light theme highlight and plain text are the same colour, so caption colour
        // cannot mark the selection there. Giving them different values in the palette would break
        // this check.
        EXPECT_EQ(t.look("c-0").text_color, t.look("c-1").text_color);  // only weight and bar differ
    }
    EXPECT_EQ(weight_of("c-0"), FontWeight::Bold);
    EXPECT_EQ(weight_of("c-1"), FontWeight::Normal);

    t.mouse_move(t.center("c-1"));
    EXPECT_EQ(t.look("c-1").border_color, p.highlight);
    // The bar now has the selected colour, but the caption keeps its plain colour and normal
    // weight. Those two checks are what separate hover from selection.
    EXPECT_EQ(t.look("c-1").text_color, p.text);
    EXPECT_EQ(weight_of("c-1"), FontWeight::Normal);
}

TEST_P(Builders, OptionRowKeepsA78PxLabelWithZeroOneOrThreeChips) {
    for (int n : {0, 1, 3}) {
        // A fresh context for each count, so that the ids c-0 to c-2 and the row are looked up in
        // a window holding only this row.
        TestAppContext ctx;
        show(ctx, {400, 60}, [n] {
            std::vector<Element> chips;
            // Only the first chip is selected. Its caption is therefore bold while the others are
            // normal, and the equal widths checked below must hold in spite of that.
            for (int i = 0; i < n; ++i) chips.push_back(option_chip("c-" + std::to_string(i), "x", i == 0));
            return div().w_full().flex_col().child(option_row("Resolusi", std::move(chips)).id("row"));
        });
        const FrameNode& row = ctx.get("row");
        const Element& label = row.element->child_elements().at(0);
        EXPECT_FLOAT_EQ(label.frame().size.width, 78) << n;
        if (n == 1) {
            // gap 8 between label and box: the chip takes all of the rest.
            EXPECT_FLOAT_EQ(ctx.bounds("c-0").size.width, 400 - 78 - 8);
        }
        if (n == 3) {
            // Three chips share 400 - 78 - 8 = 314 px with two gaps of 2 px between them, so each
            // is (314 - 4) / 3, about 103.3 px wide.
            const float w0 = ctx.bounds("c-0").size.width;
            EXPECT_FLOAT_EQ(ctx.bounds("c-2").size.width, w0);
            EXPECT_FLOAT_EQ(w0 * 3 + 2 * 3, 400 - 78 - 8);
        }
    }
}

TEST_P(Builders, ToggleRowAndSummaryRowLooks) {
    show(t, {400, 100}, [] {
        return div()
            .w_full()
            .flex_col()
            .child(div()
                       .flex_row()
                       .child(feature_toggle_row("on", "Audio", true))
                       .child(feature_toggle_row("off", "HID", false)))
            .child(stream_summary_row("Codec", "H.264").id("sum"));
    });
    for (const char* id : {"on", "off"}) {
        const bool on = std::string(id) == "on";
        // The dot and the caption have no ids of their own, so they are reached by position: child
        // 0 is the dot, child 1 the caption. Reordering the children in the builder breaks these
        // checks.
        const Element& row = *t.get(id).element;
        EXPECT_EQ(row.frame().look.border_widths, (Edges{1, 0, 0, 0}));
        EXPECT_EQ(row.frame().look.border_color, p.line);
        const Element& dot = row.child_elements().at(0);
        EXPECT_EQ(dot.frame().size, (Size{8, 8}));
        EXPECT_EQ(dot.frame().look.background, on ? p.highlight : p.line);
        const Element& caption = row.child_elements().at(1);
        EXPECT_EQ(caption.frame().look.text_color, on ? p.text : p.muted_text);
        EXPECT_EQ(caption.frame().text.font.weight, on ? FontWeight::Bold : FontWeight::Normal);
    }
    // Looks are fetched again by id after the move instead of through the row references above, so
    // they describe the hovered state.
    t.mouse_move(t.center("off"));
    EXPECT_EQ(t.look("off").background, p.row_hover);
    EXPECT_EQ(t.look("off").border_color, p.line);

    const Element& sum = *t.get("sum").element;
    EXPECT_EQ(sum.child_elements().at(0).frame().look.text_color, p.muted_text);
    EXPECT_EQ(sum.child_elements().at(1).frame().look.text_color, p.text);
    // Caption at the left edge, value at the right edge.
    EXPECT_FLOAT_EQ(sum.child_elements().at(0).frame().bounds.origin.x, 0);
    // The row fills the 400 px window, so a value pushed to the right edge must have its x plus
    // its width equal to 400, whatever the width of its text.
    const Bounds vb = sum.child_elements().at(1).frame().bounds;
    EXPECT_FLOAT_EQ(vb.origin.x + vb.size.width, 400);
}

TEST_P(Builders, LinkPillOpensItsAddress) {
    std::vector<std::string> opened;
    // Replaces the process-wide opener with one that records addresses, so the click below is
    // observed without starting a browser.
    set_url_opener([&](std::string_view url) { opened.emplace_back(url); });
    show(t, {400, 60}, [] { return div().items_start().child(link_pill("ck-link-0", "Web", "https://example.org/")); });
    EXPECT_EQ(t.look("ck-link-0").border_color, p.line);
    EXPECT_EQ(t.look("ck-link-0").text_color, p.muted_text);
    EXPECT_FLOAT_EQ(t.get("ck-link-0").element->frame().text.font.size, 10);
    t.click("ck-link-0");
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/"});
    // The recording lambda refers to the local vector, so it has to be removed before this test
    // returns; a later link click would otherwise write to a destroyed object.
    set_url_opener(nullptr);
}

TEST_P(Builders, ActivityLogLinesAreNewestFirstAndAtMostN) {
    struct Case {
        std::deque<std::string> log;
        std::vector<std::string> shown;
    };
    // The newest entry is at the back of the log. With a limit of 3, a to e gives e, d, c, while
    // shorter logs are shown whole and an empty one gives no elements.
    const std::vector<Case> cases{
        {{}, {}},
        {{"a", "b"}, {"b", "a"}},
        {{"a", "b", "c"}, {"c", "b", "a"}},
        {{"a", "b", "c", "d", "e"}, {"e", "d", "c"}},
    };
    for (const Case& c : cases) {
        // Compared with the log after the call, to show that building the lines neither reorders
        // nor trims the caller's log.
        const std::deque<std::string> before = c.log;
        std::vector<Element> lines = activity_log_line(c.log, 3);
        std::vector<std::string> texts;
        for (const Element& e : lines) {
            // Stops the test if the line is not a single child, since the next statement indexes
            // child 0. The elements are never put in a window, so the checks read their requested
            // style and not a laid-out frame.
            ASSERT_EQ(e.child_elements().size(), 1u);
            texts.push_back(e.child_elements()[0].text_content());
            EXPECT_EQ(e.style().text.color, p.muted_text);
            EXPECT_EQ(e.style().text.size, CAPTION_SIZE);
        }
        EXPECT_EQ(texts, c.shown);
        EXPECT_EQ(c.log, before);
    }
}

// Both values of the flag are run, and the name generator labels them Dark and Light instead of by
// index.
INSTANTIATE_TEST_SUITE_P(Themes, Builders, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Light" : "Dark"; });

// Every builder, rendered dark then light: every colour changes, no rectangle moves.
TEST(BuildersTheme, SwitchChangesColoursNotRectangles) {
    ThemeScope scope(false);
    TestAppContext t;
    // Captures nothing and is called again for each render, so the builders inside read the theme
    // flag afresh. A tree built once and kept would hold on to its dark colours.
    auto tree = [] {
        std::vector<Element> chips;
        chips.push_back(option_chip("chip-a", "A", true));
        chips.push_back(option_chip("chip-b", "B", false));
        return div()
            .w_full()
            .flex_col()
            .child(div().flex_row().child(cockpit_button("b-p", "Go", true)).child(cockpit_button("b-n", "No", false)))
            .child(option_row("Label", std::move(chips)))
            .child(div()
                       .flex_row()
                       .child(feature_toggle_row("t-on", "On", true))
                       .child(feature_toggle_row("t-off", "Off", false)))
            .child(stream_summary_row("Codec", "H.264").id("sum"))
            .child(div().items_start().child(link_pill("pill", "Web", "https://example.org/")));
    };
    show(t, {500, 300}, tree);
    // The dark looks and bounds are stored in this order and compared by index later. The primary
    // button must stay first, because its background is checked through index 0.
    const std::vector<std::string> ids{"b-p", "b-n", "chip-a", "chip-b", "t-on", "t-off", "sum", "pill"};
    std::vector<Bounds> dark_bounds;
    std::vector<ElementFrame::Look> dark_looks;
    std::vector<Rgba> dark_dots;
    for (const std::string& id : ids) {
        dark_bounds.push_back(t.bounds(id));
        dark_looks.push_back(t.look(id));
    }
    // The dots carry no id, so their dark colours are kept apart: index 0 for the switched-on row,
    // index 1 for the other, the order the last loop relies on.
    for (const char* id : {"t-on", "t-off"})
        dark_dots.push_back(t.get(id).element->child_elements()[0].frame().look.background);

    // Colours are chosen while the tree is built, so the flag alone changes nothing already drawn.
    // The refresh and the idle run produce the light tree before anything is compared. The scope
    // at the top puts dark back afterwards.
    set_light_theme(true);
    t.window().refresh();
    t.run_until_idle();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(t.bounds(ids[i]), dark_bounds[i]) << ids[i];
        const ElementFrame::Look& l = t.look(ids[i]);
        EXPECT_EQ(l.border_widths, dark_looks[i].border_widths) << ids[i];
        // Borders and rules are themed in every builder; so is each caption but the primary one.
        EXPECT_NE(l.border_color, dark_looks[i].border_color) << ids[i];
        // The primary button is left out because its caption is 0x151B21 in both themes. The
        // toggle and summary rows are left out because their captions are child elements with
        // colours of their own.
        if (ids[i] == "b-n" || ids[i] == "chip-a" || ids[i] == "chip-b" || ids[i] == "pill") {
            EXPECT_NE(l.text_color, dark_looks[i].text_color) << ids[i];
        }
    }
    EXPECT_NE(t.look("b-p").background, dark_looks[0].background);
    for (int i = 0; i < 2; ++i) {
        const char* id = i == 0 ? "t-on" : "t-off";
        EXPECT_NE(t.get(id).element->child_elements()[0].frame().look.background, dark_dots[i]) << id;
    }
}

}  // namespace
