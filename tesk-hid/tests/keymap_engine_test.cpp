#include "tesk-hid/keymap_engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tesk::hid;

namespace {

using T = BindingTrigger;
using K = BindingKind;
constexpr std::uint16_t W = 1080, H = 2400;

KeymapTouch down(std::uint32_t id, int x, int y, std::uint16_t w = W, std::uint16_t h = H) {
    return {TouchAction::Down, id + 10ull, x, y, w, h, 1.0f};
}
KeymapTouch move(std::uint32_t id, int x, int y, std::uint16_t w = W, std::uint16_t h = H) {
    return {TouchAction::Move, id + 10ull, x, y, w, h, 1.0f};
}
KeymapTouch up(std::uint32_t id, int x, int y, std::uint16_t w = W, std::uint16_t h = H) {
    return {TouchAction::Up, id + 10ull, x, y, w, h, 0.0f};
}

using Msgs = std::vector<KeymapTouch>;

std::string show(const Msgs& ms) {
    std::string s;
    for (const auto& m : ms) {
        s += "{" + std::to_string(static_cast<int>(m.action)) + " p" + std::to_string(m.pointer_id) + " " +
             std::to_string(m.x) + "," + std::to_string(m.y) + " " + std::to_string(m.screen_width) + "x" +
             std::to_string(m.screen_height) + " " + std::to_string(m.pressure) + "} ";
    }
    return s;
}

GamepadSnapshot pad(float lx = 0, float ly = 0, float rx = 0, float ry = 0) {
    GamepadSnapshot s;
    s.left_x = lx;
    s.left_y = ly;
    s.right_x = rx;
    s.right_y = ry;
    return s;
}

GamepadSnapshot with(GamepadSnapshot s, PadButton b) {
    s.pressed.set(b);
    return s;
}

}  // namespace

TEST(KeymapEngine, BindingPointsClampAndRound) {
    EXPECT_EQ(binding_point(0.5f, 0.5f, W, H), (TouchPoint{540, 1200}));
    EXPECT_EQ(binding_point(1.2f, -0.1f, W, H), (TouchPoint{1079, 0}));
    EXPECT_EQ(binding_point(1.0f, 1.0f, W, H), (TouchPoint{1079, 2399}));
    EXPECT_EQ(binding_point(std::nanf(""), 0.25f, W, H), (TouchPoint{0, 600}));
    EXPECT_EQ(binding_point(std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), W, H),
              (TouchPoint{1079, 0}));
    // The gesture steps called directly with an unknown size never place a touch off the screen.
    EXPECT_EQ(binding_point(1.0f, 1.0f, 0, 0), (TouchPoint{0, 0}));
    KeymapEngine e;
    Msgs out;
    keymap_joystick(e, 1, 0.5f, 0.5f, 0.1f, 1.0f, 1.0f, 0, 0, out);
    keymap_tap(e, 2, 1.0f, 1.0f, true, 0, 0, out);
    EXPECT_EQ(out, (Msgs{down(1, 0, 0, 0, 0), move(1, 0, 0, 0, 0), down(2, 0, 0, 0, 0)})) << show(out);
}

// A sequence of inputs against one profile and the exact messages each produces.
struct Step {
    enum { KeyDown, KeyUp, Pad, Release } what;
    std::string key;
    GamepadSnapshot snap;
    Msgs expect;
    bool consumed = true;
    std::uint16_t w = W, h = H;
};

void run_steps(std::vector<TouchBinding> bindings, const std::vector<Step>& steps) {
    KeymapEngine e(std::move(bindings));
    int n = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE("step " + std::to_string(n++) + " key '" + s.key + "'");
        Msgs got;
        if (s.what == Step::KeyDown || s.what == Step::KeyUp) {
            auto r = keymap_key_event(e, s.key, s.what == Step::KeyDown, s.w, s.h);
            EXPECT_EQ(r.consumed, s.consumed);
            got = r.messages;
        } else if (s.what == Step::Pad) {
            got = keymap_gamepad_event(e, s.snap, s.w, s.h);
        } else {
            got = release_all_touches(e, s.w, s.h);
        }
        EXPECT_EQ(got, s.expect) << "got " << show(got) << "\nwant " << show(s.expect);
    }
}

TEST(KeymapEngine, KeySequences) {
    // WASD stick: W, then D, then both released.
    run_steps({{1, "Move", T::of(T::Type::WasdStick), K::joystick(0.1f), 0.5f, 0.5f}},
              {
                  {Step::KeyDown, "W", {}, {down(1, 540, 1200), move(1, 540, 1092)}},
                  {Step::KeyDown, "w", {}, {}},  // auto-repeat
                  {Step::KeyDown, "D", {}, {move(1, 616, 1124)}},
                  {Step::KeyUp, "W", {}, {move(1, 648, 1200)}},
                  {Step::KeyUp, "d", {}, {up(1, 648, 1200)}},
                  {Step::KeyUp, "d", {}, {}},
                  {Step::KeyDown, "x", {}, {}, false},
              });
    // The same stick released while both keys are still held: W+D then release W and D at once.
    run_steps({{1, "Move", T::of(T::Type::WasdStick), K::joystick(0.1f), 0.5f, 0.5f}},
              {
                  {Step::KeyDown, "w", {}, {down(1, 540, 1200), move(1, 540, 1092)}},
                  {Step::KeyDown, "d", {}, {move(1, 616, 1124)}},
                  {Step::KeyDown, "a", {}, {move(1, 540, 1092)}},  // A and D cancel
                  {Step::KeyDown, "s", {}, {up(1, 540, 1092)}},    // all four: centred
                  {Step::Release, "", {}, {}},
              });
    // Tap keys: names compared after normalising both sides; repeats make one down.
    run_steps({{5, "Jump", T::key_named("space"), K::tap(), 0.93f, 0.64f},
               {6, "Esc", T::key_named("Escape"), K::joystick(0.1f), 0.1f, 0.1f}},
              {
                  {Step::KeyDown, " ", {}, {down(5, 1003, 1535)}},
                  {Step::KeyDown, "Space", {}, {}},
                  {Step::KeyUp, "spacebar", {}, {up(5, 1003, 1535)}},
                  {Step::KeyDown, " esc", {}, {down(6, 108, 240)}},  // a Key binding taps whatever its kind
                  {Step::KeyUp, "ESCAPE", {}, {up(6, 108, 240)}},
                  {Step::KeyUp, "space", {}, {}},       // a release without a touch
                  {Step::KeyDown, "w", {}, {}, false},  // no WASD binding: an ordinary key
              });
    // Without a WASD binding, "w" is an ordinary key and a Key "w" binding fires.
    run_steps({{2, "W", T::key_named("W"), K::tap(), 0.0f, 0.0f}}, {
                                                                       {Step::KeyDown, "w", {}, {down(2, 0, 0)}},
                                                                       {Step::KeyUp, "w", {}, {up(2, 0, 0)}},
                                                                   });
    // A WASD binding of kind Tap consumes the letters but never touches.
    run_steps({{1, "T", T::of(T::Type::WasdStick), K::tap(), 0.5f, 0.5f}}, {
                                                                               {Step::KeyDown, "a", {}, {}},
                                                                               {Step::KeyUp, "a", {}, {}},
                                                                           });
    // Size unknown: nothing happens and the key is not consumed, even though it matches.
    run_steps({{1, "M", T::of(T::Type::WasdStick), K::joystick(0.1f), 0.5f, 0.5f},
               {2, "J", T::key_named("space"), K::tap(), 0.5f, 0.5f}},
              {
                  {Step::KeyDown, "w", {}, {}, false, 0, H},
                  {Step::KeyDown, "space", {}, {}, false, W, 0},
                  {Step::KeyDown, "d", {}, {down(1, 540, 1200), move(1, 648, 1200)}},  // W was not recorded
              });
}

TEST(KeymapEngine, GamepadSequences) {
    const std::vector<TouchBinding> profile = {
        {1, "Move", T::of(T::Type::GamepadLeftStick), K::joystick(0.1f), 0.5f, 0.5f},
        {2, "Fire", T::gamepad_button(PadButton::RT), K::tap(), 0.25f, 0.25f},
        {3, "Scope", T::gamepad_button(PadButton::LT), K::tap(), 0.75f, 0.75f},
        {4, "A", T::gamepad_button(PadButton::South), K::tap(), 0.0f, 1.0f},
        {5, "Ignored", T::gamepad_button(PadButton::East), K::joystick(0.1f), 0.5f, 0.5f},
        {6, "Ignored", T::key_named("space"), K::tap(), 0.5f, 0.5f},
    };
    GamepadSnapshot lt035 = pad();
    lt035.left_trigger = 0.35f;
    GamepadSnapshot lt036 = pad();
    lt036.left_trigger = 0.36f;
    GamepadSnapshot rt = pad();
    rt.right_trigger = 1.0f;
    run_steps(profile, {
                           {Step::Pad, "", pad(0.12f, 0), {}},  // inside the dead band
                           {Step::Pad, "", pad(0.13f, 0), {down(1, 540, 1200), move(1, 554, 1200)}},
                           {Step::Pad, "", pad(0.14f, 0), {}},  // one pixel: no message
                           {Step::Pad, "", pad(0.15f, 0), {move(1, 556, 1200)}},
                           {Step::Pad, "", pad(0.15f, 1.0f), {move(1, 556, 1092)}},  // up on the pad is up on screen
                           {Step::Pad, "", pad(), {up(1, 556, 1092)}},
                           {Step::Pad, "", lt035, {}},
                           {Step::Pad, "", lt036, {down(3, 809, 1799)}},
                           {Step::Pad, "", with(pad(), PadButton::LT), {}},  // still held, as a button now
                           {Step::Pad, "", rt, {down(2, 270, 600), up(3, 809, 1799)}},
                           {Step::Pad, "", with(with(pad(), PadButton::RT), PadButton::South), {down(4, 0, 2399)}},
                           {Step::Pad, "", with(pad(), PadButton::East), {up(2, 270, 600), up(4, 0, 2399)}},
                           {Step::Pad, "", with(pad(), PadButton::South), {}, true, 0, H},
                       });
    // A NaN or infinite stick from a broken driver never becomes a bogus pixel.
    run_steps(
        profile,
        {
            {Step::Pad, "", pad(std::nanf(""), 0), {}},
            {Step::Pad, "", pad(std::numeric_limits<float>::infinity(), 0), {down(1, 540, 1200), move(1, 1079, 1200)}},
            {Step::Pad, "", pad(1.0f, 0), {move(1, 648, 1200)}},
            {Step::Pad, "", pad(std::nanf(""), 0), {up(1, 648, 1200)}},
        });
}

TEST(KeymapEngine, LookStickAndSharedIds) {
    // Sensitivity 2 with right_x 0.7: the throw reaches the full radius to the right.
    run_steps({{2, "Aim", T::of(T::Type::GamepadRightStick), K::look_stick(0.1f, 2.0f), 0.5f, 0.5f},
               {7, "Look on the left stick", T::of(T::Type::GamepadLeftStick), K::look_stick(0.1f, 1.0f), 0.1f, 0.1f}},
              {
                  {Step::Pad, "", pad(0.9f, 0, 0.7f, 0), {down(2, 540, 1200), move(2, 648, 1200)}},
                  {Step::Pad, "", pad(0, 0, 0.7f, -0.25f), {move(2, 648, 1254)}},
                  {Step::Pad, "", pad(), {up(2, 648, 1254)}},
              });
    // Two bindings with one id share one touch.
    run_steps({{3, "A", T::key_named("q"), K::tap(), 0.0f, 0.0f}, {3, "B", T::key_named("e"), K::tap(), 1.0f, 1.0f}},
              {
                  {Step::KeyDown, "q", {}, {down(3, 0, 0)}},
                  {Step::KeyDown, "e", {}, {}},
                  {Step::KeyUp, "e", {}, {up(3, 0, 0)}},
                  {Step::KeyUp, "q", {}, {}},
              });
    // A huge radius and a stick pushed to the corner stay on the screen.
    run_steps({{1, "Big", T::of(T::Type::GamepadLeftStick), K::joystick(1e30f), 0.5f, 0.5f}},
              {
                  {Step::Pad, "", pad(-1, -1), {down(1, 540, 1200), move(1, 0, 2399)}},
              });
}

TEST(KeymapEngine, LeftStickAndWasdSharesTheStick) {
    run_steps({{1, "Move", T::of(T::Type::LeftStickAndWasd), K::joystick(0.1f), 0.5f, 0.5f}},
              {
                  {Step::KeyDown, "W", {}, {down(1, 540, 1200), move(1, 540, 1092)}},
                  {Step::Pad, "", pad(), {}},         // the key holds it: a centred pad does not release
                  {Step::Pad, "", pad(1.0f, 0), {}},  // nor does a deflected one move it
                  {Step::KeyUp, "W", {}, {up(1, 540, 1092)}},
                  {Step::Pad, "", pad(-1.0f, 0), {down(1, 540, 1200), move(1, 432, 1200)}},
                  {Step::Release, "", {}, {up(1, 432, 1200)}},
                  {Step::Release, "", {}, {}},
              });
}

TEST(KeymapEngine, ReleaseAllClearsTouchesAndWasd) {
    KeymapEngine e({{1, "Move", T::of(T::Type::WasdStick), K::joystick(0.1f), 0.5f, 0.5f},
                    {2, "J", T::key_named("j"), K::tap(), 0.0f, 0.0f}});
    keymap_key_event(e, "w", true, W, H);
    keymap_key_event(e, "j", true, W, H);
    auto ups = release_all_touches(e, 720, 1280);
    std::sort(ups.begin(), ups.end(), [](auto& a, auto& b) { return a.pointer_id < b.pointer_id; });
    EXPECT_EQ(ups, (Msgs{up(1, 540, 1092, 720, 1280), up(2, 0, 0, 720, 1280)}));
    EXPECT_TRUE(e.touches().empty());
    EXPECT_EQ(e.wasd(), (std::array<bool, 4>{}));
    // W is up again: pressing D alone moves right only.
    EXPECT_EQ(keymap_key_event(e, "d", true, W, H).messages, (Msgs{down(1, 540, 1200), move(1, 648, 1200)}));
}
