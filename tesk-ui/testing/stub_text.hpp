#pragma once
// A text system with fixed advances, so layout tests are exact: every code point advances
// 0.5 × size, the line height is 1.25 × size and the ascent 0.8 × size.
#include "tesk-ui/text.hpp"

namespace tesk::ui::testing {

class StubTextSystem final : public TextSystem {
public:
    TextLayout layout(const TextRequest& request) override;
    float min_content_width(std::string_view text, const FontSpec& font) override;
    float max_content_width(std::string_view text, const FontSpec& font) override;
    float default_line_height(const FontSpec& font) override { return font.size * 1.25f; }
    static float advance(const FontSpec& font) { return font.size * 0.5f; }
    int layout_calls = 0;
};

}  // namespace tesk::ui::testing
