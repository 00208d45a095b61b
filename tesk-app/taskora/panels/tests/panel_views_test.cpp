// The panels in the desktop window through the UI framework's test context: the dock, the app
// drawer with its keys and scrolling, quick settings, the widgets, the notification centre
// and drops on the root. No runtime: the phone work only shows its first state here.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tesk-app/settings/settings.hpp"
#include "tesk-app/taskora/glass.hpp"
#include "tesk-app/taskora/panels/panels.hpp"
#include "tesk-app/taskora/tests/desktop_fixture.hpp"
#include "tesk-app/taskora/tests/fake_session.hpp"
#include "tesk-app/theme/palette.hpp"
#include "tesk-ui/testing/test_app.hpp"

namespace tesk::app::taskora::panels {
namespace {

using taskora::testing::drain;
using taskora::testing::FakeSession;

// Opens the desktop window before each test. The tests then change the state through update or
// send input through ctx_, and read the result from state(), from the drawn elements or from the
// settings file.
class PanelWindow : public taskora::testing::DesktopWindowTest {
protected:
    PanelWindow() : DesktopWindowTest("taskora-panels") {}
    void SetUp() override {
        DesktopWindowTest::SetUp();
        open(false);
    }
    // Reads the file again at each call, so a check on it shows what was really saved and not just
    // what the state in memory holds.
    settings::Settings stored() { return settings::load_settings_from(dir_ / "tesk_settings.json"); }
    // Replaces the app list with com.app0 up to com.app(n-1). The list is cleared first because
    // the tests call this more than once on the same window.
    void catalogue(int n) {
        update([n](View& v) {
            v.state.app_list.clear();
            for (int i = 0; i < n; ++i) v.state.app_list.push_back("com.app" + std::to_string(i));
        });
    }
};

// ---- dock ----

TEST_F(PanelWindow, DockPinsWindowItemsAndBattery) {
    EXPECT_NE(ctx_.find("taskora-floating-dock"), nullptr);
    EXPECT_EQ(ctx_.find("taskora-tb-pin-0"), nullptr);
    const auto bar = ctx_.bounds("taskora-floating-dock");
    EXPECT_EQ(bar.origin.x, 16);
    // The window is 1240 wide, and 16 px on both sides leave 1208.
    EXPECT_EQ(bar.size, (ui::Size{1208, 50}));
    // The two pills close the bar: the battery, then the clock.
    auto pills = [&] { return ctx_.text_of("taskora-floating-dock"); };
    // text_of joins the texts of the whole dock without separators, so the dash of the missing
    // battery reading is directly followed by the clock. Comparing the end alone leaves out what
    // stands before the pills.
    EXPECT_TRUE(pills().ends_with("\u2014" + state().clock_text)) << pills();

    update([](View& v) {
        v.state.pinned_taskbar = {"com.a"};
        v.state.battery = adb::BatteryInfo{85, true, 31.4f};
        // Windows get their ids in opening order, so com.b is 1 and com.c is 2. The one opened
        // last has the focus, which is why item 2 carries the accent below.
        open_app_window(v.state, v.services, "com.b");
        open_app_window(v.state, v.services, "com.c");
    });
    EXPECT_NE(ctx_.find("taskora-tb-pin-0"), nullptr);
    EXPECT_EQ(ctx_.find("taskora-tb-pin-1"), nullptr);
    EXPECT_TRUE(pills().ends_with("85%+ \u2022 31\u00B0C" + state().clock_text)) << pills();
    const auto& g = glass_palette(0);
    EXPECT_EQ(ctx_.look("taskora-tb-win-2").background, g.accent);
    EXPECT_EQ(ctx_.look("taskora-tb-win-1").background, g.subtle_fill);

    // The focused window's item minimises it; a second click restores and focuses it.
    ctx_.click("taskora-tb-win-2");
    ctx_.mouse_move({600, 300});  // off the item: its look without the hover fill
    EXPECT_TRUE(state().windows[1].minimized);
    EXPECT_EQ(ctx_.look("taskora-tb-win-2").background, g.subtle_fill);
    ctx_.click("taskora-tb-win-2");
    EXPECT_FALSE(state().windows[1].minimized);
    EXPECT_EQ(state().focused_window, 2u);
    // A click on the item of a window without focus raises it, which moves it to the end of the
    // list. Positions in windows therefore change with the focus; the id is what stays the same,
    // and the dock items are named after it.
    ctx_.click("taskora-tb-win-1");
    EXPECT_EQ(state().windows.back().id, 1u);
}

TEST_F(PanelWindow, DockHoldsBackLeftPressesAndUnpinsOnARightPress) {
    update([](View& v) {
        v.state.quick_settings_open = true;
        v.state.pinned_taskbar = {"com.a", "com.b"};
    });
    // The dock keeps this press to itself. On the desktop behind it, a press would close the open
    // panels, so quick settings staying open shows that it did not get through.
    ctx_.mouse_down(ctx_.center("taskora-floating-dock"));  // the empty window strip
    EXPECT_TRUE(state().quick_settings_open);

    // The right press acts on going down. It removes the pin from the state and the file, and the
    // empty window list shows that it did not also open the app.
    ctx_.mouse_down(ctx_.center("taskora-tb-pin-0"), ui::MouseButton::Right);
    EXPECT_EQ(state().pinned_taskbar, std::vector<std::string>{"com.b"});
    EXPECT_EQ(stored().taskora_pinned_taskbar, std::vector<std::string>{"com.b"});
    EXPECT_TRUE(state().windows.empty());
    ASSERT_TRUE(state().toast);
    EXPECT_EQ(state().toast->first, "A dilepas dari Taskbar");
    // A left click on a pin opens its app.
    ctx_.click("taskora-tb-pin-0");
    ASSERT_EQ(state().windows.size(), 1u);
    EXPECT_EQ(state().windows[0].package, "com.b");
}

TEST_F(PanelWindow, DockButtonsOpenTheirPanels) {
    ctx_.click("taskora-files-btn");
    EXPECT_TRUE(state().files_open);
    // The first listing takes request number 1. With no runtime the read never finishes, so the
    // loading text stays and can be checked.
    EXPECT_EQ(state().files_request, 1u);
    EXPECT_EQ(ctx_.text_of("taskora-files-scroll"), "Membaca file terbaru di /sdcard/Download & Camera...");
    ctx_.click("taskora-qs-btn");
    EXPECT_FALSE(state().files_open);
    EXPECT_NE(ctx_.find("taskora-quick-settings"), nullptr);
    ctx_.click("taskora-notif-btn");
    EXPECT_TRUE(state().notifications_loading);
    EXPECT_EQ(ctx_.text_of("taskora-notif-title"), "Notifikasi HP (0)");
    EXPECT_EQ(ctx_.text_of("taskora-notif-scroll"), "Memuat notifikasi dari perangkat...");
    // Opening the drawer closes the notifications but leaves quick settings open. The checks below
    // need both panels, since the preset buttons appear in each.
    ctx_.click("taskora-tb-apps");
    EXPECT_TRUE(state().drawer_open);
    EXPECT_FALSE(state().notifications_open);
    EXPECT_TRUE(state().quick_settings_open);
    // Both rows of buttons show the same new_window_preset, so a choice made in the drawer must
    // light up in quick settings too.
    ctx_.click("taskora-preset-1080p");
    // Moves the pointer off the button, so that its plain fill is compared and not the hover fill.
    ctx_.mouse_move({600, 300});
    EXPECT_EQ(state().new_window_preset, WindowPreset::Hd1080);
    EXPECT_EQ(ctx_.look("taskora-preset-1080p").background, glass_palette(0).accent);
    EXPECT_EQ(ctx_.look("taskora-qs-res-1080p").background, glass_palette(0).accent);
    EXPECT_EQ(ctx_.look("taskora-preset-HP").background, glass_palette(0).subtle_fill);
}

// ---- drawer ----

TEST_F(PanelWindow, DrawerTitleContentAndTileGrid) {
    struct Case {
        int apps;
        std::string query;
        bool loading;
        std::string title;
        std::size_t tiles;
        std::string message;
    };
    // The title shows a plain total for an empty query and matches out of the total once anything
    // is typed, blanks included. Blanks alone filter nothing, hence 9/9. Matching ignores letter
    // case: APP1 finds com.app1, the single name of the nine that contains it. While the list is
    // loading, the tiles give way to a message, but the title keeps its count.
    const Case cases[] = {
        {0, "", false, "Aplikasi Android (0)", 0, "Tidak ada aplikasi ditemukan."},
        {9, "", false, "Aplikasi Android (9)", 9, ""},
        {9, "   ", false, "Aplikasi Android (9/9)", 9, ""},
        {9, "Zz", false, "Aplikasi Android (0/9)", 0, "Tidak ada aplikasi cocok dengan \"Zz\"."},
        {9, "APP1", false, "Aplikasi Android (1/9)", 1, ""},
        {9, "", true, "Aplikasi Android (9)", 0, "Memuat daftar aplikasi & ikon asli dari perangkat..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title + " " + c.query);
        catalogue(c.apps);
        // The three fields are set for each row because the window lives on between rows and would
        // carry over the last query and loading flag.
        update([&](View& v) {
            v.state.drawer_open = true;
            v.state.drawer_query = c.query;
            v.state.apps_loading = c.loading;
        });
        EXPECT_EQ(ctx_.text_of("taskora-drawer-title"), c.title);
        // Counts upwards from 0 to the first missing id, so a gap in the numbering would show up
        // as too few tiles.
        std::size_t tiles = 0;
        while (ctx_.find("taskora-drawer-app-" + std::to_string(tiles))) ++tiles;
        EXPECT_EQ(tiles, c.tiles);
        if (!c.message.empty()) {
            EXPECT_EQ(ctx_.text_of("taskora-drawer-scroll"), c.message);
        }
    }
    // Nine tiles lie on lines of 4, 4 and 1, from the content box's left edge.
    catalogue(9);
    // The last row of the table left loading on, which hides the tiles, so it has to be turned off
    // before their places are read.
    update([](View& v) {
        v.state.drawer_query.clear();
        v.state.apps_loading = false;
    });
    const auto panel = ctx_.bounds("taskora-app-drawer");
    EXPECT_EQ(panel.size, (ui::Size{510, 470}));
    std::vector<ui::Point> at;
    for (int i = 0; i < 9; ++i) at.push_back(ctx_.bounds("taskora-drawer-app-" + std::to_string(i)).origin);
    // Tiles are 110 wide with 8 between them, so the next one starts 118 further right. Four take
    // 4 * 110 + 3 * 8 = 464 px, which fits the 510 px panel after the 15 px inset; a fifth would
    // need 582 and goes to the next line.
    EXPECT_FLOAT_EQ(at[0].x, panel.origin.x + 15);
    EXPECT_FLOAT_EQ(at[1].x, at[0].x + 118);
    EXPECT_FLOAT_EQ(at[3].y, at[0].y);
    EXPECT_FLOAT_EQ(at[4].x, at[0].x);
    EXPECT_GT(at[4].y, at[3].y);
    EXPECT_FLOAT_EQ(at[7].y, at[4].y);
    EXPECT_FLOAT_EQ(at[8].x, at[0].x);
    EXPECT_GT(at[8].y, at[7].y);
    EXPECT_EQ(ctx_.bounds("taskora-drawer-app-0").size.width, 110);
}

TEST_F(PanelWindow, DrawerKeysAndButtons) {
    FakeSession a = FakeSession::make();
    update([&](View& v) {
        v.state.app_list = {"com.android.chrome", "com.whatsapp"};
        open_app_window(v.state, v.services, "com.whatsapp");
        // Connects the fake session to window 1 and gives up its handle. What the desktop sends to
        // the app can then be read from a.sent.
        store_session_started(v.state, 1, std::move(a.handle));
    });
    // The press on the app's stage may itself send input to the session. Whatever is waiting is
    // drained afterwards, so that the later check on a.sent sees the arrow key alone.
    ctx_.mouse_down(ctx_.center("taskora-stage-1"));
    ctx_.mouse_up(ctx_.center("taskora-stage-1"));
    (void)drain(a.sent);
    ctx_.click("taskora-tb-apps");
    ASSERT_TRUE(state().drawer_open);
    for (const char* t : {"c", "a", "f", "\u00E9"}) ctx_.key_down(t, std::string(t));
    EXPECT_EQ(state().drawer_query, "caf\u00E9");
    // Backspace removes a whole character: the accented e takes two bytes in UTF-8, and dropping
    // just one would leave broken text behind.
    ctx_.key_down("backspace");
    EXPECT_EQ(state().drawer_query, "caf");
    // A key whose text is a control character adds nothing to the query.
    ctx_.key_down("x", std::string("\x01"));
    EXPECT_EQ(state().drawer_query, "caf");
    // Enter without a match changes nothing.
    ctx_.key_down("enter");
    EXPECT_EQ(state().drawer_query, "caf");
    EXPECT_EQ(state().windows.size(), 1u);
    // An arrow goes on to the focused app window.
    ctx_.key_down("left");
    // The drawer uses text, backspace and Enter for its search, but leaves the arrows to the app
    // window that had the focus before it opened.
    EXPECT_FALSE(drain(a.sent).empty());
    EXPECT_EQ(state().drawer_query, "caf");

    // "Bersihkan" empties the query and disappears with it.
    ctx_.click("taskora-search-clear");
    EXPECT_EQ(state().drawer_query, "");
    EXPECT_EQ(ctx_.find("taskora-search-clear"), nullptr);

    // The pin button toggles the dock pin only.
    ctx_.click("taskora-pin-tb-0");
    EXPECT_EQ(state().pinned_taskbar, std::vector<std::string>{"com.android.chrome"});
    EXPECT_EQ(stored().taskora_pinned_taskbar, std::vector<std::string>{"com.android.chrome"});
    EXPECT_EQ(state().windows.size(), 1u);
    EXPECT_TRUE(state().drawer_open);
    EXPECT_EQ(ctx_.look("taskora-pin-tb-0").background, glass_palette(0).accent);

    // Enter with a match opens the first match and empties the query.
    for (const char* t : {"C", "H", "R"}) ctx_.key_down(t, std::string(t));
    ctx_.key_down("enter");
    EXPECT_EQ(state().drawer_query, "");
    // The match is found whatever the letter case. Opening it adds a second window and closes the
    // drawer, as the checks below show.
    ASSERT_EQ(state().windows.size(), 2u);
    EXPECT_EQ(state().windows[1].package, "com.android.chrome");
    EXPECT_FALSE(state().drawer_open);
}

// With a long list only the rows in view (and one more) are built; the scroll height stays the
// whole list's, and a tile scrolled into view appears with the id of its place in the list.
TEST_F(PanelWindow, DrawerBuildsOnlyTheTilesInView) {
    // 500 apps at four to a row make 125 rows, far more than the view holds.
    catalogue(500);
    update([](View& v) { v.state.drawer_open = true; });
    // Lists the indices of the tiles that exist in the current frame, in drawing order. 19 is the
    // length of the id prefix, so the rest of the id is the number. The result goes stale at the
    // next frame and has to be fetched again after each scroll.
    auto built = [&] {
        std::vector<int> tiles;
        for (const ui::FrameNode& n : ctx_.window().nodes()) {
            const std::string& id = n.element->element_id();
            if (id.starts_with("taskora-drawer-app-")) tiles.push_back(std::stoi(id.substr(19)));
        }
        return tiles;
    };
    const ui::Bounds area = ctx_.bounds("taskora-drawer-scroll");
    auto in_view = [&](const std::string& id) {
        const ui::Bounds b = ctx_.bounds(id);
        return b.bottom() > area.top() && b.top() < area.bottom();
    };
    // Looks the element up at each call, because scrolling builds a new frame and a kept reference
    // would point into the old one.
    auto scroll = [&]() -> const ui::ElementFrame& { return ctx_.get("taskora-drawer-scroll").element->frame(); };
    // The distance from one row's top to the next, measured from tiles 0 and 4, so it holds the
    // tile's height and the gap below it.
    const float row = ctx_.bounds("taskora-drawer-app-4").top() - ctx_.bounds("taskora-drawer-app-0").top();
    // The 8 px gap is part of each row's step, but there is none after the last row, so it is
    // taken off once. Were the height that of the built tiles alone, the end of the list could not
    // be scrolled to.
    EXPECT_FLOAT_EQ(scroll().content_size.height, 125 * row - 8) << "125 rows of 4";

    auto tiles = built();
    ASSERT_FALSE(tiles.empty());
    EXPECT_EQ(tiles.front(), 0);
    // Fewer than 40 tiles means fewer than ten rows, against 125 in the list.
    EXPECT_LT(tiles.size(), 40u);
    EXPECT_GT(ctx_.bounds("taskora-drawer-app-" + std::to_string(tiles.back())).bottom(), area.bottom())
        << "the rows built reach past the view";

    // Scrolled to the middle, then to the end: the tiles there are built, at their place.
    for (float lines : {-60.0f, -10000.0f}) {
        SCOPED_TRACE(lines);
        ctx_.scroll(ctx_.center("taskora-drawer-scroll"), 0, lines);
        // Taken after the scroll, since the request may be larger than the way left: the second
        // step of 10000 lines stops at the end of the list.
        const float offset = ctx_.window().scroll_offset(scroll().key);
        // The first row to build is the offset divided by the row step, rounded down, times four
        // tiles. With a step of 100 px and an offset of 250, 2.5 becomes row 2, which starts with
        // tile 8.
        const int first = static_cast<int>(offset / row) * 4;
        tiles = built();
        ASSERT_FALSE(tiles.empty());
        EXPECT_EQ(tiles.front(), first);
        const float top = ctx_.bounds("taskora-drawer-app-" + std::to_string(first)).top();
        // Together with the next check this places the first row less than one step above the
        // view's top. A higher one would be built for nothing, and a lower one would leave a blank
        // strip.
        EXPECT_LE(top, area.top()) << "the first row built covers the view's top";
        EXPECT_GT(top, area.top() - row);
        // The first tile built has its neighbour 118 px to the right, so the row starts in the
        // first column although the tiles before it do not exist.
        EXPECT_FLOAT_EQ(ctx_.bounds("taskora-drawer-app-" + std::to_string(first)).left(),
                        ctx_.bounds("taskora-drawer-app-" + std::to_string(first + 1)).left() - 118);
        EXPECT_LT(tiles.size(), 40u);
        EXPECT_FLOAT_EQ(scroll().content_size.height, 125 * row - 8);
    }
    EXPECT_EQ(built().back(), 499);
    EXPECT_TRUE(in_view("taskora-drawer-app-499"));
    // At the end of the scroll the last tile sits exactly on the lower edge, which holds only if
    // the height reserved for the rows left out is right.
    EXPECT_FLOAT_EQ(ctx_.bounds("taskora-drawer-app-499").bottom(), area.bottom());

    // A query that keeps a few apps shows them from the first, whatever the old offset.
    for (const char* t : {"4", "9"}) ctx_.key_down(t, std::string(t));
    // Fifteen of the 500 names contain 49, which fills four rows. The offset left from the end of
    // the long list lies far beyond them, so using it unchanged would build no tile at all.
    tiles = built();
    ASSERT_FALSE(tiles.empty());
    EXPECT_EQ(tiles.front(), 0);
}

TEST_F(PanelWindow, DrawerScrollIsKeptWhileOpenAndResetAfterClose) {
    catalogue(40);
    update([](View& v) { v.state.drawer_open = true; });
    // The offset is kept by the window under the element's key, not in the state. The key is
    // looked up anew because the element goes away while the drawer is closed.
    auto offset = [&] { return ctx_.window().scroll_offset(ctx_.get("taskora-drawer-scroll").element->frame().key); };
    EXPECT_EQ(offset(), 0);
    ctx_.scroll(ctx_.center("taskora-drawer-scroll"), 0, -3);
    const float scrolled = offset();
    EXPECT_GT(scrolled, 0);
    // Flipping the caret causes a redraw such as a blink does. The drawer must not jump back to
    // the top each time.
    update([](View& v) { v.state.caret_visible = !v.state.caret_visible; });
    EXPECT_FLOAT_EQ(offset(), scrolled);
    ctx_.click("taskora-drawer-close");
    EXPECT_EQ(ctx_.find("taskora-app-drawer"), nullptr);
    ctx_.click("taskora-tb-apps");
    EXPECT_EQ(offset(), 0);
}

TEST_F(PanelWindow, DrawerSearchPressEndsNoteEditing) {
    update([](View& v) {
        v.state.show_notes_widget = true;
        v.state.drawer_open = true;
    });
    // A press on the note starts its editing, so the key that follows is written into the note and
    // not into the drawer's query, although the drawer was open a moment before.
    ctx_.mouse_down(ctx_.center("taskora-widget-note"));
    ctx_.key_down("n", std::string("n"));
    EXPECT_EQ(state().sticky_note, "n");
    EXPECT_FALSE(state().drawer_open);  // the press on the note closed the panels
    // Opening the drawer ends the note editing, which sends the next key to the query. The note
    // keeps its single letter, in memory and in the file.
    ctx_.click("taskora-tb-apps");
    EXPECT_FALSE(state().note_editing);
    ctx_.key_down("q", std::string("q"));
    EXPECT_EQ(state().drawer_query, "q");
    EXPECT_EQ(state().sticky_note, "n");
    EXPECT_EQ(stored().taskora_sticky_note, "n");
}

// ---- quick settings ----

TEST_F(PanelWindow, QuickSettingsTilesPresetsAndWidgetToggles) {
    update([](View& v) { v.state.quick_settings_open = true; });
    const auto card = ctx_.bounds("taskora-quick-settings");
    EXPECT_EQ(card.size.width, 330);
    // Equal tops put these two tiles on one line, and the clipboard tile comes on a lower one.
    EXPECT_EQ(ctx_.bounds("taskora-qs-screenshot").origin.y, ctx_.bounds("taskora-qs-screenoff").origin.y);
    EXPECT_GT(ctx_.bounds("taskora-qs-clipboard").origin.y, ctx_.bounds("taskora-qs-screenoff").origin.y);

    ctx_.click("taskora-qs-screenoff");
    EXPECT_TRUE(state().screen_off);
    EXPECT_EQ(ctx_.text_of("taskora-qs-screenoff"), "Layar HP Mati");
    ctx_.platform().clipboard = "hi";
    // No app window is open here, so there is no session to hand the clipboard to, and the toast
    // asks for one even though the clipboard has text.
    ctx_.click("taskora-qs-clipboard");
    ASSERT_TRUE(state().toast);
    EXPECT_EQ(state().toast->first, "Buka minimal 1 aplikasi Taskora untuk sinkron clipboard");
    ctx_.click("taskora-qs-res-720p");
    EXPECT_EQ(state().new_window_preset, WindowPreset::Hd720);

    // Loaded after the preset was chosen, so the comparison at the end covers the widget toggles
    // alone.
    const auto before = stored();
    for (int i = 0; i < 4; ++i) {
        const std::string id = "taskora-qs-wid-" + std::to_string(i);
        // The widgets do not all have to start in the same state, so each one is compared with its
        // own earlier value.
        const bool was = widget_shown(state(), i);
        ctx_.click(id);
        ctx_.mouse_move({600, 400});
        EXPECT_NE(widget_shown(state(), i), was);
        // A widget that was shown is now off and has the normal text colour; one that was hidden
        // is now on and has the dark text that goes with the filled button.
        EXPECT_EQ(ctx_.look(id).text_color, was ? glass_palette(0).text_primary.with_alpha(1.0f) : ui::rgb(0x0B1420));
        ctx_.click(id);
    }
    EXPECT_EQ(stored(), before);
    EXPECT_TRUE(state().quick_settings_open);

    ctx_.click("taskora-qs-wallpaper");
    EXPECT_FALSE(state().quick_settings_open);
    EXPECT_TRUE(state().wallpaper_picker_open);
}

// ---- widgets ----

TEST_F(PanelWindow, WidgetsGeometryAndNoteEditingWithTheCaret) {
    // 435 is (1240 - 370) / 2. After the resize to 500 the box shrinks to its least width of 240
    // and is centred again at 130.
    const auto box = ctx_.bounds("taskora-widget-google");
    EXPECT_EQ(box.origin, (ui::Point{435, 48}));
    EXPECT_EQ(box.size, (ui::Size{370, 42}));
    ctx_.window().resize({500, 600});
    ctx_.run_until_idle();
    EXPECT_EQ(ctx_.bounds("taskora-widget-google").origin.x, 130);
    EXPECT_EQ(ctx_.bounds("taskora-widget-google").size.width, 240);
    // Back to the full size, because the presses below use positions and widgets laid out for 1240
    // x 740.
    ctx_.window().resize({1240, 740});
    ctx_.run_until_idle();

    // With the clock and the telemetry off and the note on, the note is at the column's top.
    update([](View& v) {
        v.state.show_clock_widget = false;
        v.state.show_telemetry_widget = false;
        v.state.show_notes_widget = true;
    });
    EXPECT_EQ(ctx_.bounds("taskora-widget-note").origin.y, 48);
    EXPECT_EQ(ctx_.text_of("taskora-note-body"), "Klik untuk menulis catatan cepat...");
    ctx_.mouse_down(ctx_.center("taskora-widget-note"));
    EXPECT_TRUE(state().note_editing);
    EXPECT_EQ(ctx_.text_of("taskora-note-body"), "| Ketik catatan di sini...");
    // The clear button is there only while the note has text, so it must be missing beside the
    // placeholder.
    EXPECT_EQ(ctx_.find("taskora-note-clear"), nullptr);
    ctx_.key_down("a", std::string("a"));
    EXPECT_EQ(ctx_.text_of("taskora-note-body"), "a|");
    EXPECT_EQ(stored().taskora_sticky_note, "a");
    update([](View& v) { v.state.caret_visible = false; });
    EXPECT_EQ(ctx_.text_of("taskora-note-body"), "a");
    // Enter inserts a line break in the note instead of ending the editing. Every key is saved at
    // once, which is why the file can be checked after each step.
    ctx_.key_down("enter");
    ctx_.key_down("enter");
    EXPECT_EQ(stored().taskora_sticky_note, "a\n\n");
    ctx_.key_down("backspace");
    EXPECT_EQ(stored().taskora_sticky_note, "a\n");
    ctx_.click("taskora-note-clear");
    EXPECT_EQ(stored().taskora_sticky_note, "");
    EXPECT_TRUE(state().note_editing);

    // The search box: typing, a press on the desktop keeps the text, Enter submits.
    ctx_.mouse_down(ctx_.center("taskora-widget-google"));
    EXPECT_TRUE(state().search_focused);
    EXPECT_FALSE(state().note_editing);
    ctx_.key_down("k", std::string("k"));
    ctx_.mouse_down({600, 400});
    EXPECT_FALSE(state().search_focused);
    // The G is the box's own mark and k the text kept. No caret follows it, because the press on
    // the desktop took the focus away.
    EXPECT_EQ(ctx_.text_of("taskora-widget-google"), "Gk");
    ctx_.mouse_down(ctx_.center("taskora-widget-google"));
    // The single letter has no dot, so it is searched for and not opened as an address. Submitting
    // empties the box and opens the browser's window.
    ctx_.key_down("enter");
    EXPECT_EQ(state().search_text, "");
    ASSERT_EQ(state().windows.size(), 1u);
    EXPECT_EQ(state().windows[0].package, "com.android.chrome");
    EXPECT_EQ(state().toast->first, "Membuka pencarian Google: k");
}

TEST_F(PanelWindow, TelemetryCardTexts) {
    EXPECT_EQ(ctx_.text_of("taskora-widget-battery"), "Membaca perangkat...");
    // With no reading the fill keeps its 4 px minimum. At 20% it is a fifth of the full 196 px, so
    // 39.2, and still red since 20 belongs to the low range; 42.0 is the first temperature drawn
    // in amber.
    EXPECT_EQ(ctx_.bounds("taskora-widget-battery-fill").size.width, 4);
    update([](View& v) { v.state.battery = adb::BatteryInfo{20, false, 42.0f}; });
    EXPECT_EQ(ctx_.text_of("taskora-widget-battery"), "Baterai 20%");
    EXPECT_NEAR(ctx_.bounds("taskora-widget-battery-fill").size.width, 39.2f, 0.01f);
    EXPECT_EQ(ctx_.look("taskora-widget-battery-fill").background, ALERT_RED);
    EXPECT_EQ(ctx_.look("taskora-widget-temp").text_color, TEMPERATURE_AMBER);
}

// ---- notifications and drops ----

TEST_F(PanelWindow, NotificationRowFocusesAnExistingWindow) {
    update([](View& v) {
        // Opened first, so this window has id 1, and com.other covers it with the focus. The click
        // on the notification then has something to change.
        open_app_window(v.state, v.services, "com.whatsapp");
        open_app_window(v.state, v.services, "com.other");
        v.state.notifications = {{"com.whatsapp", "Ani", "Halo"}, {"com.x", "", "only text"}};
        v.state.notifications_open = true;
    });
    EXPECT_EQ(ctx_.text_of("taskora-notif-title"), "Notifikasi HP (2)");
    // The row's texts run together without separators. The empty title adds nothing and leaves no
    // placeholder between the app's part and the message.
    EXPECT_EQ(ctx_.text_of("taskora-notif-item-1"), "XXonly text");
    ctx_.click("taskora-notif-item-0");
    EXPECT_FALSE(state().notifications_open);
    // The count stays at 2 because the app already has a window: it is focused and moved to the
    // end of the list instead of being opened twice.
    EXPECT_EQ(state().windows.size(), 2u);
    EXPECT_EQ(state().focused_window, 1u);
    EXPECT_EQ(state().windows.back().package, "com.whatsapp");
}

TEST_F(PanelWindow, DroppedFilesStartOneBatch) {
    // Both files go into one batch, so there is a single toast with their number rather than one
    // for each file.
    ctx_.drop({600, 300}, {"/tmp/a.txt", "/tmp/b.apk"});
    ASSERT_TRUE(state().toast);
    EXPECT_EQ(state().toast->first, "Memproses 2 file ke HP...");
    // Clears the first toast, so that the last check shows that an empty drop starts nothing.
    state().toast.reset();
    ctx_.drop({600, 300}, {});
    EXPECT_FALSE(state().toast);
}

}  // namespace
}  // namespace tesk::app::taskora::panels
