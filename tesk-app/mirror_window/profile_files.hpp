#pragma once
// Key-map profile files: an atomic write (a temporary file beside the target, then a rename, so
// a failed write never leaves a cut file), and a bounded read for imports.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "tesk-hid/keymap.hpp"

namespace tesk::app::mirror_window {

// Imports read at most this many bytes.
inline constexpr std::size_t MAX_IMPORT_BYTES = 1024 * 1024;

std::expected<void, hid::KeymapIoError> write_profile_atomically(const hid::KeymapProfile& profile,
                                                                 const std::filesystem::path& path);

// A path as text for the user: its bytes as UTF-8, anything that is not valid UTF-8 replaced.
std::string display_path(const std::filesystem::path& path);

// The profile in a file of at most MAX_IMPORT_BYTES of UTF-8 JSON. The error's text is the
// system's (the caller names the path).
std::expected<hid::KeymapProfile, hid::KeymapIoError> read_profile_file(const std::filesystem::path& path);

}  // namespace tesk::app::mirror_window
