/*
 * Exercises the editing functions on a bare KeymapProfile and an EditorSelection, without a
 * workspace, a window or a file. A test builds a profile, puts binding ids in the selection, calls
 * an operation and reads both back, because one call may change either. The bool an operation
 * returns says whether there is something to commit, which is not the same as whether a binding
 * changed. The selection holds ids and not indexes, so repeated ids and ids that no binding has
 * are covered too.
 */
#include <gtest/gtest.h>

#include <limits>

#include "tesk-app/mirror_window/editor_ops.hpp"

namespace tesk::app::mirror_window {
namespace {

using hid::BindingKind;
using hid::BindingTrigger;
using hid::PadButton;
using T = BindingTrigger::Type;

// One default tap binding per id, in the order given and with repeats kept: the tests below rely
// on the index of each.
hid::KeymapProfile with_ids(std::initializer_list<std::uint32_t> ids) {
    hid::KeymapProfile p{"Test", {}};
    for (auto id : ids) p.bindings.push_back(default_binding(BindingKind::tap(), id));
    return p;
}

TEST(KeymapEditorOps, NewIds) {
    EXPECT_EQ(next_binding_id(with_ids({})), 1u);
    auto p = with_ids({1, 2, 5});
    EditorSelection sel;
    sel.drag = 2;
    // The new id is one past the largest and not the first gap: with 1, 2 and 5 it is 6, although
    // 3 is free. The new binding goes to the end and becomes the selection.
    ASSERT_TRUE(add_binding(p, sel, BindingKind::joystick(0.11f)));
    EXPECT_EQ(p.bindings.back().id, 6u);
    EXPECT_EQ(sel.selected, 6u);
    EXPECT_EQ(sel.drag, 2u);  // adding leaves the drag
    // The add left 6 selected, so this removes the binding just made. Ids 1, 2 and 5 remain, and 5
    // + 1 gives 6 again: an id can return for a different binding.
    ASSERT_TRUE(delete_selected_binding(p, sel));
    EXPECT_EQ(next_binding_id(p), 6u);  // the largest id comes back
    // After the largest u32 the smallest free id is taken.
    EXPECT_EQ(next_binding_id(with_ids({1, std::numeric_limits<std::uint32_t>::max(), 3, 2})), 4u);
    // One past the largest u32 would wrap to 0. The search for a free id starts at 1 instead, so 0
    // is not handed out here.
    EXPECT_EQ(next_binding_id(with_ids({std::numeric_limits<std::uint32_t>::max()})), 1u);
}

TEST(KeymapEditorOps, DefaultBindingsByKind) {
    auto p = with_ids({});
    EditorSelection sel;
    add_binding(p, sel, BindingKind::tap());
    add_binding(p, sel, BindingKind::joystick(0.11f));
    add_binding(p, sel, BindingKind::look_stick(0.13f, 1.0f));
    // Stops the test if an add did not append, since the lines below index all three bindings.
    ASSERT_EQ(p.bindings.size(), 3u);
    EXPECT_EQ(p.bindings[0].label, "Jump");
    EXPECT_EQ(p.bindings[0].trigger, BindingTrigger::key_named("space"));
    EXPECT_EQ(p.bindings[1].label, "Move");
    EXPECT_EQ(p.bindings[1].trigger.type, T::LeftStickAndWasd);
    EXPECT_FLOAT_EQ(p.bindings[1].x, 0.18f);
    EXPECT_FLOAT_EQ(p.bindings[1].y, 0.72f);
    EXPECT_EQ(p.bindings[2].label, "Aim");
    EXPECT_EQ(p.bindings[2].kind, BindingKind::look_stick(0.13f, 1.0f));
    EXPECT_FLOAT_EQ(p.bindings[2].x, 0.68f);
}

TEST(KeymapEditorOps, DuplicateIdsDeleteTogetherAndEditTheFirst) {
    auto p = with_ids({4, 1, 4});
    // Selection and drag both name id 4, which the bindings at index 0 and 2 share. The label edit
    // reaches only index 0, while the delete takes both.
    EditorSelection sel{4, 4};
    ASSERT_TRUE(set_selected_label(p, sel, "Fire"));
    EXPECT_EQ(p.bindings[0].label, "Fire");
    EXPECT_EQ(p.bindings[2].label, "Jump");
    // Only id 1 is left, and the drag on id 4 must end with the selection, or it would name a
    // binding that is gone.
    ASSERT_TRUE(delete_selected_binding(p, sel));
    ASSERT_EQ(p.bindings.size(), 1u);
    EXPECT_EQ(p.bindings[0].id, 1u);
    EXPECT_FALSE(sel.selected);
    EXPECT_FALSE(sel.drag);
    EXPECT_FALSE(delete_selected_binding(p, sel));  // nothing selected: no commit
    sel.selected = 99;                              // an id nobody has: removes nothing but commits
    EXPECT_TRUE(delete_selected_binding(p, sel));
    EXPECT_EQ(p.bindings.size(), 1u);
}

TEST(KeymapEditorOps, KeysAndButtonsOnlyForTapBindings) {
    hid::KeymapProfile p{"Test",
                         {default_binding(BindingKind::tap(), 1), default_binding(BindingKind::joystick(0.1f), 2),
                          default_binding(BindingKind::look_stick(0.1f, 1), 3)}};
    EditorSelection sel{1, {}};
    EXPECT_TRUE(assign_key_to_selected(p, sel, "q"));
    EXPECT_EQ(p.bindings[0].trigger, BindingTrigger::key_named("q"));
    // A binding has a single trigger, so the button replaces the key "q" assigned just before.
    EXPECT_TRUE(set_selected_button(p, sel, PadButton::DPadRight));
    EXPECT_EQ(p.bindings[0].trigger, BindingTrigger::gamepad_button(PadButton::DPadRight));
    // Ids 2 and 3 sit at index 1 and 2, hence id - 1. The whole binding is compared with its copy,
    // so a refused call may not alter any field, not just the trigger.
    for (std::uint32_t id : {2u, 3u}) {
        sel.selected = id;
        const auto before = p.bindings[id - 1];
        EXPECT_FALSE(assign_key_to_selected(p, sel, "q"));
        EXPECT_FALSE(set_selected_button(p, sel, PadButton::South));
        EXPECT_EQ(p.bindings[id - 1], before);
        EXPECT_TRUE(set_selected_label(p, sel, "Ult"));  // labels apply to every kind
        EXPECT_EQ(p.bindings[id - 1].label, "Ult");
    }
    // Without a selection even the label, which every kind accepts, is refused.
    sel.selected.reset();
    EXPECT_FALSE(set_selected_label(p, sel, "x"));
    EXPECT_FALSE(cycle_selected_trigger(p, sel));
}

TEST(KeymapEditorOps, TriggerCyclePerKind) {
    struct Case {
        BindingKind kind;
        BindingTrigger from;
        BindingTrigger to;
    };
    // A tap moves from button to button, LT to RT to Select, and DPadRight leads back to South; a
    // trigger that is not a button also enters at South. A joystick loops LeftStickAndWasd,
    // GamepadLeftStick, WasdStick and round again, and one outside that loop enters at
    // LeftStickAndWasd. A look stick gets GamepadRightStick from both triggers tried.
    const Case cases[] = {
        {BindingKind::tap(), BindingTrigger::key_named("space"), BindingTrigger::gamepad_button(PadButton::South)},
        {BindingKind::tap(), BindingTrigger::of(T::WasdStick), BindingTrigger::gamepad_button(PadButton::South)},
        {BindingKind::tap(), BindingTrigger::gamepad_button(PadButton::DPadRight),
         BindingTrigger::gamepad_button(PadButton::South)},
        {BindingKind::tap(), BindingTrigger::gamepad_button(PadButton::LT),
         BindingTrigger::gamepad_button(PadButton::RT)},
        {BindingKind::tap(), BindingTrigger::gamepad_button(PadButton::RT),
         BindingTrigger::gamepad_button(PadButton::Select)},
        {BindingKind::joystick(0.1f), BindingTrigger::of(T::LeftStickAndWasd), BindingTrigger::of(T::GamepadLeftStick)},
        {BindingKind::joystick(0.1f), BindingTrigger::of(T::GamepadLeftStick), BindingTrigger::of(T::WasdStick)},
        {BindingKind::joystick(0.1f), BindingTrigger::of(T::WasdStick), BindingTrigger::of(T::LeftStickAndWasd)},
        {BindingKind::joystick(0.1f), BindingTrigger::of(T::GamepadRightStick),
         BindingTrigger::of(T::LeftStickAndWasd)},
        {BindingKind::look_stick(0.1f, 1), BindingTrigger::key_named("a"), BindingTrigger::of(T::GamepadRightStick)},
        {BindingKind::look_stick(0.1f, 1), BindingTrigger::of(T::GamepadRightStick),
         BindingTrigger::of(T::GamepadRightStick)},
    };
    for (const auto& c : cases) EXPECT_EQ(next_trigger(c.kind, c.from), c.to);
}

TEST(KeymapEditorOps, PresetsReplaceTheProfileAndClearTheSelection) {
    auto p = with_ids({1});
    EditorSelection sel{1, 1};
    load_preset(p, sel, hid::preset_mobile_legends());
    EXPECT_EQ(p.name, "Mobile Legends");
    EXPECT_EQ(p.bindings.size(), 7u);
    EXPECT_FALSE(sel.selected);
    EXPECT_EQ(sel.drag, 1u);  // a preset leaves the drag
    // Comparing whole profiles shows that none of the seven bindings loaded before survives and
    // that an empty profile still has a name.
    load_preset(p, sel, empty_profile());
    EXPECT_EQ(p, (hid::KeymapProfile{"Custom", {}}));
}

}  // namespace
}  // namespace tesk::app::mirror_window
