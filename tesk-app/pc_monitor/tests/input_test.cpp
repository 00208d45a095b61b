/*
 * Checks the way of a remote input request from JSON text to desktop events. The two parsers turn
 * a body into a patch or an input, or into nothing when the body breaks a rule; absolute_point
 * maps picture fractions to desktop pixels; RemoteInput joins these and drives a sink. The
 * recording sink writes each event down as text, and taking the events empties it, so each check
 * sees just what came since the last take.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "tesk-app/pc_monitor/input.hpp"
#include "tesk-app/pc_monitor/tests/recording_sink.hpp"

using namespace tesk::app::pc_monitor;
using tesk::app::pc_monitor::testing::RecordingSink;
using Events = std::vector<std::string>;

TEST(InputPayload, StatePatchReadingRules) {
    struct Case {
        std::string body;
        bool ok;
        int rot;
        int mode;
    };  // -1: absent
    // A null member reads as absent and an unknown one is skipped, but a wrong type, a value that
    // does not fit (256, -1), a repeated key or text after the object rejects the whole body.
    const Case cases[] = {
        {R"({"rot":7})", true, 7, -1},
        {R"({"mode":2})", true, -1, 2},
        {R"({"mode":null,"rot":1})", true, 1, -1},
        {R"({"x":[1,{"a":2}],"rot":0})", true, 0, -1},
        {R"({"mode":-1,"rot":1})", false, 0, 0},
        {R"({"mode":"1"})", false, 0, 0},
        {R"({"mode":1.5})", false, 0, 0},
        {R"({"mode":256})", false, 0, 0},
        {R"({"rot":1,"rot":2})", false, 0, 0},
        {R"({"rot":1} x)", false, 0, 0},
        {R"([1])", false, 0, 0},
        {"", false, 0, 0},
        {"\xEF\xBB\xBF{\"rot\":2}", true, 2, -1},  // a byte-order mark before the object
        {R"({"rot":"\ud800"})", false, 0, 0},
        {"{\"x\":\"\xFF\"}", false, 0, 0},                          // not UTF-8
        {"{\"x\":" + std::string(100000, '[') + "}", false, 0, 0},  // nesting without end
    };
    for (const auto& c : cases) {
        auto p = parse_state_patch(c.body);
        ASSERT_EQ(p.has_value(), c.ok) << c.body;
        // For a rejected body there is nothing to compare, so the zeros in those rows are fillers.
        if (!p) continue;
        EXPECT_EQ(p->rot ? int(*p->rot) : -1, c.rot) << c.body;
        EXPECT_EQ(p->mode ? int(*p->mode) : -1, c.mode) << c.body;
    }
}

TEST(InputPayload, TouchInputReadingRules) {
    auto p = parse_touch_input(R"({"kind":"move","x":1,"y":0.25,"other":{"k":1}})");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->kind, "move");
    EXPECT_FLOAT_EQ(p->x, 1.0f);
    EXPECT_FLOAT_EQ(p->y, 0.25f);
    // As in the state patch, one bad member rejects everything, even where the kind itself is
    // fine. The delta 3000000000 is a whole number but lies above the 32-bit maximum of
    // 2147483647.
    const char* rejected[] = {
        R"({"x":1})",
        R"({"kind":"move","x":null})",
        R"({"kind":"scroll_cur","delta":1.5})",
        R"({"kind":"scroll_cur","delta":3000000000})",
        R"({"kind":"text","text":5})",
        R"({"kind":"a","kind":"b"})",
        R"({"kind":"move"}{})",
        R"({"kind":7})",
    };
    for (const char* body : rejected) EXPECT_FALSE(parse_touch_input(body).has_value()) << body;
    // Text is bounded.
    const std::string long_text = R"({"kind":"text","text":")" + std::string(MAX_TEXT_BYTES + 1, 'a') + "\"}";
    EXPECT_FALSE(parse_touch_input(long_text).has_value());
    EXPECT_TRUE(parse_touch_input(R"({"kind":"move","x":1e300})").has_value());
    // Integers within the 32-bit range, a minus zero included; floats saturate to infinity.
    EXPECT_EQ(parse_touch_input(R"({"kind":"scroll_cur","delta":-2147483648})")->delta, INT32_MIN);
    EXPECT_EQ(parse_touch_input(R"({"kind":"scroll_cur","delta":-0})")->delta, 0);
    EXPECT_FALSE(parse_touch_input(R"({"kind":"scroll_cur","delta":-2147483649})").has_value());
    EXPECT_EQ(parse_touch_input(R"({"kind":"move","x":-1e400})")->x, -std::numeric_limits<float>::infinity());
}

TEST(AbsolutePoint, FractionsRotationAndMonitorOffsets) {
    MonitorInfo primary;
    primary.width = 1920;
    primary.height = 1080;
    const tesk::platform::x11::DesktopRect one{0, 0, 1920, 1080};
    // A fraction scales by size minus one, so that 1 lands on the last pixel and not one past it:
    // 1 * 1919 = 1919.
    EXPECT_EQ(absolute_point(primary, 0, 0, 0, one), std::make_pair(0, 0));
    EXPECT_EQ(absolute_point(primary, 0, 1, 1, one), std::make_pair(1919, 1079));
    EXPECT_EQ(absolute_point(primary, 0, 0.5f, 0.5f, one), std::make_pair(960, 540));  // 959.5 rounds away from zero
    // Fractions outside 0 to 1 are clamped to the nearest edge: -3 acts as 0 and 7 as 1.
    EXPECT_EQ(absolute_point(primary, 0, -3, 7, one), std::make_pair(0, 1079));
    // Infinity clamps to the far edge like other large values, while a NaN, which has no order to
    // clamp by, must come out as 0.
    EXPECT_EQ(absolute_point(primary, 0, std::numeric_limits<float>::infinity(), std::nanf(""), one),
              std::make_pair(1919, 0));
    // Rotation 1: (0.25, 0.75) targets (0.75, 0.75).
    EXPECT_EQ(absolute_point(primary, 1, 0.25f, 0.75f, one), absolute_point(primary, 0, 0.75f, 0.75f, one));
    // The top left corner of the turned picture is another corner of the monitor: rotation 2 makes
    // (0, 0) into (1, 1), rotation 3 makes it (1, 0).
    EXPECT_EQ(absolute_point(primary, 2, 0, 0, one), std::make_pair(1919, 1079));
    EXPECT_EQ(absolute_point(primary, 3, 0, 0, one), std::make_pair(1919, 0));

    MonitorInfo second;
    second.left = 1920;
    second.width = 1280;
    second.height = 1024;
    const tesk::platform::x11::DesktopRect wide{0, 0, 3200, 1080};
    EXPECT_EQ(absolute_point(second, 0, 0, 0, wide), std::make_pair(1920, 0));
    // The monitor's own offset is added after scaling: 1920 + 1279 = 3199, the last column of the
    // 3200 wide desktop.
    EXPECT_EQ(absolute_point(second, 0, 1, 1, wide), std::make_pair(3199, 1023));
    MonitorInfo tiny;  // 1x1: treated as 2 wide
    EXPECT_EQ(absolute_point(tiny, 0, 1, 1, one), std::make_pair(1, 1));
}

TEST(RemoteInput, EachKindBecomesItsEvents) {
    auto sink = std::make_shared<RecordingSink>();
    RemoteInput in(sink);
    MonitorInfo m;
    m.width = 1920;
    m.height = 1080;
    struct Case {
        const char* body;
        bool injected;
        Events events;
    };
    // The parser accepts each of these bodies; whether anything was injected is a separate answer.
    // An unknown key, an empty text, a kind in other letter case or a move that rounds to nothing
    // gives false and leaves no event. Relative moves round halves away from zero, so 1.5 becomes
    // 2 and -2.5 becomes -3. The escaped surrogate pair d83d de00 must arrive as the single
    // character 1f600.
    const Case cases[] = {
        {R"({"kind":"move","x":0.5,"y":0})", true, {"move_to 960 0"}},
        {R"({"kind":"click","x":0,"y":0})", true, {"move_to 0 0", "left down", "left up"}},
        {R"({"kind":"rclick","x":0,"y":0})", true, {"move_to 0 0", "right down", "right up"}},
        {R"({"kind":"scroll","x":0,"y":0,"delta":2})", true, {"move_to 0 0", "wheel 2"}},
        {R"({"kind":"lclick_cur"})", true, {"left down", "left up"}},
        {R"({"kind":"rclick_cur"})", true, {"right down", "right up"}},
        {R"({"kind":"scroll_cur","delta":-1})", true, {"wheel -1"}},
        {R"({"kind":"scroll_cur","delta":2147483647})", true, {"wheel 10"}},  // clamped, no overflow
        {R"({"kind":"scroll_cur","delta":-2147483648})", true, {"wheel -10"}},
        {R"({"kind":"move_rel","dx":1.5,"dy":-2.5})", true, {"move_by 2 -3"}},
        {R"({"kind":"move_rel","dx":0.4,"dy":-0.4})", false, {}},
        {R"({"kind":"key","key":"ctrl_c"})", true, {"key 10 down", "key 13 down", "key 13 up", "key 10 up"}},
        {R"({"kind":"key","key":"alt_tab"})", true, {"key 11 down", "key 6 down", "key 6 up", "key 11 up"}},
        {R"({"kind":"key","key":"esc"})", true, {"key 5 down", "key 5 up"}},
        {R"({"kind":"key","key":"f13"})", false, {}},
        {R"({"kind":"text","text":"\u00e9\ud83d\ude00"})", true, {"char e9", "char 1f600"}},
        {R"({"kind":"text","text":""})", false, {}},
        {R"({"kind":"Move","x":0,"y":0})", false, {}},
    };
    for (const auto& c : cases) {
        auto p = parse_touch_input(c.body);
        ASSERT_TRUE(p.has_value()) << c.body;
        EXPECT_EQ(in.inject(m, 0, *p), c.injected) << c.body;
        // Taking the events here also clears them for the next case.
        EXPECT_EQ(sink->take(), c.events) << c.body;
    }
    // The whole key table: single keys press and release, chords wrap the key in the modifier.
    using tesk::platform::x11::Key;
    const std::pair<const char*, Key> singles[] = {
        {"up", Key::Up},       {"down", Key::Down},   {"left", Key::Left},
        {"right", Key::Right}, {"enter", Key::Enter}, {"esc", Key::Escape},
        {"tab", Key::Tab},     {"del", Key::Delete},  {"backspace", Key::Backspace},
        {"win", Key::Super}};
    for (const auto& [name, key] : singles) {
        const int k = static_cast<int>(key);
        EXPECT_TRUE(in.inject(m, 0, *parse_touch_input(fmt::format(R"({{"kind":"key","key":"{}"}})", name)))) << name;
        EXPECT_EQ(sink->take(), Events({fmt::format("key {} down", k), fmt::format("key {} up", k)})) << name;
    }
    const std::tuple<const char*, Key, Key> chords[] = {{"ctrl_c", Key::Control, Key::C},
                                                        {"ctrl_v", Key::Control, Key::V},
                                                        {"ctrl_z", Key::Control, Key::Z},
                                                        {"ctrl_a", Key::Control, Key::A},
                                                        {"alt_tab", Key::Alt, Key::Tab}};
    for (const auto& [name, mod, key] : chords) {
        const int a = static_cast<int>(mod);
        const int b = static_cast<int>(key);
        EXPECT_TRUE(in.inject(m, 0, *parse_touch_input(fmt::format(R"({{"kind":"key","key":"{}"}})", name)))) << name;
        // The modifier goes down first and comes up last, so the key is both pressed and released
        // while the modifier is held, and no modifier stays down afterwards.
        EXPECT_EQ(sink->take(), Events({fmt::format("key {} down", a), fmt::format("key {} down", b),
                                        fmt::format("key {} up", b), fmt::format("key {} up", a)}))
            << name;
    }
    // Names match exactly: other letter case, a longer spelling or an unlisted chord sends no
    // event, not even the modifier.
    for (const char* name : {"", "Enter", "ctrl_x", "delete"}) {
        EXPECT_FALSE(in.inject(m, 0, *parse_touch_input(fmt::format(R"({{"kind":"key","key":"{}"}})", name)))) << name;
        EXPECT_TRUE(sink->take().empty()) << name;
    }
    // move_rel turns with the picture: rotation 1 maps (dx, dy) to (dy, -dx).
    EXPECT_TRUE(in.inject(m, 1, *parse_touch_input(R"({"kind":"move_rel","dx":3,"dy":1})")));
    EXPECT_EQ(sink->take(), Events({"move_by 1 -3"}));
}

// A press without its release must not outlive the remote session, so RemoteInput tracks the left
// button and can let it go by itself.
TEST(RemoteInput, HeldButtonIsRememberedAndReleased) {
    auto sink = std::make_shared<RecordingSink>();
    RemoteInput in(sink);
    MonitorInfo m;
    in.release_held();
    EXPECT_TRUE(sink->take().empty());  // nothing held: nothing sent
    in.inject(m, 0, *parse_touch_input(R"({"kind":"down","x":0,"y":0})"));
    EXPECT_TRUE(in.left_held());
    // Drops the move and the press, so that the release is the sole event in the next check.
    sink->take();
    in.release_held();
    EXPECT_EQ(sink->take(), Events({"left up"}));
    EXPECT_FALSE(in.left_held());
    // The variants that act at the current pointer position keep the same held state as down does.
    in.inject(m, 0, *parse_touch_input(R"({"kind":"ldown_cur"})"));
    in.inject(m, 0, *parse_touch_input(R"({"kind":"lup_cur"})"));
    EXPECT_FALSE(in.left_held());
}
