// The title bar: its title over status, session state, frame statistics and window kind; which
// pills and buttons each window gets; and the window operations on fake windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tesk-app/theme/palette.hpp"
#include "tesk-app/theme/tests/ui_fixture.hpp"
#include "tesk-app/theme/titlebar.hpp"

using namespace tesk::app::theme;
using namespace tesk::ui;
using tesk::app::theme::testing::show;
using tesk::app::theme::testing::ThemeScope;
using tesk::protocol::SessionState;
using tesk::ui::testing::TestAppContext;

namespace {

// Pins the order in which title sources win: a status message first, then the connecting message,
// then the streaming titles, and the plain product name for idle and failed. Only the last two
// groups differ between the main and the mirror window.
TEST(TitleBar, TitleTable) {
    struct Case {
        std::optional<std::string> status;
        SessionState state;
        std::uint32_t stats_width;
        std::string main, mirror;
    };
    const SessionState streaming = SessionState::streaming("Pixel 7", 1080, 2400);
    // The last two rows differ only in the statistics width. With 1080 the mirror title is the
    // statistics line; with 0 it falls back to the device name, while the main title stays the
    // same.
    const std::vector<Case> cases{
        {"Editor Keymap (Alt+K selesai)", streaming, 1080, "Editor Keymap (Alt+K selesai)",
         "Editor Keymap (Alt+K selesai)"},
        {"Gagal tarik file", SessionState::idle(), 0, "Gagal tarik file", "Gagal tarik file"},
        {std::nullopt, SessionState::connecting("Menghubungkan ke R58N..."), 0, "Menghubungkan ke R58N...",
         "Menghubungkan ke R58N..."},
        {std::nullopt, SessionState::idle(), 0, "Tesk Halvane", "Tesk Halvane — Mirror"},
        {std::nullopt, SessionState::failed("socket closed"), 0, "Tesk Halvane", "Tesk Halvane — Mirror"},
        {std::nullopt, streaming, 1080, "Tesk Halvane — Kontrol (Pixel 7)", "1080x2400 • 60.0 fps • 8000 kbps"},
        {std::nullopt, streaming, 0, "Tesk Halvane — Kontrol (Pixel 7)", "Tesk Halvane — Pixel 7"},
    };
    for (const Case& c : cases) {
        TitleBarInput in;
        in.status_message = c.status;
        in.session_state = c.state;
        in.streaming = c.state.is_streaming();
        // The rate is deliberately not a round number: 59.96 has to appear as 60.0, which checks
        // rounding to one decimal.
        in.stats = {.sequence = 9, .width = c.stats_width, .height = 2400, .fps = 59.96f, .kbps = 8000};
        EXPECT_EQ(titlebar_title(in, WindowKind::Main), c.main);
        EXPECT_EQ(titlebar_title(in, WindowKind::Mirror), c.mirror);
    }
    // The statistics line needs the caller's streaming flag.
    TitleBarInput in;
    // Session state and width both speak for a statistics line here, but the separate streaming
    // flag is not set, so the device name is expected.
    in.session_state = streaming;
    in.stats.width = 1080;
    EXPECT_EQ(titlebar_title(in, WindowKind::Mirror), "Tesk Halvane — Pixel 7");
}

// Holds what one title bar is built from and can build it repeatedly. The tests copy it into the
// view's function, so changes made to the original after the window opens have no effect. With no
// calls vector, the actions do nothing.
struct Bar {
    TitleBarInput input;
    WindowKind kind = WindowKind::Main;
    std::vector<std::string>* calls = nullptr;
    Element build() const {
        // Makes one action that appends its name. The pointer is captured by value, so copies of
        // the bar record into the same vector, which must outlive the window.
        auto note = [calls = calls](std::string name) {
            return [calls, name](Window&, App&) {
                if (calls) calls->push_back(name);
            };
        };
        // The actions are filled by position, so this order has to match the fields of
        // TitleBarActions. A swapped pair would record the wrong name for a click.
        TitleBarActions a{note("rec"), note("theme"), note("help"), note("tray"), note("close")};
        return div().size_full().flex_col().id("tesk-root").child(render_titlebar(input, kind, std::move(a)));
    }
};

TEST(TitleBar, PillsAndButtonsPerKind) {
    // Each row lists only the ids it is about, not the whole bar. The REC pill needs both
    // streaming and recording, whereas the PAUSE pill shows for a paused input even when nothing
    // streams.
    struct Case {
        WindowKind kind;
        bool streaming, recording, paused;
        std::vector<std::string> present, absent;
    };
    const std::vector<std::string> main_only{"win-theme-toggle", "win-help-btn", "win-tray"};
    const std::vector<Case> cases{
        {WindowKind::Main,
         false,
         false,
         false,
         {"main-titlebar-drag", "win-theme-toggle", "win-help-btn", "win-tray", "win-min", "win-max", "win-close"},
         {"mirror-titlebar-drag", "tb-rec-pill", "tb-pause-pill"}},
        {WindowKind::Mirror,
         false,
         false,
         false,
         {"mirror-titlebar-drag", "win-min", "win-max", "win-close"},
         {"main-titlebar-drag", "win-theme-toggle", "win-help-btn", "win-tray", "tb-rec-pill"}},
        // A recording still held while nothing streams shows no REC pill.
        {WindowKind::Main, false, true, true, {"tb-pause-pill"}, {"tb-rec-pill"}},
        {WindowKind::Main, true, true, false, {"tb-rec-pill"}, {"tb-pause-pill"}},
        {WindowKind::Mirror, true, true, true, {"tb-rec-pill", "tb-pause-pill"}, {}},
        {WindowKind::Mirror, true, false, false, {}, {"tb-rec-pill"}},
    };
    for (const Case& c : cases) {
        TestAppContext t;
        Bar bar;
        bar.kind = c.kind;
        bar.input.streaming = c.streaming;
        bar.input.recording_active = c.recording;
        bar.input.paused = c.paused;
        show(t, {880, 100}, [bar] { return bar.build(); });
        // Uses find, which gives null for an id that is not in the tree, so that presence and
        // absence can be tested in the same way.
        for (const std::string& id : c.present) EXPECT_NE(t.find(id), nullptr) << id;
        for (const std::string& id : c.absent) EXPECT_EQ(t.find(id), nullptr) << id;
    }
}

TEST(TitleBar, LooksAndThemeCaption) {
    for (bool light : {false, true}) {
        ThemeScope scope(light);
        const Palette& p = palette_for(light);
        TestAppContext t;
        Bar bar;
        bar.input.paused = true;
        // The theme reaches the bar by two routes: this input field and the process-wide flag set
        // by the scope. Both are set alike, as a mismatch could pair one theme's caption with the
        // other's colours.
        bar.input.light_theme = light;
        show(t, {880, 100}, [bar] { return bar.build(); });
        // The bar is 32 px high with a 1 px bottom rule under the drag area.
        const FrameNode& drag = t.get("main-titlebar-drag");
        EXPECT_FLOAT_EQ(t.window().nodes().at(drag.parent).bounds.size.height, 32);
        EXPECT_FLOAT_EQ(drag.bounds.size.height, 31);
        // The caption names the theme a click leads to, not the current one: Gelap (dark) while
        // light, Terang (light) while dark.
        EXPECT_EQ(t.text_of("win-theme-toggle"), light ? "Gelap" : "Terang");
        EXPECT_EQ(t.look("tb-pause-pill").background, rgb(0xD97706));
        EXPECT_EQ(t.look("tb-pause-pill").text_color, p.on_amber);
        EXPECT_EQ(t.look("win-tray").text_color, p.faint_text);
        EXPECT_EQ(t.look("win-help-btn").text_color, p.muted_text);
        EXPECT_FLOAT_EQ(t.bounds("win-close").size.width, 36);
        // The buttons sit at the right edge, the drag area takes the rest.
        const Bounds close = t.bounds("win-close");
        EXPECT_FLOAT_EQ(close.origin.x + close.size.width, 880);
        // The close button has its own red hover, the same literal in both themes, whereas the
        // maximise button uses the ordinary hover colour of the palette.
        t.mouse_move(t.center("win-close"));
        EXPECT_EQ(t.look("win-close").background, rgb(0xEF4444));
        t.mouse_move(t.center("win-max"));
        EXPECT_EQ(t.look("win-max").background, p.button_hover);
    }
}

// A 10 KB name with control characters keeps the bar on one line: the title is cut with an
// ellipsis before the pills and buttons, which keep their places at the right edge.
TEST(TitleBar, HostileDeviceNameStaysOnOneLine) {
    // The newline would add a second line and the escape byte is a control character; both come
    // before the long run of W, so they lie in the part that stays visible after the cut.
    const std::string name = "Pixel\n\x1b[31m" + std::string(10240, 'W');
    for (const WindowKind kind : {WindowKind::Main, WindowKind::Mirror}) {
        TestAppContext t;
        Bar bar;
        bar.kind = kind;
        bar.input.session_state = SessionState::streaming(name, 1080, 2400);
        bar.input.streaming = true;
        bar.input.recording_active = true;
        bar.input.paused = true;
        show(t, {880, 100}, [bar] { return bar.build(); });
        const std::string drag_id = kind == WindowKind::Main ? "main-titlebar-drag" : "mirror-titlebar-drag";
        const Bounds drag = t.bounds(drag_id);
        EXPECT_FLOAT_EQ(t.window().nodes().at(t.get(drag_id).parent).bounds.size.height, 32);
        // The raw name holds both control characters, so finding neither shows that the title was
        // cleaned on its way into the bar.
        const std::string title = t.text_of(drag_id);
        EXPECT_EQ(title.find('\n'), std::string::npos);
        EXPECT_EQ(title.find('\x1b'), std::string::npos);
        // The one laid-out line ends with the ellipsis, inside the drag area.
        const FrameNode* text_node = nullptr;
        // The title text has no id, so it is found through its parent. Nodes refer to parents by
        // index and a negative index means none, which is why that test comes before the cast and
        // the lookup.
        for (const FrameNode& n : t.window().nodes())
            if (n.element->kind() == ElementKind::Text && n.parent >= 0 &&
                t.window().nodes()[static_cast<std::size_t>(n.parent)].element->element_id() == drag_id)
                text_node = &n;
        ASSERT_NE(text_node, nullptr);
        const auto& layout = *text_node->element->frame().text_layout;
        // Exactly one line is required before its last glyph is read. That glyph's id is compared
        // with the code point of the ellipsis, U+2026, so the check relies on the test's text
        // layout using code points as glyph ids.
        ASSERT_EQ(layout.lines.size(), 1u);
        EXPECT_EQ(layout.lines[0].glyphs.back().glyph_id, 0x2026u);
        EXPECT_LE(text_node->bounds.right(), drag.right() + 0.01f);
        for (const char* id : {"tb-pause-pill", "tb-rec-pill", "win-min", "win-max", "win-close"}) {
            const Bounds b = t.bounds(id);
            // Each pill and button must start where the title ends or further right, and end
            // inside the 880 px window. The 0.01 px margin absorbs float rounding, and the width
            // check catches a button squeezed to nothing.
            EXPECT_GE(b.left(), text_node->bounds.right() - 0.01f) << id;
            EXPECT_LE(b.right(), 880.01f) << id;
            EXPECT_GT(b.size.width, 0) << id;
        }
        EXPECT_FLOAT_EQ(t.bounds("win-close").right(), 880);
    }
}

// All steps share one window and each starts from the state the previous one left, so they cannot
// be reordered freely. The fake window logs its operations, and the bar's own actions go to the
// calls vector.
TEST(TitleBar, WindowOperationsOnFakeWindows) {
    TestAppContext t;
    std::vector<std::string> calls;
    Bar bar;
    bar.calls = &calls;
    show(t, {880, 300}, [bar] { return bar.build(); });

    // The same button toggles: the first click maximises and the second restores, leaving the
    // window in its normal state.
    t.click("win-max");
    t.click("win-max");
    EXPECT_EQ(t.fake().ops, (std::vector<std::string>{"maximize", "restore"}));

    // Dragging a maximised window restores it, then starts the move loop.
    t.click("win-max");
    // Drops the entries of the clicks above, so the next check sees only what the press causes.
    t.fake().ops.clear();
    t.mouse_down(t.center("main-titlebar-drag"));
    EXPECT_EQ(t.fake().ops, (std::vector<std::string>{"restore", "move"}));
    t.mouse_up(t.center("main-titlebar-drag"));
    t.fake().ops.clear();
    // A right press does not move it.
    t.mouse_down(t.center("main-titlebar-drag"), MouseButton::Right);
    t.mouse_up(t.center("main-titlebar-drag"), MouseButton::Right);
    EXPECT_TRUE(t.fake().ops.empty());
    // The earlier drag already restored the window, so this press starts the move loop without
    // another restore.
    t.mouse_down(t.center("main-titlebar-drag"));
    EXPECT_EQ(t.fake().ops, (std::vector<std::string>{"move"}));
    t.mouse_up(t.center("main-titlebar-drag"));

    t.click("win-min");
    EXPECT_TRUE(t.fake().minimized);
    for (const char* id : {"win-theme-toggle", "win-help-btn", "win-tray"}) t.click(id);
    EXPECT_EQ(calls, (std::vector<std::string>{"theme", "help", "tray"}));

    // The id is copied while the window still exists, since closing removes it from the app and
    // the final lookup must give null. The close action has to run as well.
    const WindowId id = t.window().id();
    t.click("win-close");
    EXPECT_EQ(calls.back(), "close");
    EXPECT_EQ(t.app().window(id), nullptr);
}

}  // namespace
