#pragma once
// The key-map editor's edits of a profile and its selection, without the file or the session.
// Each returns whether the edit happened (the caller then saves, applies and redraws); an edit
// of the selected binding does nothing without a selection, with an id no binding has, or on a
// kind it does not apply to.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tesk-hid/keymap.hpp"

namespace tesk::app::mirror_window {

struct EditorSelection {
    std::optional<std::uint32_t> selected;
    std::optional<std::uint32_t> drag;
};

// The largest id plus 1 (1 for an empty profile); once the largest id is the largest u32, the
// smallest id from 1 up that no binding has.
std::uint32_t next_binding_id(const hid::KeymapProfile& profile);

// The binding "+ Tap", "+ Stick" or "+ Look" adds for a kind (its label, trigger and position).
hid::TouchBinding default_binding(const hid::BindingKind& kind, std::uint32_t id);

// The first binding with the selected id, if any.
hid::TouchBinding* selected_binding(hid::KeymapProfile& profile, const EditorSelection& selection);

bool add_binding(hid::KeymapProfile& profile, EditorSelection& selection, const hid::BindingKind& kind);
bool delete_selected_binding(hid::KeymapProfile& profile, EditorSelection& selection);
bool assign_key_to_selected(hid::KeymapProfile& profile, const EditorSelection& selection, std::string_view key);
bool set_selected_button(hid::KeymapProfile& profile, const EditorSelection& selection, hid::PadButton button);
bool set_selected_label(hid::KeymapProfile& profile, const EditorSelection& selection, std::string_view label);
bool cycle_selected_trigger(hid::KeymapProfile& profile, const EditorSelection& selection);
void load_preset(hid::KeymapProfile& profile, EditorSelection& selection, hid::KeymapProfile preset);

// The empty profile of "km-preset-empty".
hid::KeymapProfile empty_profile();

// The next trigger of the cycle for a kind.
hid::BindingTrigger next_trigger(const hid::BindingKind& kind, const hid::BindingTrigger& trigger);

}  // namespace tesk::app::mirror_window
