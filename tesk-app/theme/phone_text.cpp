/*
 * Cleans and displays strings that come from the phone. The text is walked one UTF-8 sequence at a
 * time: decode either validates the sequence or reports length 0, and the cleaner then copies the
 * original bytes or writes U+FFFD. The label builder runs the same cleaning without kept newlines
 * before it asks for truncation.
 */
#include "tesk-app/theme/phone_text.hpp"

namespace tesk::app::theme {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at `i` and its code point, or 0 when it is not one
// (overlong forms, surrogates and values past U+10FFFF included).
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t n = 0;
    // The smallest code point that needs this length. C0 AF decodes to 0x2F, below 0x80, so it is
    // refused as overlong.
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

bool is_control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string phone_text(std::string_view raw, bool keep_newlines) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        char32_t cp = 0;
        const std::size_t n = decode(raw, i, cp);
        if (n == 0) {
            out += REPLACEMENT;
            // Skips one byte only, so decoding resumes at the very next byte: a cut E2 82 yields
            // two replacement characters.
            ++i;
            continue;
        }
        if (is_control(cp) && !(keep_newlines && cp == '\n'))
            out += REPLACEMENT;
        else
            out.append(raw.substr(i, n));
        i += n;
    }
    return out;
}

ui::Element phone_label(std::string_view raw) {
    return ui::text(phone_text(raw)).truncate();
}

}  // namespace tesk::app::theme
