/*
 * Chooses the text shown for a phone app and edits lists of package names. app_display_name tries
 * the phone's label, then the built-in table, then a name made from the package by upper_first.
 * That last step decodes one UTF-8 character, upper-cases it and encodes it again in front of the
 * untouched rest. The locale used for this is created once, on first use, and is the one thing
 * kept between calls.
 */
#include "tesk-app/taskora/names.hpp"

#include <algorithm>
#include <array>
#include <clocale>
#include <cwctype>
#include <locale.h>
#include <utility>

namespace tesk::app::taskora {

namespace {

// First code point of `text` and its byte length; length 0 for invalid UTF-8.
std::pair<char32_t, std::size_t> decode_first(std::string_view text) {
    // Length 0 is the failure sign, not code point 0: a NUL character decodes to 0 with length 1.
    if (text.empty()) return {0, 0};
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t len = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return {0, 0};
    }
    // Stops a cut-off sequence before the loop reads past the end.
    if (text.size() < len) return {0, 0};
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80) return {0, 0};
        // Each following byte adds six bits: C3 A9 starts as 3 and becomes 0xE9.
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, len};
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // The reverse of decode_first: 0xC9 is written as C3 89.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Upper-case forms longer than one character (Unicode SpecialCasing, unconditional entries
// of the Latin, Armenian and ligature blocks).
std::string_view special_upper(char32_t cp) {
    // An empty result sends upper_first on to simple_upper, which can return one character only.
    switch (cp) {
        case 0x00DF:
            return "SS";
        case 0x0149:
            return "\u02BCN";
        case 0x01F0:
            return "J\u030C";
        case 0x0587:
            return "\u0535\u0552";
        case 0x1E96:
            return "H\u0331";
        case 0x1E97:
            return "T\u0308";
        case 0x1E98:
            return "W\u030A";
        case 0x1E99:
            return "Y\u030A";
        case 0xFB00:
            return "FF";
        case 0xFB01:
            return "FI";
        case 0xFB02:
            return "FL";
        case 0xFB03:
            return "FFI";
        case 0xFB04:
            return "FFL";
        case 0xFB05:
        case 0xFB06:
            return "ST";
        default:
            return {};
    }
}

char32_t simple_upper(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
    // A locale of its own makes the result independent of the one the program has set. Initialised
    // once and never freed; if it cannot be created, characters outside ASCII stay as they are.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 == static_cast<locale_t>(nullptr)) return cp;
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8));
}

}  // namespace

std::string upper_first(std::string_view text) {
    const auto [cp, len] = decode_first(text);
    if (len == 0) return std::string(text);
    std::string out;
    if (auto special = special_upper(cp); !special.empty()) {
        out = special;
    } else {
        append_utf8(out, simple_upper(cp));
    }
    // The length counts bytes of the input, so the replacement may be longer or shorter than what
    // it stands for.
    out.append(text.substr(len));
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Bytes of multi-byte UTF-8 characters lie outside A to Z, so such text passes unchanged.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

std::string_view builtin_app_name(std::string_view package) {
    struct Entry {
        std::string_view package;
        std::string_view name;
    };
    static constexpr std::array<Entry, 16> TABLE = {{
        {"com.whatsapp", "WhatsApp"},
        {"id.co.bri.brimo", "BRImo"},
        {"com.android.chrome", "Chrome"},
        {"com.tokopedia.tkpd", "Tokopedia"},
        {"com.android.vending", "Play Store"},
        {"com.android.settings", "Pengaturan"},
        {"com.google.android.gm", "Gmail"},
        {"com.instagram.android", "Instagram"},
        {"com.android.documentsui", "Files"},
        {"com.google.android.youtube", "YouTube"},
        {"com.google.android.apps.docs", "Google Drive"},
        {"com.google.android.apps.maps", "Google Maps"},
        {"com.google.android.deskclock", "Jam"},
        {"com.google.android.calculator", "Kalkulator"},
        {"com.google.android.apps.photos", "Google Photos"},
        {"com.google.android.apps.nbu.files", "Files"},
    }};
    // The shortest package in the table has 12 characters and the longest 33; an entry outside
    // that range needs these limits changed, or it is never found.
    if (package.size() < 12 || package.size() > 33) return {};
    for (const auto& e : TABLE) {
        if (e.package.size() == package.size() && e.package == package) return e.name;
    }
    return {};
}

std::string app_display_name(const AppLabels& labels, std::string_view package) {
    if (auto it = labels.find(std::string(package)); it != labels.end()) {
        // A label equal to the package says nothing new, so the table gets its chance.
        if (!it->second.empty() && it->second != package) return it->second;
    }
    if (auto name = builtin_app_name(package); !name.empty()) return std::string(name);
    const auto dot = package.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? package : package.substr(dot + 1);
    // A package ending in a dot has no last part and is shown whole.
    if (last.empty()) return std::string(package);
    return upper_first(last);
}

std::vector<std::string> default_pinned_apps(const std::vector<std::string>& apps) {
    static constexpr std::array<std::string_view, 12> CANDIDATES = {
        "com.google.android.youtube",
        "com.android.chrome",
        "com.discord",
        "com.whatsapp",
        "com.instagram.android",
        "org.telegram.messenger",
        "com.spotify.music",
        "com.zhiliaoapp.musically",
        "com.tokopedia.tkpd",
        "com.android.vending",
        "com.android.settings",
        "com.google.android.apps.nbu.files",
    };
    constexpr std::size_t LIMIT = 8;
    std::vector<std::string> out;
    auto taken = [&](std::string_view p) { return std::find(out.begin(), out.end(), p) != out.end(); };
    // Candidates come in the order of their list, not that of apps.
    for (auto c : CANDIDATES) {
        if (out.size() >= LIMIT) return out;
        if (std::find(apps.begin(), apps.end(), c) != apps.end() && !taken(c)) out.emplace_back(c);
    }
    for (const auto& p : apps) {
        if (out.size() >= LIMIT) return out;
        // Skips candidates already added as well as repeats within apps.
        if (!taken(p)) out.push_back(p);
    }
    return out;
}

bool toggle_in_list(std::vector<std::string>& list, std::string_view package) {
    // Later duplicates stay in the list, so the package can still be present after a false result.
    if (auto it = std::find(list.begin(), list.end(), package); it != list.end()) {
        list.erase(it);
        return false;
    }
    list.emplace_back(package);
    return true;
}

}  // namespace tesk::app::taskora
