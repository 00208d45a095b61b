/*
 * Checks how pointer, wheel and key events are turned into messages for a phone, with fakes that
 * record what they are sent instead of a real device. Pointer tests build a Rig, pass its state
 * through the press, move and release functions, and compare the recorded sends with exact lists.
 * Order matters there, because a press leaves state that later moves and releases read. Key tests
 * first check which command a key press selects from its context, then how a delivered key becomes
 * a key code, text, a clipboard message or a keyboard report.
 */
#include <gtest/gtest.h>

#include "tesk-app/mirror_window/keys.hpp"
#include "tesk-app/mirror_window/pointer.hpp"
#include "tesk-app/mirror_window/tests/fakes.hpp"

namespace tesk::app::mirror_window {
namespace {

using testing::FakeAccessory;
using testing::FakeSession;
using testing::Sent;
using testing::UhidButton;
using testing::UhidMove;
using testing::UhidScroll;
using ui::MouseButton;

// A 1080 x 2400 picture in a 600 x 600 canvas: 270 x 600 at (165, 0); window y = canvas y + 32.
constexpr ui::Size CANVAS{600, 600};
// At this size one canvas pixel covers 4 picture pixels, since 600 / 2400 = 0.25. Window point
// (300, 332) is canvas (300, 300), which gives x = (300 - 165) * 4 = 540 and y = 300 * 4 = 1200.
constexpr FrameSize FRAME{1080, 2400};

// Builds the touch message expected for a 1080 x 2400 picture. Action 0 is a press, 2 a move and 1
// a release. The last three values are 1 while the finger is down and 0 on release, so a release
// that kept its pressure or button would not compare equal.
protocol::InjectTouch touch(std::uint8_t action, std::int32_t x, std::int32_t y) {
    const bool up = action == 1;
    return {action, 0, x, y, 1080, 2400, up ? 0.0f : 1.0f, up ? 0u : 1u, up ? 0u : 1u};
}

// Holds the fakes and the state that must survive from one event to the next. The targets and
// editor values it hands out point into it, so a Rig has to outlive them and stay where it is.
struct Rig {
    FakeSession session;
    FakeAccessory accessory;
    PointerState state;
    hid::KeymapProfile profile;
    EditorSelection selection;
    // A null session or accessory stands for one that is not connected. The hid flag selects
    // relative mouse events for a session instead of absolute touches.
    PointerTargets targets(bool with_session, bool with_accessory, bool hid) {
        return PointerTargets{with_session ? &session : nullptr, with_accessory ? &accessory : nullptr, hid, CANVAS,
                              FRAME};
    }
    // An editor that is not open, so pointer events go on to the device. The profile and selection
    // are still passed as valid pointers.
    PointerEditor closed() { return {false, &profile, &selection}; }
};

// Press, move while pressed, release, for every mode and button.
TEST(MirrorPointerRouting, ModesAndButtons) {
    // One row gives the connected targets, the button, and everything the whole press, move and
    // release sequence must send to either side.
    struct Case {
        const char* name;
        bool session, accessory, hid;
        MouseButton button;
        std::vector<Sent> session_sends;
        std::vector<hid::MouseReport> accessory_reports;
    };
    // The touch-mode right and middle buttons expect one down and one up message with nothing
    // between them, so the move must not add a touch.
    const protocol::ControlMessage back_down = protocol::BackOrScreenOn{0}, back_up = protocol::BackOrScreenOn{1};
    const protocol::ControlMessage home_down = protocol::InjectKeycode{0, 3, 0, 0},
                                   home_up = protocol::InjectKeycode{1, 3, 0, 0};
    // The move from (300, 332) to (310, 342) is 10 px on both axes. As a touch it ends at (310 -
    // 165) * 4 = 580 and 310 * 4 = 1240; as relative motion it stays 10, 10 without picture
    // scaling. Accessory reports start with the held buttons, so the move repeats them and the
    // release sends 0. The row with both targets shows that the accessory wins and the session
    // gets nothing.
    const Case cases[] = {
        {"touch left",
         true,
         false,
         false,
         MouseButton::Left,
         {protocol::ControlMessage(touch(0, 540, 1200)), protocol::ControlMessage(touch(2, 580, 1240)),
          protocol::ControlMessage(touch(1, 580, 1240))},
         {}},
        {"touch right is Back", true, false, false, MouseButton::Right, {back_down, back_up}, {}},
        {"touch middle is Home", true, false, false, MouseButton::Middle, {home_down, home_up}, {}},
        {"uhid left",
         true,
         false,
         true,
         MouseButton::Left,
         {UhidButton{1, true}, UhidMove{10, 10}, UhidButton{1, false}},
         {}},
        {"uhid right",
         true,
         false,
         true,
         MouseButton::Right,
         {UhidButton{2, true}, UhidMove{10, 10}, UhidButton{2, false}},
         {}},
        {"uhid middle",
         true,
         false,
         true,
         MouseButton::Middle,
         {UhidButton{4, true}, UhidMove{10, 10}, UhidButton{4, false}},
         {}},
        {"accessory left",
         false,
         true,
         false,
         MouseButton::Left,
         {},
         {{1, 0, 0, 0, 0}, {1, 10, 10, 0, 0}, {0, 0, 0, 0, 0}}},
        {"accessory right over a session",
         true,
         true,
         true,
         MouseButton::Right,
         {},
         {{2, 0, 0, 0, 0}, {2, 10, 10, 0, 0}, {0, 0, 0, 0, 0}}},
        {"no session", false, false, false, MouseButton::Left, {}, {}},
    };
    for (const auto& c : cases) {
        // A new Rig for every row keeps held buttons, the last position and recorded sends from
        // leaking into the next case.
        Rig rig;
        auto t = rig.targets(c.session, c.accessory, c.hid);
        pointer_down(rig.state, t, rig.closed(), c.button, {300, 332});
        pointer_move(rig.state, t, rig.closed(), {310, 342});
        pointer_up(rig.state, t, rig.closed(), c.button, {310, 342});
        EXPECT_EQ(rig.session.sent, c.session_sends) << c.name;
        EXPECT_EQ(rig.accessory.mouse, c.accessory_reports) << c.name;
        // The pressed flag must be cleared even when there is no target, otherwise a later move
        // would be taken for a drag.
        EXPECT_FALSE(rig.state.canvas_pointer_down) << c.name;
    }
}

TEST(MirrorPointerRouting, TouchEdgeCases) {
    Rig rig;
    auto t = rig.targets(true, false, false);
    // A press in the bar starts no touch, so a move into the picture sends nothing either.
    pointer_down(rig.state, t, rig.closed(), MouseButton::Left, {100, 332});
    // Canvas x was 100 at the press, left of the picture's edge at 165, while this move is inside
    // the picture. Only a press that began on the picture may start a drag.
    pointer_move(rig.state, t, rig.closed(), {300, 332});
    pointer_up(rig.state, t, rig.closed(), MouseButton::Left, {300, 332});
    EXPECT_TRUE(rig.session.sent.empty());
    // A right release ends a touch that the left press began; a release in the bar touches up at
    // the clamped point.
    pointer_down(rig.state, t, rig.closed(), MouseButton::Left, {435, 632});
    // The press at canvas (435, 600) maps to 1080, 2400, one past the last pixel, and clamps to
    // 1079, 2399. The release at canvas (10, 8) lies left of the picture, so x clamps to 0 while y
    // is 8 * 4 = 32.
    pointer_up(rig.state, t, rig.closed(), MouseButton::Right, {10, 40});
    EXPECT_EQ(rig.session.messages(), (std::vector<protocol::ControlMessage>{touch(0, 1079, 2399), touch(1, 0, 32)}));
    // Before the first render nothing is mapped: no touch down, and an unmapped release
    // would go to the screen centre.
    Rig fresh;
    auto unrendered = fresh.targets(true, false, false);
    // An empty canvas size is the state before the first render, when there is no rectangle to map
    // a point through.
    unrendered.canvas.reset();
    pointer_down(fresh.state, unrendered, fresh.closed(), MouseButton::Left, {300, 332});
    ui::ScrollWheelEvent wheel;
    wheel.position = {300, 332};
    wheel.dy = 1;
    pointer_wheel(fresh.state, unrendered, wheel);
    EXPECT_TRUE(fresh.session.sent.empty());
    // Set by hand because the unmapped press above did not start a touch. A release must still go
    // out for a touch that is down, or the phone would keep the finger pressed; the centre is 1080
    // / 2 = 540, 2400 / 2 = 1200.
    fresh.state.canvas_pointer_down = true;
    pointer_up(fresh.state, unrendered, fresh.closed(), MouseButton::Left, {300, 332});
    EXPECT_EQ(fresh.session.messages(), (std::vector<protocol::ControlMessage>{touch(1, 540, 1200)}));
}

// One relative report carries at most 127 per axis, so a long move becomes several reports whose
// sum is the full distance. Clamping would lose the rest and make the phone's cursor lag behind.
TEST(MirrorPointerRouting, LargeRelativeMotionIsSplitNotClamped) {
    Rig rig;
    auto uhid = rig.targets(true, false, true);
    // Relative motion is measured from the last position, so the test has to supply a starting
    // point.
    rig.state.last_pointer_position = ui::Point{0, 0};
    pointer_move(rig.state, uhid, rig.closed(), {300, -140});
    // The axes are split side by side: 300 = 127 + 127 + 46 and -140 = -127 - 13, and the shorter
    // axis is filled up with 0.
    EXPECT_EQ(rig.session.sent, (std::vector<Sent>{UhidMove{127, -127}, UhidMove{127, -13}, UhidMove{46, 0}}));
    auto acc = rig.targets(false, true, false);
    // Marks the left button as held, so all three split reports must carry it. A report with 0 in
    // the middle would end the drag.
    rig.state.otg_mouse_buttons = 1;
    pointer_move(rig.state, acc, rig.closed(), {300, 160});  // +300 down
    EXPECT_EQ(rig.accessory.mouse,
              (std::vector<hid::MouseReport>{{1, 0, 127, 0, 0}, {1, 0, 127, 0, 0}, {1, 0, 46, 0, 0}}));
    rig.accessory.mouse.clear();
    pointer_move(rig.state, acc, rig.closed(), {300.4f, 160.4f});  // rounds to no motion: no report
    EXPECT_TRUE(rig.accessory.mouse.empty());
}

TEST(MirrorPointerRouting, WheelLinesAndPixels) {
    Rig rig;
    ui::ScrollWheelEvent e;
    e.position = {300, 332};
    e.dx = -40;
    e.dy = 100;  // 2.5 lines: rounds to 3
    e.in_lines = false;
    // The same event goes through both session modes. At 40 px a line, -40 becomes -1 and 100
    // becomes 2.5, rounded to 3. The touch mode adds the mapped point and the picture size, the
    // relative mode sends only the steps.
    pointer_wheel(rig.state, rig.targets(true, false, false), e);
    pointer_wheel(rig.state, rig.targets(true, false, true), e);
    EXPECT_EQ(rig.session.sent,
              (std::vector<Sent>{protocol::ControlMessage(protocol::InjectScroll{540, 1200, 1080, 2400, -1, 3, 0}),
                                 UhidScroll{-1, 3}}));
    // The wheel report also states the held buttons, so the middle button must still show as 4
    // there.
    rig.state.otg_mouse_buttons = 4;
    e.dx = e.dy = 0;
    pointer_wheel(rig.state, rig.targets(false, true, false), e);  // sent even when both are 0
    EXPECT_EQ(rig.accessory.mouse, (std::vector<hid::MouseReport>{{4, 0, 0, 0, 0}}));
    // The editor does not take the wheel; a point in the bar sends no scroll.
    e.position = {100, 332};
    e.dy = 1;
    e.in_lines = true;
    rig.session.sent.clear();
    pointer_wheel(rig.state, rig.targets(true, false, false), e);
    EXPECT_TRUE(rig.session.sent.empty());
}

// Shortens the case tables: a bare name is a key without modifiers or text.
ui::KeyDownEvent key(std::string name, ui::Modifiers m = {}, std::optional<std::string> text = std::nullopt) {
    return ui::KeyDownEvent{std::move(name), std::move(text), m, false};
}
constexpr ui::Modifiers ALT{false, true, false, false};
constexpr ui::Modifiers CTRL{true, false, false, false};
constexpr ui::Modifiers SHIFT{false, false, true, false};

TEST(MirrorKeyRouting, StepsInOrder) {
    struct Case {
        const char* name;
        ui::KeyDownEvent event;
        KeyContext context;
        KeyRoute route;
    };
    // The contexts differ in four flags: a session, an accessory, a third that is false only in
    // camera mode, and an open editor.
    const KeyContext session{true, false, true, false};
    const KeyContext camera{true, false, false, false};
    const KeyContext none{false, false, true, false};
    const KeyContext editor{true, false, true, true};
    const KeyContext accessory{false, true, true, false};
    // The rows fix the order of the checks. Shortcut letters match in either case, and Alt+K still
    // works in the editor, which then swallows keys it cannot assign, such as Ctrl+A and Alt+W.
    // Alt+L beats accessory delivery but Alt+B does not. Without a session Alt+K and Alt+X are
    // ignored, while Alt+Space is delivered.
    const Case cases[] = {
        {"Alt+F without a session", key("f", ALT), none, {KeyCommand::ToggleFullscreen, {}}},
        {"Alt+J", key("J", ALT), session, {KeyCommand::ToggleKeymapper, {}}},
        {"Alt+J in camera mode", key("j", ALT), camera, {KeyCommand::Ignored, {}}},
        {"Alt+K without a session", key("k", ALT), none, {KeyCommand::Ignored, {}}},
        {"Alt+K closes the editor", key("k", ALT), editor, {KeyCommand::ToggleEditor, {}}},
        {"Alt+L in accessory mode", key("l", ALT), accessory, {KeyCommand::ToggleOverlay, {}}},
        {"Alt+X without a session", key("x", ALT), none, {KeyCommand::Ignored, {}}},
        {"Ctrl+Alt+L is no shortcut", key("l", {true, true, false, false}), none, {KeyCommand::Deliver, {}}},
        {"Escape in the editor", key("Escape"), editor, {KeyCommand::ToggleEditor, {}}},
        {"Backspace in the editor", key("backspace"), editor, {KeyCommand::DeleteBinding, {}}},
        {"Shift+A in the editor", key("A", SHIFT), editor, {KeyCommand::AssignKey, "a"}},
        {"Ctrl+A in the editor", key("a", CTRL), editor, {KeyCommand::Ignored, {}}},
        {"Alt+W in the editor", key("w", ALT), editor, {KeyCommand::Ignored, {}}},
        {"Alt+B in accessory mode", key("b", ALT), accessory, {KeyCommand::Accessory, {}}},
        {"Alt+W", key("w", ALT), session, {KeyCommand::VirtualCamera, {}}},
        {"Alt+Up", key("up", ALT), session, {KeyCommand::VolumeUp, {}}},
        {"Alt+Space", key("space", ALT), session, {KeyCommand::Pause, {}}},
        {"Alt+Space without a session", key("space", ALT), none, {KeyCommand::Deliver, {}}},
        {"Alt+Q goes to the phone", key("q", ALT), session, {KeyCommand::Deliver, {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(route_key_down(c.event, c.context), c.route) << c.name;
}

// Nine calls produce six messages, because the release of é, the release of the composed e and the
// paste from an empty clipboard send nothing. The last value of a key code message holds Android's
// meta bits: shift 0x1, alt 0x2 and ctrl 0x1000, so all three make 0x1003.
TEST(MirrorKeyRouting, DeliveryToTheSession) {
    FakeSession s;
    const DeliveryContext plain{false, false, FRAME};
    deliver_key_down(s, key("1", SHIFT, "!"), plain);                      // the digit, not the text
    deliver_key_down(s, key("1", {true, true, true, false}, "!"), plain);  // Ctrl+Alt+Shift
    deliver_key_down(s, key("é", {}, "é"), plain);                         // no key code: the text
    deliver_key_up(s, ui::KeyUpEvent{"é", {}}, plain);                     // and nothing on release
    deliver_key_up(s, ui::KeyUpEvent{"b", ALT}, plain);                    // B of Alt+B still released
    ui::KeyDownEvent altgr_e = key("e", {}, "é");                          // AltGr+e on US-international
    altgr_e.composed = true;
    deliver_key_down(s, altgr_e, plain);                      // the character
    deliver_key_up(s, ui::KeyUpEvent{"e", {}, true}, plain);  // and no key code on release
    deliver_key_down(s, key("v", CTRL), plain);               // empty clipboard: nothing
    s.clipboard = "halo";
    deliver_key_down(s, key("V", CTRL), plain);
    EXPECT_EQ(s.messages(), (std::vector<protocol::ControlMessage>{
                                protocol::InjectKeycode{0, 8, 0, 0x1}, protocol::InjectKeycode{0, 8, 0, 0x1003},
                                protocol::InjectText{"é"}, protocol::InjectKeycode{1, 30, 0, 0x2},
                                protocol::InjectText{"é"}, protocol::SetClipboard{1, 1, "halo"}}));

    FakeSession mapped;
    // A key that the mapper consumes must not reach the phone as a key too. The release is offered
    // to it as well, so that a mapped touch can end.
    mapped.mapper_consumes = true;
    deliver_key_down(mapped, key("w"), {true, true, FRAME});
    deliver_key_up(mapped, ui::KeyUpEvent{"w", {}}, {true, true, FRAME});
    EXPECT_EQ(mapped.mapper_calls, (std::vector<std::string>{"w down 1080x2400", "w up 1080x2400"}));
    EXPECT_TRUE(mapped.sent.empty());

    FakeSession uhid;
    uhid.mapper_consumes = true;  // the mapper is skipped while the editor is open
    // Only the first flag differs from the context above, and it keeps the mapper from being asked
    // even though it would consume the key.
    deliver_key_down(uhid, key("a", SHIFT), {false, true, FRAME});
    EXPECT_EQ(uhid.sent, (std::vector<Sent>{testing::UhidKey{"a", true, true, false, false, false}}));
    EXPECT_TRUE(uhid.mapper_calls.empty());
}

// A keyboard report has a modifier byte, a zero byte and six key slots. A seventh held key fills
// the slots with 1, the HID rollover code, while the modifier byte stays correct. The state keeps
// the held keys, so normal reports resume once one is released.
TEST(MirrorKeyRouting, AccessoryKeyboardRollsOverOnTheSeventhKey) {
    FakeAccessory acc;
    hid::KeyboardState kb;
    for (const char* k : {"a", "b", "c", "d", "e", "f"}) accessory_key(kb, acc, k, {}, true);
    accessory_key(kb, acc, "g", SHIFT, true);
    accessory_key(kb, acc, "f1", {}, true);  // no usage: dropped
    ASSERT_EQ(acc.keyboard.size(), 7u);
    // The sixth report holds a to f in press order, usages 0x04 to 0x09.
    EXPECT_EQ(acc.keyboard[5], (hid::KeyboardReport{0, 0, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09}));
    EXPECT_EQ(acc.keyboard[6], (hid::KeyboardReport{0x02, 0, 1, 1, 1, 1, 1, 1}));
    accessory_key(kb, acc, "c", {}, false);  // the held g takes the freed slot
    // Only the third slot changes, from c (0x06) to g (0x0A); the other keys keep their places.
    // The shift bit is gone because this event came without it.
    EXPECT_EQ(acc.keyboard.back(), (hid::KeyboardReport{0, 0, 0x04, 0x05, 0x0A, 0x07, 0x08, 0x09}));
    accessory_key(kb, acc, "B", ALT, true);  // Alt+B is the B usage with the alt bit
    EXPECT_EQ(acc.keyboard.back()[0], 0x04);
    // Lookup accepts alternative names such as ArrowUp and a plain space. Zero is 0x27 because HID
    // places it after 1 to 9. A name outside the table gives an empty result.
    EXPECT_EQ(hid_usage_for_key_name("ArrowUp"), 0x52);
    EXPECT_EQ(hid_usage_for_key_name(" "), 0x2C);
    EXPECT_EQ(hid_usage_for_key_name("0"), 0x27);
    EXPECT_FALSE(hid_usage_for_key_name("delete"));
}

}  // namespace
}  // namespace tesk::app::mirror_window
