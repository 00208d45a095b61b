// Text layout against arbitrary bytes (broken UTF-8, control characters, long words): it must
// lay out without crashing, with every line's byte range inside the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tesk-ui/render/font_text_system.hpp"
#include "tesk-ui/renderer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto text = tesk::ui::make_font_text_system();
    if (!text || size < 2) return 0;
    const tesk::ui::FontSpec font{8.0f + static_cast<float>(data[0] % 32) * 0.5f,
                                  data[1] & 1 ? tesk::ui::FontWeight::Bold : tesk::ui::FontWeight::Normal};
    const std::string_view s(reinterpret_cast<const char*>(data + 2), size - 2);
    const auto layout = text->layout({s, font, tesk::ui::TextWrap::Wrap, static_cast<float>(data[0]), std::nullopt});
    for (const auto& line : layout.lines) {
        if (line.byte_begin > line.byte_end || line.byte_end > s.size()) __builtin_trap();
    }
    (void)text->min_content_width(s, font);
    (void)text->max_content_width(s, font);
    return 0;
}
