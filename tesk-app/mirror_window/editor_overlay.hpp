#pragma once
// The key-map editor's layer over the mirror canvas: a marker per binding where it touches the
// phone, the tool panel (presets, add, file buttons) and the selected binding's card or a hint.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tesk-app/mirror_window/geometry.hpp"
#include "tesk-hid/keymap.hpp"
#include "tesk-ui/app.hpp"

namespace tesk::app::mirror_window {

enum class EditorButton : std::uint8_t {
    PresetPubg,
    PresetMlbb,
    PresetEmpty,
    AddTap,
    AddStick,
    AddLook,
    Load,
    Save,
    SaveAs,
    Done,
    QuickSpace,
    Cycle,
    Delete,
    Pad,    // `pad` holds the button
    Label,  // `label` holds the action name
};

struct EditorCommand {
    EditorButton button = EditorButton::Done;
    hid::PadButton pad = hid::PadButton::South;
    std::string label;
};
using EditorAction = std::function<void(const EditorCommand&, ui::Window&, ui::App&)>;

struct KeymapEditorInput {
    const hid::KeymapProfile* profile = nullptr;
    std::optional<std::uint32_t> selected;
    ui::Size canvas;
    FrameSize frame;  // the frame slot's statistics, else the Streaming size
    bool light_theme = false;
};

// The chip text of a gamepad button in the "Gamepad:" row (index 15, the d-pad's right, reads
// "RT" as the right trigger does).
std::string_view pad_chip_text(hid::PadButton button);
// The action names of the "Aksi:" row, in order.
const std::vector<std::string>& action_names();

ui::Element render_keymap_editor(const KeymapEditorInput& input, EditorAction action);

}  // namespace tesk::app::mirror_window
