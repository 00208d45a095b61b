/*
 * Decodes, checks and writes UTF-8. decode_at judges one sequence and says how many bytes it used;
 * the validity check and the lossy decoder step through a text by that length, so it must never be
 * zero. append_utf8 is the reverse direction and also writes the replacement characters.
 */
#include "tesk-text/utf8.hpp"

namespace tesk::text {

// `at` must be less than the text's size, because the lead byte is read before any length check.
Decoded decode_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const std::size_t available = text.size() - at;
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t length = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    char32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0Fu;
        if (lead == 0xE0) lo = 0xA0;  // no overlong forms
        if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07u;
        // A smaller second byte would encode a code point below U+10000, which has a shorter form.
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return {};
    }
    for (std::size_t k = 1; k < length; ++k) {
        // k counts the bytes accepted so far, at least the lead. The byte that failed is left out,
        // so the next call can start on it.
        if (k >= available) return {REPLACEMENT_CHARACTER, k, false};
        const unsigned char c = byte(k);
        if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return {REPLACEMENT_CHARACTER, k, false};
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (c & 0x3Fu);
    }
    return {cp, length, true};
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const Decoded d = decode_at(text, at);
        if (!d.valid) return false;
        at += d.length;
    }
    return true;
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
    return is_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    // Only a first estimate: one invalid byte becomes three, so the string may still grow.
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Decoded d = decode_at(bytes, at);
        if (d.valid)
            out.append(bytes.substr(at, d.length));
        else
            append_utf8(out, REPLACEMENT_CHARACTER);
        at += d.length;
    }
    return out;
}

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
    return decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The caller must pass a code point up to U+10FFFF that is no surrogate; nothing here checks it.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// U+200B, just past the 2000 to 200A range, is not a space. The trimming code looks back three
// bytes at most, which suffices because every code point here is below U+10000.
bool is_unicode_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

}  // namespace tesk::text
