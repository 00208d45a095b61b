#pragma once
// The one error type of audio decoding and audio output. Decoder failures (a decoder that cannot
// be set up, a packet that cannot be decoded) are `Decode` and show their own text, such as
// "Opus decode: corrupted stream", rather than an output-stream message.
#include <string>

namespace tesk::audio {

struct AudioPlayerError {
    enum class Kind { NoDevice, Config, UnsupportedFormat, Build, Play, Decode };
    Kind kind;
    std::string text;  // the cause, for Config, Build and Play

    static AudioPlayerError no_device() { return {Kind::NoDevice, {}}; }
    static AudioPlayerError config(std::string t) { return {Kind::Config, std::move(t)}; }
    static AudioPlayerError unsupported_format() { return {Kind::UnsupportedFormat, {}}; }
    static AudioPlayerError build(std::string t) { return {Kind::Build, std::move(t)}; }
    static AudioPlayerError play(std::string t) { return {Kind::Play, std::move(t)}; }
    static AudioPlayerError decode(std::string t) { return {Kind::Decode, std::move(t)}; }

    std::string to_string() const;
};

std::string audio_player_error_display(const AudioPlayerError& error);

}  // namespace tesk::audio
