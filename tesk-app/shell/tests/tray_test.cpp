// Hiding windows to the tray and bringing them back: with a fake tray, with none, and with
// the desktop's own (no tray host in the test run).
#include <gtest/gtest.h>

#include <thread>

#include "tesk-app/shell/tray.hpp"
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
