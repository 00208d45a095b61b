/*
 * Works out the user's folders and the running program's location from environment variables,
 * /proc and the XDG user-dirs.dirs file. Each public function tries its sources in a fixed order
 * and returns the first that yields a value, or nullopt when none does. Nothing is cached, so a
 * changed variable or file shows in the next call, and no function creates a folder or checks that
 * it exists.
 */
#include "tesk-platform/paths.hpp"

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace tesk::platform {
namespace {

// An empty variable counts as unset, so callers fall through to their next source instead of
// building a relative path from an empty text.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

std::optional<std::filesystem::path> home_dir() {
    if (auto h = env("HOME")) return std::filesystem::path(*h);
    return std::nullopt;
}

// Reads one XDG_<NAME>_DIR entry from user-dirs.dirs ("$HOME/Downloads" or an absolute path).
std::optional<std::filesystem::path> xdg_user_dir(std::string_view key) {
    auto home = home_dir();
    std::filesystem::path config = env("XDG_CONFIG_HOME") ? std::filesystem::path(*env("XDG_CONFIG_HOME"))
                                   : home                 ? *home / ".config"
                                                          : std::filesystem::path();
    if (config.empty()) return std::nullopt;
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        // The key must be followed directly by '=', so a commented line or a longer key sharing
        // the prefix is passed over.
        if (line.rfind(key, 0) != 0 || line.size() <= key.size() || line[key.size()] != '=') continue;
        std::string value = line.substr(key.size() + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) {
            if (!home) return std::nullopt;
            // The leading slashes must go, because joining a path with an absolute one drops the
            // left side. With HOME=/home/u, "$HOME/Downloads" gives /home/u/Downloads and "$HOME/"
            // gives /home/u itself.
            std::string rest = value.substr(5);
            while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
            return rest.empty() ? *home : *home / rest;
        }
        // A relative value is ignored and the search goes on with the next line.
        if (!value.empty() && value.front() == '/') return std::filesystem::path(value);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

std::optional<std::filesystem::path> executable_dir() {
    auto p = executable_path();
    if (!p || !p->has_parent_path()) return std::nullopt;
    return p->parent_path();
}

std::optional<std::filesystem::path> local_app_data_dir() {
    if (auto v = env("LOCALAPPDATA")) return std::filesystem::path(*v);
    if (auto v = env("XDG_DATA_HOME")) return std::filesystem::path(*v);
    if (auto h = home_dir()) return *h / ".local" / "share";
    return std::nullopt;
}

std::optional<std::filesystem::path> user_profile_dir() {
    if (auto v = env("USERPROFILE")) return std::filesystem::path(*v);
    return home_dir();
}

std::optional<std::filesystem::path> downloads_dir() {
    // An explicit USERPROFILE (as the tests set it) names the profile whose folders are used.
    if (auto v = env("USERPROFILE")) return std::filesystem::path(*v) / "Downloads";
    if (auto d = xdg_user_dir("XDG_DOWNLOAD_DIR")) return d;
    if (auto h = home_dir()) return *h / "Downloads";
    return std::nullopt;
}

std::optional<std::filesystem::path> videos_dir() {
    if (auto v = env("USERPROFILE")) return std::filesystem::path(*v) / "Videos";
    if (auto d = xdg_user_dir("XDG_VIDEOS_DIR")) return d;
    if (auto h = home_dir()) return *h / "Videos";
    return std::nullopt;
}

}  // namespace tesk::platform
