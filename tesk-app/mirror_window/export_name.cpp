/*
 * Turns a profile name into a file name and back, reading UTF-8 one code point at a time with ICU.
 * The two are not inverses: "My Map" becomes "My_Map.json", which reads back as "My_Map".
 */
#include "tesk-app/mirror_window/export_name.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace tesk::app::mirror_window {

namespace {

bool keeps(UChar32 c) {
    if (c == '-') return true;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto n = static_cast<std::int32_t>(s.size());
    for (std::int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

}  // namespace

std::string default_export_name(std::string_view profile_name) {
    std::string out;
    // An upper bound: "_" is never longer than what it replaces, and ".json" adds 5 bytes.
    out.reserve(profile_name.size() + 5);
    const auto* p = reinterpret_cast<const std::uint8_t*>(profile_name.data());
    const auto n = static_cast<std::int32_t>(profile_name.size());
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        // U8_NEXT makes c negative for an ill-formed sequence, which thus becomes "_"; kept
        // characters are copied as their original bytes.
        if (c >= 0 && keeps(c))
            out.append(profile_name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        else
            out.push_back('_');
    }
    out += ".json";
    return out;
}

std::optional<std::string> profile_name_from_path(const std::filesystem::path& path) {
    if (!path.has_filename()) return std::nullopt;
    // Only the last extension goes: "a.b.json" gives "a.b".
    std::string stem = path.filename().stem().string();
    if (stem.empty() || !valid_utf8(stem)) return std::nullopt;
    return stem;
}

}  // namespace tesk::app::mirror_window
