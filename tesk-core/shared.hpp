#pragma once
// The state one session's handle and its tasks share: one record behind one shared pointer.
// Each piece has its own lock or is atomic. Lock order: `virtual_camera` before `stream_info`;
// the key-map engine's lock before the frame slot's statistics lock; every other lock is taken
// alone.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tesk-audio/player.hpp"
#include "tesk-core/clipboard.hpp"
#include "tesk-hid/hid.hpp"
#include "tesk-hid/keymap_engine.hpp"
#include "tesk-protocol/config.hpp"
#include "tesk-protocol/events.hpp"
#include "tesk-recorder/mkv.hpp"
#include "tesk-vcam/obs_shm.hpp"
#include "tesk-video/frame_slot.hpp"

namespace tesk::core {

// A value behind its own lock.
template <class T>
struct Guarded {
    std::mutex mutex;
    T value{};
};

struct SessionShared {
    // The state a session starts with: switches from the configuration, the first key-map preset.
    SessionShared(std::uint64_t id, const protocol::SessionConfig& config, std::shared_ptr<video::FrameSlot> slot,
                  std::shared_ptr<ClipboardSync> clipboard_sync, std::string camera_shm);

    const std::uint64_t session_id;
    const std::shared_ptr<video::FrameSlot> frame_slot;
    const std::shared_ptr<ClipboardSync> clipboard;
    // Shared-memory name of the virtual camera.
    const std::string camera_shm_name;

    std::atomic<bool> clipboard_sync_enabled;
    std::atomic<bool> audio_muted{false};
    std::atomic<bool> keymap_enabled{false};
    std::atomic<bool> gamepad_enabled;
    std::atomic<std::uint8_t> video_rotation;  // quarter turns clockwise, 0 to 3
    std::atomic<bool> video_mirror;
    // Progress that can be watched from outside: video packets read from the stream and through
    // the decoder (configuration packets included), and heartbeats begun.
    std::atomic<std::uint64_t> video_packets_read{0};
    std::atomic<std::uint64_t> heartbeats_begun{0};

    Guarded<std::optional<audio::AudioPlayer>> audio_output;
    Guarded<std::optional<recorder::MkvRecorder>> recording;
    Guarded<std::optional<vcam::VirtualCamera>> virtual_camera;
    Guarded<protocol::StreamInfo> stream_info;
    // The virtual keyboard's keys: the same state (six slots, roll-over) as the accessory's keyboard.
    Guarded<hid::KeyboardState> uhid_keyboard;
    Guarded<std::uint8_t> uhid_mouse_buttons;
    hid::SharedKeymapEngine keymap_engine;
};

}  // namespace tesk::core
