#pragma once
// A root view whose tree comes from a function, and a theme guard, for the builder tests.
#include <functional>
#include <utility>

#include "tesk-app/theme/palette.hpp"
#include "tesk-ui/testing/test_app.hpp"

namespace tesk::app::theme::testing {

struct FnView {
    std::function<ui::Element()> build;
    ui::Element render(ui::Window&, ui::Context<FnView>&) { return build(); }
};

inline ui::WindowId show(ui::testing::TestAppContext& t, ui::Size size, std::function<ui::Element()> build) {
    return t.open_window(size, [b = std::move(build)](ui::Window&, ui::App& app) mutable {
        return app.new_entity<FnView>([&](ui::Context<FnView>&) { return FnView{std::move(b)}; });
    });
}

// Sets the theme flag for one test and puts the dark default back.
struct ThemeScope {
    explicit ThemeScope(bool light) { set_light_theme(light); }
    ~ThemeScope() { set_light_theme(false); }
};

}  // namespace tesk::app::theme::testing
