// The game-controller backend and the gamepad thread against SDL's virtual joysticks: no
// hardware and no video driver.
#include "tesk-hid/gamepad.hpp"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

using namespace tesk::hid;
using namespace std::chrono_literals;

namespace {

// The values are raw joystick button indices, and the mapping string in VirtualPad names them as
// b0 to b14. Inserting or reordering an entry without changing that string makes a press arrive as
// another button.
enum Button {
    A,
    B,
    X,
    Y,
    BACK,
    GUIDE,
    START,
    LSTICK,
    RSTICK,
    LSHOULDER,
    RSHOULDER,
    DUP,
    DDOWN,
    DLEFT,
    DRIGHT,
    NBUTTONS
};
// These indices match a0 to a5 in the mapping string, and NAXES sizes the virtual device.
enum Axis { LX, LY, RX, RY, LT, RT, NAXES };

// One virtual pad with an explicit GameControllerDB mapping, so that its name is the mapping's.
class VirtualPad {
public:
    // The pad is attached first, because its GUID can only be read from an attached device and the
    // mapping is keyed by that GUID. The product id is part of the GUID, so pads with different
    // products keep separate mappings and names. With add_mapping false the text is still built,
    // but SDL is not told of it.
    VirtualPad(const char* name, Uint16 product, bool add_mapping = true) {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = NAXES;
        desc.nbuttons = NBUTTONS;
        desc.vendor_id = 0x1209;
        desc.product_id = product;
        desc.name = "virtual test pad";
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        if (index < 0) throw std::runtime_error(SDL_GetError());
        char guid[64];
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
        // The triggers use "+a4" and "+a5", the positive half of the axis, so a raw 0 reads as
        // released and 32767 as fully pulled. With the full range, a resting 0 would read as half
        // pulled. The string ends in a comma so that a platform field can be appended.
        mapping = fmt::format(
            "{},{},a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,rightstick:b8,leftshoulder:b9,"
            "rightshoulder:b10,dpup:b11,dpdown:b12,dpleft:b13,dpright:b14,leftx:a0,lefty:a1,rightx:a2,righty:a3,"
            "lefttrigger:+a4,righttrigger:+a5,",
            guid, name);
        if (add_mapping && SDL_GameControllerAddMapping(mapping.c_str()) < 0) throw std::runtime_error(SDL_GetError());
        joystick_ = SDL_JoystickOpen(index);
        if (!joystick_) throw std::runtime_error(SDL_GetError());
        // The device index shifts as other pads come and go, while the instance id stays with this
        // pad until it is detached, so unplug() searches by the id.
        id_ = SDL_JoystickInstanceID(joystick_);
    }
    ~VirtualPad() { unplug(); }

    void button(int b, bool on) { SDL_JoystickSetVirtualButton(joystick_, b, on ? 1 : 0); }
    void axis(int a, Sint16 v) { SDL_JoystickSetVirtualAxis(joystick_, a, v); }
    SDL_JoystickID id() const { return id_; }
    std::string mapping;

    // May be called more than once: a null joystick_ means already unplugged, so the destructor
    // does nothing after an explicit call. The handle is closed first, then the current device
    // index is looked up from the instance id, since the index given at attach time may have
    // moved.
    void unplug() {
        if (!joystick_) return;
        SDL_JoystickClose(joystick_);
        joystick_ = nullptr;
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == id_) SDL_JoystickDetachVirtual(i);
        }
    }

private:
    SDL_Joystick* joystick_ = nullptr;
    SDL_JoystickID id_ = -1;
};

class SdlJoysticks : public ::testing::Test {
protected:
    // SDL counts subsystem initialisations, so this pair keeps joysticks available for the whole
    // test body. Pads must be locals of that body: they are then closed and detached before
    // TearDown drops the fixture's count.
    void SetUp() override {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    }
    void TearDown() override { SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER); }
};

// Waits (bounded) until the predicate holds.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 3000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(2ms);
    }
    // One last check after the deadline catches a condition that became true during the final
    // sleep, and gives a caller that was held up past the limit an answer from the present state.
    return f();
}

}  // namespace

TEST_F(SdlJoysticks, BackendReadsTheFirstPadAndReportsChanges) {
    auto backend = init_gamepad_backend();
    ASSERT_TRUE(backend.has_value());
    // With no pad attached, the three calls report absence through an empty optional or an empty
    // list while the backend itself stays usable. The pad attached next is found without a new
    // init.
    EXPECT_FALSE(read_gamepad_state(backend).has_value());
    EXPECT_TRUE(poll_gamepad_reports(backend).empty());
    EXPECT_TRUE(connected_gamepad_names(backend).empty());

    VirtualPad first("Pad Satu", 0x0001);
    first.button(A, true);
    first.button(GUIDE, true);
    first.button(DUP, true);
    first.button(DRIGHT, true);
    // 16384 of 32767 is about 0.5, which becomes 63.5 and then 64 on the report's 127 scale.
    first.axis(LX, 16384);
    first.axis(LY, -32768);  // pushed up
    first.axis(RT, 32767);
    // 8000 of 32767 is 0.244: below half travel, so LT is not pressed, yet the analogue value is
    // kept and becomes 0.244 * 255 = 62 in the report.
    first.axis(LT, 8000);
    auto snap = read_gamepad_state(backend);
    ASSERT_TRUE(snap.has_value());
    EXPECT_TRUE(snap->pressed.has(PadButton::South));
    EXPECT_TRUE(snap->pressed.has(PadButton::DPadUp));
    EXPECT_TRUE(snap->pressed.has(PadButton::DPadRight));
    EXPECT_TRUE(snap->pressed.has(PadButton::RT)) << "a trigger past half travel counts as pressed";
    EXPECT_FALSE(snap->pressed.has(PadButton::LT));
    EXPECT_FALSE(snap->pressed.has(PadButton::East));
    EXPECT_NEAR(snap->left_x, 0.5f, 0.01f);
    EXPECT_FLOAT_EQ(snap->left_y, 1.0f) << "up is positive";
    EXPECT_FLOAT_EQ(snap->right_trigger, 1.0f);
    EXPECT_NEAR(snap->left_trigger, 0.244f, 0.01f);
    EXPECT_EQ(connected_gamepad_names(backend), std::vector<std::string>{"Pad Satu"});

    // Reading the snapshot did not use up the pad's first report; the poll still delivers it. The
    // guide button appears here as bit 12, which is 0x10 in the second byte.
    auto reports = poll_gamepad_reports(backend);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].name, "Pad Satu");
    EXPECT_EQ(reports[0].position, 0u);
    // South + guide, hat up-right, left x 64, left y -127 (HID y grows downward), triggers 62 / 255.
    EXPECT_EQ(reports[0].report, (GamepadReport{0x01, 0x10, 1, 64, 0x81, 0, 0, 62, 255}));
    EXPECT_TRUE(poll_gamepad_reports(backend).empty()) << "a pad at rest sends nothing";

    VirtualPad second("Pad Dua", 0x0002);
    // The new pad gets a first report although nothing on it was touched, while the unchanged
    // first pad adds none. This is why exactly one entry is expected.
    reports = poll_gamepad_reports(backend);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].name, "Pad Dua");
    EXPECT_EQ(reports[0].position, 1u);
    EXPECT_EQ(connected_gamepad_names(backend), (std::vector<std::string>{"Pad Satu", "Pad Dua"}));

    // The first pad goes: the second is now the active one and its position moves up.
    first.unplug();
    second.button(B, true);
    snap = read_gamepad_state(backend);
    ASSERT_TRUE(snap.has_value());
    EXPECT_TRUE(snap->pressed.has(PadButton::East));
    EXPECT_FALSE(snap->pressed.has(PadButton::South));
    reports = poll_gamepad_reports(backend);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].position, 0u);
    EXPECT_EQ(connected_gamepad_names(backend), std::vector<std::string>{"Pad Dua"});

    // A pad that disconnects and comes back sends its report again even when equal.
    second.unplug();
    // A vanished pad yields no closing report of its own, so whoever consumes the reports has to
    // notice the absence by other means.
    EXPECT_TRUE(poll_gamepad_reports(backend).empty());
    EXPECT_FALSE(read_gamepad_state(backend).has_value());
    VirtualPad again("Pad Dua", 0x0002);
    reports = poll_gamepad_reports(backend);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].report, (GamepadReport{0, 0, 8, 0, 0, 0, 0, 0, 0}));
}

namespace {

// The session side of the gamepad thread: records what it sends and when.
struct FakeSession {
    // Guards controls, logs and size_queries, which the gamepad thread appends to while the test
    // reads them. The flags and counters are atomics and are used without it.
    std::mutex m;
    std::vector<GamepadControl> controls;
    std::vector<std::string> logs;
    std::vector<std::chrono::steady_clock::time_point> size_queries;
    std::atomic<int> stop_reads{0};
    std::atomic<bool> stop{false};
    std::shared_ptr<std::atomic<bool>> keymap_enabled = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> gamepad_enabled = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<SharedKeymapEngine> engine = std::make_shared<SharedKeymapEngine>();
    // The thread runs callbacks that capture this object's address, so the session must stay in
    // place and be joined before the other members are destroyed.
    std::thread thread;

    GamepadThreadInputs inputs() {
        GamepadThreadInputs in;
        // The thread asks this once per pass, so counting the calls gives the tests a pass counter
        // without a hook in the thread itself.
        in.stop_requested = [this] {
            ++stop_reads;
            return stop.load();
        };
        in.keymap_enabled = keymap_enabled;
        in.gamepad_enabled = gamepad_enabled;
        in.send_control = [this](GamepadControl c) {
            std::lock_guard l(m);
            controls.push_back(std::move(c));
        };
        in.screen_size = [this] {
            std::lock_guard l(m);
            size_queries.push_back(std::chrono::steady_clock::now());
            return std::pair<std::uint16_t, std::uint16_t>{1080, 2400};
        };
        in.keymap_engine = engine;
        in.send_log = [this](std::string s) {
            std::lock_guard l(m);
            logs.push_back(std::move(s));
        };
        return in;
    }
    void start() { thread = start_gamepad_thread(inputs()); }
    // After the join no callback can run any more, so the recorded messages are complete,
    // including whatever the thread sent on its way out. A second call finds the thread no longer
    // joinable and does nothing.
    void finish() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
    // Joins even when a failed ASSERT leaves the test early; destroying a std::thread that is
    // still joinable would end the whole test program.
    ~FakeSession() { finish(); }

    // Waits until the thread has begun `n` more passes: whatever the state before this call
    // asked for has been sent by then.
    bool passes(int n) {
        const int target = stop_reads.load() + n;
        return eventually([&] { return stop_reads.load() >= target; });
    }
    std::vector<GamepadControl> take() {
        std::lock_guard l(m);
        return std::exchange(controls, {});
    }
    std::size_t count() {
        std::lock_guard l(m);
        return controls.size();
    }
    // Copies out the messages of one type in the order they were sent and leaves the record
    // untouched, so a later call sees them again unless take() has emptied it.
    template <class T>
    std::vector<T> only() {
        std::vector<T> out;
        std::lock_guard l(m);
        for (const auto& c : controls) {
            if (auto* p = std::get_if<T>(&c)) out.push_back(*p);
        }
        return out;
    }
};

UhidInputRequest input(GamepadReport r) {
    return {3, std::vector<std::uint8_t>(r.begin(), r.end())};
}

}  // namespace

TEST_F(SdlJoysticks, ThreadDrivesTheVirtualGamepad) {
    FakeSession s;
    s.gamepad_enabled->store(true);
    s.start();
    // Without a pad nothing is created.
    ASSERT_TRUE(s.passes(3));
    EXPECT_EQ(s.count(), 0u);

    VirtualPad first("Pad Satu", 0x0011);
    // The usual pattern here: wait for the number of messages expected, then let three more passes
    // go by so that a surplus message would also be recorded before the exact comparison.
    ASSERT_TRUE(eventually([&] { return s.count() >= 2; }));
    ASSERT_TRUE(s.passes(3));
    {
        auto c = s.take();
        ASSERT_EQ(c.size(), 2u);
        const auto& create = std::get<UhidCreateRequest>(c[0]);
        EXPECT_EQ(create.id, 3);
        EXPECT_EQ(create.vendor_id, 0x045e);
        EXPECT_EQ(create.product_id, 0x028e);
        EXPECT_EQ(create.name, "Tesk Halvane Gamepad");
        EXPECT_EQ(create.report_desc,
                  std::vector<std::uint8_t>(GAMEPAD_REPORT_DESC.begin(), GAMEPAD_REPORT_DESC.end()));
        EXPECT_EQ(std::get<UhidInputRequest>(c[1]), input({0, 0, 8, 0, 0, 0, 0, 0, 0}));
        std::lock_guard l(s.m);
        EXPECT_EQ(s.logs, std::vector<std::string>{"Gamepad aktif (SDL2 GameControllerDB): Pad Satu"});
    }

    // A stick held still: one report when it gets there, none after.
    first.axis(LX, -16384);
    ASSERT_TRUE(eventually([&] { return s.count() >= 1; }));
    ASSERT_TRUE(s.passes(3));
    EXPECT_EQ(s.take(), (std::vector<GamepadControl>{input({0, 0, 8, static_cast<std::uint8_t>(-64), 0, 0, 0, 0, 0})}));

    // A second pad does not fight over the one virtual gamepad: its changes are not sent.
    VirtualPad second("Pad Dua", 0x0012);
    second.button(X, true);
    ASSERT_TRUE(s.passes(3));
    EXPECT_EQ(s.count(), 0u);
    // Y is bit 4, hence 0x10. The stick still shows -64, because a report carries the pad's whole
    // state and not just the change.
    first.button(Y, true);
    ASSERT_TRUE(eventually([&] { return s.count() >= 1; }));
    ASSERT_TRUE(s.passes(3));
    EXPECT_EQ(s.take(),
              (std::vector<GamepadControl>{input({0x10, 0, 8, static_cast<std::uint8_t>(-64), 0, 0, 0, 0, 0})}));

    // The first pad is unplugged: the second takes over at once with its current state.
    first.unplug();
    ASSERT_TRUE(eventually([&] { return s.count() >= 1; }));
    ASSERT_TRUE(s.passes(3));
    EXPECT_EQ(s.take(), (std::vector<GamepadControl>{input({0x08, 0, 8, 0, 0, 0, 0, 0, 0})}));

    // Stop: the virtual gamepad's destruction is the last message.
    s.finish();
    EXPECT_EQ(s.take(), (std::vector<GamepadControl>{UhidDestroyRequest{3}}));
}

TEST_F(SdlJoysticks, ThreadDrivesTheKeyMapperAndReleasesWhenThePadGoes) {
    FakeSession s;
    // No lock is taken, because the thread that shares the engine has not been started yet.
    s.engine->engine.set_bindings(preset_pubg_mobile().bindings);
    VirtualPad pad("Pad Satu", 0x0021);
    s.gamepad_enabled->store(true);
    s.start();
    ASSERT_TRUE(eventually([&] { return s.count() >= 2; }));

    // Both flags: key-mapping mode, and the virtual gamepad is destroyed first.
    s.keymap_enabled->store(true);
    ASSERT_TRUE(eventually([&] { return !s.only<UhidDestroyRequest>().empty(); }));
    // Drops the create, the first report and the destroy, so the counts below start from zero and
    // the destroy check at the end can only see a new one.
    s.take();
    pad.axis(RT, 32767);  // Fire (id 3) at (0.85, 0.74)
    pad.axis(LX, 32767);  // Move (id 1) at (0.16, 0.72), radius 0.11
    ASSERT_TRUE(eventually([&] { return s.count() >= 3; }));
    ASSERT_TRUE(s.passes(3));
    // Pointer ids are the binding id plus 10. Positions scale by size minus one: 0.16 * 1079 =
    // 172.64 gives 173 and 0.72 * 2399 = 1727.28 gives 1727. The radius, 0.11 of the width, is
    // about 119 pixels and takes x to 292. The stick goes down at its centre before it moves to
    // the throw.
    const KeymapTouch move_down{TouchAction::Down, 11, 173, 1727, 1080, 2400, 1.0f};
    const KeymapTouch move_to{TouchAction::Move, 11, 292, 1727, 1080, 2400, 1.0f};
    const KeymapTouch fire_down{TouchAction::Down, 13, 917, 1775, 1080, 2400, 1.0f};
    auto touches = s.only<KeymapTouch>();
    ASSERT_EQ(touches.size(), 3u);
    // The two axis changes may land in one pass or two.
    EXPECT_TRUE((touches == std::vector{move_down, move_to, fire_down}) ||
                (touches == std::vector{fire_down, move_down, move_to}))
        << touches.size();
    s.take();

    // Key-mapping passes run every 8 ms: the key mapper asks for the screen size on each pass.
    {
        std::lock_guard l(s.m);
        s.size_queries.clear();
    }
    ASSERT_TRUE(eventually([&] {
        std::lock_guard l(s.m);
        return s.size_queries.size() >= 10;
    }));
    {
        std::lock_guard l(s.m);
        ASSERT_GE(s.size_queries.size(), 10u);
        const auto span = s.size_queries.back() - s.size_queries.front();
        // N queries enclose N - 1 periods, and the check for ten above keeps the divisor from
        // being zero. The lower bound sits just under 8 ms, and the wide upper bound allows for a
        // loaded machine.
        const double avg_ms = std::chrono::duration<double, std::milli>(span).count() / (s.size_queries.size() - 1);
        EXPECT_GE(avg_ms, 7.5);
        EXPECT_LE(avg_ms, 40.0);
    }
    EXPECT_EQ(s.count(), 0u) << "a pad at rest makes no touches";

    // A key holds its own touch; the pad is unplugged while it holds Fire and Move.
    {
        // The thread now uses the same engine on its passes, so a key event from the test must
        // hold the shared mutex. The returned messages are dropped, as only the touch left in the
        // engine matters here.
        std::lock_guard l(s.engine->mutex);
        keymap_key_event(s.engine->engine, "space", true, 1080, 2400);
    }
    pad.unplug();
    ASSERT_TRUE(eventually([&] { return s.count() >= 2; }));
    ASSERT_TRUE(s.passes(3));
    touches = s.only<KeymapTouch>();
    // The order in which the held touches are released is not part of the contract, so they are
    // sorted by pointer before comparing.
    std::sort(touches.begin(), touches.end(), [](auto& a, auto& b) { return a.pointer_id < b.pointer_id; });
    EXPECT_EQ(touches, (std::vector<KeymapTouch>{{TouchAction::Up, 11, 292, 1727, 1080, 2400, 0.0f},
                                                 {TouchAction::Up, 13, 917, 1775, 1080, 2400, 0.0f}}));
    {
        std::lock_guard l(s.engine->mutex);
        EXPECT_EQ(s.engine->engine.touches().size(), 1u) << "the key's touch stays";
        // The engine keys its touches by binding id, 5 here, without the 10 that is added for the
        // pointer id.
        EXPECT_TRUE(s.engine->engine.touches().contains(5));
    }
    s.finish();
    EXPECT_TRUE(s.only<UhidDestroyRequest>().empty()) << "no virtual gamepad existed at the stop";
}

// Passes are counted by the stop-signal reads (one per pass) with a pad at rest: a run of them
// takes at least its periods and at most a few times them.
TEST_F(SdlJoysticks, PassPeriods) {
    struct Case {
        const char* mode;
        bool gamepad;
        int passes;
        double period_ms;
    };
    const Case cases[] = {{"idle", false, 10, 40.0}, {"gamepad", true, 40, 8.0}};
    // The pad is connected in both cases, so the slower idle period comes from the disabled flag
    // and not from a missing pad.
    VirtualPad pad("Pad Satu", 0x0031);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        FakeSession s;
        s.gamepad_enabled->store(c.gamepad);
        s.start();
        // The virtual gamepad for the pad comes first (a create and its first report).
        if (c.gamepad) {
            ASSERT_TRUE(eventually([&] { return s.count() >= 2; }));
        }
        ASSERT_TRUE(s.passes(2));
        s.take();
        const int before = s.stop_reads.load();
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(eventually([&] { return s.stop_reads.load() - before >= c.passes; }, 10s));
        // The count is read before the clock, so the measured time covers at least the passes
        // counted and the upper limit on them stays fair. It may exceed c.passes if the thread
        // went on in the meantime.
        const int passes = s.stop_reads.load() - before;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LE(ms, c.passes * c.period_ms * 5) << "passes come at their period";
        // The 2 allows for passes falling on either edge of the window: 320 ms at 8 ms permits 42
        // passes.
        EXPECT_LE(passes, static_cast<int>(ms / c.period_ms) + 2) << "passes are not closer than their period";
        EXPECT_EQ(s.count(), 0u) << "a pad at rest sends nothing";
        s.finish();
    }
}

TEST_F(SdlJoysticks, MappingsComeFromTheWorkingDirectoryFile) {
    VirtualPad pad("Pad Dari Berkas", 0x0041, false);
    const auto dir = std::filesystem::temp_directory_path() / ("tesk-gcdb-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the backend looks for it. SDL takes only lines whose platform field matches the
    // running system, hence the appended field.
    std::ofstream(dir / "gamecontrollerdb.txt") << "# test mappings\n" << pad.mapping << "platform:Linux,\n";
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    auto backend = init_gamepad_backend();
    // The working directory belongs to the whole process, so it is restored before any assertion
    // can leave the test. Removing the folder afterwards also shows that the mappings were loaded
    // during init.
    std::filesystem::current_path(cwd);
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(backend.has_value());
    EXPECT_TRUE(read_gamepad_state(backend).has_value());
    EXPECT_EQ(connected_gamepad_names(backend), std::vector<std::string>{"Pad Dari Berkas"});
}

TEST(GamepadThreadName, FitsLinuxLimit) {
    // Linux allows 16 bytes for a thread name including the terminating zero, and setting a longer
    // one fails instead of shortening it.
    EXPECT_LE(std::string(GAMEPAD_THREAD_NAME).size(), 15u);
    std::atomic<bool> stop{false};
    GamepadThreadInputs in;
    std::string seen;
    std::mutex m;
    // Runs on the gamepad thread, so pthread_self() names that thread and not the test's.
    // Answering true at once ends the thread, which is why the other inputs can stay unset.
    in.stop_requested = [&] {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard l(m);
        seen = name;
        return true;
    };
    auto t = start_gamepad_thread(std::move(in));
    ASSERT_TRUE(t.joinable());
    t.join();
    EXPECT_EQ(seen, "tesk-sdl-gpad");
}
