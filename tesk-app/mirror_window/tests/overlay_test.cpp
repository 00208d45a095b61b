// The overlay panel and the key-map editor layer as element trees: texts, colours by theme,
// which element a press lands on, and the buttons' commands.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tesk-app/mirror_window/colors.hpp"
#include "tesk-app/mirror_window/editor_ops.hpp"
#include "tesk-app/mirror_window/editor_overlay.hpp"
#include "tesk-app/mirror_window/overlay_panel.hpp"
#include "tesk-ui/testing/contrast.hpp"
#include "tesk-ui/testing/test_app.hpp"

namespace tesk::app::mirror_window {
namespace {

using ui::testing::TestAppContext;

// A canvas with a press recorder under an overlay from a function.
struct CanvasView {
    // Called again on each render, so a test can change the variables its function captured and
    // see them after a refresh.
    std::function<ui::Element()> overlay;
    // Points to a counter owned by the test, which must outlive the window.
    int* canvas_presses;
    ui::Element render(ui::Window&, ui::Context<CanvasView>&) {
        // The handler captures this copy of the pointer and so does not depend on the view object.
        // It counts the presses that the overlay, a child of the canvas, lets through.
        int* presses = canvas_presses;
        return ui::div()
            .id("mirror-canvas")
            .relative()
            .size_full()
            .bg(colors::CANVAS)
            .on_any_mouse_down([presses](const ui::MouseDownEvent&, ui::Window&, ui::App&) { ++*presses; })
            .child(overlay());
    }
};

// The view receives its own copy of the overlay function, but whatever that function captured by
// reference still belongs to the caller and must live as long as the window.
void show(TestAppContext& t, ui::Size size, std::function<ui::Element()> overlay, int* presses) {
    t.open_window(size, [&](ui::Window&, ui::App& app) {
        return app.new_entity<CanvasView>([&](ui::Context<CanvasView>&) { return CanvasView{overlay, presses}; });
    });
}

TEST(MirrorOverlayPanel, BatteryTextsAndColours) {
    struct Case {
        std::optional<BatteryReading> battery;
        std::string text;
        ui::Rgba colour;
    };
    // The low limit includes 20 %, and 21 % is already good. Text and colour treat temperature
    // differently: 41.9 is written as 42°C but compared unrounded, so it stays good, while exactly
    // 42 is hot. Charging adds a plus sign after the percentage.
    const Case cases[] = {
        {std::nullopt, "—", ui::rgb(0x8896C7)},
        {BatteryReading{20, false, 30}, "20% • 30°C", colors::BATTERY_LOW},
        {BatteryReading{21, false, 41.9f}, "21% • 42°C", colors::BATTERY_GOOD},
        {BatteryReading{21, false, 42}, "21% • 42°C", colors::BATTERY_HOT},
        {BatteryReading{87, true, 36.6f}, "87% + • 37°C", colors::BATTERY_GOOD},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(battery_text(c.battery), c.text);
        EXPECT_EQ(battery_color(c.battery, false), c.colour) << c.text;
    }
    // With no reading the colour depends on the theme; the cases above cover the dark one.
    EXPECT_EQ(battery_color(std::nullopt, true), ui::rgb(0x4E5980));
}

// Follows one panel through its texts, its place, its presses and a change of theme. The input is
// built anew inside the render function, so the log and the theme flag can change between draws.
TEST(MirrorOverlayPanel, TreeLogLinesAndPresses) {
    TestAppContext t;
    int canvas_presses = 0;
    std::vector<PanelButton> pressed;
    std::vector<std::string> log = {"l1", "l2", "l3", "l4", "l5", "l6", "l7"};
    bool light = false;
    show(
        t, {600, 600},
        [&] {
            OverlayPanelInput in;
            // Zero is a real reading and must appear as "0 fps".
            in.fps = 0;
            in.log_lines = newest_lines(log);
            in.light_theme = light;
            return render_overlay_panel(in, [&](PanelButton b, ui::Window&, ui::App&) { pressed.push_back(b); });
        },
        &canvas_presses);
    EXPECT_EQ(t.text_of("ov-fps"), "0 fps");
    EXPECT_EQ(t.text_of("ov-log"), "l3l4l5l6l7");  // the newest five, oldest first
    // With fewer than five lines, all of them come back in their order.
    EXPECT_EQ(newest_lines(std::vector<std::string>{"a", "b", "c"}), (std::vector<std::string>{"a", "b", "c"}));
    const auto panel = t.bounds("overlay-panel");
    // The panel hangs 8 px from the top and right edges: 600 - 8 - 220 = 372.
    EXPECT_EQ(panel.origin, (ui::Point{600 - 8 - 220, 8}));
    EXPECT_EQ(panel.size.width, 220);
    EXPECT_EQ(t.look("overlay-panel").background, colors::PANEL_BACKGROUND);
    EXPECT_EQ(t.look("ov-home").text_color, ui::rgb(0xFFF9F3));

    t.mouse_down(t.center("ov-home"));
    t.mouse_up(t.center("ov-home"));
    // There is no release for this button or the next, yet both commands are expected: the buttons
    // act on the press. The full press and release on Home above counts once.
    t.mouse_down(t.center("ov-fullscreen"));
    t.mouse_down(t.center("overlay-close"));
    // This press adds no command and no canvas press, so the panel itself stops left presses
    // between its buttons; otherwise a near miss would reach the canvas behind.
    t.mouse_down({panel.origin.x + 3, panel.origin.y + 3});     // the padding
    t.mouse_down(t.center("ov-home"), ui::MouseButton::Right);  // other buttons do nothing here
    EXPECT_EQ(pressed, (std::vector<PanelButton>{PanelButton::Home, PanelButton::Fullscreen, PanelButton::Close}));
    EXPECT_EQ(canvas_presses, 1);  // only the right press passes through
    t.mouse_down({20, 500});
    EXPECT_EQ(canvas_presses, 2);

    // The light theme changes the texts and chips, not the panel ground.
    light = true;
    // The flag is a plain local that no view watches, so the redraw has to be asked for.
    t.window().refresh();
    t.run_until_idle();
    EXPECT_EQ(t.look("ov-home").text_color, ui::rgb(0x151B21));
    EXPECT_EQ(t.look("ov-home").background, ui::rgb(0xC3CDE6));
    EXPECT_EQ(t.look("overlay-panel").background, colors::PANEL_BACKGROUND);
}

// Each binding made here is labelled "Jump", which the label highlight checks rely on. The default
// trigger is the space key.
hid::TouchBinding binding(std::uint32_t id, hid::BindingKind kind, float x, float y,
                          hid::BindingTrigger trigger = hid::BindingTrigger::key_named("space")) {
    return hid::TouchBinding{id, "Jump", std::move(trigger), kind, x, y};
}

// Holds everything the editor is drawn from, together with what it reports back. The functions
// passed to show capture this, so a rig must stay in place once open() has run. Tests set the
// fields, call open() once, and call redraw() after each later change.
struct EditorRig {
    TestAppContext t;
    int canvas_presses = 0;
    // The name matches a preset exactly, which is what highlights that preset while there are
    // bindings.
    hid::KeymapProfile profile{"PUBG Mobile", {}};
    std::optional<std::uint32_t> selected;
    FrameSize frame{1080, 2400};
    bool light = false;
    std::vector<EditorCommand> commands;
    void open() {
        show(
            t, {800, 600},
            [this] {
                // The editor gets a pointer to the profile but the selection, frame and theme as
                // they are at this render, so any edit shows up with the next redraw.
                return render_keymap_editor(
                    KeymapEditorInput{&profile, selected, {800, 600}, frame, light},
                    [this](const EditorCommand& c, ui::Window&, ui::App&) { commands.push_back(c); });
            },
            &canvas_presses);
    }
    // The fields are changed behind the window's back; without the refresh the checks would read
    // the old tree.
    void redraw() {
        t.window().refresh();
        t.run_until_idle();
    }
};

// Uses the two far corners of the picture as marker positions, so that a wrong letterbox offset or
// scale shows up in the bounds. It then checks which parts of the editor stop a press and which
// pass it on.
TEST(MirrorKeymapEditor, MarkersPresetHighlightsAndHint) {
    EditorRig r;
    r.profile.bindings = {binding(1, hid::BindingKind::tap(), 0, 0),
                          binding(2, hid::BindingKind::joystick(0.11f), 1, 1,
                                  hid::BindingTrigger::of(hid::BindingTrigger::Type::WasdStick))};
    r.open();
    const auto& root = *r.t.find("keymap-editor-overlay");
    ASSERT_EQ(root.element->child_elements().size(), 4u);  // two markers, the top bar, the bottom bar
    // Portrait picture 270 x 600 at (265, 0): the tap's column at (265 - 32, 0 - 19), the ring
    // (59.4 raised to 64) centred on (535, 600).
    const auto& tap = r.t.window().node_of(root.element->child_elements()[0]);
    const auto& ring = r.t.window().node_of(root.element->child_elements()[1]);
    // The negative top is intended: a marker at the picture's edge is centred on its point and not
    // pushed back inside the window.
    EXPECT_EQ(tap->bounds.origin, (ui::Point{233, -19}));
    EXPECT_EQ(ring->bounds.origin, (ui::Point{535 - 32, 600 - 32}));
    EXPECT_EQ(ring->bounds.size.width, 64);
    EXPECT_EQ(r.t.look("km-preset-pubg").background, ui::rgb(0x99D5F9));
    EXPECT_EQ(r.t.look("km-preset-mlbb").background, ui::rgb(0x1B222C));
    EXPECT_EQ(r.t.look("km-preset-empty").background, ui::rgb(0x1B222C));
    EXPECT_EQ(r.t.look("km-save").background, ui::rgb(0x99D5F9));
    EXPECT_TRUE(r.t.find("km-hint"));
    EXPECT_FALSE(r.t.find("km-card"));

    // A press on the tool panel stops there; one on the hint or the dimmed area reaches the canvas.
    r.t.mouse_down(r.t.center("km-add-tap"));
    r.t.mouse_up(r.t.center("km-add-tap"));
    // The tool panel must stop the press, or adding a binding would also count as a press on the
    // canvas behind it.
    EXPECT_EQ(r.canvas_presses, 0);
    ASSERT_EQ(r.commands.size(), 1u);
    EXPECT_EQ(r.commands[0].button, EditorButton::AddTap);
    r.t.mouse_down(r.t.center("km-hint"));
    // x = 700 is right of the picture, which ends at 265 + 270 = 535, so the canvas also hears
    // presses in the side bars.
    r.t.mouse_down({700, 300});
    EXPECT_EQ(r.canvas_presses, 2);

    // A name that differs in case highlights no preset; an empty profile highlights "Kosong".
    r.profile.name = "pubg mobile";
    // With the bindings gone, the empty preset is chosen by the missing bindings; the name is
    // still "pubg mobile".
    r.profile.bindings.clear();
    r.redraw();
    EXPECT_EQ(r.t.look("km-preset-pubg").background, ui::rgb(0x1B222C));
    EXPECT_EQ(r.t.look("km-preset-empty").background, ui::rgb(0x99D5F9));
}

// Goes through the selection card for a tap with a gamepad trigger, the same tap with a key
// trigger, and a stick, then for a selection that matches nothing.
TEST(MirrorKeymapEditor, CardRowsPerKindAndHighlights) {
    EditorRig r;
    r.profile.bindings = {
        binding(1, hid::BindingKind::tap(), 0.5f, 0.5f, hid::BindingTrigger::gamepad_button(hid::PadButton::DPadRight)),
        binding(2, hid::BindingKind::look_stick(0.13f, 1), 0.3f, 0.3f,
                hid::BindingTrigger::of(hid::BindingTrigger::Type::GamepadRightStick)),
    };
    // The selection is a binding id, not a position in the list; 1 is the first entry here.
    r.selected = 1;
    r.open();
    ASSERT_TRUE(r.t.find("km-card"));
    EXPECT_FALSE(r.t.find("km-hint"));
    EXPECT_EQ(r.t.find("km-card")->element->child_elements().size(), 3u);
    // Two buttons carry the same text, so only the element id tells them apart. The highlight must
    // follow the trigger's button: 15 is lit and 7 is not, although both read "RT".
    EXPECT_EQ(r.t.text_of("km-gp-15"), "RT");
    EXPECT_EQ(r.t.text_of("km-gp-7"), "RT");
    EXPECT_EQ(r.t.look("km-gp-15").background, ui::rgb(0x99D5F9));
    EXPECT_EQ(r.t.look("km-gp-7").background, ui::rgb(0x1B222C));
    EXPECT_FALSE(r.t.find("km-gp-8"));
    EXPECT_FALSE(r.t.find("km-gp-9"));
    EXPECT_EQ(r.t.look("km-lbl-Jump").background, ui::rgb(0x99D5F9));
    // The trigger is a gamepad button, so no keyboard quick key may be lit.
    EXPECT_EQ(r.t.look("km-quick-space").background, ui::rgb(0x1B222C));
    EXPECT_EQ(r.t.text_of("km-cycle-btn"), "Gamepad +");
    // These clicks only record commands. The rig does not apply them to the profile, so the state
    // on screen stays as it was.
    r.t.click("km-lbl-Skill 1");
    r.t.click("km-gp-15");
    ASSERT_EQ(r.commands.size(), 2u);
    EXPECT_EQ(r.commands[0].label, "Skill 1");
    EXPECT_EQ(r.commands[1].pad, hid::PadButton::DPadRight);
    // The card stops presses just as the tool panel does.
    EXPECT_EQ(r.canvas_presses, 0);

    // Labels compare byte for byte; a stick card has one row and "Ganti Mode".
    r.profile.bindings[0].label = "jump";
    r.profile.bindings[0].trigger = hid::BindingTrigger::key_named("space");
    r.redraw();
    // "jump" differs from the label "Jump" only in case, and that is enough to lose the highlight.
    EXPECT_EQ(r.t.look("km-lbl-Jump").background, ui::rgb(0x1B222C));
    EXPECT_EQ(r.t.look("km-quick-space").background, ui::rgb(0x99D5F9));
    r.selected = 2;
    r.redraw();
    EXPECT_EQ(r.t.find("km-card")->element->child_elements().size(), 1u);
    EXPECT_EQ(r.t.text_of("km-cycle-btn"), "Ganti Mode");
    // A stick card offers no quick keys, since its single row only changes the mode.
    EXPECT_FALSE(r.t.find("km-quick-space"));
    r.selected = 42;  // an id no binding has: the hint comes back
    r.redraw();
    EXPECT_TRUE(r.t.find("km-hint"));
}

// Compares one marker before and after the theme switch: controls and card texts change, while the
// marker's fill, border and badge must stay the same.
TEST(MirrorKeymapEditor, ThemeChangesTextsNotFigures) {
    EditorRig r;
    r.profile.bindings = {binding(1, hid::BindingKind::tap(), 0.5f, 0.5f)};
    r.selected = 1;
    r.open();
    // Walks from the editor root to the first marker and then to its first child. The path depends
    // on child order, with markers ahead of the bars. It is looked up on every call because a
    // redraw builds a new tree, so a kept pointer could be left dangling.
    const auto figure = [&] {
        const auto* root = r.t.find("keymap-editor-overlay");
        return &root->element->child_elements()[0].child_elements()[0];
    };
    // Returns the look by value, so the copy taken in the dark theme remains usable after the
    // redraw.
    const auto figure_fill = [&] { return figure()->frame().look; };
    const auto badge_colour = [&] { return figure()->child_elements()[0].frame().look.text_color; };
    const auto dark = figure_fill();
    const auto dark_badge = badge_colour();
    EXPECT_EQ(r.t.look("km-cycle-btn").text_color, ui::rgb(0xFFF9F3));
    r.light = true;
    r.redraw();
    EXPECT_EQ(r.t.look("km-cycle-btn").text_color, ui::rgb(0x151B21));
    EXPECT_EQ(r.t.look("km-cycle-btn").background, ui::rgb(0xC3CDE6));
    // The card's border is the same constant in the light theme, unlike its button colours.
    EXPECT_EQ(r.t.look("km-card").border_color, colors::CARD_BORDER);
    EXPECT_EQ(figure_fill().background, dark.background);
    EXPECT_EQ(figure_fill().border_color, dark.border_color);
    // The badge sits on the fixed dark figure: it keeps the light text in both themes.
    EXPECT_EQ(dark_badge, ui::rgb(0xFFF9F3));
    EXPECT_EQ(badge_colour(), ui::rgb(0xFFF9F3));
}

// Every text of the overlay panel and of the key-map editor keeps a contrast of at least 3:1 in
// both themes, also under the pointer: the highlighted preset and "Simpan", a selected tap's card, a stick, the hint,
// and the panel with each battery state.
TEST(MirrorReadability, EveryTextHasContrastInBothThemes) {
    // Each theme gets a new rig, so no selection or hover carries over from the other one.
    for (const bool light : {false, true}) {
        const char* theme = light ? "light" : "dark";
        EditorRig r;
        r.light = light;
        r.profile.bindings = {binding(1, hid::BindingKind::tap(), 0.3f, 0.4f),
                              binding(2, hid::BindingKind::joystick(0.11f), 0.6f, 0.6f,
                                      hid::BindingTrigger::of(hid::BindingTrigger::Type::WasdStick))};
        r.open();
        // ADD_FAILURE lets the loop go on, so one run lists every weak text with its theme and
        // state instead of stopping at the first.
        for (const std::string& s : ui::testing::low_contrast_texts(r.t.window(), colors::CANVAS))
            ADD_FAILURE() << theme << " editor: " << s;
        // Hover can change a text's colour or its ground, so the resting check alone would miss
        // those pairs.
        for (const std::string& s : ui::testing::low_contrast_texts_hovered(r.t, colors::CANVAS))
            ADD_FAILURE() << theme << " editor, " << s;
        // Selecting the tap swaps the hint for the card, which brings in texts the first pass did
        // not have.
        r.selected = 1;
        r.redraw();
        for (const std::string& s : ui::testing::low_contrast_texts(r.t.window(), colors::CANVAS))
            ADD_FAILURE() << theme << " editor, tap selected: " << s;
        for (const std::string& s : ui::testing::low_contrast_texts_hovered(r.t, colors::CANVAS))
            ADD_FAILURE() << theme << " editor, tap selected, " << s;
        // The stick's card has its own button text, so it needs a pass of its own.
        r.selected = 2;
        r.redraw();
        for (const std::string& s : ui::testing::low_contrast_texts(r.t.window(), colors::CANVAS))
            ADD_FAILURE() << theme << " editor, stick selected: " << s;
        for (const std::string& s : ui::testing::low_contrast_texts_hovered(r.t, colors::CANVAS))
            ADD_FAILURE() << theme << " editor, stick selected, " << s;

        // One reading for each colour: none, low at 20 %, hot at 45°C, and good while charging at
        // 36°C, which also draws the plus sign.
        const std::optional<BatteryReading> batteries[] = {std::nullopt, BatteryReading{20, false, 30},
                                                           BatteryReading{60, false, 45}, BatteryReading{87, true, 36}};
        for (const auto& battery : batteries) {
            // A new context for each reading leaves a single window to examine. The press counter
            // is required by show but not checked here.
            TestAppContext t;
            int presses = 0;
            show(
                t, {600, 600},
                [&] {
                    OverlayPanelInput in;
                    in.fps = 59;
                    in.battery = battery;
                    in.log_lines = {"Mirroring dimulai", "Clipboard dari Android"};
                    in.light_theme = light;
                    // Only the looks are checked, so the commands are dropped.
                    return render_overlay_panel(in, [](PanelButton, ui::Window&, ui::App&) {});
                },
                &presses);
            for (const std::string& s : ui::testing::low_contrast_texts(t.window(), colors::CANVAS))
                ADD_FAILURE() << theme << " panel, battery " << battery_text(battery) << ": " << s;
            for (const std::string& s : ui::testing::low_contrast_texts_hovered(t, colors::CANVAS))
                ADD_FAILURE() << theme << " panel, battery " << battery_text(battery) << ", " << s;
        }
    }
}

}  // namespace
}  // namespace tesk::app::mirror_window
