/*
 * Trims, splits and changes the case of text held in string views. The white-space functions go
 * through space_at, which decodes one UTF-8 character, while trim_bytes, split_lines and the case
 * functions look at single bytes. Trimming and splitting copy no characters: their views point
 * into the caller's text, which must outlive them.
 */
#include "tesk-text/strings.hpp"

#include "tesk-text/utf8.hpp"

namespace tesk::text {
namespace {

// Length of the white-space character at byte `at`, else 0.
std::size_t space_at(std::string_view text, std::size_t at) {
    // `at` must lie inside the text, since decode_at reads its first byte unchecked.
    const Decoded d = decode_at(text, at);
    return d.valid && is_unicode_space(d.code_point) ? d.length : 0;
}

// Length of a white-space character that ends exactly at byte `end`, else 0.
std::size_t space_before(std::string_view text, std::size_t end) {
    // No white-space character takes more than three bytes in UTF-8. The length must match
    // exactly: before the end of "x\xC3\x85", 0x85 alone is invalid and C3 85 is a letter, so the
    // result is 0.
    for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
        if (space_at(text, end - length) == length) return length;
    }
    return 0;
}

}  // namespace

std::string_view trim(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end) {
        const std::size_t n = space_at(text, begin);
        if (n == 0) break;
        begin += n;
    }
    while (end > begin) {
        const std::size_t n = space_before(text, end);
        // space_before has no lower bound, so this check keeps `end` from passing `begin`.
        if (n == 0 || end - n < begin) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

std::string_view trim_bytes(std::string_view text, std::string_view bytes) {
    const std::size_t begin = text.find_first_not_of(bytes);
    if (begin == std::string_view::npos) return text.substr(0, 0);
    return text.substr(begin, text.find_last_not_of(bytes) - begin + 1);
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t at = 0, start = 0;
    bool in_piece = false;
    while (at < text.size()) {
        const std::size_t n = space_at(text, at);
        if (n > 0) {
            if (in_piece) pieces.push_back(text.substr(start, at - start));
            in_piece = false;
            at += n;
        } else {
            if (!in_piece) start = at;
            in_piece = true;
            // Stepping one byte into a longer character is harmless, as a continuation byte alone
            // never decodes as a space.
            ++at;
        }
    }
    if (in_piece) pieces.push_back(text.substr(start));
    return pieces;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(start, end - start);
        // Only one "\r" goes: "a\r\r\n" gives "a\r".
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string to_upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace tesk::text
