/*
 * Finds the adb executable by trying a fixed order of places and returning the first that is a
 * regular file. What it knows of its surroundings comes from an AdbSearch, which from_process
 * fills from the running process and a caller can fill otherwise. If nothing matches, the bare
 * name is returned, so a result does not prove that the file exists.
 */
#include "tesk-adb/discovery.hpp"

#include <cstdlib>

#include "tesk-adb/text.hpp"
#include "tesk-platform/paths.hpp"

namespace tesk::adb {
namespace {

constexpr const char* ADB_NAME = "adb";

bool is_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);  // follows links
}

}  // namespace

AdbSearch AdbSearch::from_process() {
    AdbSearch s;
    s.env = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (v == nullptr) return std::nullopt;
        return std::string(v);
    };
    s.exe_dir = platform::executable_dir();
    s.local_app_data_fallback = [] { return platform::local_app_data_dir(); };
    return s;
}

std::filesystem::path find_adb() {
    return find_adb(AdbSearch::from_process());
}

std::filesystem::path find_adb(const AdbSearch& search) {
    auto var = [&](const char* name) -> std::optional<std::filesystem::path> {
        auto v = search.env ? search.env(name) : std::nullopt;
        // Empty or non-UTF-8 values count as unset, so the search moves on.
        if (!v || v->empty() || !is_valid_utf8(*v)) return std::nullopt;
        return std::filesystem::path(*v);
    };
    if (auto p = var("ADB_PATH"); p && is_file(*p)) return *p;
    if (search.exe_dir && !search.exe_dir->empty()) {
        for (auto candidate : {*search.exe_dir / ADB_NAME, *search.exe_dir / "tools" / ADB_NAME,
                               *search.exe_dir / "tools" / "platform-tools" / ADB_NAME}) {
            if (is_file(candidate)) return candidate;
        }
    }
    // Relative to the current working directory, not to the executable.
    if (std::filesystem::path rel = std::filesystem::path("tools") / "platform-tools" / ADB_NAME; is_file(rel))
        return rel;
    for (const char* name : {"ANDROID_HOME", "ANDROID_SDK_ROOT"}) {
        if (auto p = var(name); p && is_file(*p / "platform-tools" / ADB_NAME)) return *p / "platform-tools" / ADB_NAME;
    }
    std::optional<std::filesystem::path> app_data;
    // Read raw, since var() cannot tell unset from invalid: only an unset or empty value may use
    // the fallback.
    auto raw = search.env ? search.env("LOCALAPPDATA") : std::nullopt;
    if (raw && !raw->empty())
        app_data = var("LOCALAPPDATA");  // set but not UTF-8: skipped
    else if (search.local_app_data_fallback)
        app_data = search.local_app_data_fallback();
    if (app_data) {
        auto p = *app_data / "Android" / "Sdk" / "platform-tools" / ADB_NAME;
        if (is_file(p)) return p;
    }
    return ADB_NAME;
}

}  // namespace tesk::adb
