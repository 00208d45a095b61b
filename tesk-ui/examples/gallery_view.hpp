/*
 * Builds the whole element tree of a demo window afresh at each render, from a palette picked by
 * one process-wide flag and from a title and two images held by the view. The asset source serves
 * the SVG markup that the tree names by path, so the paths used in the view must match the keys it
 * registers. Control comes back through the callbacks placed in the tree: they move, minimize,
 * maximize, restore or close the window, or flip the theme flag and notify the view. Sections are
 * made as separate elements and joined under one root at the end of the render.
 */
#pragma once
// A view that shows what the framework draws: a 32 px title bar with window buttons, per-side
// borders, pills, per-corner radii, shadows, nested rounded clips, tinted icons, text weights
// and sizes, a BGRA image in contain and cover fit, 1 px rules, a top-bordered chip bar, a
// grid of tiles with centred labels and a line with colour emoji, in a dark or a light palette.
#include <array>
#include <map>
#include <memory>
#include <string>

#include "tesk-ui/app.hpp"
#include "tesk-ui/renderer.hpp"

namespace tesk::ui::gallery {

// The field order is part of the contract, because palette() fills this aggregate by position.
// Swapping two fields here without swapping both initializer lists would compile and silently
// exchange colours.
struct Palette {
    Rgba page, panel, line, highlight, text, muted, hover, alert;
};
// Both sets share the same alert colour and differ in the other seven. In the light set highlight
// and text are the same value, so a highlighted border there has the colour of the text.
inline Palette palette(bool light) {
    if (light)
        return {rgb(0xD0D8EC), rgb(0xE4E8F2), rgb(0x9AA8CC), rgb(0x151B21),
                rgb(0x151B21), rgb(0x3B456B), rgb(0xB2BFDF), rgb(0xEF4444)};
    return {rgb(0x151B21), rgb(0x0E1217), rgb(0x2D3652), rgb(0x99D5F9),
            rgb(0xFFF9F3), rgb(0xB1BDED), rgb(0x252F42), rgb(0xEF4444)};
}

// Holds its icons as strings in memory and hands out views of them. The map is filled in the
// constructor and not changed afterwards, so a span from load() stays valid for as long as this
// object lives.
class Icons final : public AssetSource {
public:
    Icons() {
        // Opening tag shared by the outline icons; each entry below adds its shapes and the
        // closing tag. Stroking with currentColor leaves the colour open, so one drawing can serve
        // any text colour.
        const std::string head =
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" )"
            R"(fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" )"
            R"(stroke-linejoin="round">)";
        files_["icons/x.svg"] = head + R"(<path d="M18 6 6 18M6 6l12 12"/></svg>)";
        files_["icons/minus.svg"] = head + R"(<path d="M5 12h14"/></svg>)";
        files_["icons/maximize.svg"] = head + R"(<rect x="4" y="4" width="16" height="16" rx="2"/></svg>)";
        // Does not use the shared opening tag because this shape is filled instead of stroked. The
        // fill is still currentColor, so it can be tinted like the others.
        files_["icons/record.svg"] =
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
            R"(<circle cx="12" cy="12" r="10" fill="currentColor"/></svg>)";
    }
    // Looks the path up by exact match and returns nullopt for one that is not registered. The
    // bytes are not copied, so the caller must not keep the span beyond the life of this object.
    std::optional<std::span<const std::uint8_t>> load(std::string_view path) const override {
        // The map compares std::string keys, so the string_view has to be turned into a string for
        // the lookup.
        auto it = files_.find(std::string(path));
        if (it == files_.end()) return std::nullopt;
        // The length is that of the markup alone, without the terminating zero.
        return std::span(reinterpret_cast<const std::uint8_t*>(it->second.data()), it->second.size());
    }

private:
    std::map<std::string, std::string> files_;
};

// A solid BGRA image.
inline std::shared_ptr<const PixelImage> solid_image(int w, int h, std::uint32_t rgb_hex) {
    auto img = std::make_shared<PixelImage>();
    // Each image takes its own id, even when two have the same size and colour.
    img->id = next_pixel_image_id();
    img->width = w;
    img->height = h;
    // The cast comes first so that the whole product is computed in size_t rather than int. A 200
    // by 100 image takes 80000 bytes, four per pixel with no padding between rows.
    img->bgra.resize(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < img->bgra.size(); i += 4) {
        // Blue goes first: 0x16A34A is stored as 4A, A3, 16, then FF for full opacity.
        img->bgra[i] = rgb_hex & 0xff;
        img->bgra[i + 1] = (rgb_hex >> 8) & 0xff;
        img->bgra[i + 2] = (rgb_hex >> 16) & 0xff;
        img->bgra[i + 3] = 0xff;
    }
    // Returning it as a pointer to const ends the writing stage; holders can share the pixels but
    // not change them through this pointer.
    return img;
}

// Returns a reference to the single flag, so callers can both read and assign it. It starts dark
// and is shared by all views in the process, not kept per window.
inline bool& light_theme() {
    static bool light = false;
    return light;
}

// The images are created with the view and reused by its renders, so redrawing does not fill pixel
// buffers again. Copies of a view share the same images through the pointers.
struct GalleryView {
    std::string title = "Tesk Halvane";
    std::shared_ptr<const PixelImage> square = solid_image(100, 100, 0x16A34A);
    std::shared_ptr<const PixelImage> wide = solid_image(200, 100, 0xD97706);
    int renders = 0;

    // Makes a 36 px wide button as tall as its parent; size affects the icon alone. The hover
    // colour is a separate argument so that the close button can pass alert while the others pass
    // the usual hover. No click handler is attached here: the caller adds it to the returned
    // element.
    Element window_button(const char* id, const char* icon, float size, Rgba hover, const Palette& p) {
        // The hover colour is captured by value, so the lambda does not depend on this call's
        // parameters still existing.
        return div()
            .id(id)
            .w(px(36))
            .h_full()
            .flex()
            .items_center()
            .justify_center()
            .cursor_pointer()
            .text_color(p.muted)
            .hover([hover](StyleRefinement& s) { s.bg(hover); })
            .child(svg(icon).size(px(size)));
    }

    // Reads the theme once at the start, so one tree is coloured from one palette throughout.
    Element render(Window& window, Context<GalleryView>& cx) {
        ++renders;
        const Palette p = palette(light_theme());
        // The drag area takes the width left over by the buttons and is their sibling, not their
        // parent, so a press on a button does not land in it. Moving starts on mouse down rather
        // than on click, since the button must still be held while the window is dragged.
        Element bar =
            div()
                .h(px(32))
                .w_full()
                .flex_shrink_0()
                .flex()
                .items_center()
                .justify_between()
                .bg(p.panel)
                .border_b(1)
                .border_color(p.line)
                .child(div()
                           .id("drag")
                           .flex_1()
                           .h_full()
                           .px(rems(0.75f))
                           .flex()
                           .items_center()
                           .text_size(px(12))
                           .font_weight(FontWeight::Medium)
                           .text_color(p.muted)
                           .on_mouse_down(MouseButton::Left,
                                          [](const MouseDownEvent&, Window& w, App&) { w.begin_move(); })
                           .child(title))
                .child(div()
                           .h_full()
                           .flex()
                           .items_center()
                           .child(div()
                                      .id("theme")
                                      .h_full()
                                      .px(rems(0.5f))
                                      .flex()
                                      .items_center()
                                      .cursor_pointer()
                                      .text_size(px(10))
                                      .text_color(p.muted)
                                      .hover([&](StyleRefinement& s) { s.bg(p.hover); })
                                      .on_click(cx.listener<ClickEvent>(
                                          [](GalleryView&, const ClickEvent&, Window&, Context<GalleryView>& c) {
                                              // The flag is flipped before notify() so that the
                                              // render it asks for sees the new value. The label
                                              // names the theme a click leads to: while dark it
                                              // reads "Terang", and after the click it reads
                                              // "Gelap". The view argument is unused because the
                                              // flag lives outside the view.
                                              light_theme() = !light_theme();
                                              c.notify();
                                          }))
                                      .child(light_theme() ? "Gelap" : "Terang"))
                           .child(window_button("win-min", "icons/minus.svg", 13, p.hover, p)
                                      .on_click([](const ClickEvent&, Window& w, App&) { w.minimize(); }))
                           .child(window_button("win-max", "icons/maximize.svg", 12, p.hover, p)
                                      .on_click([](const ClickEvent&, Window& w, App&) {
                                          // The window is asked for its state at the moment of the
                                          // click, so no copy of it is kept here that could go
                                          // stale.
                                          if (w.is_maximized())
                                              w.restore();
                                          else
                                              w.maximize();
                                      }))
                           .child(window_button("win-close", "icons/x.svg", 13, p.alert, p)
                                      .on_click([](const ClickEvent&, Window& w, App&) { w.remove_window(); })));

        // Each sample isolates a feature: a top border alone, a fully rounded fill, a single
        // rounded corner, then a card with border and shadow. The last pill has no fixed size and
        // grows from its padding and content; its icon and label both take the text colour set on
        // it.
        Element shapes = div()
                             .flex()
                             .items_center()
                             .gap(px(12))
                             .child(div().id("chip").w(px(80)).h(px(40)).border_t(4).border_color(p.highlight))
                             .child(div().id("pill").w(px(60)).h(px(24)).rounded_full().bg(p.alert))
                             .child(div().id("grip").w(px(16)).h(px(16)).rounded_tl(px(6)).bg(rgba(0x3B82F644)))
                             .child(div()
                                        .id("card")
                                        .w(px(100))
                                        .h(px(40))
                                        .rounded(px(12))
                                        .bg(p.panel)
                                        .border_1()
                                        .border_color(p.line)
                                        .shadow_lg())
                             .child(div()
                                        .id("rec")
                                        .px(px(8))
                                        .py(px(2))
                                        .rounded_full()
                                        .bg(p.alert)
                                        .flex()
                                        .items_center()
                                        .gap(px(4))
                                        .text_size(px(12))
                                        .text_color(p.text)
                                        .child(svg("icons/record.svg").size(px(9)))
                                        .child("REC"));

        // The stage is wider than tall, so the square image in contain fit is limited by height
        // and the near-black background shows at its sides. In cover fit the 200 by 100 image
        // fills a 100 by 100 box at scale 1, the larger of 100/200 and 100/100, and 100 px of its
        // width is clipped. The stage's rounded clip sits inside the screen's, which exercises
        // nested clips.
        Element images =
            div()
                .flex()
                .gap(px(16))
                .child(div()
                           .id("screen")
                           .w(px(220))
                           .h(px(120))
                           .rounded(px(20))
                           .overflow_hidden()
                           .bg(p.line)
                           .p(px(10))
                           .child(div()
                                      .id("stage")
                                      .size_full()
                                      .rounded(px(12))
                                      .overflow_hidden()
                                      .bg(rgb(0x06080C))
                                      .child(img(square).id("contain").size_full().object_fit(ObjectFit::Contain))))
                .child(div()
                           .id("cover-box")
                           .w(px(100))
                           .h(px(100))
                           .rounded(px(12))
                           .overflow_hidden()
                           .child(img(wide).id("cover").size_full().object_fit(ObjectFit::Cover)));

        // The colour is set once on the row, and the icons added below carry none of their own.
        Element icons = div().flex().items_center().gap(px(10)).text_color(p.text);
        // child() adds to the element in place, so its result can be ignored. The sizes include a
        // fractional one, 11.5 px.
        for (float s : {9.0f, 11.5f, 13.0f, 15.0f, 17.0f}) icons.child(svg("icons/x.svg").size(px(s)));

        Element texts = div().flex_col().gap(px(4)).text_color(p.text);
        // Size and weight change together, giving one sample line per pair.
        const std::pair<float, FontWeight> faces[] = {
            {9.5f, FontWeight::Normal}, {12, FontWeight::Medium}, {14, FontWeight::Semibold}, {18, FontWeight::Bold}};
        for (auto [size, weight] : faces)
            texts.child(div().text_size(px(size)).font_weight(weight).child("Tesk Halvane — Kontrol • 60 fps ⚡"));
        // The line height is given explicitly here, 40 px for 36 px text, unlike in the lines
        // above.
        texts.child(div().text_size(px(36)).line_height(px(40)).font_weight(FontWeight::Bold).child("12:45"));

        // Rows parted by 1 px rules at fractional positions: each rule is one pixel row.
        Element rules = div().flex_col().w(px(300)).text_size(px(12)).text_color(p.muted);
        // The two paddings add 12.5 px to a row, so with a whole-pixel text height each rule lands
        // half a pixel further off the grid than the one before.
        for (const char* label : {"Resolusi", "Bitrate", "Kodek"})
            rules.child(div().py(px(6.25f)).border_t(1).border_color(p.line).child(label));

        // A chip bar: only a top border each, centred labels, the chosen one highlighted.
        Element chips = div().id("chips").flex_row().gap(px(3)).w(px(300)).text_size(px(11)).text_center();
        // The bound must match the number of labels in the array below, which is indexed without a
        // check. Index 1, "1080p", is the chosen chip.
        for (int c = 0; c < 4; ++c) {
            // The index makes the ids distinct, "chip-0" to "chip-3". Equal shares of the 300 px
            // bar, less three gaps of 3 px, come to 72.75 px each. Hovering changes just the
            // border colour, not its width, so the labels do not shift.
            chips.child(div()
                            .id("chip-" + std::to_string(c))
                            .flex_1()
                            .pt(px(5))
                            .pb(px(2))
                            .border_t(4)
                            .border_color(c == 1 ? p.highlight : p.line)
                            .cursor_pointer()
                            .hover([&](StyleRefinement& st) { st.border_color(p.highlight); })
                            .child(std::array{"720p", "1080p", "1440p", "Asli"}[c]));
        }

        // A grid of tiles whose rows keep their height (content_start) with centred labels.
        Element tiles = div().id("tiles").flex_row().flex_wrap().content_start().gap(px(8)).w(px(320)).h(px(150));
        // Four tiles and three gaps need 4 × 72 + 3 × 8 = 312 px of the 320, and a fifth would not
        // fit, so the six names wrap into rows of four and two.
        for (const char* name : {"Kamera", "Galeri", "Pesan", "Peta", "Musik", "Catatan"}) {
            tiles.child(div()
                            .w(px(72))
                            .h(px(64))
                            .flex_col()
                            .items_center()
                            .justify_center()
                            .gap(px(4))
                            .rounded(px(8))
                            .bg(p.panel)
                            .border_1()
                            .border_color(p.line)
                            .text_center()
                            .text_size(px(11))
                            .child(svg("icons/record.svg").size(px(16)))
                            .child(name));
        }

        // Notification text with colour emoji next to tinted symbols.
        Element emoji =
            div().id("emoji").text_size(px(15)).child("Pesan baru dari Rani 😀👍 ❤️ — baterai ⚡ 80%");

        // Read again at each render, so the last line of the page reports the size this tree was
        // built for. The casts drop any fraction: 880.5 would be shown as 880.
        const Size vs = window.viewport_size();
        // The sections are moved in because the locals are not used again. The body's zero minimum
        // height lets it become shorter than its content, so a small window scrolls the body while
        // the title bar, which does not shrink, keeps its 32 px.
        return div()
            .id("root")
            .size_full()
            .flex_col()
            .bg(p.page)
            .text_color(p.text)
            .child(std::move(bar))
            .child(div()
                       .flex_1()
                       .min_h(px(0))
                       .p(px(16))
                       .flex_col()
                       .gap(px(16))
                       .overflow_y_scroll()
                       .child(std::move(shapes))
                       .child(std::move(images))
                       .child(std::move(icons))
                       .child(std::move(texts))
                       .child(std::move(rules))
                       .child(std::move(chips))
                       .child(std::move(tiles))
                       .child(std::move(emoji))
                       .child(div().text_size(px(11)).text_color(p.muted).child(
                           std::to_string(static_cast<int>(vs.width)) + " × " +
                           std::to_string(static_cast<int>(vs.height)))));
    }
};

}  // namespace tesk::ui::gallery
