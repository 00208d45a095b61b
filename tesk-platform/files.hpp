#pragma once
// Files the program keeps for itself (settings, key map): replaced whole, never half-written.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tesk::platform {

// Writes `bytes` to a temporary file beside `path`, makes it durable and renames it over `path`
// in one step, so that `path` holds either its old contents or all of the new. On any failure the
// temporary file is removed and `path` is left as it was. The new file takes the old one's mode
// (and owner and group, where the process may set them); a new file gets the usual mode for
// created files. Temporary files of this name that a process which has since ended left behind
// (a save that was killed) are removed first.
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The prefix of the temporary files of `path`: "<file name>.tmp.".
std::string temporary_file_prefix(const std::filesystem::path& path);

// Reads a whole file of at most `max_size` bytes. A larger file gives `std::errc::file_too_large`
// without being read.
std::expected<std::string, std::error_code> read_small_file(const std::filesystem::path& path, std::size_t max_size);

}  // namespace tesk::platform
