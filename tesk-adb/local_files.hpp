#pragma once
// Where pulled files and screenshots land on the PC, and how a phone's file name becomes a
// local one.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tesk-adb/error.hpp"

namespace tesk::adb {

// "Tesk Halvane" under the user's Downloads folder (USERPROFILE\Downloads when USERPROFILE is
// set and valid UTF-8, else the platform's Downloads folder), else the relative "downloads".
std::filesystem::path download_folder();

// A name taken from the phone reduced to one safe path component: separators and control
// characters become '_'; an empty result, "." and ".." give `fallback`.
std::string safe_file_name(std::string_view name, std::string_view fallback);

// Creates a new empty file for `name` in `folder` (created with its parents) without
// overwriting anything: "a.txt", then "a (1).txt", "a (2).txt", ...
std::expected<std::filesystem::path, AdbError> reserve_local_file(const std::filesystem::path& folder,
                                                                  std::string_view name);

// As reserve_local_file, but a new empty folder: "Album", then "Album (1)", ... (a dot in the
// name is part of it).
std::expected<std::filesystem::path, AdbError> reserve_local_folder(const std::filesystem::path& folder,
                                                                    std::string_view name);

// A path as text, with parts that are not valid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace tesk::adb
