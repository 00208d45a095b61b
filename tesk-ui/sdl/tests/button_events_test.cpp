// SDL's button events paired with the X events they were made from: where a press is, and
// which release only ends SDL's press of a move handed to the window manager.
#include "tesk-ui/sdl/button_events.hpp"

#include <gtest/gtest.h>

namespace {

using tesk::ui::sdl::ButtonEvents;
using tesk::ui::sdl::XButtonSeen;

constexpr unsigned long WIN = 0x600006, OTHER = 0x800004;
constexpr int LEFT = 1, RIGHT = 3, X1 = 4;

XButtonSeen x_press(int x, int y, unsigned button = 1, unsigned long xid = WIN) {
    return {xid, true, button, x, y, false};
}
XButtonSeen x_release(int x, int y, unsigned button = 1, unsigned long xid = WIN, bool sent = false) {
    return {xid, false, button, x, y, sent};
}

TEST(ButtonEvents, APressIsWhereTheXEventSaysNotWhereSdlLastSawThePointer) {
    ButtonEvents b;
    b.on_x_button(x_press(706, 15));
    auto v = b.on_sdl_button(WIN, true, LEFT, false);
    EXPECT_TRUE(v.pass);
    EXPECT_EQ(v.at, (std::pair{706, 15}));
    b.on_x_button(x_release(707, 16));
    v = b.on_sdl_button(WIN, false, LEFT, false);
    EXPECT_TRUE(v.pass);
    EXPECT_EQ(v.at, (std::pair{707, 16}));
    // Extra buttons: X's 8 is SDL's 4.
    b.on_x_button(x_press(5, 6, 8));
    EXPECT_EQ(b.on_sdl_button(WIN, true, X1, false).at, (std::pair{5, 6}));
}

// An X event that SDL dropped (no change of its button state) or made nothing of gives no
// position to the SDL event after it.
TEST(ButtonEvents, AnSdlEventThatIsNotTheXEventsKeepsSdlsPosition) {
    struct Case {
        const char* name;
        XButtonSeen x;
        unsigned long xid;
        bool press;
        int button;
        bool touch;
    };
    const Case cases[] = {
        {"another window", x_press(1, 2), OTHER, true, LEFT, false},
        {"a release after a press", x_press(1, 2), WIN, false, LEFT, false},
        {"another button", x_press(1, 2), WIN, true, RIGHT, false},
        {"a touch", x_press(1, 2), WIN, true, LEFT, true},
    };
    for (const auto& c : cases) {
        ButtonEvents b;
        b.on_x_button(c.x);
        const auto v = b.on_sdl_button(c.xid, c.press, c.button, c.touch);
        EXPECT_TRUE(v.pass) << c.name;
        EXPECT_FALSE(v.at) << c.name;
    }
    // Each X event pairs with one SDL event at most.
    ButtonEvents b;
    b.on_x_button(x_press(1, 2));
    EXPECT_TRUE(b.on_sdl_button(WIN, true, LEFT, false).at);
    EXPECT_FALSE(b.on_sdl_button(WIN, true, LEFT, false).at);
}

TEST(ButtonEvents, OnlyTheReleaseSentForAMoveIsKeptFromTheViews) {
    ButtonEvents b;
    // A release sent by some other client is a release like any other.
    b.on_x_button(x_release(3, 3, 1, WIN, true));
    EXPECT_TRUE(b.on_sdl_button(WIN, false, LEFT, false).pass);

    b.expect_sent_release(WIN);
    b.on_x_button(x_press(40, 15));
    EXPECT_TRUE(b.on_sdl_button(WIN, true, LEFT, false).pass);
    b.on_x_button(x_release(40, 15, 1, WIN, true));
    EXPECT_FALSE(b.on_sdl_button(WIN, false, LEFT, false).pass);
    // The next click is whole.
    b.on_x_button(x_press(706, 15));
    EXPECT_TRUE(b.on_sdl_button(WIN, true, LEFT, false).pass);
    b.on_x_button(x_release(706, 15));
    EXPECT_TRUE(b.on_sdl_button(WIN, false, LEFT, false).pass);
}

// SDL drops the sent release when it took the button as up already (the hand let go before the
// window manager took the pointer): nothing later is kept from the views for it.
TEST(ButtonEvents, ASentReleaseThatSdlDroppedKeepsNothingBack) {
    ButtonEvents b;
    b.expect_sent_release(WIN);
    b.on_x_button(x_release(40, 15));  // the real release came first
    EXPECT_TRUE(b.on_sdl_button(WIN, false, LEFT, false).pass);
    b.on_x_button(x_release(40, 15, 1, WIN, true));  // SDL makes no event of it
    b.on_x_button(x_press(706, 15));
    EXPECT_TRUE(b.on_sdl_button(WIN, true, LEFT, false).pass);
    b.on_x_button(x_release(706, 15));
    EXPECT_TRUE(b.on_sdl_button(WIN, false, LEFT, false).pass);
    // A window that is gone expects nothing more.
    b.expect_sent_release(OTHER);
    b.forget(OTHER);
    b.on_x_button(x_release(1, 1, 1, OTHER, true));
    EXPECT_TRUE(b.on_sdl_button(OTHER, false, LEFT, false).pass);
}

}  // namespace
