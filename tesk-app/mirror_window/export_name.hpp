#pragma once
// Names of exported key-map profiles: the file name proposed for a profile, and the profile
// name taken from the file the user chose.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tesk::app::mirror_window {

// The profile name with every character that is neither alphanumeric in the Unicode sense
// (Alphabetic, or the categories Nd, Nl, No) nor "-" replaced by "_", then ".json".
std::string default_export_name(std::string_view profile_name);

// The stem of the chosen file's name (".json" is its own stem); none when the path has no file
// name, or the stem is empty or not valid UTF-8.
std::optional<std::string> profile_name_from_path(const std::filesystem::path& path);

}  // namespace tesk::app::mirror_window
