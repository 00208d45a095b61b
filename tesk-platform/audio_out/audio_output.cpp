/*
 * Asks SDL about the default output device and opens playback streams on it. Each query and each
 * stream pairs one SDL_InitSubSystem with one SDL_QuitSubSystem; SDL counts these, so a query made
 * during playback leaves the stream running. A new stream is paused; after start(), SDL's audio
 * thread calls fill(), which passes the buffer through a wrapper that turns bytes into samples and
 * on to the caller's callback.
 */
#include "tesk-platform/audio_out/audio_output.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <SDL.h>

namespace tesk::platform::audio_out {
namespace {

// SDL's audio set-up and tear-down are not meant to run from several threads at once.
std::mutex& sdl_mutex() {
    static std::mutex m;
    return m;
}

// The caller holds sdl_mutex() and owes one SDL_QuitSubSystem after success, none after failure.
std::expected<void, std::string> init_audio_locked() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return std::unexpected(std::string(SDL_GetError()));
    return {};
}

// Only formats in the machine's own byte order are recognised. The rest, such as 8-bit or 32-bit
// integer, become Other, which build_output_stream() refuses.
SampleFormat from_sdl(SDL_AudioFormat f) {
    switch (f) {
        case AUDIO_F32SYS:
            return SampleFormat::F32;
        case AUDIO_S16SYS:
            return SampleFormat::S16;
        case AUDIO_U16SYS:
            return SampleFormat::U16;
        default:
            return SampleFormat::Other;
    }
}

SDL_AudioFormat to_sdl(SampleFormat f) {
    switch (f) {
        case SampleFormat::S16:
            return AUDIO_S16SYS;
        case SampleFormat::U16:
            return AUDIO_U16SYS;
        // Stands for F32: build_output_stream() turns Other away before it calls this.
        default:
            return AUDIO_F32SYS;
    }
}

// SDL_AUDIO_FORMAT's names as SDL itself reads them.
SDL_AudioFormat parse_format(const char* s) {
    struct Name {
        const char* name;
        SDL_AudioFormat format;
    };
    static const Name names[] = {{"U8", AUDIO_U8},         {"S8", AUDIO_S8},         {"U16LSB", AUDIO_U16LSB},
                                 {"S16LSB", AUDIO_S16LSB}, {"U16MSB", AUDIO_U16MSB}, {"S16MSB", AUDIO_S16MSB},
                                 {"U16", AUDIO_U16},       {"S16", AUDIO_S16},       {"U16SYS", AUDIO_U16SYS},
                                 {"S16SYS", AUDIO_S16SYS}, {"S32LSB", AUDIO_S32LSB}, {"S32MSB", AUDIO_S32MSB},
                                 {"S32SYS", AUDIO_S32SYS}, {"S32", AUDIO_S32},       {"F32LSB", AUDIO_F32LSB},
                                 {"F32MSB", AUDIO_F32MSB}, {"F32SYS", AUDIO_F32SYS}, {"F32", AUDIO_F32}};
    for (const Name& n : names) {
        // Names must match whole and in the same case, so "s16" is not found.
        if (std::strcmp(s, n.name) == 0) return n.format;
    }
    // None of the listed formats is 0, so callers can take 0 as "not recognised".
    return 0;
}

class SdlOutputStream final : public OutputStream {
public:
    SdlOutputStream(SDL_AudioDeviceID device, std::unique_ptr<DataCallback> callback)
        : device_(device), callback_(std::move(callback)) {}

    ~SdlOutputStream() override {
        std::lock_guard lock(sdl_mutex());
        // Closing waits for a running callback to end, so fill() is no longer called when
        // callback_ is freed afterwards. The callback itself must not call anything that takes
        // sdl_mutex(), or the two would wait for each other.
        SDL_CloseAudioDevice(device_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    std::expected<void, std::string> start() override {
        SDL_PauseAudioDevice(device_, 0);
        if (SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_PLAYING) {
            return std::unexpected(std::string(SDL_GetError()));
        }
        started_ = true;
        return {};
    }

    // A device that fails reads as STOPPED, whereas one that is open but not yet started reads as
    // PAUSED. Before a successful start() the answer is false in any case.
    bool lost() const override { return started_ && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED; }

    static void SDLCALL fill(void* userdata, Uint8* stream, int len) {
        auto* cb = static_cast<DataCallback*>(userdata);
        (*cb)(stream, static_cast<std::size_t>(len));
    }

private:
    SDL_AudioDeviceID device_;
    // SDL holds this function object's address as userdata from before the stream exists. It lives
    // on the heap so that moving the pointer into the stream leaves that address valid.
    std::unique_ptr<DataCallback> callback_;
    bool started_ = false;
};

}  // namespace

std::expected<bool, std::string> has_default_output_device() {
    std::lock_guard lock(sdl_mutex());
    if (auto ok = init_audio_locked(); !ok) return std::unexpected(ok.error());
    int n = SDL_GetNumAudioDevices(0);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return n != 0;  // -1: the driver cannot list, but has a default device
}

std::expected<OutputConfig, std::string> default_output_config() {
    std::lock_guard lock(sdl_mutex());
    if (auto ok = init_audio_locked(); !ok) return std::unexpected(ok.error());
    SDL_AudioSpec info{};
    char* name = nullptr;
    if (SDL_GetDefaultAudioInfo(&name, &info, 0) != 0) {
        // A failed query is not an error: zeroed fields mean "unknown", and each one gets its own
        // fallback below.
        info = SDL_AudioSpec{};
    }
    SDL_free(name);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);

    if (info.freq <= 0) {
        const char* env = std::getenv("SDL_FREQUENCY");
        // Text without a leading positive number counts as unset: "44100" gives 44100, "abc" gives
        // 48000.
        info.freq = env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 48000;
    }
    if (info.channels == 0) {
        const char* env = std::getenv("SDL_AUDIO_CHANNELS");
        info.channels = static_cast<Uint8>(env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 2);
    }
    if (info.format == 0) {
        const char* env = std::getenv("SDL_AUDIO_FORMAT");
        info.format = env != nullptr && parse_format(env) != 0 ? parse_format(env) : AUDIO_F32SYS;
    }
    return OutputConfig{static_cast<std::uint32_t>(info.freq), info.channels, from_sdl(info.format)};
}

std::expected<std::unique_ptr<OutputStream>, std::string> build_output_stream(const OutputConfig& config,
                                                                              DataCallback callback) {
    if (config.format == SampleFormat::Other) return std::unexpected(std::string("unsupported sample format"));
    // The data callback counts samples, SDL counts bytes.
    const std::size_t bytes_per_sample = config.format == SampleFormat::F32 ? 4 : 2;
    auto cb = std::make_unique<DataCallback>(
        [inner = std::move(callback), bytes_per_sample](void* buffer, std::size_t bytes) {
            // Channels count separately: 1024 stereo frames of F32 are 8192 bytes, hence 2048
            // samples.
            inner(buffer, bytes / bytes_per_sample);
        });
    std::lock_guard lock(sdl_mutex());
    if (auto ok = init_audio_locked(); !ok) return std::unexpected(ok.error());
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(config.sample_rate);
    want.channels = static_cast<Uint8>(config.channels);
    want.format = to_sdl(config.format);
    // In frames, about 21 ms at 48000 Hz.
    want.samples = 1024;
    want.callback = &SdlOutputStream::fill;
    want.userdata = cb.get();
    SDL_AudioSpec have{};
    // The final 0 allows no deviation from `want`, so the callback gets the requested format and
    // bytes_per_sample holds whatever the device uses.
    SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (dev == 0) {
        // Copied before the tear-down, which could replace SDL's error text.
        std::string err = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return std::unexpected(err);
    }
    // The stream takes over the duty to quit the audio subsystem; its destructor does so.
    return std::make_unique<SdlOutputStream>(dev, std::move(cb));
}

}  // namespace tesk::platform::audio_out
