#pragma once
// The audio player: decoded sound in the device's format, queued in a ring of at most 180 ms that
// the output device's callback drains.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tesk-audio/error.hpp"
#include "tesk-platform/audio_out/audio_output.hpp"

namespace tesk::audio {

using platform::audio_out::OutputConfig;
using platform::audio_out::SampleFormat;

// Interleaved float samples in the output format, waiting to be played. The queue has fixed room
// for `max_samples`, so the device callback never allocates; it only ever holds whole frames.
class PlaybackRing {
public:
    static constexpr std::uint32_t PREBUFFER_MS = 80;

    PlaybackRing(std::uint32_t output_sample_rate, std::uint16_t output_channels);

    std::uint64_t max_samples() const { return max_samples_; }
    std::uint16_t channels() const { return channels_; }
    float volume() const { return volume_; }
    std::atomic<bool>& muted() { return muted_; }
    std::size_t queued() const;

    // Drops the oldest whole frames so that the new ones fit, then appends them; of a push that is
    // larger than the ring by itself only the newest frames are kept.
    void append(std::span<const float> samples);

    // Holds the first sound back until `ms` of it are queued (at most the ring's 180 ms): until
    // then the callback plays silence and takes nothing, so that a stream's first packets play as
    // one run rather than in pieces between their arrivals. The player sets PREBUFFER_MS.
    void set_prebuffer_ms(std::uint32_t ms);

    // The device callback: `n` samples, the oldest first, silence when the queue runs dry.
    void fill_f32(float* out, std::size_t n);
    void fill_s16(std::int16_t* out, std::size_t n);
    void fill_u16(std::uint16_t* out, std::size_t n);

private:
    template <typename Convert, typename T>
    void fill(T* out, std::size_t n, Convert convert);
    float pop_locked();

    mutable std::mutex mutex_;
    std::vector<float> buffer_;  // circular, capacity max_samples
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    std::size_t prebuffer_ = 0;  // samples to queue before the first sample plays
    bool primed_ = true;
    std::size_t held_ = 0;  // silence played while sound was queued but held back
    std::uint64_t max_samples_;
    std::uint16_t channels_;
    std::uint32_t sample_rate_;
    float volume_ = 1.0f;
    std::atomic<bool> muted_{false};
};

// Linear-interpolation resampling that carries its position and the last input frame from one
// push to the next, so that a stream of packets resamples as one signal, without drift.
class StreamResampler {
public:
    StreamResampler(std::uint32_t in_rate, std::uint32_t out_rate, std::uint16_t channels);
    std::vector<float> process(std::span<const float> frames);
    bool matches(std::uint32_t in_rate, std::uint32_t out_rate, std::uint16_t channels) const {
        return in_rate == in_rate_ && out_rate == out_rate_ && channels == channels_;
    }

private:
    std::uint32_t in_rate_, out_rate_;
    std::uint16_t channels_;
    std::int64_t position_ = 0;    // next output position, in 1/out_rate input frames from the packet start
    std::vector<float> previous_;  // the last frame of the previous push
};

// Maps interleaved frames from one channel count to another: output channel j takes input
// channel min(j, in - 1). A trailing partial frame is dropped.
std::vector<float> map_channels(std::span<const float> samples, std::uint16_t in_channels, std::uint16_t out_channels);

// What the audio reader holds: where to push, and the two formats.
struct AudioPlayer {
    std::shared_ptr<PlaybackRing> ring;
    std::uint32_t input_sample_rate = 48000;
    std::uint32_t output_sample_rate = 48000;
    std::uint16_t input_channels = 2;
    std::uint16_t output_channels = 2;
    std::shared_ptr<std::mutex> resampler_mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::optional<StreamResampler>> resampler = std::make_shared<std::optional<StreamResampler>>();
};

// Samples in the player's input format.
void push_samples(const AudioPlayer& player, std::vector<float> samples);
// Samples in a format of their own (a decoded block's real rate and channel count).
void push_samples(const AudioPlayer& player, std::vector<float> samples, std::uint32_t sample_rate,
                  std::uint16_t channels);

// Opens the default output device in its own format and starts playing the ring.
struct OpenPlayer {
    std::unique_ptr<platform::audio_out::OutputStream> stream;
    AudioPlayer player;
    OutputConfig config;
};
std::expected<OpenPlayer, AudioPlayerError> open_audio_player(std::uint32_t input_sample_rate,
                                                              std::uint16_t input_channels);

// Opens a stream on the default device in `config` that plays `ring`.
std::expected<std::unique_ptr<platform::audio_out::OutputStream>, AudioPlayerError> start_output_stream(
    const OutputConfig& config, std::shared_ptr<PlaybackRing> ring);

// The thread that owns the output stream ("tesk-wasapi-audio", shortened to the 15 characters a
// thread name may have). It answers once with the player or the error text, then keeps the
// stream playing until stopped. When the device fails while playing, `on_device_error` gets the
// text (the session shows it) and the device is opened again, in the same format, on the same ring.
class AudioOutputThread {
public:
    using ErrorHandler = std::function<void(const std::string&)>;
    static constexpr const char* THREAD_NAME = "tesk-wasapi-aud";

    AudioOutputThread(std::uint32_t input_sample_rate, std::uint16_t input_channels, ErrorHandler on_device_error = {},
                      std::chrono::milliseconds reopen_delay = std::chrono::milliseconds(500));
    AudioOutputThread(const AudioOutputThread&) = delete;
    AudioOutputThread& operator=(const AudioOutputThread&) = delete;
    ~AudioOutputThread();  // stops and joins

    // The one answer: the player, or the error's display text. None when no answer came in time.
    std::optional<std::expected<AudioPlayer, std::string>> wait_reply(std::chrono::milliseconds timeout);
    void stop();
    // How often the device was opened again after a failure.
    int reopen_count() const { return reopens_.load(); }

private:
    void run(std::uint32_t input_sample_rate, std::uint16_t input_channels);

    ErrorHandler on_device_error_;
    std::chrono::milliseconds reopen_delay_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::optional<std::expected<AudioPlayer, std::string>> reply_;
    std::atomic<int> reopens_{0};
    std::thread thread_;
};

}  // namespace tesk::audio
