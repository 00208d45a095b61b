#pragma once
// Well-known folders. The program is described with Windows folders; on Linux they map to:
//   LOCALAPPDATA -> $LOCALAPPDATA when set, else $XDG_DATA_HOME, else ~/.local/share
//   USERPROFILE  -> $USERPROFILE when set, else $HOME
//   Downloads / Videos -> the XDG user folders (user-dirs.dirs), else <profile>/Downloads, /Videos
#include <filesystem>
#include <optional>

namespace tesk::platform {

// The running executable's path and folder (none when it cannot be determined).
std::optional<std::filesystem::path> executable_path();
std::optional<std::filesystem::path> executable_dir();

// The local application-data folder (none when neither the variables nor HOME are set).
std::optional<std::filesystem::path> local_app_data_dir();

// The user's profile (home) folder.
std::optional<std::filesystem::path> user_profile_dir();

// The user's Downloads and Videos folders.
std::optional<std::filesystem::path> downloads_dir();
std::optional<std::filesystem::path> videos_dir();

}  // namespace tesk::platform
