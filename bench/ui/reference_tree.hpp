#pragma once
// The framework's reference tree for the UI benchmarks: a cockpit-sized view of 140 option rows
// of 14 elements each under a title bar (about 2,000 elements), built by one builder in every
// benchmark that compares against it. `selected` picks the row whose second option shows as
// chosen (a benchmark that changes one option per frame moves it; -1: none).
#include <string>

#include "tesk-ui/app.hpp"
#include "tesk-ui/element.hpp"

namespace tesk::bench {

using namespace tesk::ui;

inline constexpr int ROWS = 140;  // 14 elements per row

inline Element option_row(int r, int selected = -1) {
    Element chips = div().flex_1().flex_row().gap(px(3));
    for (int c = 0; c < 5; ++c) {
        const bool on = r == selected ? c == 1 : c == 0;
        chips.child(div()
                        .id("ck-opt-" + std::to_string(r) + "-" + std::to_string(c))
                        .flex_1()
                        .pt(rems(0.375f))
                        .pb(px(2))
                        .border_t(4)
                        .border_color(on ? rgb(0x99D5F9) : rgb(0x2D3652))
                        .cursor_pointer()
                        .hover([](StyleRefinement& s) { s.border_color(rgb(0x99D5F9)); })
                        .on_click([](const ClickEvent&, Window&, App&) {})
                        .text_size(rems(0.75f))
                        .text_center()
                        .font_weight(on ? FontWeight::Bold : FontWeight::Normal)
                        .child("Opsi " + std::to_string(c)));
    }
    return div()
        .id("ck-row-" + std::to_string(r))
        .w_full()
        .flex_row()
        .items_end()
        .gap(rems(0.5f))
        .border_t(1)
        .border_color(rgb(0x2D3652))
        .child(div()
                   .w(px(78))
                   .flex_shrink_0()
                   .pb(px(3))
                   .text_size(rems(0.75f))
                   .text_color(rgb(0xB1BDED))
                   .child("Resolusi"))
        .child(std::move(chips));
}

inline Element reference_tree(int rows = ROWS, int selected = -1) {
    Element list = div().id("cockpit-scroll").flex_1().min_h(px(0)).flex_col().overflow_y_scroll().gap(px(6));
    for (int r = 0; r < rows; ++r) list.child(option_row(r, selected));
    return div()
        .size_full()
        .flex_col()
        .bg(rgb(0x151B21))
        .text_color(rgb(0xFFF9F3))
        .child(div().h(px(32)).w_full().flex_shrink_0().border_b(1).border_color(rgb(0x2D3652)).child("Tesk Halvane"))
        .child(std::move(list))
        .child(div().absolute().right(px(12)).bottom(px(12)).size(px(40)).rounded_full().shadow_md().bg(rgb(0x99D5F9)));
}

// The reference tree as a view.
struct Cockpit {
    int rows = ROWS;
    int selected = -1;
    Element render(Window&, Context<Cockpit>&) { return reference_tree(rows, selected); }
};

}  // namespace tesk::bench
