#pragma once
// The desktop window as the tests open it: its files in a folder of the test's own, no catalogue
// load and no loop unless asked; and the fixture of the tests that drive it through the UI
// framework's test context.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tesk-app/taskora/desktop_view.hpp"
#include "tesk-app/theme/palette.hpp"
#include "tesk-ui/testing/test_app.hpp"

namespace tesk::app::taskora::testing {

// The opening of a desktop window for "fake-1": the settings file and the icon folder in `dir`,
// the wallpapers of `wallpapers`.
inline DesktopOpening test_opening(const std::filesystem::path& dir, std::string device_label,
                                   std::filesystem::path wallpapers) {
    DesktopOpening o;
    o.serial = "fake-1";
    o.device_label = std::move(device_label);
    o.open_marker = std::make_shared<std::atomic<bool>>(true);
    o.settings_file = dir / "tesk_settings.json";
    o.icon_folder = dir / "icons";
    o.wallpaper_folders = std::vector<std::filesystem::path>{std::move(wallpapers)};
    o.load_catalog = false;
    o.start_loop = false;
    return o;
}

// A desktop window of "Fake Phone" in the test context, its files in
// <tmp>/<prefix>-<pid>-<test name>; open() opens it, the dark app theme is set.
class DesktopWindowTest : public ::testing::Test {
protected:
    explicit DesktopWindowTest(std::string prefix) : prefix_(std::move(prefix)) {}
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() / (prefix_ + "-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "icons");
        theme::set_light_theme(false);
    }
    void TearDown() override {
        if (ctx_.app().window(id_)) ctx_.app().close_window_now(id_);
        ctx_.run_until_idle();
        std::filesystem::remove_all(dir_);
    }
    void open(bool loop = true) {
        DesktopOpening o = test_opening(dir_, "Fake Phone", dir_ / "wallpaper");
        o.open_marker = marker_;
        o.start_loop = loop;
        id_ = open_desktop_window(ctx_.app(), std::move(o));
        ctx_.use_window(id_);
        ctx_.run_until_idle();
    }
    // Runs `f` on the view, then lets the window draw it.
    template <typename F>
    void update(F f) {
        (void)ctx_.app().update_window<TaskoraDesktopView>(
            id_, [&](TaskoraDesktopView& v, ui::Window&, ui::Context<TaskoraDesktopView>& cx) {
                f(v);
                cx.notify();
            });
        ctx_.run_until_idle();
    }
    // The text nodes inside the element with this id, at any depth, in frame order.
    std::vector<const ui::FrameNode*> texts_under(std::string_view id) {
        const auto& nodes = ctx_.window().nodes();
        const ui::FrameNode& box = ctx_.get(id);
        std::vector<const ui::FrameNode*> texts;
        for (const ui::FrameNode& n : nodes) {
            if (n.element->kind() != ui::ElementKind::Text) continue;
            for (int p = n.parent; p >= 0; p = nodes[static_cast<std::size_t>(p)].parent)
                if (&nodes[static_cast<std::size_t>(p)] == &box) {
                    texts.push_back(&n);
                    break;
                }
        }
        return texts;
    }
    DesktopState& state() {
        DesktopState* s = nullptr;
        (void)ctx_.app().update_window<TaskoraDesktopView>(
            id_, [&](TaskoraDesktopView& v, ui::Window&, ui::Context<TaskoraDesktopView>&) { s = &v.state; });
        return *s;
    }

    std::string prefix_;
    std::filesystem::path dir_;
    ui::testing::TestAppContext ctx_;
    ui::WindowId id_ = 0;
    std::shared_ptr<std::atomic<bool>> marker_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace tesk::app::taskora::testing
