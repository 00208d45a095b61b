#pragma once
// The road from the workspace to the desktop window: open it for the chosen phone, or bring the
// open one to the front.
#include <filesystem>
#include <optional>
#include <vector>

#include "tesk-app/workspace/workspace.hpp"

namespace tesk::app::taskora {

// Where the desktop window looks for its files, and what it starts; tests point these into
// their own folder. The defaults are the program's own places.
struct TaskoraPlaces {
    std::optional<std::filesystem::path> icon_folder;
    std::optional<std::vector<std::filesystem::path>> wallpaper_folders;
    bool load_catalog = true;
    bool start_loop = true;
};

// Called by the cockpit's start button in desktop mode and by the desktop-mode preset. Opens the
// desktop window for the selected phone (else the first ready one), or activates the open one.
// Outcomes go to the activity log.
void start_taskora_mode(workspace::TeskWorkspace& ws, workspace::WorkspaceContext& cx);
// The same with the desktop's places given (tests).
void start_taskora_mode_at(workspace::TeskWorkspace& ws, workspace::WorkspaceContext& cx, const TaskoraPlaces& places);

}  // namespace tesk::app::taskora
