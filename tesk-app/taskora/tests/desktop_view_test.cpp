// The desktop window's element tree through the UI framework's test context: layer order, the
// toast, the title, the stage contents, header colours, header buttons, keys through the root,
// and the 8 ms loop on the manual clock.
#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <unistd.h>

#include "tesk-app/settings/settings.hpp"
#include "tesk-app/taskora/desktop_view.hpp"
#include "tesk-app/taskora/glass.hpp"
#include "tesk-app/taskora/tests/desktop_fixture.hpp"
#include "tesk-app/taskora/tests/fake_session.hpp"
#include "tesk-app/theme/palette.hpp"
#include "tesk-runtime/log.hpp"
#include "tesk-ui/testing/contrast.hpp"
#include "tesk-ui/testing/test_app.hpp"

namespace tesk::app::taskora {
namespace {

namespace fs = std::filesystem;
using testing::drain;
using testing::FakeSession;
using View = TaskoraDesktopView;
using namespace std::chrono_literals;

// Runs a real desktop view in a test window: a test changes the view's state inside update(), then
// reads back elements, bounds, text and colours by element id, or sends mouse and key input and
// looks at state(). Windows are numbered from 1 in the order they are opened, and element ids end
// in that number, while state().windows is indexed from 0. Sessions are fakes: the handle moves
// into a window, and the test keeps the receiving end and reads the control messages with drain().
// Time passes through advance_clock(), so ticks and the toast's lifetime need no real waiting.
class DesktopWindow : public testing::DesktopWindowTest {
protected:
    DesktopWindow() : DesktopWindowTest("taskora-view") {}
    // The app windows of "com.a" (1) and "com.b" (2), with the sessions' handles.
    void open_two_sessions(FakeSession& a, FakeSession& b) {
        // The session ids 1 and 2 are written out, so this needs a desktop on which no window has
        // been opened yet. Both handles are moved from; afterwards a and b are good for their sent
        // channel and shared record.
        update([&](View& v) {
            open_app_window(v.state, v.services, "com.a");
            store_session_started(v.state, 1, std::move(a.handle));
            open_app_window(v.state, v.services, "com.b");
            store_session_started(v.state, 2, std::move(b.handle));
        });
    }
    // Ids of the children of an element, in order.
    std::vector<std::string> children_of(std::string_view id) {
        // The frame is a flat list in which each node holds the index of its parent, so the
        // element is looked up first and its children are gathered in a second pass. That pass
        // keeps list order, which the layer tests compare against.
        const auto& nodes = ctx_.window().nodes();
        int parent = -1;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (nodes[i].element->element_id() == id) parent = static_cast<int>(i);
        }
        std::vector<std::string> out;
        for (const auto& n : nodes) {
            // With an unknown id parent stays -1; the second condition then keeps nodes without a
            // parent from counting as children, and the result is empty.
            if (n.parent == parent && parent >= 0) out.push_back(n.element->element_id());
        }
        return out;
    }
};

TEST_F(DesktopWindow, LayerOrderToastPositionAndTitleCount) {
    open();
    EXPECT_EQ(ctx_.text_of("taskora-title"), "Tesk Taskora Desktop \u2014 Fake Phone (0 app berjalan)");
    update([](View& v) {
        open_app_window(v.state, v.services, "com.a");
        open_app_window(v.state, v.services, "com.b");
        open_app_window(v.state, v.services, "com.c");
        // A minimised window still counts as a running app, so the title says 3, but it has no
        // element: taskora-app-win-2 is absent from the children below.
        minimize_app_window(v.state, 2);
        v.state.wallpaper_picker_open = true;
        show_toast(v.state, v.services, "Halo");
    });
    EXPECT_EQ(ctx_.text_of("taskora-title"), "Tesk Taskora Desktop \u2014 Fake Phone (3 app berjalan)");
    // The list runs from the back to the front. The toast comes last, so it lies above even an
    // open wallpaper picker.
    EXPECT_EQ(children_of("taskora-desktop"),
              (std::vector<std::string>{"taskora-wallpaper", "taskora-shortcuts", "taskora-widgets",
                                        "taskora-app-win-1", "taskora-app-win-3", "taskora-floating-dock",
                                        "taskora-wallpaper-picker", "taskora-toast"}));
    const auto toast = ctx_.bounds("taskora-toast");
    EXPECT_FLOAT_EQ(toast.origin.x, 430);  // (1240 - 380) / 2
    EXPECT_FLOAT_EQ(toast.origin.y, 44);   // 14 below the 30 px title bar
    EXPECT_EQ(ctx_.text_of("taskora-toast"), "Halo");
    // The desktop area of a 1240 x 740 window is 1240 x 648; a toast on 700 px starts at 160.
    EXPECT_EQ(state().desktop_size, (Size{1240, 648}));
    // Run to idle after the resize, so that the bounds come from a layout at the new width: (700 -
    // 380) / 2 = 160.
    ctx_.window().resize({700, 500});
    ctx_.run_until_idle();
    EXPECT_FLOAT_EQ(ctx_.bounds("taskora-toast").origin.x, 160);
}

TEST_F(DesktopWindow, FrameGeometryAndStageContents) {
    open();
    update([](View& v) {
        for (auto p : {"com.a", "com.b", "com.c", "com.d"}) open_app_window(v.state, v.services, p);
        // A window's rect is in desktop coordinates and its height is that of the stage alone. The
        // 30 px title bar puts the element at y 50 + 30 = 80, and the 32 px header makes it 604 +
        // 32 = 636 high.
        v.state.windows[0].rect = {100, 50, 340, 604};
        // Windows 2 to 4 each take another route to their stage contents: a failure shows its
        // message, streaming without a picture shows the loading text, and a picture replaces the
        // status text altogether. Window 1 stays as opened and shows the opening text.
        v.state.windows[1].state = protocol::SessionState::failed("no server");
        v.state.windows[2].state = protocol::SessionState::streaming("Pixel", 540, 960);
        auto image = std::make_shared<ui::PixelImage>();
        image->id = ui::next_pixel_image_id();
        image->width = 2;
        image->height = 2;
        // 2 x 2 pixels of four bytes each make 16 bytes.
        image->bgra.assign(16, 0xFF);
        v.state.windows[3].image = image;
    });
    const auto win = ctx_.bounds("taskora-app-win-1");
    EXPECT_EQ(win.origin, (ui::Point{100, 80}));
    EXPECT_EQ(win.size, (ui::Size{340, 636}));
    EXPECT_FLOAT_EQ(ctx_.bounds("taskora-hdr-1").size.height, 32);
    // The stage lies inside the window's 1 px border.
    EXPECT_FLOAT_EQ(ctx_.bounds("taskora-stage-1").origin.y, 113);
    // The recorded stage rect leaves the border out: 50 + 30 + 32 = 112, one pixel above the drawn
    // stage at 113. Pointer mapping works with a stage rect in these window coordinates.
    EXPECT_EQ(state().windows[0].stage_rect, (Rect{100, 112, 340, 604}));
    // The grip sits in the stage's lower right corner.
    const auto stage = ctx_.bounds("taskora-stage-1");
    const auto grip = ctx_.bounds("taskora-resize-1");
    EXPECT_EQ(grip.size, (ui::Size{16, 16}));
    EXPECT_FLOAT_EQ(grip.origin.x + 16, stage.origin.x + stage.size.width);
    EXPECT_FLOAT_EQ(grip.origin.y + 16, stage.origin.y + stage.size.height);

    EXPECT_EQ(ctx_.text_of("taskora-status-1"), "Membuka A...");
    EXPECT_EQ(ctx_.text_of("taskora-status-2"), "Error: no server");
    EXPECT_EQ(ctx_.text_of("taskora-status-3"), "Memuat layar aplikasi...");
    EXPECT_EQ(ctx_.find("taskora-status-4"), nullptr);
    EXPECT_NE(ctx_.find("taskora-pic-4"), nullptr);
    EXPECT_EQ(ctx_.text_of("taskora-max-1"), "\u25A1");
    // The maximised rect is 8, 8, 1224 x 600 on this desktop. With title bar and header added, the
    // element starts at y 8 + 30 = 38 and is 600 + 32 = 632 high.
    update([](View& v) { toggle_maximize_app_window(v.state, 1); });
    EXPECT_EQ(ctx_.text_of("taskora-max-1"), "\u2750");
    EXPECT_EQ(ctx_.bounds("taskora-app-win-1").origin, (ui::Point{8, 38}));
    EXPECT_EQ(ctx_.bounds("taskora-app-win-1").size, (ui::Size{1224, 632}));
}

TEST_F(DesktopWindow, HeaderColoursPerThemeMovingOverFocusedOverOther) {
    open();
    update([](View& v) {
        for (auto p : {"com.a", "com.b", "com.c"}) open_app_window(v.state, v.services, p);
        // Each of the three windows gets a state of its own: 1 is being moved, 2 has the focus, 3
        // has neither. One drawing per glass theme then shows all three header colours.
        v.state.focused_window = 2;
        v.state.window_drag = {WindowDragMode::Move, 1, {}, {}};
    });
    for (GlassTheme t = 0; t <= 2; ++t) {
        update([t](View& v) { v.state.glass_theme = t; });
        const auto& g = glass_palette(t);
        EXPECT_EQ(ctx_.look("taskora-hdr-1").background, g.accent) << int(t);
        EXPECT_EQ(ctx_.look("taskora-hdr-2").background, g.header_focused) << int(t);
        EXPECT_EQ(ctx_.look("taskora-hdr-3").background, g.header_other) << int(t);
    }
    // The title follows the app theme, the header the glass theme.
    theme::set_light_theme(true);
    update([](View& v) { v.state.glass_theme = 0; });
    EXPECT_EQ(ctx_.look("taskora-app-win-2").border_color, ui::rgb(0x7EC4F0));
}

// Every text the desktop draws keeps a contrast of at least 3:1 with its ground, for each app
// theme and glass theme: window headers (focused, other, moving), the toast, the dock with an
// active window and the open drawer, and each panel.
TEST_F(DesktopWindow, EveryTextHasContrastPerAppAndGlassTheme) {
    // Each panel in turn, with the others closed.
    const std::vector<std::pair<const char*, std::function<void(View&)>>> panels = {
        {"drawer",
         [](View& v) {
             // The drawer and the notification and file panels get some entries of their own, so
             // that the rows' text is measured as well as the headings.
             v.state.drawer_open = true;
             v.state.app_labels = {{"com.a", "Alpha"}, {"com.b", "Beta"}};
         }},
        {"notifications",
         [](View& v) {
             v.state.notifications_open = true;
             v.state.notifications = {{"com.a", "Pesan baru", "Halo dari Alpha"}};
         }},
        {"quick settings", [](View& v) { v.state.quick_settings_open = true; }},
        {"files",
         [](View& v) {
             v.state.files_open = true;
             v.state.phone_files = {{"/sdcard/Download/a.txt", "a.txt", "Download"}};
         }},
        {"wallpaper picker", [](View& v) { v.state.wallpaper_picker_open = true; }},
    };
    for (const bool light : {false, true}) {
        theme::set_light_theme(light);
        for (GlassTheme glass = 0; glass <= 2; ++glass) {
            const std::string where =
                std::string(light ? "light" : "dark") + " / " + std::string(glass_theme_label(glass)) + ": ";
            // Start each combination with a new window, so that window numbers begin at 1 again
            // and no panel or toast is left from the last one. On the first pass there may be no
            // window yet, hence the test.
            if (ctx_.app().window(id_)) ctx_.app().close_window_now(id_);
            ctx_.run_until_idle();
            open(false);
            auto check = [&](const char* state) {
                // ADD_FAILURE records and goes on, so one run lists the low contrast texts of all
                // combinations. The second pass repeats the measurement with elements hovered,
                // since a hover can change the ground under a text.
                for (const std::string& line : ui::testing::low_contrast_texts(ctx_.window(), ui::rgb(0x070B14)))
                    ADD_FAILURE() << where << state << ": " << line;
                for (const std::string& line : ui::testing::low_contrast_texts_hovered(ctx_, ui::rgb(0x070B14)))
                    ADD_FAILURE() << where << state << ", " << line;
            };
            update([glass](View& v) {
                v.state.glass_theme = glass;
                // Windows 1, 2 and 3 show the moving, focused and other header at once, so a
                // single check covers the three styles.
                for (auto p : {"com.a", "com.b", "com.c"}) open_app_window(v.state, v.services, p);
                v.state.focused_window = 2;
                v.state.window_drag = {WindowDragMode::Move, 1, {}, {}};
                v.state.pinned_taskbar = {"com.a"};
                show_toast(v.state, v.services, "Wallpaper diganti ke Pantai");
            });
            check("windows, toast, dock");
            for (const auto& [name, open_panel] : panels) {
                // A lambda can capture this plain reference with any compiler; capturing a
                // structured binding directly is not accepted by all of them.
                const auto& show = open_panel;
                update([&show](View& v) {
                    // Ending the drag and closing all five panels first means that a failure named
                    // after a panel belongs to that panel and not to one opened before it.
                    v.state.window_drag = {};
                    v.state.drawer_open = v.state.notifications_open = v.state.quick_settings_open = false;
                    v.state.files_open = v.state.wallpaper_picker_open = false;
                    show(v);
                });
                check(name);
            }
        }
    }
    // The theme is set through a free function and does not go away with the window; the last pass
    // left the light one on.
    theme::set_light_theme(false);
}

// A 10 KB window name with control characters stays on one line in its header and in the dock:
// the header's buttons and the dock's other entries keep their places.
TEST_F(DesktopWindow, HostileNamesStayInTheHeaderAndTheDock) {
    open();
    // ESC, BEL and the newline are the three control characters here. Each is drawn as U+FFFD, the
    // bytes EF BF BD, while the printable rest of the sequence, "]0;pwn", stays as ordinary text.
    const std::string name = "Chat\x1b]0;pwn\x07\n" + std::string(10240, 'M');
    update([&](View& v) {
        open_app_window(v.state, v.services, "com.a");
        open_app_window(v.state, v.services, "com.b");
        v.state.windows[0].name = name;
    });
    const ui::Bounds win = ctx_.bounds("taskora-app-win-1");
    const ui::Bounds hdr_name = ctx_.bounds("taskora-name-1");
    // The name has to give way to the buttons: it ends before the first of them begins, and the
    // buttons checked next keep a width and stay within the window's right edge.
    EXPECT_LE(hdr_name.right(), ctx_.bounds("taskora-rec-1").left());
    for (const char* id : {"taskora-rec-1", "taskora-cls-1"}) {
        EXPECT_GT(ctx_.bounds(id).size.width, 0) << id;
        EXPECT_LE(ctx_.bounds(id).right(), win.right()) << id;
    }
    const std::string shown = ctx_.text_of("taskora-name-1");
    EXPECT_EQ(shown.find_first_of("\x1b\x07\n"), std::string::npos);
    EXPECT_TRUE(shown.starts_with("Chat\xEF\xBF\xBD]0;pwn\xEF\xBF\xBD\xEF\xBF\xBD")) << shown.substr(0, 30);

    const ui::Bounds item = ctx_.bounds("taskora-tb-win-1");
    // A dock entry is at most 200 px wide; the extra hundredth allows for float rounding. Without
    // that limit the long name would push window 2's entry out of the dock.
    EXPECT_LE(item.size.width, 200.01f);
    const ui::Bounds other = ctx_.bounds("taskora-tb-win-2");
    EXPECT_GT(other.size.width, 10);
    EXPECT_GE(other.left(), item.right());
    EXPECT_LE(other.right(), ctx_.bounds("taskora-floating-dock").right());
    for (const char* id : {"taskora-name-1", "taskora-tb-name-1"}) {
        const ui::FrameNode& box = ctx_.get(id);
        const auto texts = texts_under(id);
        ASSERT_FALSE(texts.empty()) << id;
        for (const ui::FrameNode* n : texts) {
            const auto& layout = *n->element->frame().text_layout;
            ASSERT_EQ(layout.lines.size(), 1u) << id;
            // 0x2026 is the code point of the ellipsis. Comparing it with a glyph id relies on the
            // test's text system using code points as glyph ids, as the other ellipsis checks here
            // do.
            EXPECT_EQ(layout.lines[0].glyphs.back().glyph_id, 0x2026u) << id;
            EXPECT_LE(n->bounds.right(), box.bounds.right() + 0.01f) << id;
        }
    }
}

// In the clock card a long phone name is cut with an ellipsis, apart from the title, which stays
// on one line.
TEST_F(DesktopWindow, ALongPhoneNameLeavesTheClockTitleWhole) {
    open();
    update([&](View& v) { v.state.device_label = "Fake Phone With A Rather Long Device Name Ultra Pro"; });
    // The phone name's text sits in an element of its own inside its box.
    const auto title = texts_under("taskora-widget-clock-title");
    const auto device = texts_under("taskora-widget-clock-device");
    ASSERT_EQ(title.size(), 1u);
    ASSERT_EQ(device.size(), 1u);
    EXPECT_EQ(title[0]->element->frame().text_layout->lines.size(), 1u);
    const auto& name_layout = *device[0]->element->frame().text_layout;
    ASSERT_EQ(name_layout.lines.size(), 1u);
    EXPECT_EQ(name_layout.lines[0].glyphs.back().glyph_id, 0x2026u);
    // At least 4 px stay free between the title and the phone name, so the cut name never touches
    // the title.
    EXPECT_GE(device[0]->bounds.left(), title[0]->bounds.right() + 4);
    EXPECT_LE(device[0]->bounds.right(), ctx_.bounds("taskora-widget-clock").right());
}

// A toast has no controls: a press on a window header beneath it reaches the header. A long
// text is cut to three lines, the last ending with an ellipsis.
TEST_F(DesktopWindow, ToastLetsPressesThroughAndKeepsToThreeLines) {
    open();
    std::string twenty;
    for (int i = 1; i <= 20; ++i) twenty += "adb: error: baris " + std::to_string(i) + "\n";
    const auto log = runtime::logger("tesk_app::taskora");
    const auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
    const auto level = log->level();
    log->set_level(spdlog::level::info);
    // The sink has to be in place before show_toast runs, because the text is logged at that call.
    // The level is lowered to info for the same reason, and both changes are undone further down.
    log->sinks().push_back(sink);
    update([&](View& v) {
        open_app_window(v.state, v.services, "com.a");
        open_app_window(v.state, v.services, "com.b");
        v.state.windows[0].rect.x = 420;  // header under the toast
        v.state.windows[0].rect.y = 0;
        // The focus starts on window 2, so that its move to window 1 can come only from the press.
        v.state.focused_window = 2;
        show_toast(v.state, v.services, twenty);
    });
    const ui::Bounds toast = ctx_.bounds("taskora-toast");
    const ui::Bounds header = ctx_.bounds("taskora-hdr-1");
    // The point must lie on both elements. The toast starts at 430, 44 and the header at about y
    // 30, so the press lands at 470, 48; the assertion after it catches a layout change that would
    // make the test meaningless.
    const ui::Point p{toast.left() + 40, std::max(toast.top(), header.top()) + 4};
    ASSERT_TRUE(toast.contains(p) && header.contains(p));
    ctx_.mouse_down(p);
    ctx_.mouse_up(p);
    EXPECT_EQ(state().focused_window, 1u);

    const auto& nodes = ctx_.window().nodes();
    const ui::FrameNode& box = ctx_.get("taskora-toast");
    const ui::FrameNode* line = nullptr;
    // Parents are indices into the same list, so comparing addresses finds the toast's child. That
    // child, not the toast's box, carries the text layout.
    for (const ui::FrameNode& n : nodes)
        if (n.parent >= 0 && &nodes[static_cast<std::size_t>(n.parent)] == &box) line = &n;
    ASSERT_NE(line, nullptr);
    const auto& layout = *line->element->frame().text_layout;
    ASSERT_EQ(layout.lines.size(), 3u);
    EXPECT_EQ(layout.lines[2].glyphs.back().glyph_id, 0x2026u);
    EXPECT_LE(toast.size.height, 3 * layout.line_height + 2 * 8 + 2 + 0.01f);  // three lines, padding, border
    // The cut concerns the drawing alone: the state still holds all twenty lines.
    EXPECT_EQ(state().toast->first, twenty);
    // Removes the sink added above, which relies on its still being the last one. The sink itself
    // lives on through the shared pointer and can be read afterwards.
    log->sinks().pop_back();
    log->set_level(level);
    // The diagnostic log has the whole text, down to its last line.
    bool logged = false;
    for (const std::string& line : sink->last_formatted())
        logged =
            logged || (line.find("baris 1\\nadb") != std::string::npos && line.find("baris 20") != std::string::npos);
    EXPECT_TRUE(logged);
}

TEST_F(DesktopWindow, HeaderButtonPressStartsNoMoveAndStaysOffTheDesktop) {
    open();
    update([](View& v) {
        open_app_window(v.state, v.services, "com.a");
        v.state.drawer_open = true;  // a press reaching the desktop would close it
    });
    ctx_.mouse_down(ctx_.center("taskora-min-1"));
    EXPECT_EQ(state().window_drag.mode, WindowDragMode::Inactive);
    EXPECT_TRUE(state().drawer_open);
    ctx_.mouse_up(ctx_.center("taskora-min-1"));
    EXPECT_TRUE(state().windows[0].minimized);

    // A press on the header starts a move (and closes the drawer itself); a press on the empty
    // desktop closes the open panels.
    update([](View& v) { v.state.windows[0].minimized = false; });
    // Read the bounds after the window is shown again, since a minimised window has no header to
    // measure.
    const auto hdr = ctx_.bounds("taskora-hdr-1");
    ctx_.mouse_down({hdr.origin.x + 40, hdr.origin.y + 10});
    EXPECT_EQ(state().window_drag.mode, WindowDragMode::Move);
    ctx_.mouse_move({hdr.origin.x + 140, hdr.origin.y + 60}, ui::MouseButton::Left);
    // The first window opens at x 24 and the pointer went 100 px to the right.
    EXPECT_EQ(state().windows[0].rect.x, 124);
    ctx_.mouse_up({hdr.origin.x + 140, hdr.origin.y + 60});
    EXPECT_EQ(state().window_drag.mode, WindowDragMode::Inactive);
    EXPECT_FALSE(state().drawer_open);
    update([](View& v) { v.state.quick_settings_open = true; });
    // This point has to stay clear of windows and widgets; an element that took the press would
    // keep it from the desktop and leave the panel open.
    ctx_.mouse_down({700, 250});
    EXPECT_FALSE(state().quick_settings_open);
    EXPECT_FALSE(state().drawer_open);
}

TEST_F(DesktopWindow, KeysGoThroughTheRootToTheFocusedSession) {
    open();
    FakeSession a = FakeSession::make(), b = FakeSession::make();
    open_two_sessions(a, b);
    // A stage press focuses the view and the window.
    ctx_.mouse_down(ctx_.center("taskora-stage-1"));
    ctx_.mouse_up(ctx_.center("taskora-stage-1"));
    EXPECT_EQ(state().focused_window, 1u);
    ctx_.key_down("x", "x");
    ctx_.key_up("x");
    ui::Modifiers alt;
    alt.alt = true;
    // Alt+Tab is handled by the desktop itself: it returns true, moves the focus to window 2, and
    // neither session is sent a key for it.
    EXPECT_TRUE(ctx_.key_down("tab", std::nullopt, alt));
    EXPECT_EQ(state().focused_window, 2u);
    update([](View& v) { v.state.note_editing = true; });
    ctx_.key_down("h", "h");
    ctx_.key_down("i", "i");
    EXPECT_EQ(state().sticky_note, "hi");
    // Read before Escape is pressed, so this shows that the note is saved while typing, not just
    // when editing ends.
    EXPECT_EQ(settings::load_settings_from(dir_ / "tesk_settings.json").taskora_sticky_note, "hi");
    ctx_.key_down("escape");
    EXPECT_FALSE(state().note_editing);
    // 52 is Android's key code for X; the first field is 0 for down and 1 for up.
    const std::vector<protocol::ControlMessage> to_a = {protocol::InjectKeycode{0, 52, 0, 0},
                                                        protocol::InjectKeycode{1, 52, 0, 0}};
    EXPECT_EQ(drain(a.sent), to_a);
    // Window 2 had the focus while "hi" was typed, so an empty channel shows that keys typed into
    // the note do not also reach the app.
    EXPECT_TRUE(drain(b.sent).empty());
}

TEST_F(DesktopWindow, ARightOrMiddlePressRaisesTheWindowOnScreen) {
    open(false);
    FakeSession a = FakeSession::make(), b = FakeSession::make();
    open_two_sessions(a, b);
    const std::vector<std::string> one_on_top = {"taskora-app-win-2", "taskora-app-win-1"};
    const std::vector<std::string> two_on_top = {"taskora-app-win-1", "taskora-app-win-2"};
    for (ui::MouseButton button : {ui::MouseButton::Right, ui::MouseButton::Middle}) {
        SCOPED_TRACE(static_cast<int>(button));
        // Puts window 2 back on top before each button, as the round before has raised window 1.
        update([](View& v) { focus_app_window(v.state, 2); });
        // The element order is read anew at each call, because raising a window reorders the
        // desktop's children. The last id is the window on top.
        auto windows = [&] {
            auto ids = children_of("taskora-desktop");
            std::erase_if(ids, [](const std::string& id) { return !id.starts_with("taskora-app-win-"); });
            return ids;
        };
        ASSERT_EQ(windows(), two_on_top);
        ctx_.mouse_down(ctx_.center("taskora-stage-1"), button);
        ctx_.mouse_up(ctx_.center("taskora-stage-1"), button);
        ctx_.run_until_idle();
        EXPECT_EQ(windows(), one_on_top);
    }
    EXPECT_EQ(drain(a.sent).size(), 4u);  // Back down and up, Home down and up
}

TEST_F(DesktopWindow, APressOutsideTheNoteEndsTypingIntoIt) {
    open(false);
    FakeSession a = FakeSession::make();
    update([&](View& v) {
        v.state.show_notes_widget = true;
        open_app_window(v.state, v.services, "com.a");
        store_session_started(v.state, 1, std::move(a.handle));
    });
    // The note's centre is taken once for all cases. That holds because each press is released
    // where it began, so no window is dragged across the note.
    const auto note = ctx_.center("taskora-widget-note");
    struct Case {
        const char* where;
        ui::Point point;
        ui::MouseButton button;
    };
    const Case cases[] = {
        {"stage, left", ctx_.center("taskora-stage-1"), ui::MouseButton::Left},
        {"stage, right", ctx_.center("taskora-stage-1"), ui::MouseButton::Right},
        {"window header", ctx_.center("taskora-hdr-1"), ui::MouseButton::Left},
        {"empty desktop", {700, 250}, ui::MouseButton::Left},
        {"title bar", {400, 10}, ui::MouseButton::Left},
    };
    std::string typed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        ctx_.mouse_down(note);
        ctx_.mouse_up(note);
        ASSERT_TRUE(state().note_editing);
        ctx_.key_down("n", "n");
        // The note keeps its text from case to case, so the expected text grows by one letter each
        // round and ends as "nnnnn".
        typed += "n";
        ctx_.mouse_down(c.point, c.button);
        ctx_.mouse_up(c.point, c.button);
        EXPECT_FALSE(state().note_editing);
        EXPECT_EQ(settings::load_settings_from(dir_ / "tesk_settings.json").taskora_sticky_note, typed);
        // Drops what the press itself sent, such as Back for the right button on the stage, so
        // that the next drain sees just the x key.
        drain(a.sent);
        ctx_.key_down("x", "x");  // reaches the app, not the note
        EXPECT_EQ(state().sticky_note, typed);
        EXPECT_EQ(drain(a.sent), (std::vector<protocol::ControlMessage>{protocol::InjectKeycode{0, 52, 0, 0}}));
        ctx_.key_up("x");
    }
    // A press on the note itself keeps the typing there.
    ctx_.mouse_down(note);
    // The first press starts editing again after the last case ended it; the second is the one
    // under test, made while the note is already being edited.
    ctx_.mouse_down(note);
    EXPECT_TRUE(state().note_editing);
}

TEST_F(DesktopWindow, TheLoopShowsFramesAsPicturesAndAnIdleTickDrawsNothing) {
    open();
    update([](View& v) { open_app_window(v.state, v.services, "com.a"); });
    // Lets the ticks after the update settle before the build count is taken. The 100 ms that
    // follow hold about twelve ticks of 8 ms.
    ctx_.advance_clock(20ms);
    const auto builds = ctx_.window().frame_stats().builds;
    ctx_.advance_clock(100ms);
    EXPECT_EQ(ctx_.window().frame_stats().builds, builds);  // nothing changed, nothing built

    // The slot is shared with the window, so a frame published here is the one the next tick picks
    // up, just as if a session had delivered it.
    std::shared_ptr<video::FrameSlot> slot = state().windows[0].frame_slot;
    video::publish_video_frame(*slot, 2, 2, 0, std::vector<std::uint8_t>(16, 1));
    ctx_.advance_clock(8ms);
    EXPECT_NE(ctx_.find("taskora-pic-1"), nullptr);  // the first picture replaces the status text
    const auto after_first = ctx_.window().frame_stats().builds;
    std::shared_ptr<ui::PictureSource> picture;
    (void)ctx_.app().update_window<View>(id_,
                                         [&](View& v, ui::Window&, ui::Context<View>&) { picture = v.pictures.at(1); });
    const auto version = picture->version();
    video::publish_video_frame(*slot, 2, 2, 0, std::vector<std::uint8_t>(16, 2));
    ctx_.advance_clock(8ms);
    EXPECT_EQ(picture->version(), version + 1);
    EXPECT_EQ(ctx_.window().frame_stats().builds, after_first);  // later frames: picture only

    // The toast goes on the first tick at or after 4 s.
    update([](View& v) { show_toast(v.state, v.services, "Halo"); });
    ctx_.advance_clock(3900ms);
    EXPECT_NE(ctx_.find("taskora-toast"), nullptr);
    // 3900 + 120 = 4020 ms, more than one 8 ms tick past the limit, so a tick at or after 4 s has
    // certainly run.
    ctx_.advance_clock(120ms);
    EXPECT_EQ(ctx_.find("taskora-toast"), nullptr);
}

TEST_F(DesktopWindow, ClosingTheWindowEndsEverySessionAndClearsTheMarker) {
    open();
    FakeSession a = FakeSession::make();
    // Take the token before the handle is moved into the window; it still reports the stop after
    // the view and its handles are gone.
    const auto stop = a.handle.stop_token();
    update([&](View& v) {
        open_app_window(v.state, v.services, "com.a");
        store_session_started(v.state, 1, std::move(a.handle));
    });
    ctx_.click("taskora-win-close");
    ctx_.run_until_idle();
    EXPECT_TRUE(stop.stopped());
    EXPECT_FALSE(marker_->load());
    EXPECT_EQ(ctx_.app().window(id_), nullptr);
}

}  // namespace
}  // namespace tesk::app::taskora
