#pragma once
// What the executable calls to put the live panel into the main window.
#include "tesk-app/workspace/seams.hpp"

namespace tesk::app::live_panel {

// Fills the live-panel slot with the panel, whose key-map buttons run the mirror window's
// key-map file prompt and editor.
void install_main_window_parts(workspace::MainWindowParts& parts);

}  // namespace tesk::app::live_panel
