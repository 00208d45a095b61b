/*
 * Finds folders of images, turns the first useful one into an ordered gallery and picks the
 * picture to show at start. The folders from wallpaper_candidates suit build_wallpaper_gallery,
 * whose result initial_wallpaper takes as its fallback. The functions share no state, and a folder
 * that cannot be read counts as one without images.
 */
#include "tesk-app/taskora/wallpaper.hpp"

#include <algorithm>
#include <system_error>

#include "tesk-adb/text.hpp"
#include "tesk-app/taskora/names.hpp"

namespace tesk::app::taskora {

namespace fs = std::filesystem;

namespace {

// Text after the last '.', none when the name has no dot other than a leading one.
std::optional<std::string> extension_of(const std::string& name) {
    // The last dot of ".." is at index 1, so the leading-dot check below would let it through with
    // an empty extension.
    if (name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::string stem_of(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

}  // namespace

std::optional<std::vector<fs::path>> scan_wallpaper_folder(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<fs::path> out;
    // A listing that fails midway ends the loop and keeps the paths found so far; only a failed
    // opening gives none.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        const auto ext = extension_of(name);
        if (!ext || !adb::is_valid_utf8(*ext)) continue;
        const std::string lower = ascii_lower(*ext);
        if (lower == "jpg" || lower == "jpeg" || lower == "png" || lower == "webp") out.push_back(it->path());
    }
    return out;
}

std::vector<fs::path> wallpaper_candidates(const std::optional<fs::path>& exe_dir) {
    std::vector<fs::path> out;
    if (exe_dir) {
        out.push_back(*exe_dir / "media" / "wallpaper");
        std::error_code ec;
        const fs::path up1 = exe_dir->parent_path();
        const fs::path up2 = up1.parent_path();
        // From /opt/app/bin this adds /opt/media/wallpaper. A relative "bin" has an empty parent
        // and adds nothing.
        if (!up1.empty() && !up2.empty() && fs::is_directory(up1, ec) && fs::is_directory(up2, ec)) {
            out.push_back(up2 / "media" / "wallpaper");
        }
    }
    out.push_back(fs::path("media") / "wallpaper");
    return out;
}

std::vector<WallpaperEntry> build_wallpaper_gallery(const std::vector<fs::path>& candidates) {
    for (const auto& folder : candidates) {
        auto paths = scan_wallpaper_folder(folder);
        if (!paths) continue;
        // Directory listing order is unspecified, so sorting first settles which duplicate
        // survives: Sea.jpg comes before sea.png and wins.
        std::sort(paths->begin(), paths->end());
        std::vector<WallpaperEntry> entries;
        std::vector<std::string> seen;
        for (auto& p : *paths) {
            std::string stem = stem_of(p.filename().string());
            // Undecodable names all share this one stem, so the duplicate check keeps only the
            // first of them.
            if (!adb::is_valid_utf8(stem)) stem = "Wallpaper";
            std::string key = ascii_lower(stem);
            if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
            seen.push_back(std::move(key));
            entries.push_back({std::move(stem), std::move(p)});
        }
        if (entries.empty()) continue;
        std::stable_sort(entries.begin(), entries.end(), [](const WallpaperEntry& a, const WallpaperEntry& b) {
            const bool ta = ascii_lower(a.name) == "tesk";
            const bool tb = ascii_lower(b.name) == "tesk";
            if (ta != tb) return ta;
            // Two "tesk" names compare as equal, which keeps the ordering strict as the sort
            // requires.
            if (ta) return false;
            return a.name < b.name;
        });
        return entries;
    }
    return {};
}

std::string wallpaper_caption(std::string_view name) {
    if (ascii_lower(name) == "tesk") return "Tesk Signature";
    return upper_first(name);
}

std::optional<fs::path> initial_wallpaper(const std::optional<std::string>& stored,
                                          const std::vector<WallpaperEntry>& gallery) {
    if (stored) {
        std::error_code ec;
        const fs::path p(*stored);
        // The stored path need not belong to the gallery. A failed check counts as missing and
        // falls through to the first entry.
        if (fs::exists(p, ec) && !ec) return p;
    }
    if (!gallery.empty()) return gallery.front().path;
    return std::nullopt;
}

std::optional<std::string> wallpaper_setting_text(const fs::path& path) {
    std::string text = path.string();
    // On POSIX the path's bytes arrive unconverted, so a Latin-1 file name with a lone 0xE9 is
    // refused here.
    if (!adb::is_valid_utf8(text)) return std::nullopt;
    return text;
}

}  // namespace tesk::app::taskora
