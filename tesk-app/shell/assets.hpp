#pragma once
// The files the program carries: the icons and the logo (served to the UI framework by exact
// path) and the device-side server archive (empty when the build was given none).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tesk-ui/renderer.hpp"

namespace tesk::app::shell {

class EmbeddedAssets final : public ui::AssetSource {
public:
    // The bytes of the file at exactly this path (case-sensitive), or none.
    std::optional<std::span<const std::uint8_t>> load(std::string_view path) const override;
    // Always empty: the asset source lists no folders.
    std::vector<std::string> list(std::string_view folder) const;
    // Every embedded path, in name order (tests).
    static std::vector<std::string> paths();
};

std::span<const std::uint8_t> embedded_server_archive();

}  // namespace tesk::app::shell
