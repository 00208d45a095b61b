/*
 * Builds the key-map editor's layer as one element tree from the input, with no state kept between
 * renders. Markers go in first, then the tool panel, then either the selected binding's card or a
 * hint. The profile is only read: a click on a chip or on the delete button leaves as an
 * EditorCommand through the caller's EditorAction, so an edit shows at the next render with
 * changed input. Markers have no listener; their centres come from marker_centre, which
 * hit_binding uses too, so drawing and hit testing agree as long as both keep to it.
 */
#include "tesk-app/mirror_window/editor_overlay.hpp"

#include <fmt/format.h>

#include <array>

#include "tesk-app/mirror_window/colors.hpp"
#include "tesk-app/mirror_window/overlay_panel.hpp"

namespace tesk::app::mirror_window {

using ui::div;
using ui::px;
using ui::rems;

// The button's numeric value is the index, so NAMES must stay in the order of PadButton's values,
// and the value must be below PAD_BUTTON_COUNT.
std::string_view pad_chip_text(hid::PadButton button) {
    static constexpr std::array<std::string_view, hid::PAD_BUTTON_COUNT> NAMES = {
        "A", "B", "X", "Y", "LB", "RB", "LT", "RT", "SEL", "START", "L3", "R3", "UP", "DN", "LF", "RT"};
    return NAMES[static_cast<std::size_t>(button)];
}

// Built at the first call and kept for the rest of the program, so the returned reference stays
// valid. Each name serves as the chip's caption, part of its id and the label it sends; renaming
// one leaves bindings that carry the old label without a highlighted chip.
const std::vector<std::string>& action_names() {
    static const std::vector<std::string> NAMES = {"Jump",   "Fire",   "Scope",  "Crouch",  "Prone",   "Reload", "Loot",
                                                   "Lean L", "Lean R", "Attack", "Skill 1", "Skill 2", "Ult"};
    return NAMES;
}

namespace {

using Kind = hid::BindingKind::Type;

// The listener owns copies of the action and the command, since it runs after the render that made
// it has returned. With an empty action the click does nothing.
ui::Listener<ui::ClickEvent> run(const EditorAction& action, EditorCommand command) {
    return [action, command = std::move(command)](const ui::ClickEvent&, ui::Window& w, ui::App& app) {
        if (action) action(command, w, app);
    };
}

// For buttons that need no further data: South and the empty label merely fill the fields.
EditorCommand plain(EditorButton b) {
    return EditorCommand{b, hid::PadButton::South, {}};
}

// A tool chip (tool panel and card buttons) or a small chip (the card's "Gamepad:" and "Aksi:"
// rows); highlighted chips take the accent.
ui::Element chip(std::string id, std::string caption, bool highlighted, bool small, bool light,
                 const EditorAction& action, EditorCommand command) {
    const ui::Rgba ground = highlighted ? colors::ACCENT.pick(light) : colors::CHIP.pick(light);
    const ui::Rgba hover = small ? colors::CHIP_HOVER.pick(light)
                                 : (highlighted ? colors::ACCENT_HOVER.pick(light) : colors::CHIP_HOVER.pick(light));
    return div()
        .id(std::move(id))
        .px(small ? rems(0.375f) : rems(0.5f))
        .py(small ? px(2) : rems(0.25f))
        .rounded(rems(0.25f))
        .bg(ground)
        // A highlighted small chip turns to chip hover under the pointer like the others; its text
        // follows, or the accent's dark text would stand on the dark hover in the dark theme.
        .hover([&](ui::StyleRefinement& s) {
            s.bg(hover);
            if (highlighted && small) s.text_color(colors::FOREGROUND.pick(light));
        })
        .cursor_pointer()
        .text_size(small ? px(10) : rems(0.75f))
        .text_color(highlighted ? colors::ON_ACCENT : colors::FOREGROUND.pick(light))
        .on_click(run(action, std::move(command)))
        .child(std::move(caption));
}

ui::Element separator() {
    return div().w(px(1)).h(px(16)).bg(colors::FRAME_LINE.with_alpha(0.8f));
}

ui::Element group() {
    return div().flex_row().items_center().gap(rems(0.25f));
}

// A tap is a fixed-size circle, a stick a ring scaled with the picture; both are columns with the
// label under the figure. The column is offset so that the figure's centre, not the column's, lies
// on the binding's point.
ui::Element marker(const hid::TouchBinding& b, bool selected, const PictureRect& picture) {
    const ui::Point c = marker_centre(b, picture);
    const ui::Rgba fg = colors::FOREGROUND.dark;  // on the fixed dark figures and label grounds
    const bool tap = b.kind.type == Kind::Tap;
    // Shared by both shapes. Without the nowrap a long name would break into several lines inside
    // the 64 px tap column.
    auto label =
        div()
            .px(rems(0.375f))
            .py(px(1))
            .rounded(rems(0.25f))
            .bg(colors::GROUND.with_alpha(216 / 255.0f))
            .border_1()
            .border_color(tap && selected ? colors::SELECTED_LABEL_BORDER : colors::FRAME_LINE.with_alpha(0.6f))
            .text_size(px(9.5f))
            .font_weight(ui::FontWeight::Medium)
            .text_color(fg)
            .whitespace_nowrap()
            .child(b.label);
    const std::string badge = hid::binding_badge_text(b.trigger);
    if (tap) {
        const auto& fig = selected ? colors::TAP_SELECTED : colors::TAP_PLAIN;
        // The 38 px circle is centred in a 64 px column, hence the offsets 32 and 19, half of
        // each. For a centre of (200, 100) the column starts at (168, 81) and the circle spans 181
        // to 219 across and 81 to 119 down. Changing either size means changing its offset.
        return div()
            .absolute()
            .left(px(c.x - 32))
            .top(px(c.y - 19))
            .w(px(64))
            .flex_col()
            .items_center()
            .gap(rems(0.125f))
            .cursor_pointer()
            .child(div()
                       .size(px(38))
                       .flex_shrink_0()
                       .rounded_full()
                       .border_2()
                       .bg(fig.fill)
                       .border_color(fig.border)
                       .flex_row()
                       .items_center()
                       .justify_center()
                       .child(div().text_size(px(11)).font_weight(ui::FontWeight::Bold).text_color(fg).child(badge)))
            .child(std::move(label));
    }
    // The radius is a fraction of the picture's shorter side: 0.1 on a 400 x 800 picture gives 80
    // px before the ring's limits apply.
    const float d = stick_ring_diameter(b.kind.radius, picture);
    // Selection wins over the kind, so a selected look stick and a selected joystick share one
    // style.
    const auto& fig = selected                         ? colors::STICK_SELECTED
                      : b.kind.type == Kind::LookStick ? colors::LOOK_PLAIN
                                                       : colors::JOYSTICK_PLAIN;
    // The column is exactly as wide as the ring, so half the diameter offsets both axes; with a
    // centre of (200, 100) and a diameter of 80 it starts at (160, 60).
    return div()
        .absolute()
        .left(px(c.x - d / 2))
        .top(px(c.y - d / 2))
        .w(px(d))
        .flex_col()
        .items_center()
        .gap(rems(0.25f))
        .cursor_pointer()
        .child(div()
                   .size(px(d))
                   .flex_shrink_0()
                   .rounded_full()
                   .border_2()
                   .bg(fig.fill)
                   .border_color(fig.border)
                   .flex_row()
                   .items_center()
                   .justify_center()
                   .child(div()
                              .size(px(36))
                              .flex_shrink_0()
                              .rounded_full()
                              .border_1()
                              .border_color(colors::KNOB_BORDER)
                              .bg(fig.knob)
                              .flex_row()
                              .items_center()
                              .justify_center()
                              .text_size(px(10))
                              .font_weight(ui::FontWeight::Bold)
                              .text_color(fg)
                              .child(badge)))
        .child(std::move(label));
}

// The first row serves all kinds; the pad and action rows are added for taps alone. The card's
// ground is the same in both themes, so texts directly on it use fixed colours while the chips
// follow the theme.
ui::Element card(const hid::TouchBinding& b, bool light, const EditorAction& action) {
    const bool tap = b.kind.type == Kind::Tap;
    auto row1 = div().id("km-card-main").flex_row().flex_wrap().items_center().gap(rems(0.5f));
    row1.child(div()
                   .id("km-card-title")
                   .px(rems(0.5f))
                   .py(rems(0.125f))
                   .rounded(rems(0.25f))
                   .bg(colors::ACCENT.pick(light))
                   .text_size(rems(0.75f))
                   .font_weight(ui::FontWeight::Semibold)
                   .text_color(colors::ON_ACCENT)
                   .child(fmt::format("{} : {}", b.label, hid::binding_trigger_label(b.trigger))));
    if (tap) {
        row1.child(div()
                       .text_size(rems(0.75f))
                       .text_color(colors::TAP_HINT)
                       .child("Tekan tombol keyboard untuk ubah (mis. Space, F, R, C)"));
        // Lights up only for a key trigger whose key is exactly "space" in lower case; the type is
        // tested as well, so a key string left in another kind of trigger does not count.
        const bool space = b.trigger.type == hid::BindingTrigger::Type::Key && b.trigger.key == "space";
        row1.child(chip("km-quick-space", "Space", space, false, light, action, plain(EditorButton::QuickSpace)));
    }
    // Both captions send the same Cycle command; what the next trigger is depends on the binding's
    // kind, not on this button.
    row1.child(chip("km-cycle-btn", tap ? "Gamepad +" : "Ganti Mode", false, false, light, action,
                    plain(EditorButton::Cycle)));
    // Built by hand instead of with chip() because its colours do not change with the theme.
    row1.child(div()
                   .id("km-del-btn")
                   .px(rems(0.5f))
                   .py(rems(0.25f))
                   .rounded(rems(0.25f))
                   .bg(colors::DELETE)
                   .hover([](ui::StyleRefinement& s) { s.bg(colors::DELETE_HOVER); })
                   .cursor_pointer()
                   .text_size(rems(0.75f))
                   .text_color(colors::FOREGROUND.dark)
                   .on_click(run(action, plain(EditorButton::Delete)))
                   .child("Hapus"));
    // The card handles left presses itself, so that a press on it or between its chips does not
    // carry on to the canvas under it.
    auto card = div()
                    .id("km-card")
                    .px(rems(0.75f))
                    .py(rems(0.5f))
                    .rounded(rems(0.5f))
                    .bg(colors::GROUND.with_alpha(242 / 255.0f))
                    .border_1()
                    .border_color(colors::CARD_BORDER)
                    .flex_col()
                    .gap(rems(0.375f))
                    .on_mouse_down(ui::MouseButton::Left, stop_propagation_listener())
                    .child(std::move(row1));
    // A stick's card ends here, with its title, the mode button and the delete button.
    if (!tap) return card;
    const auto row_label = [&](const char* text) {
        return div().mr(rems(0.25f)).text_size(px(10)).text_color(colors::MUTED.dark).child(text);
    };
    auto pads =
        div().id("km-card-pads").flex_row().flex_wrap().items_center().gap(rems(0.25f)).child(row_label("Gamepad:"));
    // The indexes skip 8 and 9, which pad_chip_text names SEL and START, so a tap triggered by
    // either of them shows no highlighted chip. Index 10, for example, becomes the chip "km-gp-10"
    // with the text "L3".
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15}) {
        const auto button = static_cast<hid::PadButton>(i);
        // The trigger's type is compared along with the button, or a key trigger would light
        // whichever chip its unused button field happens to match.
        const bool on = b.trigger.type == hid::BindingTrigger::Type::GamepadButton && b.trigger.button == button;
        pads.child(chip(fmt::format("km-gp-{}", i), std::string(pad_chip_text(button)), on, true, light, action,
                        EditorCommand{EditorButton::Pad, button, {}}));
    }
    auto labels =
        div().id("km-card-actions").flex_row().flex_wrap().items_center().gap(rems(0.25f)).child(row_label("Aksi:"));
    // The highlight needs an exact match with the binding's label, so a label outside the list
    // lights none of them. The name goes into the id unchanged, spaces included, as in
    // "km-lbl-Lean L".
    for (const auto& name : action_names()) {
        labels.child(chip(fmt::format("km-lbl-{}", name), name, b.label == name, true, light, action,
                          EditorCommand{EditorButton::Label, hid::PadButton::South, name}));
    }
    return std::move(card).child(std::move(pads)).child(std::move(labels));
}

}  // namespace

// The profile pointer must be set, though its default is null: it is dereferenced at once. It is
// needed only during the call, as the elements take copies of what they show.
ui::Element render_keymap_editor(const KeymapEditorInput& input, EditorAction action) {
    const bool light = input.light_theme;
    const hid::KeymapProfile& profile = *input.profile;
    // Falls back to the whole canvas while no picture size is known, so markers can be placed and
    // edited before the first frame.
    const PictureRect picture = editor_picture_rect(input.canvas, input.frame);
    // The first binding with the id is taken, as selected_binding does. An id that no binding has
    // leaves this empty, and the hint appears as if nothing were selected.
    std::optional<hid::TouchBinding> selected;
    if (input.selected) {
        for (const auto& b : profile.bindings) {
            if (b.id != *input.selected) continue;
            selected = b;
            break;
        }
    }
    auto root = div().id("keymap-editor-overlay").absolute().inset_0().bg(colors::DIM);
    // Markers are compared by id, so if two bindings shared one, both would look selected while
    // the card showed the first.
    for (const auto& b : profile.bindings) root.child(marker(b, selected && b.id == selected->id, picture));

    const auto tool = [&](const char* id, const char* caption, bool highlighted, EditorButton b) {
        return chip(id, caption, highlighted, false, light, action, plain(b));
    };
    // The preset highlights are independent tests: two look at the profile's name, "Kosong" at
    // whether it has bindings. A profile named "PUBG Mobile" with all its bindings deleted
    // therefore lights both "PUBG" and "Kosong". "Simpan" is always highlighted and says nothing
    // about unsaved edits.
    auto panel =
        div()
            .id("km-tools")
            .px(rems(0.625f))
            .py(rems(0.375f))
            .rounded(rems(0.5f))
            .bg(colors::GROUND.with_alpha(238 / 255.0f))
            .border_1()
            .border_color(colors::FRAME_LINE.with_alpha(0.8f))
            .flex_row()
            .flex_wrap()
            .items_center()
            .gap(rems(0.5f))
            .on_mouse_down(ui::MouseButton::Left, stop_propagation_listener())
            .child(
                group()
                    .child(tool("km-preset-pubg", "PUBG", profile.name == "PUBG Mobile", EditorButton::PresetPubg))
                    .child(tool("km-preset-mlbb", "MLBB", profile.name == "Mobile Legends", EditorButton::PresetMlbb))
                    .child(tool("km-preset-empty", "Kosong", profile.bindings.empty(), EditorButton::PresetEmpty)))
            .child(separator())
            .child(group()
                       .child(tool("km-add-tap", "+ Tap", false, EditorButton::AddTap))
                       .child(tool("km-add-stick", "+ Stick", false, EditorButton::AddStick))
                       .child(tool("km-add-look", "+ Look", false, EditorButton::AddLook)))
            .child(separator())
            .child(group()
                       .child(tool("km-load", "Muat", false, EditorButton::Load))
                       .child(tool("km-save", "Simpan", true, EditorButton::Save))
                       .child(tool("km-save-as", "Simpan Ke...", false, EditorButton::SaveAs))
                       .child(tool("km-done", "Selesai", false, EditorButton::Done)));
    // The outer row spans the canvas less 10 px a side and only centres the panel; the press
    // listener sits on the panel, so the empty ends of the row do not stop presses.
    root.child(
        div().absolute().top(px(10)).left(px(10)).right(px(10)).flex_row().justify_center().child(std::move(panel)));

    auto bottom = div().absolute().bottom(px(10)).left(px(10)).right(px(10)).flex_row().justify_center();
    if (selected) {
        bottom.child(card(*selected, light, action));
    } else {
        bottom.child(div()
                         .id("km-hint")
                         .px(rems(0.75f))
                         .py(rems(0.25f))
                         .rounded(rems(0.375f))
                         .bg(colors::GROUND.with_alpha(224 / 255.0f))
                         .border_1()
                         .border_color(colors::FRAME_LINE.with_alpha(0.6f))
                         .text_size(rems(0.75f))
                         .text_color(colors::HINT.dark)
                         .child("Klik tombol untuk atur key & nama • Seret untuk geser posisi • Alt+J ON/OFF • "
                                "Alt+K Tutup"));
    }
    root.child(std::move(bottom));
    return root;
}

}  // namespace tesk::app::mirror_window
