// Texts from the phone: control characters and broken UTF-8 become U+FFFD, the rest stays.
#include <gtest/gtest.h>

#include "tesk-app/theme/phone_text.hpp"

namespace tesk::app::theme {
namespace {

constexpr const char* R = "\xEF\xBF\xBD";

TEST(PhoneText, ControlsAndBrokenBytesBecomeTheReplacementCharacter) {
    struct Case {
        std::string raw, shown;
    };
    const std::string r = R;
    const std::vector<Case> cases{
        {"Galaxy S21", "Galaxy S21"},
        {"Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\xB1", "Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\xB1"},  // é — 📱 kept
        {"a\nb\tc\rd", "a" + r + "b" + r + "c" + r + "d"},
        {std::string("nul\0x", 5), "nul" + r + "x"},
        {"esc\x1b[31mred\x7f", "esc" + r + "[31mred" + r},
        {"c1\xC2\x85x", "c1" + r + "x"},                        // U+0085 next line
        {"\xE2\x80\xAEgnp.exe", r + "gnp.exe"},                 // right-to-left override
        {"iso\xE2\x81\xA6x\xE2\x81\xA9", "iso" + r + "x" + r},  // isolates
        {"line\xE2\x80\xA8sep", "line" + r + "sep"},            // line separator
        {"bad\xFFz", "bad" + r + "z"},                          // not UTF-8
        {"cut\xE2\x82", "cut" + r + r},                         // sequence cut short
        {"\xC0\xAF", r + r},                                    // overlong '/'
        {"\xED\xA0\x80", r + r + r},                            // a surrogate
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(phone_text(c.raw), c.shown) << c.raw;
    // Texts shown on several lines keep their line breaks and nothing else.
    EXPECT_EQ(phone_text("a\nb\x1b", true), "a\nb" + r);
}

}  // namespace
}  // namespace tesk::app::theme
