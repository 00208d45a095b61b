#pragma once
// A root view whose tree comes from a function, for tests.
#include <functional>
#include <utility>

#include "tesk-ui/testing/test_app.hpp"

namespace tesk::ui::testing {

struct TreeView {
    std::function<Element()> build;
    int renders = 0;
    Element render(Window&, Context<TreeView>&) {
        ++renders;
        return build();
    }
};

inline WindowId show_tree(TestAppContext& t, Size size, std::function<Element()> build, float rem = 16) {
    return t.open_window(
        size,
        [b = std::move(build)](Window&, App& app) mutable {
            return app.new_entity<TreeView>([&](Context<TreeView>&) { return TreeView{std::move(b)}; });
        },
        rem);
}

}  // namespace tesk::ui::testing
