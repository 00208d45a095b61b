/*
 * Lays out text through a TextSystem, then enforces the request's line limit and width on the
 * result. The system shapes and breaks the text first; surplus lines are dropped, and lines that
 * need the mark are cut directly in their glyph arrays, without shaping the text again. The
 * overall width and height are recomputed last, because cutting changes them.
 */
#include "tesk-ui/text.hpp"

#include <algorithm>
#include <limits>

namespace tesk::ui {

namespace {

// Cuts `line` so that its content and `mark` fit `limit`: the cut falls where a new cluster
// starts, after any trailing spaces are dropped.
void cut_with_mark(ShapedLine& line, const ShapedLine& mark, float limit, std::string_view text) {
    auto& gs = line.glyphs;
    auto width_before = [&](std::size_t k) { return k < gs.size() ? gs[k].x : line.width; };
    // Glyphs of one cluster share a byte, so a change of byte marks a place to cut; both ends of
    // the line count too.
    auto cluster_start = [&](std::size_t k) { return k == 0 || k == gs.size() || gs[k].byte != gs[k - 1].byte; };
    // k is the number of glyphs kept. With glyphs at x 0, 10, 20, 30, line width 40, mark width 10
    // and limit 35, k goes 4 (50), 3 (40), 2 (30) and stops. If nothing fits, k reaches 0 and the
    // mark stands alone, even when it is wider than the limit.
    std::size_t k = gs.size();
    while (k > 0 && (!cluster_start(k) || width_before(k) + mark.width > limit + 1e-3f)) --k;
    while (k > 0) {
        std::size_t start = k - 1;
        while (start > 0 && gs[start - 1].byte == gs[start].byte) --start;
        const std::size_t b = gs[start].byte;
        if (b >= text.size() || (text[b] != ' ' && text[b] != '\t')) break;
        k = start;
    }
    // Must be read before the resize below removes glyph k.
    const std::size_t cut_byte = k < gs.size() ? gs[k].byte : line.byte_end;
    const float x = width_before(k);
    gs.resize(k);
    for (ShapedGlyph g : mark.glyphs) {
        g.x += x;
        g.byte = cut_byte;
        gs.push_back(g);
    }
    line.width = x + mark.width;
    line.byte_end = std::max(line.byte_begin, cut_byte);
}

}  // namespace

TextLayout layout_text(TextSystem& system, const TextRequest& request) {
    TextLayout out = system.layout(request);
    if (request.max_lines == 0 || out.lines.empty()) return out;
    const bool dropped = out.lines.size() > request.max_lines;
    if (dropped) out.lines.resize(request.max_lines);
    const float limit = request.max_width.value_or(std::numeric_limits<float>::infinity());
    std::optional<ShapedLine> mark;
    for (std::size_t i = 0; i < out.lines.size(); ++i) {
        ShapedLine& line = out.lines[i];
        const bool last_of_cut = dropped && i + 1 == out.lines.size();
        if (!last_of_cut && line.width <= limit + 1e-3f) continue;
        if (!mark) {
            // Shaped at the first line that needs it, then reused for the others.
            TextRequest rq{ELLIPSIS, request.font, TextWrap::NoWrap, std::nullopt, request.line_height};
            TextLayout m = system.layout(rq);
            mark = m.lines.empty() ? ShapedLine{} : std::move(m.lines.front());
        }
        cut_with_mark(line, *mark, limit, request.text);
    }
    out.width = 0;
    for (const auto& l : out.lines) out.width = std::max(out.width, l.width);
    out.height = out.line_height * static_cast<float>(out.lines.size());
    return out;
}

}  // namespace tesk::ui
