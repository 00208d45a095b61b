#include "tesk-recorder/h264.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace tesk::recorder {
namespace {

// The next start code at or after `from`: its position and length (4 or 3), or {size, 0}.
// The scan jumps from one 0x01 byte to the next with memchr and looks back for the zeros, so
// the bytes in between are never looked at one by one. A start code found this way is the
// one a byte-by-byte scan from `from` would find first: 00 00 00 01 where the byte before the
// 00 00 01 is a zero inside the range, else 00 00 01.
std::pair<std::size_t, std::size_t> next_start_code(ByteView d, std::size_t from) {
    const std::uint8_t* base = d.data();
    std::size_t j = from + 2;
    while (j < d.size()) {
        const void* hit = std::memchr(base + j, 1, d.size() - j);
        if (!hit) break;
        j = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - base);
        if (base[j - 1] == 0 && base[j - 2] == 0) {
            if (j >= from + 3 && base[j - 3] == 0) return {j - 3, 4};
            return {j - 2, 3};
        }
        ++j;
    }
    return {d.size(), 0};
}

void put_u16(Bytes& out, std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace

std::vector<ByteView> split_annexb_nals(ByteView data) {
    std::vector<ByteView> units;
    std::optional<std::size_t> unit_start;
    std::size_t i = 0;
    while (i < data.size()) {
        const auto [at, length] = next_start_code(data, i);
        if (length == 0) break;
        if (unit_start && at > *unit_start) units.push_back(data.subspan(*unit_start, at - *unit_start));
        i = at + length;
        unit_start = i;
    }
    if (unit_start && data.size() > *unit_start) units.push_back(data.subspan(*unit_start));
    return units;
}

Bytes annexb_to_length_prefixed(ByteView data) {
    auto units = split_annexb_nals(data);
    std::size_t total = 0;
    for (auto u : units) total += 4 + u.size();
    Bytes out;
    out.reserve(total);
    for (auto u : units) {
        auto n = static_cast<std::uint32_t>(u.size());
        out.insert(out.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                               static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

std::optional<Bytes> build_avcc(ByteView config) {
    std::vector<ByteView> sps, pps;
    for (auto u : split_annexb_nals(config)) {
        if ((u[0] & 0x1F) == 7) sps.push_back(u);
        if ((u[0] & 0x1F) == 8) pps.push_back(u);
    }
    if (sps.empty() || sps[0].size() <= 3 || pps.empty()) return std::nullopt;
    Bytes out{1, sps[0][1], sps[0][2], sps[0][3], 0xFF};
    std::size_t nsps = std::min<std::size_t>(sps.size(), 31);
    out.push_back(static_cast<std::uint8_t>(0xE0 | nsps));
    for (std::size_t k = 0; k < nsps; ++k) {
        put_u16(out, sps[k].size());
        out.insert(out.end(), sps[k].begin(), sps[k].end());
    }
    std::size_t npps = std::min<std::size_t>(pps.size(), 255);
    out.push_back(static_cast<std::uint8_t>(npps));
    for (std::size_t k = 0; k < npps; ++k) {
        put_u16(out, pps[k].size());
        out.insert(out.end(), pps[k].begin(), pps[k].end());
    }
    return out;
}

std::optional<Bytes> build_hvcc(ByteView config) {
    std::array<std::vector<ByteView>, 3> sets;  // VPS, SPS, PPS
    for (auto u : split_annexb_nals(config)) {
        if (u.size() < 2) continue;
        int type = (u[0] >> 1) & 0x3F;
        if (type >= 32 && type <= 34) sets[static_cast<std::size_t>(type - 32)].push_back(u);
    }
    if (sets[1].empty() && sets[2].empty()) return std::nullopt;
    Bytes out{0x01, 0x01, 0x60, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00,
              0x00, 0x78, 0xF0, 0x00, 0xFC, 0xFD, 0xF8, 0xF8, 0x00, 0x00, 0x0F};
    out.push_back(
        static_cast<std::uint8_t>(std::count_if(sets.begin(), sets.end(), [](auto& s) { return !s.empty(); })));
    for (std::size_t k = 0; k < 3; ++k) {
        if (sets[k].empty()) continue;
        out.push_back(static_cast<std::uint8_t>(0x80 | (32 + k)));
        put_u16(out, sets[k].size());
        for (auto u : sets[k]) {
            put_u16(out, u.size());
            out.insert(out.end(), u.begin(), u.end());
        }
    }
    return out;
}

}  // namespace tesk::recorder
