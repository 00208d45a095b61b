/*
 * Loads fixture files whole into memory and cuts them into compressed packets or raw planar
 * frames. read_fixture sends H.264 and H.265 through split_annexb, which groups start-code units
 * into parameter-set packets and pictures, and AV1 through read_ivf. read_yuv and read_yuv_parts
 * slice raw planes, and expected_bgra turns such a frame into reference pixels. A file that can't
 * be opened or lacks the IVF signature throws, while an IVF or raw tail too short for a whole
 * frame is dropped silently. No state is kept between calls.
 */
#include "tesk-video/tests/support/stream.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tesk-video/convert.hpp"

#ifndef TESK_VIDEO_FIXTURE_DIR
#error "TESK_VIDEO_FIXTURE_DIR must be defined"
#endif

namespace tesk::video::testing {

std::string fixture_path(const std::string& file) {
    return std::string(TESK_VIDEO_FIXTURE_DIR) + "/" + file;
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    // Binary mode stops newline translation on Windows, and the streambuf iterators below don't
    // skip whitespace, so the bytes arrive unchanged.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

struct Nal {
    std::size_t begin;  // start code included
    std::size_t end;
    std::size_t header;  // first byte after the start code
};

// Each unit runs up to the next start code, so the units are contiguous and anything before the
// first code is skipped. For 00 00 00 01 67 42 00 00 01 65 88 the result is {0, 6, 4} and {6, 11,
// 9} as begin, end, header.
std::vector<Nal> nal_units(const std::vector<std::uint8_t>& s) {
    std::vector<Nal> out;
    // Returns s.size() with code_len 0 when no start code is left, which ends the loop below. The
    // four-byte form is matched at its first zero, so that zero goes to the new unit and not to
    // the previous one.
    auto find_start = [&](std::size_t from, std::size_t& code_len) -> std::size_t {
        for (std::size_t i = from; i + 3 <= s.size(); ++i) {
            if (s[i] == 0 && s[i + 1] == 0) {
                if (s[i + 2] == 1) {
                    code_len = 3;
                    return i;
                }
                if (i + 4 <= s.size() && s[i + 2] == 0 && s[i + 3] == 1) {
                    code_len = 4;
                    return i;
                }
            }
        }
        code_len = 0;
        return s.size();
    };
    std::size_t len = 0;
    std::size_t pos = find_start(0, len);
    while (pos < s.size()) {
        const std::size_t header = pos + len;
        std::size_t next_len = 0;
        // Searching from the header, past the current start code, keeps the same code from being
        // found again.
        const std::size_t next = find_start(header, next_len);
        out.push_back({pos, next, header});
        pos = next;
        len = next_len;
    }
    return out;
}

}  // namespace

// Parameter sets gather in config, pictures in current, and other units in prefix until the next
// picture opens. The units delimiter, SPS, PPS, SEI, IDR slice thus give two packets: SPS with
// PPS, then delimiter, SEI and slice. Start codes stay in the data.
std::vector<Packet> split_annexb(const std::vector<std::uint8_t>& s, Codec codec) {
    std::vector<Packet> packets;
    Packet config{{}, true, false};
    Packet prefix;  // SEI and delimiters waiting for their picture
    Packet current;
    bool have_current = false;
    auto flush_current = [&] {
        if (have_current) packets.push_back(std::move(current));
        current = {};
        have_current = false;
    };
    for (const Nal& n : nal_units(s)) {
        // A start code with nothing after it has no header byte to read.
        if (n.header >= n.end) continue;
        const std::uint8_t b = s[n.header];
        bool param = false, vcl = false, key = false, first_slice = false;
        if (codec == Codec::H264) {
            // The low five bits hold the H.264 type: 0x67 gives 7, an SPS, and 8 is a PPS. Types 1
            // to 5 are slice data, with 5 an IDR picture.
            const int type = b & 0x1F;
            param = type == 7 || type == 8;
            vcl = type >= 1 && type <= 5;
            key = type == 5;
            // The slice header opens with first_mb_in_slice in Exp-Golomb code, where a leading 1
            // bit means zero, so a set top bit marks the first slice of a picture.
            first_slice = vcl && n.header + 1 < n.end && (s[n.header + 1] & 0x80);
        } else {
            // H.265 keeps the type in bits 1 to 6: 0x40 gives 32, a VPS, and 0x26 gives 19, an IDR
            // slice. Types 16 to 23 are the random access range.
            const int type = (b >> 1) & 0x3F;
            param = type >= 32 && type <= 34;
            vcl = type <= 31;
            key = type >= 16 && type <= 23;
            // The H.265 header is two bytes long, so the first-slice flag is the top bit of the
            // third.
            first_slice = vcl && n.header + 2 < n.end && (s[n.header + 2] & 0x80);
        }
        auto append = [&](Packet& p) { p.data.insert(p.data.end(), s.begin() + n.begin, s.begin() + n.end); };
        if (param) {
            // Closes the earlier picture first, so that it is queued ahead of the new parameter
            // sets.
            flush_current();
            append(config);
        } else if (vcl) {
            // Consecutive parameter sets leave as one packet, just before the picture that follows
            // them. No picture can be open here, because adding to config closed it.
            if (!config.data.empty()) {
                packets.push_back(std::move(config));
                config = {{}, true, false};
            }
            // Later slices of the same picture join current. A slice without the first-slice mark
            // still opens a packet if none is open, as when the stream starts in mid-picture.
            if (first_slice || !have_current) {
                flush_current();
                current = std::move(prefix);
                prefix = {};
                have_current = true;
            }
            append(current);
            // One key slice is enough to mark the whole packet.
            current.is_keyframe = current.is_keyframe || key;
        } else {
            // A non-slice unit ends the picture and waits in prefix for the next one.
            if (have_current && !first_slice) flush_current();
            append(prefix);
        }
    }
    flush_current();
    return packets;
}

namespace {

std::uint32_t le32(const std::uint8_t* p) {
    // The top byte is widened to unsigned before the shift, since a promoted int could be shifted
    // into its sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

}  // namespace

// Walks the OBUs and returns the first sequence header whole, with its header and size bytes, or
// an empty vector if there is none or a size runs past the end. A first byte of 0x0A means type 1,
// no extension, size field present.
std::vector<std::uint8_t> av1_sequence_header(const std::vector<std::uint8_t>& unit) {
    std::size_t pos = 0;
    while (pos < unit.size()) {
        const std::size_t start = pos;
        const std::uint8_t h = unit[pos++];
        const int type = (h >> 3) & 0xF;
        if (h & 0x4) ++pos;  // extension
        std::uint64_t size = 0;
        if (h & 0x2) {
            // The size is LEB128, seven bits per byte with the lowest group first, in at most
            // eight bytes: 0x80 0x01 gives 128.
            for (int i = 0; i < 8 && pos < unit.size(); ++i) {
                const std::uint8_t b = unit[pos++];
                size |= std::uint64_t(b & 0x7F) << (7 * i);
                if (!(b & 0x80)) break;
            }
        } else {
            // Without a size field the OBU fills the rest of the unit.
            size = unit.size() - pos;
        }
        const std::size_t end = pos + size;
        if (end > unit.size()) break;
        if (type == 1) return {unit.begin() + start, unit.begin() + end};
        pos = end;
    }
    return {};
}

std::vector<Packet> read_ivf(const std::vector<std::uint8_t>& f) {
    if (f.size() < 32 || f[0] != 'D' || f[1] != 'K' || f[2] != 'I' || f[3] != 'F') {
        throw std::runtime_error("not an IVF file");
    }
    // The header length is taken from the file itself, little-endian, to find the first frame.
    const std::size_t header = f[6] | (f[7] << 8);
    std::vector<Packet> out;
    std::size_t pos = header;
    while (pos + 12 <= f.size()) {
        const std::size_t size = le32(&f[pos]);
        // Each frame header is twelve bytes: a four-byte size, then an eight-byte timestamp that
        // is not used.
        pos += 12;
        if (pos + size > f.size()) break;
        Packet p;
        p.data.assign(f.begin() + pos, f.begin() + pos + size);
        // Keyframes are recognised by the sequence header they carry, since IVF has no flag for
        // them.
        p.is_keyframe = !av1_sequence_header(p.data).empty();
        out.push_back(std::move(p));
        pos += size;
    }
    return out;
}

std::vector<Packet> read_fixture(const std::string& name, Codec codec) {
    switch (codec) {
        case Codec::H264:
            return split_annexb(read_file(fixture_path(name + ".h264")), codec);
        case Codec::H265:
            return split_annexb(read_file(fixture_path(name + ".h265")), codec);
        case Codec::Av1:
            return read_ivf(read_file(fixture_path(name + ".ivf")));
    }
    return {};
}

namespace {

YuvFrame frame_shape(std::uint32_t w, std::uint32_t h, Layout layout, int bps) {
    YuvFrame f;
    f.width = w;
    f.height = h;
    f.bytes_per_sample = bps;
    if (layout == Layout::I420) {
        // Rounds up so an odd edge keeps its chroma: a width of 5 gives 3.
        f.chroma_width = (w + 1) / 2;
        f.chroma_height = (h + 1) / 2;
    } else if (layout == Layout::I444) {
        f.chroma_width = w;
        f.chroma_height = h;
    }
    return f;
}

}  // namespace

// The file has no header, so size, layout and bps must match how it was written. An 8-bit I420
// frame of 640x480 takes 307200 + 2 * 76800 = 460800 bytes. Running out of data is the only way
// out of the loop, so a frame must not be empty.
std::vector<YuvFrame> read_yuv(const std::string& name, std::uint32_t width, std::uint32_t height, Layout layout,
                               int bps) {
    const auto data = read_file(fixture_path(name + ".yuv"));
    std::vector<YuvFrame> frames;
    std::size_t pos = 0;
    for (;;) {
        YuvFrame f = frame_shape(width, height, layout, bps);
        const std::size_t ys = std::size_t{width} * height * bps;
        const std::size_t cs = std::size_t{f.chroma_width} * f.chroma_height * bps;
        if (pos + ys + 2 * cs > data.size()) break;
        f.y.assign(data.begin() + pos, data.begin() + pos + ys);
        pos += ys;
        f.u.assign(data.begin() + pos, data.begin() + pos + cs);
        pos += cs;
        f.v.assign(data.begin() + pos, data.begin() + pos + cs);
        pos += cs;
        frames.push_back(std::move(f));
    }
    return frames;
}

// For a file whose resolution changes midway: each size covers frames_each frames in a row, all
// 8-bit I420. If the data ends early, the frames read so far are returned.
std::vector<YuvFrame> read_yuv_parts(const std::string& name,
                                     const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sizes,
                                     std::uint32_t frames_each) {
    const auto data = read_file(fixture_path(name + ".yuv"));
    std::vector<YuvFrame> frames;
    std::size_t pos = 0;
    for (auto [w, h] : sizes) {
        for (std::uint32_t i = 0; i < frames_each; ++i) {
            YuvFrame f = frame_shape(w, h, Layout::I420, 1);
            const std::size_t ys = std::size_t{w} * h, cs = std::size_t{f.chroma_width} * f.chroma_height;
            if (pos + ys + 2 * cs > data.size()) return frames;
            f.y.assign(data.begin() + pos, data.begin() + pos + ys);
            f.u.assign(data.begin() + pos + ys, data.begin() + pos + ys + cs);
            f.v.assign(data.begin() + pos + ys + cs, data.begin() + pos + ys + 2 * cs);
            pos += ys + 2 * cs;
            frames.push_back(std::move(f));
        }
    }
    return frames;
}

std::vector<std::uint8_t> expected_bgra(const YuvFrame& f, bool nv12_blocks) {
    std::vector<std::uint8_t> out(std::size_t{f.width} * f.height * 4, 0);
    // Two-byte samples are little-endian and treated as 10-bit, so dropping two bits brings them
    // to 8: 940 becomes 235.
    const int shift = f.bytes_per_sample == 2 ? 2 : 0;
    auto sample = [&](const std::vector<std::uint8_t>& plane, std::size_t index) -> int {
        if (f.bytes_per_sample == 2) return (plane[2 * index] | (plane[2 * index + 1] << 8)) >> shift;
        return plane[index];
    };
    // A chroma plane smaller than luma halves the coordinate, so two neighbours share a sample.
    // Full-size chroma is indexed directly.
    const std::uint32_t sx = f.chroma_width && f.chroma_width < f.width ? 1 : 0;
    const std::uint32_t sy = f.chroma_height && f.chroma_height < f.height ? 1 : 0;
    for (std::uint32_t y = 0; y < f.height; ++y) {
        for (std::uint32_t x = 0; x < f.width; ++x) {
            std::uint8_t* px = &out[(std::size_t{y} * f.width + x) * 4];
            // With nv12_blocks, pixels outside a complete 2x2 block stay all zero, alpha included.
            // At width 5, x = 4 gives 4 | 1 = 5 and is skipped, while x = 3 is kept.
            if (nv12_blocks && ((x | 1) >= f.width || (y | 1) >= f.height)) continue;
            const int luma = sample(f.y, std::size_t{y} * f.width + x);
            // No chroma means a grey picture, so luma is copied to all three colours.
            if (!f.chroma_width) {
                px[0] = px[1] = px[2] = static_cast<std::uint8_t>(luma);
                px[3] = 255;
                continue;
            }
            const std::size_t ci = std::size_t{y >> sy} * f.chroma_width + (x >> sx);
            const std::uint32_t v = yuv_to_bgra_pixel(luma, sample(f.u, ci), sample(f.v, ci));
            // The packed value holds blue in its lowest byte, and alpha is set separately to
            // opaque.
            px[0] = v & 0xFF;
            px[1] = (v >> 8) & 0xFF;
            px[2] = (v >> 16) & 0xFF;
            px[3] = 0xFF;
        }
    }
    return out;
}

}  // namespace tesk::video::testing
