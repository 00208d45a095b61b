#pragma once
// Generated at build time (embed.cmake): the bytes of assets/ and of the server archive.
#include <cstdint>
#include <span>
#include <string_view>

namespace tesk::app::shell::embedded {

struct File {
    std::string_view path;
    std::span<const std::uint8_t> bytes;
};

std::span<const File> files();
std::span<const std::uint8_t> server_archive();

}  // namespace tesk::app::shell::embedded
