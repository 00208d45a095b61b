/*
 * Looks up files in the table embedded at build time. A lookup compares whole paths and hands out
 * a view of the embedded bytes, not a copy.
 */
#include "tesk-app/shell/assets.hpp"

#include <algorithm>

#include "tesk-app/shell/embedded_data.hpp"

namespace tesk::app::shell {

std::optional<std::span<const std::uint8_t>> EmbeddedAssets::load(std::string_view path) const {
    for (const auto& f : embedded::files())
        if (f.path == path) return f.bytes;
    return std::nullopt;
}

std::vector<std::string> EmbeddedAssets::list(std::string_view) const {
    return {};
}

std::vector<std::string> EmbeddedAssets::paths() {
    std::vector<std::string> out;
    for (const auto& f : embedded::files()) out.emplace_back(f.path);
    // Sorting makes the result independent of the table's own order.
    std::sort(out.begin(), out.end());
    return out;
}

std::span<const std::uint8_t> embedded_server_archive() {
    return embedded::server_archive();
}

}  // namespace tesk::app::shell
