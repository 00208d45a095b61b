#pragma once
// The default audio output device, on SDL2 audio: its format, and an output stream whose data
// callback fills the device's buffers from the audio library's own thread.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace tesk::platform::audio_out {

enum class SampleFormat { F32, S16, U16, Other };

struct OutputConfig {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;
};

// Fills `buffer` with `samples` interleaved samples of the stream's format.
using DataCallback = std::function<void(void* buffer, std::size_t samples)>;

class OutputStream {
public:
    virtual ~OutputStream() = default;  // stops the playback
    virtual std::expected<void, std::string> start() = 0;
    // The device went away or failed while playing; the stream plays no more.
    virtual bool lost() const = 0;
};

// Whether there is a default output device (false when the system lists none).
std::expected<bool, std::string> has_default_output_device();

// The default device's own rate, channel count and sample format. Where the driver cannot tell
// (SDL's dummy and disk drivers), SDL's SDL_FREQUENCY, SDL_AUDIO_CHANNELS and SDL_AUDIO_FORMAT
// variables are honoured, else 48000 Hz, 2 channels, 32-bit float.
std::expected<OutputConfig, std::string> default_output_config();

// An output stream on the default device in exactly this format (the library converts when the
// device itself differs). The callback runs on the audio library's thread.
std::expected<std::unique_ptr<OutputStream>, std::string> build_output_stream(const OutputConfig& config,
                                                                              DataCallback callback);

}  // namespace tesk::platform::audio_out
