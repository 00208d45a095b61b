#pragma once
// The wallpaper gallery found beside the executable, its order and its captions.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tesk-app/taskora/types.hpp"

namespace tesk::app::taskora {

// The image files (jpg, jpeg, png, webp; extension compared in ASCII lower case) of a folder,
// in listing order. A folder that cannot be listed gives an error.
std::optional<std::vector<std::filesystem::path>> scan_wallpaper_folder(const std::filesystem::path& folder);

// Folders searched for the gallery, in order: media/wallpaper beside the executable, two
// folders above it (when both exist), then the relative media/wallpaper.
std::vector<std::filesystem::path> wallpaper_candidates(const std::optional<std::filesystem::path>& exe_dir);

// The gallery: the first candidate folder that yields an image; one entry per name (ASCII case
// ignored, first in path order wins), "tesk" first, then by name in byte order.
std::vector<WallpaperEntry> build_wallpaper_gallery(const std::vector<std::filesystem::path>& candidates);

// "Tesk Signature" for the name tesk (any ASCII case), else the name with its first character
// upper-cased.
std::string wallpaper_caption(std::string_view name);

// The wallpaper at start: the stored path when it exists, else the first gallery entry.
std::optional<std::filesystem::path> initial_wallpaper(const std::optional<std::string>& stored,
                                                       const std::vector<WallpaperEntry>& gallery);

// A chosen wallpaper path as the settings text; none when the path is not valid UTF-8, so that
// the settings never store a corrupted path.
std::optional<std::string> wallpaper_setting_text(const std::filesystem::path& path);

}  // namespace tesk::app::taskora
