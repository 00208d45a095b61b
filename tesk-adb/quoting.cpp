/*
 * Escapes text one character at a time for the phone's shell and for regular expressions; text
 * meant for both must be escaped for the expression first and quoted last.
 */
#include "tesk-adb/quoting.hpp"

namespace tesk::adb {

std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        // A backslash has no effect inside single quotes, so the word is closed, an escaped quote
        // added and the word opened again.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string ere_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
            case '.':
            case '[':
            case ']':
            case '(':
            case ')':
            case '*':
            case '+':
            case '?':
            case '{':
            case '}':
            case '|':
            case '^':
            case '$':
                // The backslash goes before the character itself: "a.b" becomes "a\.b".
                out += '\\';
                [[fallthrough]];
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace tesk::adb
