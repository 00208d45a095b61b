// Hiding windows to the tray and bringing them back: with a fake tray, with none, and with
// the desktop's own (no tray host in the test run).
#include <gtest/gtest.h>

#include <thread>

#include "tesk-app/shell/assets.hpp"
#include "tesk-app/shell/tray.hpp"
#include "tesk-ui/render/image_decode.hpp"
#include "tesk-ui/testing/test_app.hpp"

namespace tesk::app::shell {
namespace {

struct Blank {
    ui::Element render(ui::Window&, ui::Context<Blank>&) { return ui::div().size_full(); }
};

ui::WindowId open_blank(ui::testing::TestAppContext& t) {
    return t.open_window({200, 200}, [](ui::Window&, ui::App& a) {
        return a.new_entity<Blank>([](ui::Context<Blank>&) { return Blank{}; });
    });
}

struct FakeTray {
    int shown = 0;
    std::function<void(platform::TrayEvent)> on_event;
    std::weak_ptr<void> token;
    TrayFactory factory() {
        return
            [this](std::function<void(platform::TrayEvent)> cb) -> std::expected<std::shared_ptr<void>, std::string> {
                ++shown;
                on_event = std::move(cb);
                auto t = std::make_shared<int>(0);
                token = t;
                return std::shared_ptr<void>(t);
            };
    }
};

class TrayTest : public ::testing::Test {
protected:
    void TearDown() override {
        restore_from_tray(t.app());
        set_tray_factory(nullptr);
    }
    ui::testing::TestAppContext t;
};

TEST_F(TrayTest, ClickOnTheIconRestoresEveryHiddenWindow) {
    FakeTray tray;
    set_tray_factory(tray.factory());
    const auto a = open_blank(t), b = open_blank(t);
    t.window(a).set_active(true);
    hide_to_tray(t.app());
    t.window(a).set_active(false);
    t.window(b).set_active(true);
    hide_to_tray(t.app());  // a second window while the icon is up: no second icon
    EXPECT_EQ(tray.shown, 1);
    EXPECT_FALSE(t.fake(a).is_visible());
    EXPECT_FALSE(t.fake(b).is_visible());
    // Middle click does nothing; the icon's events come from the tray's own thread.
    std::thread([&] { tray.on_event(platform::TrayEvent::SecondaryActivate); }).join();
    t.run_until_idle();
    EXPECT_FALSE(t.fake(a).is_visible());
    std::thread([&] { tray.on_event(platform::TrayEvent::Activate); }).join();
    t.run_until_idle();
    for (auto id : {a, b}) {
        EXPECT_TRUE(t.fake(id).is_visible());
        const auto& ops = t.fake(id).ops;
        EXPECT_EQ(std::vector<std::string>(ops.end() - 3, ops.end()),
                  (std::vector<std::string>{"show", "restore", "raise"}));
    }
    EXPECT_TRUE(tray.token.expired());  // the icon is gone
    EXPECT_FALSE(tray_icon_shown());
    // Hide again: a fresh icon, and the context-menu request brings the window back too.
    hide_to_tray(t.app());
    EXPECT_EQ(tray.shown, 2);
    std::thread([&] { tray.on_event(platform::TrayEvent::ContextMenu); }).join();
    t.run_until_idle();
    EXPECT_TRUE(t.fake(b).is_visible());
}

TEST_F(TrayTest, ASecondStartBringsTheWindowBackAndLeavesTheIcon) {
    FakeTray tray;
    set_tray_factory(tray.factory());
    const auto a = open_blank(t);
    t.window(a).maximize();
    t.window(a).set_active(true);
    hide_to_tray(t.app());
    ASSERT_FALSE(t.fake(a).is_visible());
    bring_back_window(t.app(), a);
    EXPECT_TRUE(t.fake(a).is_visible());
    EXPECT_FALSE(t.fake(a).is_maximized());
    const auto& ops = t.fake(a).ops;
    EXPECT_EQ(std::vector<std::string>(ops.end() - 3, ops.end()),
              (std::vector<std::string>{"show", "restore", "raise"}));
    EXPECT_TRUE(tray_icon_shown());
    EXPECT_EQ(hidden_windows(), std::vector<ui::WindowId>{a});
    // The icon still brings the same window to the front and goes.
    std::thread([&] { tray.on_event(platform::TrayEvent::Activate); }).join();
    t.run_until_idle();
    EXPECT_FALSE(tray_icon_shown());
    bring_back_window(t.app(), 999);  // no such window: nothing
}

TEST_F(TrayTest, NoTrayShowsTheWindowAgainAtOnce) {
    set_tray_factory([](auto) -> std::expected<std::shared_ptr<void>, std::string> {
        return std::unexpected(std::string("no tray host"));
    });
    const auto w = open_blank(t);
    hide_to_tray(t.app());
    t.run_until_idle();
    EXPECT_TRUE(t.fake(w).is_visible());
    EXPECT_TRUE(hidden_windows().empty());
}

TEST(TrayIconPicture, IsTheProgramsOwnLogo) {
    const auto o = tray_icon_options();
    EXPECT_EQ(o.tooltip, TRAY_TIP);
    auto bytes = EmbeddedAssets{}.load("icons/tesk-logo.png");
    ASSERT_TRUE(bytes);
    auto logo = ui::decode_image(*bytes);
    ASSERT_TRUE(logo.has_value());
    ASSERT_EQ(o.pixmaps.size(), 2u);
    const auto& full = o.pixmaps.front();
    ASSERT_EQ(full.width, logo->width);
    ASSERT_EQ(full.height, logo->height);
    ASSERT_EQ(full.argb.size(), logo->bgra.size());
    // Every pixel, reordered from the decoder's B, G, R, A to the hosts' A, R, G, B.
    bool same = true;
    int opaque = 0;
    for (std::size_t i = 0; i + 3 < full.argb.size(); i += 4) {
        same = same && full.argb[i] == logo->bgra[i + 3] && full.argb[i + 1] == logo->bgra[i + 2] &&
               full.argb[i + 2] == logo->bgra[i + 1] && full.argb[i + 3] == logo->bgra[i];
        opaque += full.argb[i] == 255;
    }
    EXPECT_TRUE(same);
    EXPECT_GT(opaque, 0) << "the picture is not blank";
    EXPECT_EQ(o.pixmaps[1].width, 32);
    EXPECT_EQ(o.pixmaps[1].height, 32);
}

TEST_F(TrayTest, DesktopWithoutATrayHostGivesTheWindowBack) {
    // The test run has no session bus and no tray host: the real icon cannot be shown.
    if (auto probe = system_tray_factory()([](platform::TrayEvent) {})) GTEST_SKIP() << "a tray host is running";
    set_tray_factory(system_tray_factory());
    const auto w = open_blank(t);
    hide_to_tray(t.app());
    t.run_until_idle();
    EXPECT_TRUE(t.fake(w).is_visible());
}

}  // namespace
}  // namespace tesk::app::shell
