#pragma once
// How the desktop names phone apps, the default desktop shortcuts, and a few text rules the
// desktop shares (first letter upper-cased, ASCII lower-casing).
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tesk::app::taskora {

using AppLabels = std::unordered_map<std::string, std::string>;

// The text with its first character upper-cased (full Unicode upper-casing: a leading sharp s
// becomes "SS"), the rest unchanged. Invalid UTF-8 at the start is left as it is.
std::string upper_first(std::string_view text);

// The text with ASCII letters A to Z lower-cased, every other byte unchanged.
std::string ascii_lower(std::string_view text);

// The built-in name of a well-known package, or empty.
std::string_view builtin_app_name(std::string_view package);

// The phone's label when it is set and differs from the package name, else the built-in name,
// else the last dot-separated part of the package with its first character upper-cased.
std::string app_display_name(const AppLabels& labels, std::string_view package);

// Default desktop shortcuts: the well-known candidates found in `apps`, then the other apps in
// order; at most 8, no name twice.
std::vector<std::string> default_pinned_apps(const std::vector<std::string>& apps);

// Toggles `package` in `list` (first occurrence removed, or appended). True when it was added.
bool toggle_in_list(std::vector<std::string>& list, std::string_view package);

}  // namespace tesk::app::taskora
