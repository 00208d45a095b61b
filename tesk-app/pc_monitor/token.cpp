/*
 * Builds a token from kernel randomness and checks a presented one without stopping at the first
 * mismatch.
 */
#include "tesk-app/pc_monitor/token.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace tesk::app::pc_monitor {

std::expected<std::string, std::string> make_access_token() {
    unsigned char bytes[16];
    std::size_t got = 0;
    // getrandom may fill only part of the buffer or be interrupted by a signal, so each pass asks
    // for just the bytes still missing.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::string(std::strerror(errno)));
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        // High nibble first: byte 0xA7 becomes "a7".
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

bool tokens_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // OR keeps every differing bit, so later matches can't clear an earlier mismatch.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace tesk::app::pc_monitor
