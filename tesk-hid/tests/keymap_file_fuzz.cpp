// A key-map file as a hostile or broken disk may hold it, read as the program reads it at start:
// a profile or an error, never a crash; a profile read is written out and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "tesk-hid/keymap.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A folder of this process, removed when the run ends.
    struct Folder {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("tesk-keymap-fuzz-" + std::to_string(::getpid()));
        Folder() { std::filesystem::create_directories(path); }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder dir;
    const auto path = dir.path / "tesk_keymap.json";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto profile = tesk::hid::read_keymap_profile(path);
    if (profile) {
        auto again = tesk::hid::keymap_profile_from_json(tesk::hid::keymap_profile_to_json(*profile));
        if (!again || !(*again == *profile)) std::abort();
    }
    return 0;
}
