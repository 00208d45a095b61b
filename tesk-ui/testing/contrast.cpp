/*
 * Rebuilds the colours behind each text from the frame's node tree and measures the contrast
 * between the two. `texts_on_grounds` does the reading, `low_contrast_texts` filters its entries
 * and formats them as lines, and the hovered variant compares such lines before and during each
 * hover. The lines therefore serve both as messages and as comparison keys, so a change to their
 * format also changes what counts as new.
 */
#include "tesk-ui/testing/contrast.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "tesk-ui/testing/test_app.hpp"

namespace tesk::ui::testing {

std::vector<TextOnGround> texts_on_grounds(const Window& window, Rgba base) {
    std::vector<TextOnGround> out;
    const auto& nodes = window.nodes();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const FrameNode& n = nodes[i];
        if (!n.element || n.element->kind() != ElementKind::Text) continue;
        const ElementFrame& f = n.element->frame();
        if (!f.text_layout || f.look.text_color.is_transparent()) continue;
        bool glyphs = false;
        for (const auto& line : f.text_layout->lines) glyphs = glyphs || !line.glyphs.empty();
        if (!glyphs || n.bounds.empty() || n.clip.rect.intersect(n.bounds).empty()) continue;
        std::vector<int> chain;
        // Runs from the text up to the root, whose parent index is negative; the signed `k` is
        // needed to end the loop.
        for (int k = static_cast<int>(i); k >= 0; k = nodes[static_cast<std::size_t>(k)].parent) chain.push_back(k);
        Rgba ground = base;
        std::string where;
        // Goes root first, because each background covers what lies farther out: an opaque panel
        // must hide the root's colour, not the reverse. Only backgrounds of the chain count, not
        // siblings or images.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const Element& e = *nodes[static_cast<std::size_t>(*it)].element;
            ground = composite_over(e.frame().look.background, ground);
        }
        // Goes the other way, text first, so the nearest id wins; `where` stays empty if none has
        // one.
        for (int k : chain) {
            const std::string& id = nodes[static_cast<std::size_t>(k)].element->element_id();
            if (!id.empty()) {
                where = id;
                break;
            }
        }
        const Rgba color = composite_over(f.look.text_color, ground);
        out.push_back({where, n.element->text_content().substr(0, 60), color, ground, contrast_ratio(color, ground)});
    }
    return out;
}

namespace {
// Expects channels from 0 to 1, which fill the buffer exactly: '#', six digits and the terminator.
// 0.5 gives 127.5, rounded to 128, printed as 80. Alpha is not shown.
std::string hex(Rgba c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", static_cast<unsigned>(std::lround(c.r * 255)),
                  static_cast<unsigned>(std::lround(c.g * 255)), static_cast<unsigned>(std::lround(c.b * 255)));
    return buf;
}
}  // namespace

std::vector<std::string> low_contrast_texts(const Window& window, Rgba base, float min_ratio) {
    std::vector<std::string> out;
    for (const TextOnGround& t : texts_on_grounds(window, base)) {
        // Compares the unrounded ratio, so 4.499 against a minimum of 4.5 is listed although it
        // prints as 4.50.
        if (t.ratio >= min_ratio) continue;
        char ratio[16];
        std::snprintf(ratio, sizeof ratio, "%.2f", t.ratio);
        out.push_back(t.where + " \"" + t.text + "\": " + hex(t.color) + " on " + hex(t.ground) + " = " + ratio);
    }
    return out;
}

std::vector<std::string> low_contrast_texts_hovered(TestAppContext& ui, Rgba base, float min_ratio) {
    // Ids and points are copied out first, so the loop below holds no node references while the UI
    // runs.
    std::vector<std::pair<std::string, Point>> targets;
    for (const FrameNode& n : ui.window().nodes()) {
        if (!n.element || n.element->element_id().empty() || !n.element->hover_style()) continue;
        // Aims at the middle of the visible part: a box from 0 to 100 clipped at 40 is hovered at
        // 20, where its own centre, 50, would miss it.
        const Bounds shown = n.clip.rect.intersect(n.bounds);
        if (shown.empty()) continue;
        targets.emplace_back(n.element->element_id(),
                             Point{shown.origin.x + shown.size.width / 2, shown.origin.y + shown.size.height / 2});
    }
    ui.mouse_leave();
    const std::vector<std::string> before = low_contrast_texts(ui.window(), base, min_ratio);
    std::vector<std::string> out;
    for (const auto& [id, at] : targets) {
        ui.mouse_move(at);
        ui.run_until_idle();
        // Whole lines are compared, so a text that was already low is reported again if the hover
        // changes its colours or ratio.
        for (std::string& line : low_contrast_texts(ui.window(), base, min_ratio))
            if (std::find(before.begin(), before.end(), line) == before.end())
                out.push_back("hovered " + id + ": " + std::move(line));
    }
    ui.mouse_leave();
    return out;
}

}  // namespace tesk::ui::testing
