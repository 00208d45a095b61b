/*
 * Splits text into lines and words, trims it, and checks or repairs UTF-8, working on bytes
 * without decoding code points. Two helpers carry most of it: one measures a white-space sequence
 * at a position, the other a valid UTF-8 sequence, and both return 0 for no match so that the
 * callers can advance by the length. The functions that return string views point into the
 * caller's text, which must outlive them.
 */
#include "tesk-adb/text.hpp"

#include <cstdint>

namespace tesk::adb {
namespace {

// Length of the UTF-8 sequence at text[i] when it encodes a White_Space code point, else 0.
std::size_t space_at(std::string_view t, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(t[i + k]); };
    // Bytes left from i. Each longer pattern checks n before it reads b(1) or b(2), so a sequence
    // cut off at the end of the text is not read past. The caller must pass i < t.size().
    std::size_t n = t.size() - i;
    unsigned char c = b(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (n >= 2 && c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (n >= 3 && c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
    if (n >= 3 && c == 0xE2 && b(1) == 0x80) {
        unsigned char d = b(2);
        if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF)
            return 3;  // U+2000..200A, 2028, 2029, 202F
    }
    if (n >= 3 && c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
    if (n >= 3 && c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
    return 0;
}

// Length of a white-space sequence that ends exactly at `end`, else 0.
std::size_t space_before(std::string_view t, std::size_t end) {
    // UTF-8 cannot be recognised from its last byte alone, so each possible start is tried. The
    // match must have exactly length len, or it would not end at `end`.
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        if (space_at(t, end - len) == len) return len;
    }
    return 0;
}

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not valid.
std::size_t utf8_len(std::string_view t, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(t[i + k]); };
    std::size_t n = t.size() - i;
    unsigned char c = b(0);
    if (c < 0x80) return 1;
    auto cont = [&](std::size_t k) { return k < n && (b(k) & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (n < 2) return 0;
        // The second byte has narrower limits after some lead bytes. After E0 it starts at A0,
        // which rejects overlong forms; after ED it stops at 9F, which rejects the surrogates
        // U+D800 to U+DFFF.
        unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        if (b(1) < lo || b(1) > hi) return 0;
        return cont(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (n < 2) return 0;
        // F0 needs at least 90, or the form would be overlong; F4 allows at most 8F, which ends
        // the range at U+10FFFF.
        unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        if (b(1) < lo || b(1) > hi) return 0;
        return cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

// How many bytes of an invalid sequence at text[i] form its maximal valid prefix (at least 1).
std::size_t invalid_len(std::string_view t, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(t[i + k]); };
    std::size_t n = t.size() - i;
    unsigned char c = b(0);
    std::size_t want = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        want = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        want = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        want = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else
        return 1;
    // The lead byte counts even if nothing valid follows, so the caller moves on. E2 82 followed
    // by "A" gives 2, one replacement for both bytes; E0 80 gives 1, because 80 is below the limit
    // of A0, and the 80 is then judged on its own.
    std::size_t k = 1;
    if (k < n && b(k) >= lo && b(k) <= hi) {
        ++k;
        while (k < want && k < n && (b(k) & 0xC0) == 0x80) ++k;
    }
    return k;
}

}  // namespace

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr clips at the end of the text, so a text shorter than the prefix compares unequal
    // instead of reading too far.
    return text.substr(0, prefix.size()) == prefix;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(start, end - start);
        // A carriage return is dropped only in front of a newline: "a\r\nb\r" gives "a" and "b\r".
        // A final newline adds no empty line after it, and an empty text gives no lines.
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end) {
        std::size_t n = space_at(text, begin);
        if (n == 0) break;
        begin += n;
    }
    while (end > begin) {
        std::size_t n = space_before(text, end);
        if (n == 0 || end - n < begin) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t i = 0, start = 0;
    bool in_piece = false;
    while (i < text.size()) {
        std::size_t n = space_at(text, i);
        if (n > 0) {
            if (in_piece) pieces.push_back(text.substr(start, i - start));
            in_piece = false;
            i += n;
        } else {
            if (!in_piece) start = i;
            in_piece = true;
            // Stepping one byte can land inside a multi-byte character. That cannot produce a
            // false match, since a white-space sequence starts with an ASCII byte or a lead byte,
            // not a continuation byte.
            ++i;
        }
    }
    if (in_piece) pieces.push_back(text.substr(start));
    return pieces;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = utf8_len(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = utf8_len(bytes, i);
        if (n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            // These three bytes are U+FFFD, the replacement character. The result can be longer
            // than the input, because one bad byte becomes three.
            out.append("\xEF\xBF\xBD");
            i += invalid_len(bytes, i);
        }
    }
    return out;
}

}  // namespace tesk::adb
