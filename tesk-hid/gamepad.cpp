/*
 * Reads game controllers through SDL and turns them either into touches made by the key mapper or
 * into HID reports for a virtual gamepad. Both paths share the map of open pads in
 * GamepadBackend::Impl, which drain() brings up to date; the queries for names and the active pad
 * only look at that map, so they follow a read or a poll. GamepadLoop runs on its own thread and
 * chooses one path per pass from two atomic flags, the key mapper first. The pad with the lowest
 * id is the one that counts in both paths.
 */
#include "tesk-hid/gamepad.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include <pthread.h>

#include <SDL2/SDL.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tesk-platform/paths.hpp"
#include "tesk-runtime/log.hpp"

namespace tesk::hid {

namespace {

auto log() {
    return tesk::runtime::logger("tesk_hid::gamepad");
}

// Maps -1..1 to a signed byte, rounding halves away from zero: 0.5 gives 63.5 and so 64, and -1
// gives -127. The dead band cuts without rescaling, so 0.07 gives 0 while 0.08 jumps straight to
// 10.
std::int8_t stick_byte(float v, bool negate) {
    if (!(std::fabs(v) >= 0.08f)) return 0;  // below the dead band, or NaN
    if (negate) v = -v;
    const float scaled = std::round(std::clamp(v, -1.0f, 1.0f) * 127.0f);
    return static_cast<std::int8_t>(std::clamp(scaled, -128.0f, 127.0f));
}

// NaN must be caught first, since clamp lets it through and converting it to an integer is
// undefined. There is no dead band: 0.5 gives 127.5 and so 128, and negative values give 0.
std::uint8_t trigger_byte(float v) {
    if (std::isnan(v)) return 0;
    const float scaled = std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f);
    return static_cast<std::uint8_t>(std::clamp(scaled, 0.0f, 255.0f));
}

// Directions count clockwise from 0 for up to 7 for up and left; 8 means centred. Opposite
// directions held together centre the hat even when a third is pressed: up, down and right give 8.
std::uint8_t hat_value(bool up, bool down, bool left, bool right) {
    if ((up && down) || (left && right)) return 8;
    if (up) return right ? 1 : left ? 7 : 0;
    if (down) return right ? 3 : left ? 5 : 4;
    if (right) return 2;
    if (left) return 6;
    return 8;
}

// An empty file gives an empty string, not nullopt, because only the state of the input stream is
// checked after the copy.
std::optional<std::string> read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
}

// SDL's sub-system start and stop keep a reference count that is not guarded: several sessions
// (one gamepad thread each) start and stop the library under this lock.
std::mutex& sdl_init_mutex() {
    static std::mutex m;
    return m;
}

// SDL reports a trigger as an axis only; past half travel it counts as pressed.
constexpr Sint16 TRIGGER_PRESSED = 16384;

}  // namespace

// Owns the open controllers and one reference to SDL's controller subsystem. Create it only after
// that subsystem was started, because the destructor gives the reference back unconditionally.
struct GamepadBackend::Impl {
    std::map<SDL_JoystickID, SDL_GameController*> pads;  // ordered by pad id

    ~Impl() {
        // The pads are closed before the subsystem stops, while their pointers are still valid.
        for (auto& [id, pad] : pads) SDL_GameControllerClose(pad);
        pads.clear();
        std::lock_guard lock(sdl_init_mutex());
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }

    // Lets the library update its pads, opens new ones and closes gone ones; returns the ids of
    // the pads that went away.
    std::vector<SDL_JoystickID> drain() {
        std::vector<SDL_JoystickID> gone;
        // The update comes first so that the attached checks and the device count below see the
        // current state.
        SDL_GameControllerUpdate();
        for (auto it = pads.begin(); it != pads.end();) {
            if (SDL_GameControllerGetAttached(it->second)) {
                ++it;
                continue;
            }
            gone.push_back(it->first);
            SDL_GameControllerClose(it->second);
            // erase returns the next entry, so the loop does not advance on this path.
            it = pads.erase(it);
        }
        bool opened = false;
        const int count = SDL_NumJoysticks();
        for (int i = 0; i < count; ++i) {
            // The index i shifts when devices come and go, so pads are keyed by instance id
            // instead. A negative id means the index is no longer valid.
            const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
            if (id < 0 || pads.contains(id) || !SDL_IsGameController(i)) continue;
            // A pad that fails to open is not stored, so the next drain tries it again.
            if (SDL_GameController* pad = SDL_GameControllerOpen(i)) {
                pads.emplace(id, pad);
                opened = true;
                log()->debug("game controller connected id={} name={}", id, name(pad));
            }
        }
        // A pad opened just now reads its current axes only after one more update.
        if (opened) SDL_GameControllerUpdate();
        return gone;
    }

    static bool button(SDL_GameController* pad, SDL_GameControllerButton b) {
        return SDL_GameControllerGetButton(pad, b) != 0;
    }

    // SDL's range is -32768..32767, so the lowest value would divide to slightly below -1 and is
    // held at -1. A missing axis reads as resting.
    static float axis(SDL_GameController* pad, SDL_GameControllerAxis a) {
        if (!SDL_GameControllerHasAxis(pad, a)) return 0.0f;
        return std::max(-1.0f, static_cast<float>(SDL_GameControllerGetAxis(pad, a)) / 32767.0f);
    }

    // The axis check keeps a pad without this trigger from being read; the threshold itself counts
    // as pressed.
    static bool trigger_pressed(SDL_GameController* pad, SDL_GameControllerAxis a) {
        return SDL_GameControllerHasAxis(pad, a) && SDL_GameControllerGetAxis(pad, a) >= TRIGGER_PRESSED;
    }

    static std::string name(SDL_GameController* pad) {
        const char* n = SDL_GameControllerName(pad);
        return n ? n : "";
    }
};

GamepadBackend::GamepadBackend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined here because unique_ptr needs the complete Impl type to
// destroy it.
GamepadBackend::GamepadBackend(GamepadBackend&&) noexcept = default;
GamepadBackend& GamepadBackend::operator=(GamepadBackend&&) noexcept = default;
GamepadBackend::~GamepadBackend() = default;

// Packs nine bytes: two for buttons with the low byte first, one for the hat, four for the sticks
// and two for the triggers. The layout has to agree with the report descriptor sent when the
// virtual gamepad is created. South and start together set bits 0 and 11, which is 0x0801, so r[0]
// is 0x01 and r[1] is 0x08.
GamepadReport build_gamepad_report(const GamepadButtonStates& b, float left_x, float left_y, float right_x,
                                   float right_y, float left_trigger, float right_trigger) {
    // Bits 2, 5, 8, 9 and 15 have no button here and stay zero.
    std::uint16_t bits = 0;
    const auto set = [&bits](bool on, int bit) {
        if (on) bits = static_cast<std::uint16_t>(bits | (1u << bit));
    };
    set(b.south, 0);
    set(b.east, 1);
    set(b.west, 3);
    set(b.north, 4);
    set(b.lb, 6);
    set(b.rb, 7);
    set(b.select, 10);
    set(b.start, 11);
    set(b.guide, 12);
    set(b.l3, 13);
    set(b.r3, 14);
    // The y inputs count upward as positive and are negated again for the report, where up is
    // negative: a stick pushed fully up arrives as 1 and is sent as -127.
    GamepadReport r{};
    r[0] = static_cast<std::uint8_t>(bits & 0xFF);
    r[1] = static_cast<std::uint8_t>(bits >> 8);
    r[2] = hat_value(b.up, b.down, b.left, b.right);
    r[3] = static_cast<std::uint8_t>(stick_byte(left_x, false));
    r[4] = static_cast<std::uint8_t>(stick_byte(left_y, true));
    r[5] = static_cast<std::uint8_t>(stick_byte(right_x, false));
    r[6] = static_cast<std::uint8_t>(stick_byte(right_y, true));
    r[7] = trigger_byte(left_trigger);
    r[8] = trigger_byte(right_trigger);
    return r;
}

// Returns an empty optional when SDL cannot start, which the other functions accept as having no
// pads. The lock is held to the end of the function.
std::optional<GamepadBackend> init_gamepad_backend() {
    std::lock_guard lock(sdl_init_mutex());
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        log()->warn("initializing the SDL2 gamepad backend failed error={}", SDL_GetError());
        return std::nullopt;
    }
    // Built only after a successful start, so that its destructor balances exactly that start. An
    // early return added below would destroy it with the lock held, and the destructor takes the
    // same non-recursive mutex.
    auto impl = std::make_unique<GamepadBackend::Impl>();
    std::optional<std::string> mappings;
    // The copy beside the executable wins over the one in the working directory. With neither,
    // SDL's own mappings remain in use.
    if (auto dir = tesk::platform::executable_dir()) mappings = read_text(*dir / "gamecontrollerdb.txt");
    if (!mappings) mappings = read_text("gamecontrollerdb.txt");
    if (mappings) {
        // The stream reads straight from the string's memory, so mappings must outlive it. An
        // empty file gives no stream, hence the check.
        SDL_RWops* rw = SDL_RWFromConstMem(mappings->data(), static_cast<int>(mappings->size()));
        if (rw) {
            // The 1 makes SDL close the stream, so it must not be closed again here.
            const int added = SDL_GameControllerAddMappingsFromRW(rw, 1);
            log()->debug("game controller mappings read count={}", added);
        }
    }
    log()->info("SDL2 GameControllerDB gamepad backend initialized sdl_version={}.{}.{}", SDL_MAJOR_VERSION,
                SDL_MINOR_VERSION, SDL_PATCHLEVEL);
    return GamepadBackend(std::move(impl));
}

namespace {

// One pad's values in the form both paths use: sticks -1..1 with up positive, triggers 0..1, plus
// a pressed flag per trigger that only the snapshot path reads.
struct PadState {
    GamepadButtonStates buttons;
    bool lt_pressed = false, rt_pressed = false;
    float lx = 0, ly = 0, rx = 0, ry = 0, lt = 0, rt = 0;
};

// Reads what the last SDL update stored, so drain() has to run first.
PadState read_pad(SDL_GameController* pad) {
    using I = GamepadBackend::Impl;
    PadState s;
    auto& b = s.buttons;
    b.south = I::button(pad, SDL_CONTROLLER_BUTTON_A);
    b.east = I::button(pad, SDL_CONTROLLER_BUTTON_B);
    b.west = I::button(pad, SDL_CONTROLLER_BUTTON_X);
    b.north = I::button(pad, SDL_CONTROLLER_BUTTON_Y);
    b.lb = I::button(pad, SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    b.rb = I::button(pad, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    b.select = I::button(pad, SDL_CONTROLLER_BUTTON_BACK);
    b.start = I::button(pad, SDL_CONTROLLER_BUTTON_START);
    b.guide = I::button(pad, SDL_CONTROLLER_BUTTON_GUIDE);
    b.l3 = I::button(pad, SDL_CONTROLLER_BUTTON_LEFTSTICK);
    b.r3 = I::button(pad, SDL_CONTROLLER_BUTTON_RIGHTSTICK);
    b.up = I::button(pad, SDL_CONTROLLER_BUTTON_DPAD_UP);
    b.down = I::button(pad, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    b.left = I::button(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    b.right = I::button(pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    s.lx = I::axis(pad, SDL_CONTROLLER_AXIS_LEFTX);
    s.ly = -I::axis(pad, SDL_CONTROLLER_AXIS_LEFTY);  // SDL's y grows downward
    s.rx = I::axis(pad, SDL_CONTROLLER_AXIS_RIGHTX);
    s.ry = -I::axis(pad, SDL_CONTROLLER_AXIS_RIGHTY);
    // A mapping can deliver a negative trigger value; it counts as released.
    s.lt = std::max(0.0f, I::axis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    s.rt = std::max(0.0f, I::axis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    s.lt_pressed = I::trigger_pressed(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
    s.rt_pressed = I::trigger_pressed(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    return s;
}

}  // namespace

// Gives nothing both without a backend and without a pad, and the key mapper pass treats the two
// alike.
std::optional<GamepadSnapshot> read_gamepad_state(std::optional<GamepadBackend>& backend) {
    if (!backend) return std::nullopt;
    auto& impl = backend->impl();
    // The ids of closed pads are dropped here, which is why poll_gamepad_reports also compares its
    // entries with the open pads.
    impl.drain();
    if (impl.pads.empty()) return std::nullopt;
    const PadState s = read_pad(impl.pads.begin()->second);
    GamepadSnapshot snap;
    const auto& b = s.buttons;
    // The guide button has no entry, so it reaches the virtual gamepad but not the key mapper.
    const std::pair<bool, PadButton> table[] = {
        {b.south, PadButton::South},    {b.east, PadButton::East},     {b.west, PadButton::West},
        {b.north, PadButton::North},    {b.lb, PadButton::LB},         {b.rb, PadButton::RB},
        {s.lt_pressed, PadButton::LT},  {s.rt_pressed, PadButton::RT}, {b.select, PadButton::Select},
        {b.start, PadButton::Start},    {b.l3, PadButton::L3},         {b.r3, PadButton::R3},
        {b.up, PadButton::DPadUp},      {b.down, PadButton::DPadDown}, {b.left, PadButton::DPadLeft},
        {b.right, PadButton::DPadRight}};
    for (const auto& [on, button] : table) snap.pressed.set(button, on);
    snap.left_x = s.lx;
    snap.left_y = s.ly;
    snap.right_x = s.rx;
    snap.right_y = s.ry;
    snap.left_trigger = s.lt;
    snap.right_trigger = s.rt;
    return snap;
}

// Returns only the pads whose report differs from the one remembered for them. A pad seen for the
// first time has no entry and is therefore reported even at rest.
std::vector<PadReport> poll_gamepad_reports(std::optional<GamepadBackend>& backend) {
    std::vector<PadReport> out;
    if (!backend) return out;
    auto& impl = backend->impl();
    for (const auto id : impl.drain()) backend->last_reports.erase(id);
    // Pads that went away while the key mapper drained the events: the library never reuses an
    // id, so their entries would only pile up.
    std::erase_if(backend->last_reports, [&impl](const auto& entry) { return !impl.pads.contains(entry.first); });
    std::uint32_t position = 0;
    for (const auto& [id, pad] : impl.pads) {
        const PadState s = read_pad(pad);
        const GamepadReport report = build_gamepad_report(s.buttons, s.lx, s.ly, s.rx, s.ry, s.lt, s.rt);
        // Counted before the unchanged check, so the position is the pad's rank among all open
        // pads, whether or not those before it changed.
        const std::uint32_t pos = position++;
        auto it = backend->last_reports.find(id);
        if (it != backend->last_reports.end() && it->second == report) continue;
        backend->last_reports[id] = report;
        out.push_back(PadReport{GamepadBackend::Impl::name(pad), pos, report, id});
    }
    return out;
}

std::vector<std::string> connected_gamepad_names(const std::optional<GamepadBackend>& backend) {
    std::vector<std::string> names;
    if (!backend) return names;
    for (const auto& [id, pad] : backend->impl().pads) names.push_back(GamepadBackend::Impl::name(pad));
    return names;
}

// Picks the same pad as read_gamepad_state, as of the last drain.
std::optional<std::int32_t> active_gamepad_id(const std::optional<GamepadBackend>& backend) {
    if (!backend || backend->impl().pads.empty()) return std::nullopt;
    return backend->impl().pads.begin()->first;
}

namespace {

// Its members are used on the gamepad thread alone and need no lock. created_ is true from a
// create request until the matching destroy request, fed_pad_ names the pad that was active in the
// last gamepad pass.
class GamepadLoop {
public:
    explicit GamepadLoop(GamepadThreadInputs in) : in_(std::move(in)) {}

    void run() {
        // Tried once. If it fails, the loop keeps running without pads and sends nothing until it
        // is stopped.
        backend_ = init_gamepad_backend();
        while (true) {
            // Asked once per pass, so stopping can take one sleep period longer. It is the only
            // way out of the loop, so the caller has to supply it.
            if (in_.stop_requested && in_.stop_requested()) {
                destroy_virtual_gamepad();
                break;
            }
            // With both flags set the key mapper wins, and the virtual gamepad is removed before
            // the pad starts driving touches.
            if (in_.keymap_enabled && in_.keymap_enabled->load()) {
                destroy_virtual_gamepad();
                keymap_pass();
                std::this_thread::sleep_for(in_.active_period);
            } else if (in_.gamepad_enabled && in_.gamepad_enabled->load()) {
                gamepad_pass();
                std::this_thread::sleep_for(in_.active_period);
            } else {
                destroy_virtual_gamepad();
                std::this_thread::sleep_for(in_.idle_period);
            }
        }
        // The backend goes first, since its destructor still calls SDL on this thread and could
        // create per-thread data again after the cleanup.
        backend_.reset();
        SDL_TLSCleanup();  // SDL keeps per-thread data (its error text) for threads it did not create
    }

private:
    GamepadThreadInputs in_;
    std::optional<GamepadBackend> backend_;
    bool created_ = false;
    bool pad_drove_keymap_ = false;
    std::optional<std::int32_t> fed_pad_;

    void send(GamepadControl c) {
        if (in_.send_control) in_.send_control(std::move(c));
    }

    void destroy_virtual_gamepad() {
        // Makes the call harmless on each idle or key mapper pass: one destroy request per create
        // request.
        if (!created_) return;
        send(UhidDestroyRequest{HID_ID_GAMEPAD});
        created_ = false;
    }

    void feed_keymap(const GamepadSnapshot& snap) {
        if (!in_.keymap_engine) return;
        const auto [w, h] = in_.screen_size ? in_.screen_size() : std::pair<std::uint16_t, std::uint16_t>{0, 0};
        std::vector<KeymapTouch> messages;
        {
            // The engine is locked only while it computes the touches. They are sent after the
            // lock is released, so the send callback does not run under the engine's mutex.
            std::lock_guard lock(in_.keymap_engine->mutex);
            messages = keymap_gamepad_event(in_.keymap_engine->engine, snap, w, h);
        }
        for (auto& m : messages) send(m);
    }

    void keymap_pass() {
        const auto snap = read_gamepad_state(backend_);
        if (snap) {
            feed_keymap(*snap);
            // Makes the release below happen once: the first pass without a pad feeds the resting
            // state and clears the flag, and later passes do nothing.
            pad_drove_keymap_ = true;
        } else if (pad_drove_keymap_) {
            // The pad went away: a resting pad lifts every touch its buttons and sticks held (touches
            // held by keys are not driven by the pad and stay).
            feed_keymap(GamepadSnapshot{});
            pad_drove_keymap_ = false;
        }
    }

    void gamepad_pass() {
        // Polling must come before asking for the active pad, because it is what refreshes the pad
        // map.
        const auto reports = poll_gamepad_reports(backend_);
        const auto active = active_gamepad_id(backend_);
        // The create request has to precede the first input report. It waits for a pad, so an
        // enabled gamepad with nothing connected creates nothing.
        if (!created_ && backend_ && active) {
            const auto& d = GAMEPAD_DEVICE;
            send(UhidCreateRequest{d.id, d.vendor_id, d.product_id, std::string(d.name),
                                   std::vector<std::uint8_t>(d.report_desc.begin(), d.report_desc.end())});
            const auto names = connected_gamepad_names(backend_);
            if (in_.send_log) {
                in_.send_log(fmt::format("Gamepad aktif (SDL2 GameControllerDB): {}", fmt::join(names, ", ")));
            }
            created_ = true;
        }
        // Unplugging the last pad does not destroy the virtual gamepad; it only clears fed_pad_,
        // and the next pad to appear is reported by the poll as new.
        if (!created_ || !active) {
            fed_pad_ = active;
            return;
        }
        // Only the first connected pad feeds the virtual gamepad; when it changes, the new pad's
        // current state is sent even if it did not change in this pass.
        bool sent = false;
        for (const auto& r : reports) {
            // Reports of other pads are dropped, although the poll has already remembered them as
            // seen.
            if (r.pad_id != *active) continue;
            send(UhidInputRequest{HID_ID_GAMEPAD, std::vector<std::uint8_t>(r.report.begin(), r.report.end())});
            sent = true;
        }
        // Say pads 3 and 5 are open and 5 has moved, but its report was dropped. When 3 is
        // unplugged, 5 becomes active without a new report, so its remembered one is sent.
        if (!sent && fed_pad_ && *fed_pad_ != *active) {
            auto it = backend_->last_reports.find(*active);
            if (it != backend_->last_reports.end()) {
                send(UhidInputRequest{HID_ID_GAMEPAD, std::vector<std::uint8_t>(it->second.begin(), it->second.end())});
            }
        }
        fed_pad_ = active;
    }
};

}  // namespace

void gamepad_thread(GamepadThreadInputs inputs) {
    GamepadLoop(std::move(inputs)).run();
}

// Returns a thread that is not joinable when the system refuses to start one, so callers must test
// joinable() before joining.
std::thread start_gamepad_thread(GamepadThreadInputs inputs) {
    try {
        return std::thread([in = std::move(inputs)]() mutable {
            // Linux allows 15 characters in a thread name; a longer one is refused and the name
            // stays unset.
            pthread_setname_np(pthread_self(), GAMEPAD_THREAD_NAME);
            gamepad_thread(std::move(in));
        });
    } catch (const std::system_error& e) {
        log()->warn("starting the gamepad thread failed error={}", e.what());
        return {};
    }
}

}  // namespace tesk::hid
