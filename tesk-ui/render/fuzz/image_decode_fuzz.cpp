// Image file decoding against arbitrary bytes: it must give an image or an error, never crash.
#include <cstddef>
#include <cstdint>
#include <span>

#include "tesk-ui/render/image_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto result = tesk::ui::decode_image(std::span(data, size));
    if (result) {
        const auto& img = *result;
        if (img.bgra.size() != static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 4)
            __builtin_trap();
    }
    return 0;
}
