/*
 * Lays out text with one fixed advance per code point, so that widths can be worked out by hand in
 * tests. `layout` decodes the UTF-8 and fills lines word by word, while the content widths come
 * from counting code points in the longest unbroken run. Both use the same `advance`, which keeps
 * measured and laid-out widths in step.
 */
#include "tesk-ui/testing/stub_text.hpp"

#include <algorithm>
#include <vector>

namespace tesk::ui::testing {

namespace {

// Code points of a UTF-8 string with their byte offsets.
std::vector<std::pair<std::uint32_t, std::size_t>> decode(std::string_view s) {
    std::vector<std::pair<std::uint32_t, std::size_t>> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // A sequence cut off by the end of the string is shortened, so the loop below never reads
        // past it.
        n = std::min(n, s.size() - i);
        // Strips the length bits from the lead byte: for C3 A9, C3 & 1F is 3, then 3 << 6 | 29
        // gives E9.
        std::uint32_t cp = n == 1 ? c : (c & (0xFF >> (n + 1)));
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.emplace_back(cp, i);
        i += n;
    }
    return out;
}

}  // namespace

TextLayout StubTextSystem::layout(const TextRequest& rq) {
    ++layout_calls;
    const float adv = advance(rq.font);
    TextLayout tl;
    tl.line_height = rq.line_height.value_or(default_line_height(rq.font));
    // Half of the extra line height goes above the text: size 16 has ascent 12.8 at line height
    // 20, and 14.8 at 24.
    tl.ascent = rq.font.size * 0.8f + (tl.line_height - rq.font.size * 1.25f) / 2;
    const auto cps = decode(rq.text);
    const bool wrap = rq.wrap == TextWrap::Wrap && rq.max_width.has_value();
    ShapedLine line;
    line.byte_begin = 0;
    float x = 0;
    auto finish = [&](std::size_t end) {
        line.width = x;
        line.byte_end = end;
        tl.lines.push_back(std::move(line));
        line = ShapedLine{};
        line.byte_begin = end;
        x = 0;
    };
    std::size_t i = 0;
    while (i < cps.size()) {
        if (cps[i].first == '\n') {
            finish(cps[i].second);
            // The newline belongs to neither line: "a\nb" gives the byte ranges [0, 1) and [2, 3).
            line.byte_begin = cps[i].second + 1;
            ++i;
            continue;
        }
        // One word (with the spaces before it).
        std::size_t j = i;
        while (j < cps.size() && cps[j].first == ' ') ++j;
        std::size_t k = j;
        while (k < cps.size() && cps[k].first != ' ' && cps[k].first != '\n') ++k;
        const float spaces = static_cast<float>(j - i) * adv, word = static_cast<float>(k - j) * adv;
        // With advance 8 and width 40, "ab cd" fits exactly, and the small tolerance absorbs float
        // error; "ab cde" needs 48 and breaks. The check for glyphs leaves an overlong word whole
        // on its own line and keeps the retry after a break from looping forever.
        if (wrap && !line.glyphs.empty() && x + spaces + word > *rq.max_width + 0.001f) {
            finish(cps[j < cps.size() ? j : cps.size() - 1].second);
            line.byte_begin = j < cps.size() ? cps[j].second : rq.text.size();
            i = j;  // spaces at a break are dropped
            continue;
        }
        for (std::size_t m = i; m < k; ++m) {
            line.glyphs.push_back(ShapedGlyph{0, cps[m].first, x, 0, false, false, cps[m].second});
            x += adv;
        }
        i = k;
    }
    // Closes the last line even when it is empty, so empty text still has one line, though its
    // height is set to 0 below.
    finish(rq.text.size());
    for (const auto& l : tl.lines) tl.width = std::max(tl.width, l.width);
    tl.height = tl.line_height * static_cast<float>(tl.lines.size());
    if (rq.text.empty()) tl.height = 0;
    return tl;
}

namespace {
// The longest run of code points between breaks (spaces and newlines, or newlines only).
std::size_t longest_run(std::string_view text, bool break_at_space) {
    std::size_t best = 0, run = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte of the same code point
        if (c == '\n' || (break_at_space && c == ' '))
            run = 0;
        else
            best = std::max(best, ++run);
    }
    return best;
}
}  // namespace

// Width of the longest word, the narrowest box that needs no overflow: 3 advances for "ab cde".
float StubTextSystem::min_content_width(std::string_view text, const FontSpec& font) {
    return static_cast<float>(longest_run(text, true)) * advance(font);
}

// Width with breaks at newlines only, spaces included: 6 advances for "ab cde\nf".
float StubTextSystem::max_content_width(std::string_view text, const FontSpec& font) {
    return static_cast<float>(longest_run(text, false)) * advance(font);
}

}  // namespace tesk::ui::testing
