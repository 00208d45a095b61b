/*
 * Turns the phone's app listings and icon dumps into checked data, and keeps the icons as PNG
 * files on disk. Names pass is_safe_package_name before they enter a shell line or an icon's file
 * name, and dumped images are bounded in size before they are written. The server command lines
 * built here run an archive that must already be on the device. Icons go from
 * missing_icon_packages through icon_batches and dump_icons_shell_line to the phone, and come back
 * through read_icon_dump and write_icon_file; read_icon_cache finds them again later. The only
 * state held here is the counter that keeps temporary file names apart.
 */
#include "tesk-app/taskora/catalog.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <fmt/format.h>
#include <fstream>
#include <system_error>
#include <unistd.h>

#include "tesk-adb/quoting.hpp"
#include "tesk-adb/server.hpp"
#include "tesk-adb/text.hpp"
#include "tesk-platform/paths.hpp"

namespace tesk::app::taskora {

namespace fs = std::filesystem;

namespace {

// fallback_catalog compares whole names with this list, so an entry has an effect only when the
// phone's system listing contains exactly that name.
constexpr std::array<std::string_view, 12> WELL_KNOWN_SYSTEM_APPS = {
    "com.android.chrome",
    "com.android.vending",
    "com.android.settings",
    "com.android.documentsui",
    "com.google.android.gm",
    "com.google.android.youtube",
    "com.google.android.apps.docs",
    "com.google.android.apps.maps",
    "com.google.android.apps.photos",
    "com.google.android.apps.nbu.files",
    "com.google.android.deskclock",
    "com.google.android.calculator",
};

// app_process loads the class from CLASSPATH, so the archive has to be pushed to
// SERVER_DEVICE_PATH before a line built on this can work.
std::string server_launch() {
    return fmt::format("CLASSPATH={} app_process / com.tesk.server.Server", adb::SERVER_DEVICE_PATH);
}

}  // namespace

bool is_safe_package_name(std::string_view name) {
    // "." and ".." consist of allowed characters, so the test below would let them through; they
    // need their own check.
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    // The ranges are spelled out so that the locale plays no part. Leaving out '/' keeps a name
    // inside its folder, and leaving out ',' keeps it one item in the list that
    // dump_icons_shell_line joins.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    });
}

std::vector<adb::AppEntry> safe_catalog(std::vector<adb::AppEntry> entries) {
    std::erase_if(entries, [](const adb::AppEntry& e) { return !is_safe_package_name(e.first); });
    return entries;
}

std::vector<adb::AppEntry> fallback_catalog(const std::vector<std::string>& user_packages,
                                            std::string_view system_listing) {
    std::vector<std::string> names;
    for (const auto& p : user_packages) {
        // The first occurrence wins. The search is linear, and the final order comes from the sort
        // below.
        if (is_safe_package_name(p) && std::find(names.begin(), names.end(), p) == names.end()) names.push_back(p);
    }
    for (std::string_view raw : adb::split_lines(system_listing)) {
        std::string_view line = adb::trim(raw);
        if (!adb::starts_with(line, "package:")) continue;
        // 8 is the length of "package:", so "package:com.android.chrome" leaves
        // "com.android.chrome". The rest must equal a list entry, which also makes a separate name
        // check needless here.
        std::string_view rest = line.substr(8);
        if (std::find(WELL_KNOWN_SYSTEM_APPS.begin(), WELL_KNOWN_SYSTEM_APPS.end(), rest) ==
            WELL_KNOWN_SYSTEM_APPS.end())
            continue;
        if (std::find(names.begin(), names.end(), rest) == names.end()) names.emplace_back(rest);
    }
    std::sort(names.begin(), names.end());
    std::vector<adb::AppEntry> out;
    out.reserve(names.size());
    for (auto& n : names) out.emplace_back(n, n);
    return out;
}

std::vector<std::string> missing_icon_packages(const std::vector<std::string>& app_list, const AppIcons& icons) {
    std::vector<std::string> out;
    auto consider = [&](const std::string& p) {
        if (!is_safe_package_name(p) || icons.contains(p)) return;
        if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
    };
    // The default shortcuts go first so that their icons arrive in the earliest batches. They come
    // up again in the full list, where the duplicate check in consider drops them.
    for (const auto& p : default_pinned_apps(app_list)) consider(p);
    for (const auto& p : app_list) consider(p);
    return out;
}

std::vector<std::vector<std::string>> icon_batches(const std::vector<std::string>& packages, std::size_t size) {
    std::vector<std::vector<std::string>> out;
    // A step of 0 would never advance the loop. With the default of 14, 30 packages give batches
    // of 14, 14 and 2.
    if (size == 0) size = ICON_BATCH_SIZE;
    for (std::size_t i = 0; i < packages.size(); i += size) {
        const auto end = std::min(packages.size(), i + size);
        out.emplace_back(packages.begin() + static_cast<std::ptrdiff_t>(i),
                         packages.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return out;
}

std::string dump_icons_shell_line(const std::vector<std::string>& packages) {
    std::string joined;
    for (const auto& p : packages) {
        if (!is_safe_package_name(p)) continue;
        if (!joined.empty()) joined += ',';
        joined += p;
    }
    // With no safe name left, the argument is a quoted empty string; dump_icons_job returns before
    // it gets that far.
    return server_launch() + " --dump-icons " + adb::shell_quote(joined);
}

std::string list_apps_shell_line() {
    return server_launch() + " --list-apps";
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::span<const std::uint8_t> b) {
    static constexpr std::array<std::uint8_t, 8> SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // 24 bytes cover the signature (8), the chunk length (4), the chunk type (4), the width (4)
    // and the height (4), so the reads below stay in range.
    if (b.size() < 24 || !std::equal(SIGNATURE.begin(), SIGNATURE.end(), b.begin())) return std::nullopt;
    if (b[12] != 'I' || b[13] != 'H' || b[14] != 'D' || b[15] != 'R') return std::nullopt;
    // PNG stores numbers with the high byte first: 00 00 00 48 gives 72. Widening each byte before
    // the shift avoids shifting into the sign bit of an int.
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
               std::uint32_t{b[at + 3]};
    };
    return std::pair{be32(16), be32(20)};
}

std::vector<adb::IconEntry> read_icon_dump(std::string_view output) {
    // Lines longer than the bound are dropped before anything is decoded.
    std::string bounded;
    bounded.reserve(std::min(output.size(), MAX_ICON_LINE_BYTES * ICON_BATCH_SIZE));
    for (std::string_view line : adb::split_lines(output)) {
        if (line.size() > MAX_ICON_LINE_BYTES) continue;
        bounded.append(line);
        bounded.push_back('\n');
    }
    std::vector<adb::IconEntry> out;
    for (auto& entry : adb::parse_icon_dump(bounded)) {
        // The line bound limits only the encoded text; the decoded bytes and the image's stated
        // sides are checked separately here. A bad record is skipped and the others are kept.
        if (!is_safe_package_name(entry.first) || entry.second.size() > MAX_ICON_BYTES) continue;
        const auto size = png_size(entry.second);
        if (!size || size->first == 0 || size->second == 0 || size->first > MAX_ICON_SIDE ||
            size->second > MAX_ICON_SIDE)
            continue;
        out.push_back(std::move(entry));
    }
    return out;
}

std::optional<fs::path> write_icon_file(const fs::path& folder, std::string_view package,
                                        std::span<const std::uint8_t> bytes) {
    if (!is_safe_package_name(package)) return std::nullopt;
    static std::atomic<std::uint64_t> counter{0};
    const fs::path target = folder / fmt::format("{}.png", package);
    // The temporary file lies in the same folder, so the rename stays within one file system. The
    // process id and the counter keep concurrent writers apart, and the ".tmp" ending makes
    // read_icon_cache pass over leftovers.
    const fs::path temp = folder / fmt::format(".{}.png.{}.{}.tmp", package, ::getpid(), counter.fetch_add(1));
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return std::nullopt;
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Flushing here brings out write errors, such as a full disk, while the old icon is still
        // in place. The block then closes the stream before the rename.
        out.flush();
        if (!out) {
            out.close();
            std::error_code ec;
            fs::remove(temp, ec);
            return std::nullopt;
        }
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) {
        fs::remove(temp, ec);
        return std::nullopt;
    }
    return target;
}

AppIcons read_icon_cache(const fs::path& folder) {
    AppIcons icons;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that is missing or unreadable counts as an empty cache, so the icons are simply
    // fetched again.
    if (ec) return icons;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        const auto dot = name.rfind('.');
        // The last dot counts, since package names contain dots: "com.a.app.png" has the stem
        // "com.a.app". A bare ".png" has no stem and is skipped.
        if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "png") continue;
        std::string stem = name.substr(0, dot);
        if (!adb::is_valid_utf8(stem)) continue;
        icons[std::move(stem)] = it->path();
    }
    return icons;
}

fs::path icon_cache_dir() {
    const auto exe_dir = platform::executable_dir();
    const fs::path dir = (exe_dir && !exe_dir->empty() ? *exe_dir : fs::path(".")) / ICON_CACHE_FOLDER;
    std::error_code ec;
    // A failure is not reported here: the path is returned all the same, and later reads find no
    // icons and writes return none.
    fs::create_directories(dir, ec);
    return dir;
}

std::vector<std::string> filter_drawer_apps(const std::vector<std::string>& app_list, const AppLabels& labels,
                                            std::string_view query) {
    const std::string_view trimmed = adb::trim(query);
    if (trimmed.empty()) return app_list;
    const std::string q = ascii_lower(trimmed);
    std::vector<std::string> out;
    for (const auto& p : app_list) {
        // Either the shown label or the package name may contain the query; both sides are lowered
        // with ascii_lower, so ASCII case does not matter.
        if (ascii_lower(app_display_name(labels, p)).find(q) != std::string::npos ||
            ascii_lower(p).find(q) != std::string::npos)
            out.push_back(p);
    }
    return out;
}

}  // namespace tesk::app::taskora
