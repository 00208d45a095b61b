/*
 * Applies the key-map editor's edits to a profile in memory: adding, deleting, relabelling and
 * rebinding. The selection stores a binding's id, not a pointer, so edits of a trigger or label
 * look the binding up afresh through `selected_binding`, and an id that no longer matches leaves
 * the profile as it was. Key and button assignment pass a second filter that lets only taps
 * through. Nothing is saved here; the bool results tell the caller whether there was something to
 * act on.
 */
#include "tesk-app/mirror_window/editor_ops.hpp"

#include <algorithm>
#include <limits>
#include <set>

namespace tesk::app::mirror_window {

using hid::BindingKind;
using hid::BindingTrigger;

// One above the highest id, so gaps are left alone: ids 1 and 5 give 6.
std::uint32_t next_binding_id(const hid::KeymapProfile& profile) {
    if (profile.bindings.empty()) return 1;
    std::uint32_t max = 0;
    for (const auto& b : profile.bindings) max = std::max(max, b.id);
    if (max < std::numeric_limits<std::uint32_t>::max()) return max + 1;
    // At the largest 32-bit value adding one would wrap to 0, so the lowest free id is searched
    // from 1: with 1, 2 and 4294967295 taken it is 3.
    std::set<std::uint32_t> used;
    for (const auto& b : profile.bindings) used.insert(b.id);
    std::uint32_t id = 1;
    while (used.contains(id)) ++id;
    return id;
}

hid::TouchBinding default_binding(const BindingKind& kind, std::uint32_t id) {
    hid::TouchBinding b;
    b.id = id;
    b.kind = kind;
    switch (kind.type) {
        case BindingKind::Type::Tap:
            b.label = "Jump";
            b.trigger = BindingTrigger::key_named("space");
            b.x = 0.5f;
            b.y = 0.5f;
            break;
        case BindingKind::Type::Joystick:
            b.label = "Move";
            b.trigger = BindingTrigger::of(BindingTrigger::Type::LeftStickAndWasd);
            b.x = 0.18f;
            b.y = 0.72f;
            break;
        default:
            b.label = "Aim";
            b.trigger = BindingTrigger::of(BindingTrigger::Type::GamepadRightStick);
            b.x = 0.68f;
            b.y = 0.48f;
            break;
    }
    return b;
}

// The pointer goes into the profile's vector and is valid only until bindings are added or
// removed.
hid::TouchBinding* selected_binding(hid::KeymapProfile& profile, const EditorSelection& selection) {
    if (!selection.selected) return nullptr;
    for (auto& b : profile.bindings)
        if (b.id == *selection.selected) return &b;
    return nullptr;
}

bool add_binding(hid::KeymapProfile& profile, EditorSelection& selection, const BindingKind& kind) {
    const std::uint32_t id = next_binding_id(profile);
    profile.bindings.push_back(default_binding(kind, id));
    selection.selected = id;
    return true;
}

// Clears the drag along with the selection, so no drag goes on for a binding that is gone. The
// result is true whenever something was selected, even if no binding had that id.
bool delete_selected_binding(hid::KeymapProfile& profile, EditorSelection& selection) {
    if (!selection.selected) return false;
    const std::uint32_t id = *selection.selected;
    std::erase_if(profile.bindings, [id](const hid::TouchBinding& b) { return b.id == id; });
    selection.selected.reset();
    selection.drag.reset();
    return true;
}

namespace {

hid::TouchBinding* selected_tap(hid::KeymapProfile& profile, const EditorSelection& selection) {
    auto* b = selected_binding(profile, selection);
    return b && b->kind.type == BindingKind::Type::Tap ? b : nullptr;
}

}  // namespace

bool assign_key_to_selected(hid::KeymapProfile& profile, const EditorSelection& selection, std::string_view key) {
    auto* b = selected_tap(profile, selection);
    if (!b) return false;
    b->trigger = BindingTrigger::key_named(std::string(key));
    return true;
}

bool set_selected_button(hid::KeymapProfile& profile, const EditorSelection& selection, hid::PadButton button) {
    auto* b = selected_tap(profile, selection);
    if (!b) return false;
    b->trigger = BindingTrigger::gamepad_button(button);
    return true;
}

bool set_selected_label(hid::KeymapProfile& profile, const EditorSelection& selection, std::string_view label) {
    auto* b = selected_binding(profile, selection);
    if (!b) return false;
    b->label = std::string(label);
    return true;
}

BindingTrigger next_trigger(const BindingKind& kind, const BindingTrigger& trigger) {
    using T = BindingTrigger::Type;
    switch (kind.type) {
        case BindingKind::Type::Tap:
            if (trigger.type == T::GamepadButton) {
                // Wraps from the last button to the first, which relies on the enum counting up
                // from 0 without gaps.
                const int next = (static_cast<int>(trigger.button) + 1) % hid::PAD_BUTTON_COUNT;
                return BindingTrigger::gamepad_button(static_cast<hid::PadButton>(next));
            }
            // A tap bound to a key starts at South; cycling does not lead back to the key.
            return BindingTrigger::gamepad_button(hid::PadButton::South);
        case BindingKind::Type::Joystick:
            if (trigger.type == T::LeftStickAndWasd) return BindingTrigger::of(T::GamepadLeftStick);
            if (trigger.type == T::GamepadLeftStick) return BindingTrigger::of(T::WasdStick);
            // Also brings any trigger outside the cycle back into it.
            return BindingTrigger::of(T::LeftStickAndWasd);
        case BindingKind::Type::LookStick:
            break;
    }
    return BindingTrigger::of(T::GamepadRightStick);
}

bool cycle_selected_trigger(hid::KeymapProfile& profile, const EditorSelection& selection) {
    auto* b = selected_binding(profile, selection);
    if (!b) return false;
    b->trigger = next_trigger(b->kind, b->trigger);
    return true;
}

void load_preset(hid::KeymapProfile& profile, EditorSelection& selection, hid::KeymapProfile preset) {
    profile = std::move(preset);
    // The preset brings its own ids, and an old selection could match an unrelated binding.
    selection.selected.reset();
}

hid::KeymapProfile empty_profile() {
    return hid::KeymapProfile{"Custom", {}};
}

}  // namespace tesk::app::mirror_window
