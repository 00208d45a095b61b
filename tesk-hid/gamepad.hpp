#pragma once
// Game controllers: the SDL2 game-controller backend (GameControllerDB mappings), the gamepad
// report, and the per-session gamepad thread that drives either the key mapper or the virtual
// HID gamepad on the phone.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "tesk-hid/hid.hpp"
#include "tesk-hid/keymap_engine.hpp"

namespace tesk::hid {

// The 15 buttons a gamepad report carries (the triggers travel as analog bytes only).
struct GamepadButtonStates {
    bool south = false, east = false, west = false, north = false;
    bool lb = false, rb = false, select = false, start = false, guide = false;
    bool l3 = false, r3 = false;
    bool up = false, down = false, left = false, right = false;
};

// Sticks -1..1 with y up positive, triggers 0..1.
GamepadReport build_gamepad_report(const GamepadButtonStates& buttons, float left_x, float left_y, float right_x,
                                   float right_y, float left_trigger, float right_trigger);

// The game-controller library's context and the last report sent per pad. Owned by one thread.
class GamepadBackend {
public:
    struct Impl;
    explicit GamepadBackend(std::unique_ptr<Impl> impl);
    GamepadBackend(GamepadBackend&&) noexcept;
    GamepadBackend& operator=(GamepadBackend&&) noexcept;
    ~GamepadBackend();

    Impl& impl() { return *impl_; }
    const Impl& impl() const { return *impl_; }
    std::map<std::int32_t, GamepadReport> last_reports;  // by the library's pad id

private:
    std::unique_ptr<Impl> impl_;
};

struct PadReport {
    std::string name;
    std::uint32_t position = 0;  // among the connected pads
    GamepadReport report{};
    std::int32_t pad_id = 0;
};

// Starts the library (mappings from "gamecontrollerdb.txt" beside the executable, else in the
// working directory, when readable); none when it cannot start.
std::optional<GamepadBackend> init_gamepad_backend();
// The first connected pad (lowest pad id) after draining the library's events.
std::optional<GamepadSnapshot> read_gamepad_state(std::optional<GamepadBackend>& backend);
// Every connected pad whose report differs from the last one returned for it.
std::vector<PadReport> poll_gamepad_reports(std::optional<GamepadBackend>& backend);
std::vector<std::string> connected_gamepad_names(const std::optional<GamepadBackend>& backend);
// The pad id of the first connected pad, as of the last drain.
std::optional<std::int32_t> active_gamepad_id(const std::optional<GamepadBackend>& backend);

// What the gamepad thread asks the session to send; the session turns each into the wire
// protocol's UhidCreate, UhidInput, UhidDestroy or InjectTouch message.
struct UhidCreateRequest {
    std::uint16_t id = 0;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::string name;
    std::vector<std::uint8_t> report_desc;
    bool operator==(const UhidCreateRequest&) const = default;
};
struct UhidInputRequest {
    std::uint16_t id = 0;
    std::vector<std::uint8_t> data;
    bool operator==(const UhidInputRequest&) const = default;
};
struct UhidDestroyRequest {
    std::uint16_t id = 0;
    bool operator==(const UhidDestroyRequest&) const = default;
};
using GamepadControl = std::variant<KeymapTouch, UhidCreateRequest, UhidInputRequest, UhidDestroyRequest>;

struct GamepadThreadInputs {
    // True once the session asks to stop or its handle (the stop sender) is gone.
    std::function<bool()> stop_requested;
    std::shared_ptr<std::atomic<bool>> keymap_enabled;
    std::shared_ptr<std::atomic<bool>> gamepad_enabled;
    // The session's control channel; sends never block (a send after the session ended is dropped).
    std::function<void(GamepadControl)> send_control;
    // The device picture size: the newest frame's size, else the stream's size, else (0, 0).
    std::function<std::pair<std::uint16_t, std::uint16_t>()> screen_size;
    std::shared_ptr<SharedKeymapEngine> keymap_engine;
    // A status line for the session's activity log (the session's Log event).
    std::function<void(std::string)> send_log;
    std::chrono::milliseconds active_period{8};
    std::chrono::milliseconds idle_period{40};
};

// Linux limits thread names to 15 characters, so "tesk-sdl-gamepad" runs as this.
inline constexpr const char* GAMEPAD_THREAD_NAME = "tesk-sdl-gpad";

// The thread's body: polls until stop_requested() is true.
void gamepad_thread(GamepadThreadInputs inputs);
// Starts gamepad_thread on a named thread; an empty thread when it could not be started.
std::thread start_gamepad_thread(GamepadThreadInputs inputs);

}  // namespace tesk::hid
