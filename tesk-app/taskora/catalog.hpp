#pragma once
// The phone's app catalogue and its icon cache: package-name checks, the fallback listing, the
// order in which missing icons are fetched, the bounded reading of icon dumps, icon files
// written atomically, the drawer's search, and the rule that catalogue loads run one at a time.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tesk-adb/parsers.hpp"
#include "tesk-app/taskora/names.hpp"

namespace tesk::app::taskora {

using AppIcons = std::unordered_map<std::string, std::filesystem::path>;

inline constexpr std::string_view ICON_CACHE_FOLDER = "taskora_icons_v2";
inline constexpr std::size_t ICON_BATCH_SIZE = 14;

// Bounds on an icon record from the phone (a 72 x 72 PNG is a few KiB).
inline constexpr std::size_t MAX_ICON_LINE_BYTES = 1u << 20;  // one "ICON:" line
inline constexpr std::size_t MAX_ICON_BYTES = 512u * 1024u;   // decoded PNG
inline constexpr std::uint32_t MAX_ICON_SIDE = 512;           // PNG width and height

// Android package names as the desktop uses them: ASCII letters, digits, '_' and '.', at most
// 255 bytes, not "." or "..". Only such names go into a shell line, a file name or start_app.
bool is_safe_package_name(std::string_view name);

// The phone's catalogue with unsafe names dropped.
std::vector<adb::AppEntry> safe_catalog(std::vector<adb::AppEntry> entries);

// The fallback catalogue: the user-installed packages plus the well-known system apps found in
// the system listing, sorted by bytes, each labelled with its own name.
std::vector<adb::AppEntry> fallback_catalog(const std::vector<std::string>& user_packages,
                                            std::string_view system_listing);

// Packages without an icon: the default shortcuts first, then the catalogue in order.
std::vector<std::string> missing_icon_packages(const std::vector<std::string>& app_list, const AppIcons& icons);

// Consecutive batches of at most `size` packages, in order.
std::vector<std::vector<std::string>> icon_batches(const std::vector<std::string>& packages,
                                                   std::size_t size = ICON_BATCH_SIZE);

// The device shell line of an icon dump for safe package names (others are left out).
std::string dump_icons_shell_line(const std::vector<std::string>& packages);
std::string list_apps_shell_line();

// Width and height from a PNG's signature and IHDR chunk; none when it is not a PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::span<const std::uint8_t> bytes);

// The icon records of a dump, bounded before decoding (line length) and after (decoded size,
// PNG header and image size); records with unsafe package names are dropped.
std::vector<adb::IconEntry> read_icon_dump(std::string_view output);

// Writes the icon to "{package}.png" in `folder` through a temporary file renamed over it; the
// path written, none on failure or for an unsafe name.
std::optional<std::filesystem::path> write_icon_file(const std::filesystem::path& folder, std::string_view package,
                                                     std::span<const std::uint8_t> bytes);

// The cached icons of a folder: "{stem}.png" (lower-case extension, UTF-8 stem) by stem.
AppIcons read_icon_cache(const std::filesystem::path& folder);

// The folder taskora_icons_v2 beside the executable (or in "."), created when missing.
std::filesystem::path icon_cache_dir();

// The packages the drawer lists for a query, in catalogue order.
std::vector<std::string> filter_drawer_apps(const std::vector<std::string>& app_list, const AppLabels& labels,
                                            std::string_view query);

// Catalogue loads run one at a time: a refresh asked for while one runs makes one more run
// after it (several such requests make one).
class CatalogLoadGate {
public:
    // True when the caller starts a load now.
    bool request() {
        if (running_) {
            pending_ = true;
            return false;
        }
        running_ = true;
        return true;
    }
    // A load ended; true when the caller starts the pending one now.
    bool finish() {
        if (pending_) {
            pending_ = false;
            return true;
        }
        running_ = false;
        return false;
    }
    bool running() const { return running_; }

private:
    bool running_ = false;
    bool pending_ = false;
};

}  // namespace tesk::app::taskora
