#pragma once
// Where the device-side server archive that sessions push comes from.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace tesk::app::workspace {

struct ArchiveSearch {
    // The raw bytes of TESK_SERVER_PATH, none when unset.
    std::optional<std::string> env_server_path;
    // The archive carried by the program; empty when the build was given none.
    std::span<const std::uint8_t> embedded;
    // The local application-data folder (its "Tesk" sub-folder receives the copy).
    std::optional<std::filesystem::path> local_app_data;
    // The executable's folder.
    std::optional<std::filesystem::path> exe_dir;

    static ArchiveSearch from_process();
};

// The first rule that holds: TESK_SERVER_PATH naming an existing file (valid UTF-8, not a
// folder); the per-user copy of the embedded archive (written only when it differs; an owner-
// only folder, no links followed; skipped with no embedded archive); tesk-server.jar beside
// the executable, then tools/tesk-server.jar beside it; else the relative tools/tesk-server.jar.
std::filesystem::path place_server_archive(const ArchiveSearch& search);

}  // namespace tesk::app::workspace
