/*
 * Pushed sound goes through channel mapping, then resampling, into a ring that the output device's
 * callback drains and converts to the device's sample type. The pushing side and the callback meet
 * in the ring, whose mutex guards the queue and the prebuffer state. An output thread opens the
 * device, hands out the player once, then polls the stream and replaces it when it is lost. The
 * ring outlives a lost stream, so a player handed out earlier goes on working after a reopen.
 */
#include "tesk-audio/player.hpp"

#include <algorithm>
#include <cmath>

#include <pthread.h>

#include "tesk-runtime/log.hpp"

namespace tesk::audio {
namespace {

auto log() {
    return tesk::runtime::logger("tesk_audio::player");
}

// Scales by 32767 and cuts toward zero, so the range is symmetric: 1.0 gives 32767, -1.0 gives
// -32767, and 0.25 gives 8191.75, stored as 8191.
std::int16_t to_s16(float v) {
    float x = std::clamp(v, -1.0f, 1.0f) * 32767.0f;
    return static_cast<std::int16_t>(std::clamp(x, -32768.0f, 32767.0f));
}

std::uint16_t to_u16(float v) {
    float x = (std::clamp(v, -1.0f, 1.0f) * 0.5f + 0.5f) * 65535.0f;
    return static_cast<std::uint16_t>(std::clamp(x, 0.0f, 65535.0f));
}

}  // namespace

PlaybackRing::PlaybackRing(std::uint32_t output_sample_rate, std::uint16_t output_channels)
    : channels_(output_channels), sample_rate_(output_sample_rate) {
    // Counted in samples, not frames: 48000 Hz stereo gives 17280. At 11025 Hz stereo the division
    // gives 3969, which the next line lowers to 3968.
    std::uint64_t max = std::uint64_t{output_sample_rate} * output_channels * 180 / 1000;
    if (output_channels > 0) max -= max % output_channels;  // whole frames only
    max_samples_ = max;
    buffer_.assign(static_cast<std::size_t>(max_samples_), 0.0f);
}

void PlaybackRing::set_prebuffer_ms(std::uint32_t ms) {
    std::uint64_t pre = std::uint64_t{sample_rate_} * channels_ * ms / 1000;
    if (channels_ > 0) pre -= pre % channels_;
    std::lock_guard lock(mutex_);
    prebuffer_ = static_cast<std::size_t>(std::min(pre, max_samples_));
    primed_ = prebuffer_ == 0;
    held_ = 0;
}

std::size_t PlaybackRing::queued() const {
    std::lock_guard lock(mutex_);
    return size_;
}

void PlaybackRing::append(std::span<const float> samples) {
    if (samples.empty() || max_samples_ == 0) return;
    const std::size_t ch = std::max<std::size_t>(channels_, 1);
    const std::size_t cap = static_cast<std::size_t>(max_samples_);
    std::size_t n = samples.size() - samples.size() % ch;
    if (n > cap) {  // only the newest whole frames fit
        // The offset leaves out a trailing partial frame before counting back: with 2 channels,
        // room for 8 and 11 samples, it is 11 - 1 - 8 = 2, so samples 2 to 9 are kept and the odd
        // one is lost.
        samples = samples.subspan(samples.size() - samples.size() % ch - cap, cap);
        n = cap;
    }
    std::lock_guard lock(mutex_);
    if (size_ + n > cap) {
        std::size_t drop = size_ + n - cap;
        drop += (ch - drop % ch) % ch;  // the queue holds whole frames; so does what is dropped
        drop = std::min(drop, size_);
        head_ = (head_ + drop) % cap;
        size_ -= drop;
    }
    for (std::size_t i = 0; i < n; ++i) buffer_[(head_ + size_ + i) % cap] = samples[i];
    size_ += n;
}

// The caller must hold mutex_. An empty queue gives silence and leaves head_ alone; that early
// return also keeps the modulo from dividing by zero when the ring has no capacity.
float PlaybackRing::pop_locked() {
    if (size_ == 0) return 0.0f;
    float v = buffer_[head_];
    head_ = (head_ + 1) % buffer_.size();
    --size_;
    return v;
}

template <typename Convert, typename T>
void PlaybackRing::fill(T* out, std::size_t n, Convert convert) {
    // Muting only sets the gain to zero: samples are still taken from the queue, so unmuting
    // resumes at the current sound and not at the point where it was muted.
    const float gain = muted_.load(std::memory_order_relaxed) ? 0.0f : volume_;
    std::lock_guard lock(mutex_);
    if (!primed_) {
        // Sound that waits for company waits no longer than the prebuffer lasts: a short sound
        // still plays, PREBUFFER_MS after it came.
        if (size_ < prebuffer_ && held_ < prebuffer_) {
            // Counts only while something waits, in samples like prebuffer_. With a prebuffer of
            // 7680 and callbacks of 2048, a short sound waits through four silent blocks (held_
            // reaches 8192) and plays in the fifth.
            if (size_ > 0) held_ += n;
            for (std::size_t i = 0; i < n; ++i) out[i] = convert(0.0f);
            return;
        }
        // Stays set until set_prebuffer_ms is called again, so a later dry spell costs only the
        // missing samples and no new wait.
        primed_ = true;
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = convert(pop_locked() * gain);
}

void PlaybackRing::fill_f32(float* out, std::size_t n) {
    fill(out, n, [](float v) { return v; });
}
void PlaybackRing::fill_s16(std::int16_t* out, std::size_t n) {
    fill(out, n, to_s16);
}
void PlaybackRing::fill_u16(std::uint16_t* out, std::size_t n) {
    fill(out, n, to_u16);
}

std::vector<float> map_channels(std::span<const float> samples, std::uint16_t in_ch, std::uint16_t out_ch) {
    if (in_ch == 0 || out_ch == 0) return {};
    const std::size_t frames = samples.size() / in_ch;
    std::vector<float> out(frames * out_ch);
    for (std::size_t k = 0; k < frames; ++k) {
        for (std::size_t j = 0; j < out_ch; ++j) {
            out[k * out_ch + j] = samples[k * in_ch + std::min<std::size_t>(j, in_ch - 1)];
        }
    }
    return out;
}

StreamResampler::StreamResampler(std::uint32_t in_rate, std::uint32_t out_rate, std::uint16_t channels)
    : in_rate_(in_rate), out_rate_(out_rate), channels_(channels) {}

// Works in units of 1/out_rate_ of an input frame, so each output frame moves position_ by the
// integer in_rate_ and no rounding adds up. From 48000 to 44100, a first push of 480 frames gives
// 441: the 441st step ends at 441 * 48000 = 480 * 44100, and position_ returns to 0 for the next
// push.
std::vector<float> StreamResampler::process(std::span<const float> samples) {
    const std::size_t ch = channels_;
    if (ch == 0 || in_rate_ == 0 || out_rate_ == 0) return {};
    const auto frames = static_cast<std::int64_t>(samples.size() / ch);
    if (frames == 0) return {};
    const std::int64_t out_rate = out_rate_;
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>((frames + 1) * out_rate / in_rate_ + 1) * ch);
    auto frame = [&](std::int64_t i) -> const float* {
        return i < 0 ? previous_.data() : samples.data() + static_cast<std::size_t>(i) * ch;
    };
    // Each output frame lies between input frames i0 and i0 + 1 (i0 = -1 is the previous push's
    // last frame); positions past the last pair wait for the next push.
    while (true) {
        // A negative position_ is never below -out_rate, because the loop stops only once i0 has
        // reached the last frame; -1 is thus the right floor, where plain division would round
        // toward zero.
        std::int64_t i0 = position_ >= 0 ? position_ / out_rate : -1;
        if (i0 + 1 > frames - 1) break;
        if (i0 < 0 && previous_.empty()) {
            position_ = 0;
            continue;
        }
        const float frac = static_cast<float>(position_ - i0 * out_rate) / static_cast<float>(out_rate);
        const float* a = frame(i0);
        const float* b = frame(i0 + 1);
        for (std::size_t c = 0; c < ch; ++c) out.push_back((b[c] - a[c]) * frac + a[c]);
        position_ += in_rate_;
    }
    // Makes the position relative to the next packet's first frame. After a first push of a single
    // frame, which yields no output, it becomes -out_rate, and the next push starts from the saved
    // frame.
    position_ -= frames * out_rate;
    previous_.assign(frame(frames - 1), frame(frames - 1) + ch);
    return out;
}

void push_samples(const AudioPlayer& player, std::vector<float> samples) {
    push_samples(player, std::move(samples), player.input_sample_rate, player.input_channels);
}

void push_samples(const AudioPlayer& player, std::vector<float> samples, std::uint32_t in_rate, std::uint16_t in_ch) {
    if (samples.empty() || !player.ring) return;
    const std::uint16_t out_ch = player.output_channels;
    const std::uint32_t out_rate = player.output_sample_rate;
    if (in_ch == 0 || out_ch == 0) return;
    if (in_ch != out_ch) {
        samples = map_channels(samples, in_ch, out_ch);
    } else {
        samples.resize(samples.size() - samples.size() % in_ch);  // no half frame may shift the channels
    }
    if (in_rate != out_rate) {
        std::lock_guard lock(*player.resampler_mutex);
        auto& r = *player.resampler;
        if (!r || !r->matches(in_rate, out_rate, out_ch)) r.emplace(in_rate, out_rate, out_ch);
        samples = r->process(samples);
    }
    player.ring->append(samples);
}

std::expected<std::unique_ptr<platform::audio_out::OutputStream>, AudioPlayerError> start_output_stream(
    const OutputConfig& config, std::shared_ptr<PlaybackRing> ring) {
    // Each callback holds its own reference to the ring, so the ring lives as long as the stream
    // can call it.
    platform::audio_out::DataCallback callback;
    switch (config.format) {
        case SampleFormat::F32:
            callback = [ring](void* buf, std::size_t n) { ring->fill_f32(static_cast<float*>(buf), n); };
            break;
        case SampleFormat::S16:
            callback = [ring](void* buf, std::size_t n) { ring->fill_s16(static_cast<std::int16_t*>(buf), n); };
            break;
        case SampleFormat::U16:
            callback = [ring](void* buf, std::size_t n) { ring->fill_u16(static_cast<std::uint16_t*>(buf), n); };
            break;
        case SampleFormat::Other:
            return std::unexpected(AudioPlayerError::unsupported_format());
    }
    auto stream = platform::audio_out::build_output_stream(config, std::move(callback));
    if (!stream) return std::unexpected(AudioPlayerError::build(stream.error()));
    if (auto ok = (*stream)->start(); !ok) return std::unexpected(AudioPlayerError::play(ok.error()));
    return std::move(*stream);
}

std::expected<OpenPlayer, AudioPlayerError> open_audio_player(std::uint32_t input_sample_rate,
                                                              std::uint16_t input_channels) {
    auto has = platform::audio_out::has_default_output_device();
    if (!has) return std::unexpected(AudioPlayerError::config(has.error()));
    if (!*has) return std::unexpected(AudioPlayerError::no_device());
    auto config = platform::audio_out::default_output_config();
    if (!config) return std::unexpected(AudioPlayerError::config(config.error()));
    if (config->format == SampleFormat::Other) return std::unexpected(AudioPlayerError::unsupported_format());

    auto ring = std::make_shared<PlaybackRing>(config->sample_rate, config->channels);
    ring->set_prebuffer_ms(PlaybackRing::PREBUFFER_MS);
    auto stream = start_output_stream(*config, ring);
    if (!stream) return std::unexpected(stream.error());
    log()->info(
        "WASAPI audio playback started input_sample_rate={} input_channels={} output_sample_rate={} "
        "output_channels={}",
        input_sample_rate, input_channels, config->sample_rate, config->channels);
    AudioPlayer player;
    player.ring = std::move(ring);
    player.input_sample_rate = input_sample_rate;
    player.input_channels = input_channels;
    player.output_sample_rate = config->sample_rate;
    player.output_channels = config->channels;
    return OpenPlayer{std::move(*stream), std::move(player), *config};
}

AudioOutputThread::AudioOutputThread(std::uint32_t input_sample_rate, std::uint16_t input_channels,
                                     ErrorHandler on_device_error, std::chrono::milliseconds reopen_delay)
    : on_device_error_(std::move(on_device_error)), reopen_delay_(reopen_delay) {
    thread_ = std::thread([this, input_sample_rate, input_channels] { run(input_sample_rate, input_channels); });
    pthread_setname_np(thread_.native_handle(), THREAD_NAME);
}

AudioOutputThread::~AudioOutputThread() {
    stop();
    if (thread_.joinable()) thread_.join();
}

// Only asks: the stream is closed on the output thread, and the destructor waits for that. Setting
// the flag under the mutex keeps the waiting loop from missing the wake-up.
void AudioOutputThread::stop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    cv_.notify_all();
}

std::optional<std::expected<AudioPlayer, std::string>> AudioOutputThread::wait_reply(
    std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return reply_.has_value(); });
    return reply_;
}

void AudioOutputThread::run(std::uint32_t input_sample_rate, std::uint16_t input_channels) {
    auto opened = open_audio_player(input_sample_rate, input_channels);
    {
        std::lock_guard lock(mutex_);
        if (!opened) {
            reply_ = std::unexpected(opened.error().to_string());
        } else {
            reply_ = opened->player;
        }
        cv_.notify_all();
    }
    if (!opened) return;

    std::unique_ptr<platform::audio_out::OutputStream> stream = std::move(opened->stream);
    const std::shared_ptr<PlaybackRing> ring = opened->player.ring;
    const OutputConfig config = opened->config;
    bool reported = false;
    std::unique_lock lock(mutex_);
    while (!stop_) {
        // While playing, this is a 100 ms poll for a lost device; without a stream it is the pause
        // between attempts to reopen. stop() cuts both short.
        cv_.wait_for(lock, stream ? std::chrono::milliseconds(100) : reopen_delay_, [&] { return stop_; });
        if (stop_) break;
        if (stream && !stream->lost()) continue;
        // The lock is released for the device calls and for the handler, which may therefore call
        // stop() without a deadlock.
        lock.unlock();
        if (stream) {
            // The device failed under the stream: say so once, then open it again.
            stream.reset();
            const std::string text = "audio output device lost";
            log()->warn("Audio output stream error: {}", text);
            if (on_device_error_ && !reported) on_device_error_(text);
            reported = true;
        } else {
            // A failed attempt leaves stream empty and goes unreported; the next pass waits and
            // tries again. Sound pushed meanwhile stays in the ring, of which the newest 180 ms
            // survive.
            auto again = start_output_stream(config, ring);
            if (again) {
                stream = std::move(*again);
                reported = false;
                ++reopens_;
                log()->info("Audio output reopened output_sample_rate={} output_channels={}", config.sample_rate,
                            config.channels);
            }
        }
        lock.lock();
    }
    lock.unlock();
    stream.reset();  // playback stops here
}

}  // namespace tesk::audio
