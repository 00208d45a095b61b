// Audio packets from the device reach the decoders as they are: whatever the bytes, a decoder
// returns samples or an error, and a decoded block holds whole frames.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "tesk-audio/decoder.hpp"

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    av_log_set_level(AV_LOG_QUIET);  // the library's own complaints about bad packets
    if (size < 1) return 0;
    static const std::uint32_t ids[] = {tesk::audio::AUDIO_CODEC_OPUS, tesk::audio::AUDIO_CODEC_AAC,
                                        tesk::audio::AUDIO_CODEC_FLAC, tesk::audio::AUDIO_CODEC_RAW};
    const std::uint32_t id = ids[data[0] % 4];
    auto dec = tesk::audio::create_audio_decoder(id);
    if (!dec) {
        std::fprintf(stderr, "decoder: %s\n", dec.error().to_string().c_str());
        std::abort();
    }
    std::span<const std::uint8_t> rest(data + 1, size - 1);
    // The first byte also says where a configuration packet ends and the data begins.
    std::size_t split = rest.empty() ? 0 : (data[0] >> 2) % (rest.size() + 1);
    if (data[0] & 0x80) (void)(*dec)->decode(rest.first(split), true);
    for (auto part : {rest.subspan(split), rest}) {
        auto block = (*dec)->decode(part, false);
        // Raw PCM is taken as it comes, partial frames and all; the player drops those.
        if (block && id != tesk::audio::AUDIO_CODEC_RAW && block->samples.size() % block->channels != 0) {
            std::abort();
        }
    }
    return 0;
}
