// Device header of the video connection: any bytes parse or give a clean end-of-buffer error.
#include <cstdlib>
#include <span>

#include "tesk-protocol/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tesk::protocol;
    const std::span<const std::uint8_t> bytes(data, size);
    const auto header = parse_device_header(bytes);
    if (size < DEVICE_HEADER_SIZE) {
        if (header || header.error().to_string().empty()) std::abort();
        return 0;
    }
    if (!header || !is_valid_utf8(header->device_name)) std::abort();
    if (!is_valid_utf8(decode_utf8_lossy(bytes))) std::abort();
    return 0;
}
