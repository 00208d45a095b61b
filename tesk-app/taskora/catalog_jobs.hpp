#pragma once
// The catalogue's device work, run as tasks on the async runtime.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tesk-adb/transport.hpp"

namespace tesk::app::taskora {

// The server's app listing, else the fallback listing (user-installed packages plus the
// well-known system apps). Fails only when the user package listing fails.
runtime::Task<adb::AdbResult<std::vector<adb::AppEntry>>> list_apps_job(adb::AdbClient adb, std::string serial,
                                                                        std::filesystem::path server_path);

// One icon batch: asks the server for the icons and writes each into the icon folder. The
// (package, file) pairs written; never fails as a whole.
runtime::Task<std::vector<std::pair<std::string, std::filesystem::path>>> dump_icons_job(
    adb::AdbClient adb, std::string serial, std::vector<std::string> packages, std::filesystem::path folder);

}  // namespace tesk::app::taskora
