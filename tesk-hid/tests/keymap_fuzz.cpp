// Feeds arbitrary bytes to the key-map reader: it must return a profile or an error, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tesk-hid/keymap.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto p = tesk::hid::keymap_profile_from_json(text);
    if (p) {
        auto again = tesk::hid::keymap_profile_from_json(tesk::hid::keymap_profile_to_json(*p));
        if (!again) __builtin_trap();
    }
    (void)tesk::hid::normalize_key_name(text);
    return 0;
}
