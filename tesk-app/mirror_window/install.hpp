#pragma once
// What the executable installs from the mirror window: the seam through which the workspace
// opens, refits, closes and focuses it, and the main window's keys and dropped files (the same
// handlers as the mirror window's root).
#include <memory>

#include "tesk-app/workspace/seams.hpp"

namespace tesk::app::mirror_window {

std::shared_ptr<workspace::MirrorWindowSeam> make_mirror_window_seam();
void install_main_window_parts(workspace::MainWindowParts& parts);

}  // namespace tesk::app::mirror_window
