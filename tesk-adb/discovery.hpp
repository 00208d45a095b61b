#pragma once
// Locating the bridge executable once, at start-up.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tesk::adb {

// What the search looks at; the defaults read the process's environment and executable.
struct AdbSearch {
    std::function<std::optional<std::string>(const char*)> env;                     // unset: none
    std::optional<std::filesystem::path> exe_dir;                                   // the program's own folder
    std::function<std::optional<std::filesystem::path>()> local_app_data_fallback;  // when LOCALAPPDATA is unset

    static AdbSearch from_process();
};

// The first existing regular file of: $ADB_PATH; beside the executable adb, tools/adb,
// tools/platform-tools/adb; tools/platform-tools/adb under the working folder;
// $ANDROID_HOME and $ANDROID_SDK_ROOT + platform-tools/adb; the local application-data
// folder's Android/Sdk/platform-tools/adb. Else the bare name "adb", found through PATH when
// a command runs. Values that are not valid UTF-8 are skipped.
std::filesystem::path find_adb();
std::filesystem::path find_adb(const AdbSearch& search);

}  // namespace tesk::adb
