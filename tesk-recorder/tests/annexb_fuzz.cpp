// Packets from the device go through the Annex-B split and the configuration builders as they
// are: no input may crash them, and the length-prefixed form must account for every unit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "tesk-recorder/h264.hpp"
#include "tesk-recorder/mkv.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tesk::recorder::ByteView in(data, size);
    auto units = tesk::recorder::split_annexb_nals(in);
    std::size_t total = 0;
    for (auto u : units) {
        if (u.empty() || u.data() < data || u.data() + u.size() > data + size) std::abort();
        total += 4 + u.size();
    }
    if (tesk::recorder::annexb_to_length_prefixed(in).size() != total) std::abort();
    (void)tesk::recorder::build_avcc(in);
    (void)tesk::recorder::build_hvcc(in);
    auto flac = tesk::recorder::build_flac_private(std::optional<tesk::recorder::ByteView>(in));
    if (flac && flac->size() != 42) std::abort();
    return 0;
}
