// The cockpit's PC-monitor card: header, rows and hint by the monitor list; the chips by the
// options or, while running, by the live state; the live block and the addresses; and the
// listeners' writes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tesk-app/pc_monitor/card.hpp"
#include "tesk-app/theme/palette.hpp"
#include "tesk-app/theme/tests/ui_fixture.hpp"

using namespace tesk::app::pc_monitor;
using namespace tesk::ui;
using tesk::app::theme::testing::show;
using tesk::ui::testing::TestAppContext;

namespace {

// Places the monitors side by side: index 1 starts at x = 1920. The device name is the same for
// all, so only the adapter name and index tell them apart.
MonitorInfo monitor(std::size_t index, bool primary, bool is_virtual = false, std::string adapter = "HDMI-1") {
    MonitorInfo m;
    m.device_name = "Monitor";
    m.adapter_name = std::move(adapter);
    m.index = index;
    m.left = static_cast<std::int32_t>(index) * 1920;
    m.width = 1920;
    m.height = 1080;
    m.primary = primary;
    m.is_virtual = is_virtual;
    return m;
}

// The workspace's side of the card: its fields and what the actions did.
struct Model {
    std::vector<MonitorInfo> monitors;
    PcMonitorOptions options;
    // Empty means not running; build() then passes null for the handle and for the live state.
    std::optional<PcMonitorHandle> running;
    std::vector<std::string> calls;

    // Builds the card afresh from the current fields. The actions hold `this` and r points into
    // `running`, so the model has to stay in place while the card is shown.
    Element build() {
        const PcMonitorHandle* r = running ? &*running : nullptr;
        PcMonitorCardActions a;
        a.edit = [this](App&, const PcMonitorCardActions::Edit& f) {
            // Applies the card's edit at once to the options and, during a run, to the live state,
            // so a test can check both right after a click.
            f(options, running && running->live ? running->live.get() : nullptr);
            calls.push_back("edit");
        };
        a.refresh = [this](App&) { calls.push_back("refresh"); };
        a.reopen = [this](App&) { calls.push_back("reopen"); };
        a.open_url = [this](const std::string& url) { calls.push_back("url " + url); };
        a.open_display_settings = [this](App&) { calls.push_back("display settings"); };
        return div().w(px(600)).flex_col().child(
            render_pc_monitor_card({monitors, options, r}, pc_monitor_card_facts(monitors, r != nullptr), a));
    }
    // Puts a run in place without a server. A nullopt address stands for a PC whose Wi-Fi address
    // was not found.
    void start(std::optional<std::string> wifi) {
        PcMonitorHandle h;
        h.usb_url = "http://127.0.0.1:27190/?t=tok";
        h.wifi_url = std::move(wifi);
        h.live = std::make_shared<PcMonitorLiveState>();
        running = std::move(h);
    }
};

// The model is declared before the app context and so destroyed after it, which keeps it alive for
// a window that still draws from it. The draw callback holds `this`, so a Card must not be moved
// once opened.
struct Card {
    Model m;
    TestAppContext t;
    void open() {
        show(t, {600, 900}, [this] { return m.build(); });
    }
    // Assigning a model field does not by itself draw anything; call this before looking at the
    // card again.
    void redraw() {
        t.window().refresh();
        t.run_until_idle();
    }
    // Selection is visible only as the highlight border, so this sees the last drawn state, not
    // the model.
    bool selected(const std::string& id) { return t.look(id).border_color == tesk::app::theme::palette().highlight; }
};

TEST(PcMonitorCard, HeaderRowsAndHintFollowTheMonitorList) {
    struct Case {
        std::vector<MonitorInfo> monitors;
        std::string header, hint;
        bool green;
    };
    // A virtual display decides the hint's text even when there are several monitors, and the
    // first one gives its adapter name. The green colour follows the count alone: one virtual
    // monitor is not green, three monitors are.
    const std::vector<Case> cases{
        {{},
         "Monitor PC Terdeteksi (0)",
         "Mode Mirror aktif (1 monitor). Untuk Extend Layar ke-2 terpisah, pasang Virtual Display Driver:",
         false},
        {{monitor(0, true)},
         "Monitor PC Terdeteksi (1)",
         "Mode Mirror aktif (1 monitor). Untuk Extend Layar ke-2 terpisah, pasang Virtual Display Driver:",
         false},
        {{monitor(0, true), monitor(1, false)},
         "Monitor PC Terdeteksi (2)",
         "Multi-Monitor Siap (2 layar) • Pilih Monitor 2 untuk layar terpisah",
         true},
        {{monitor(0, true, true, "parsec virtual display")},
         "Monitor PC Terdeteksi (1)",
         "Extend 2nd Monitor Siap • Virtual Display aktif (parsec virtual display)",
         false},
        {{monitor(0, true), monitor(1, false, true, "VIRTUAL-1"), monitor(2, false, true, "VIRTUAL-2")},
         "Monitor PC Terdeteksi (3)",
         "Extend 2nd Monitor Siap • Virtual Display aktif (VIRTUAL-1)",
         true},
    };
    for (const Case& c : cases) {
        // A new card for each case, so nothing drawn for one list is left for the next.
        Card card;
        card.m.monitors = c.monitors;
        card.open();
        EXPECT_EQ(card.t.text_of("ck-pcmon-header"), c.header);
        EXPECT_EQ(card.t.text_of("ck-pcmon-hint"), c.hint);
        EXPECT_EQ(card.t.look("ck-pcmon-hint").text_color == hsla(142, 0.76f, 0.36f, 1), c.green) << c.header;
        for (std::size_t i = 0; i < c.monitors.size(); ++i)
            EXPECT_NE(card.t.find("ck-pcmon-sel-" + std::to_string(i)), nullptr);
        // The row after the last must be missing; for the empty list that is row 0.
        EXPECT_EQ(card.t.find("ck-pcmon-sel-" + std::to_string(c.monitors.size())), nullptr);
        EXPECT_NE(card.t.find("ck-pcmon-vdd"), nullptr);
        EXPECT_NE(card.t.find("ck-pcmon-win-disp"), nullptr);
        EXPECT_EQ(card.t.find("ck-pm-live"), nullptr);
        EXPECT_EQ(card.t.find("ck-pm-reopen"), nullptr);
    }
}

TEST(PcMonitorCard, MonitorSelectionNeverReachesPastTheList) {
    Card card;
    card.m.monitors = {monitor(0, true), monitor(1, false)};
    // Index 5 with two monitors, as when a stored choice outlives an unplugged monitor. No row is
    // highlighted until a click stores a valid index.
    card.m.options.selected_monitor = 5;
    card.open();
    EXPECT_FALSE(card.selected("ck-pcmon-sel-0"));
    EXPECT_FALSE(card.selected("ck-pcmon-sel-1"));
    card.t.click("ck-pcmon-sel-1");
    EXPECT_EQ(card.m.options.selected_monitor, 1u);
    card.redraw();
    EXPECT_TRUE(card.selected("ck-pcmon-sel-1"));
    EXPECT_FALSE(card.selected("ck-pcmon-sel-0"));
    EXPECT_NE(card.t.text_of("ck-pcmon-sel-1").find("1920×1080"), std::string::npos);
}

TEST(PcMonitorCard, ChipsWriteTheOptionsAndUltraTajamSelectsOnlyItself) {
    Card card;
    card.m.monitors = {monitor(0, true)};
    card.open();
    // Defaults: 1280 wide, 30 fps at 78, view only, no rotation.
    for (const char* id : {"ck-pm-res-0", "ck-pm-q-0", "ck-pm-ctrl-0", "ck-pm-rot-0"})
        EXPECT_TRUE(card.selected(id)) << id;

    // Chips 0 and 2 both mean 30 fps, with quality 78 and 88, so a chip may count as selected only
    // when both values match.
    card.t.click("ck-pm-q-2");
    card.redraw();
    EXPECT_EQ(card.m.options.fps, 30u);
    EXPECT_EQ(card.m.options.quality, 88);
    EXPECT_TRUE(card.selected("ck-pm-q-2"));
    EXPECT_FALSE(card.selected("ck-pm-q-0"));  // same fps, other quality
    EXPECT_FALSE(card.selected("ck-pm-q-1"));

    card.t.click("ck-pm-res-2");
    card.t.click("ck-pm-rot-3");
    card.t.click("ck-pm-ctrl-1");
    // Width 0 asks for the monitor's own width.
    EXPECT_EQ(card.m.options.target_width, 0u);
    EXPECT_EQ(card.m.options.rotation, 3);
    EXPECT_EQ(card.m.options.control_mode, 1);

    card.t.click("ck-pcmon-refresh");
    card.t.click("ck-pcmon-vdd");
    card.t.click("ck-pcmon-win-disp");
    // The chip clicks above have already logged "edit" entries, so only the last three calls are
    // compared.
    EXPECT_EQ(
        std::vector<std::string>(card.m.calls.end() - 3, card.m.calls.end()),
        (std::vector<std::string>{"refresh", std::string("url ") + VIRTUAL_DISPLAY_DRIVER_URL, "display settings"}));
}

TEST(PcMonitorCard, LiveBlockAndAddresses) {
    Card card;
    card.m.monitors = {monitor(0, true)};
    card.m.start(std::nullopt);
    // This reference lasts only as long as the handle in `running` keeps the live state.
    PcMonitorLiveState& live = *card.m.running->live;
    // The rate is stored in tenths, so 123 is shown as 12.3 fps.
    live.fps_x10 = 123;
    live.kbps = 2450;
    live.open_streams = 2;
    live.out_width = 1280;
    live.out_height = 720;
    card.open();
    EXPECT_EQ(card.t.text_of("ck-pm-live"), "LIVE • 1280×720 • 12.3 fps • 2450 kbps • 2 klien");
    EXPECT_EQ(
        card.t.text_of("ck-pm-addr"),
        "USB (otomatis): http://127.0.0.1:27190/?t=tok   •   Wi-Fi (buka di browser HP/Tablet): Tidak terdeteksi");
    card.t.click("ck-pm-reopen");
    EXPECT_EQ(card.m.calls.back(), "reopen");

    // Only the Wi-Fi part changes; the redraw must replace "Tidak terdeteksi" with the address.
    card.m.running->wifi_url = "http://192.168.1.5:27190/?t=tok";
    card.redraw();
    EXPECT_NE(card.t.text_of("ck-pm-addr").find("HP/Tablet): http://192.168.1.5:27190/?t=tok"), std::string::npos);
}

TEST(PcMonitorCard, WhileRunningControlAndRotationFollowAndWriteTheLiveState) {
    Card card;
    card.m.monitors = {monitor(0, true)};
    // The stored options differ from the live values set below, so the selected chips show which
    // of the two the card reads.
    card.m.options.control_mode = 2;
    card.m.options.rotation = 1;
    card.m.start("http://192.168.1.5:27190/?t=tok");
    PcMonitorLiveState& live = *card.m.running->live;
    live.mode = 0;  // the phone switched to view only
    // Only the two lowest bits count as quarter turns, so 6 shows as 2.
    live.rotation = 6;
    card.open();
    EXPECT_TRUE(card.selected("ck-pm-ctrl-0"));
    EXPECT_FALSE(card.selected("ck-pm-ctrl-2"));
    EXPECT_TRUE(card.selected("ck-pm-rot-2"));  // 6 & 3

    // One click writes both places: the options, which outlast the run, and the live state, which
    // the run uses.
    card.t.click("ck-pm-ctrl-1");
    EXPECT_EQ(card.m.options.control_mode, 1);
    EXPECT_EQ(live.mode.load(), 1);
    card.t.click("ck-pm-rot-3");
    EXPECT_EQ(card.m.options.rotation, 3);
    // The click stores the plain value 3 and keeps nothing of the earlier 6.
    EXPECT_EQ(live.rotation.load(), 3);

    // A live byte the server never sets counts as view only.
    live.mode = 9;
    card.redraw();
    // The stored control mode is 1 by now, so chip 0 shows that an unknown live value falls back
    // to view only and not to the option.
    EXPECT_TRUE(card.selected("ck-pm-ctrl-0"));
    // Resolution and quality keep showing the stored options.
    EXPECT_TRUE(card.selected("ck-pm-res-0"));
}

}  // namespace
