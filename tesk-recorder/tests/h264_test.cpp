/*
 * Checks the byte-level helpers the recorder rests on: splitting Annex-B data into units,
 * rewriting units with length prefixes, building codec configuration records and encoding EBML
 * sizes. Expected results are literal bytes worked out by hand, and the split is also held against
 * a plain reference scan on random input. The tests share no state and touch no file.
 */
#include "tesk-recorder/h264.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "tesk-recorder/mkv.hpp"

using namespace tesk::recorder;

TEST(AnnexB, SplitsOnBothStartCodes) {
    const Bytes data{0xAA, 0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0, 0, 1, 0x65, 9};
    auto units = split_annexb_nals(data);
    ASSERT_EQ(units.size(), 3u);  // leading byte ignored, empty unit dropped
    EXPECT_EQ(Bytes(units[0].begin(), units[0].end()), (Bytes{0x67, 1, 2}));
    EXPECT_EQ(Bytes(units[1].begin(), units[1].end()), (Bytes{0x68, 3}));
    EXPECT_EQ(Bytes(units[2].begin(), units[2].end()), (Bytes{0x65, 9}));
    EXPECT_TRUE(split_annexb_nals(Bytes{1, 2, 3, 0, 0}).empty());
    EXPECT_TRUE(annexb_to_length_prefixed(Bytes{1, 2, 3}).empty());
}

// The plain byte-by-byte reading of the start codes, to hold the fast scan against.
std::vector<std::pair<std::size_t, std::size_t>> units_byte_by_byte(const Bytes& d) {
    std::vector<std::pair<std::size_t, std::size_t>> units;
    // Offset of the open unit's first byte. It stays empty until the first start code, so bytes
    // before that belong to no unit.
    std::optional<std::size_t> start;
    std::size_t i = 0;
    while (i < d.size()) {
        std::size_t sc = 0;
        // The four-byte form has to match at its first zero. Stepping on to the three-byte match
        // one byte later would leave that zero at the end of the previous unit.
        if (i + 4 <= d.size() && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 0 && d[i + 3] == 1) {
            sc = 4;
        } else if (i + 3 <= d.size() && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            sc = 3;
        }
        if (sc == 0) {
            ++i;
            continue;
        }
        // Two start codes in a row give i == *start, and the empty unit between them is dropped.
        if (start && i > *start) units.emplace_back(*start, i - *start);
        i += sc;
        start = i;
    }
    if (start && d.size() > *start) units.emplace_back(*start, d.size() - *start);
    return units;
}

TEST(AnnexB, FastScanFindsWhatAByteByByteScanFinds) {
    // The fixed seed makes a failing round come back on the next run.
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        // Mostly zeros and ones, so that start codes of both lengths, runs of zeros and
        // back-to-back start codes are common.
        Bytes d(rng() % 40);
        for (auto& b : d) {
            const auto r = rng() % 10;
            b = r < 5 ? 0 : r < 8 ? 1 : static_cast<std::uint8_t>(rng());
        }
        std::vector<std::pair<std::size_t, std::size_t>> got;
        // Comparing offsets as well as lengths also proves that the views point into the input.
        for (auto u : split_annexb_nals(d)) got.emplace_back(static_cast<std::size_t>(u.data() - d.data()), u.size());
        ASSERT_EQ(got, units_byte_by_byte(d)) << "round " << round;
    }
}

TEST(AnnexB, PreparedPayloadIsTheStoredForm) {
    const Bytes data{0, 0, 0, 1, 0x65, 7, 7, 0, 0, 1, 0x41, 9};
    EXPECT_EQ(prepare_video_payload(VIDEO_TAG_H264, data), annexb_to_length_prefixed(data));
    EXPECT_EQ(prepare_video_payload(VIDEO_TAG_H265, data), annexb_to_length_prefixed(data));
    EXPECT_EQ(prepare_video_payload(VIDEO_TAG_AV1, data), data);
}

TEST(AnnexB, LengthPrefixKeepsThePayloadSize) {
    Bytes data(100, 0x41);
    data[0] = 0;
    data[1] = 0;
    data[2] = 0;
    data[3] = 1;
    Bytes out = annexb_to_length_prefixed(data);
    ASSERT_EQ(out.size(), 100u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0, 0, 0, 96}));
    EXPECT_EQ(out[4], 0x41);
}

TEST(ConfigRecords, Avcc) {
    const Bytes config{0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1F, 0xAC, 0, 0, 0, 1, 0x68, 0xEE, 0x3C};
    auto avcc = build_avcc(config);
    ASSERT_TRUE(avcc);
    EXPECT_EQ(*avcc,
              (Bytes{1, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0, 5, 0x67, 0x64, 0x00, 0x1F, 0xAC, 1, 0, 3, 0x68, 0xEE, 0x3C}));
    // The SPS's last zero joins the start code after it into a four-byte one, so the unit comes
    // out as just 0x67, 0x64.
    EXPECT_FALSE(build_avcc(Bytes{0, 0, 1, 0x67, 0x64, 0x00, 0, 0, 1, 0x68, 1}));  // SPS too short
    EXPECT_FALSE(build_avcc(Bytes{0, 0, 1, 0x67, 0x64, 0x00, 0x1F, 0xAC}));        // no PPS
}

TEST(ConfigRecords, Hvcc) {
    const Bytes config{0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 1, 0x42, 0x01, 0x01, 0, 0, 1, 0x44, 0x01, 0xC1};
    auto hvcc = build_hvcc(config);
    ASSERT_TRUE(hvcc);
    // 22 fixed bytes, one array count, then for each of the three arrays five bytes of header and
    // length and a three-byte unit: 47 in all.
    ASSERT_EQ(hvcc->size(), 22u + 1 + 3 * 5 + 3 + 3 + 3);
    EXPECT_EQ((*hvcc)[0], 0x01);
    EXPECT_EQ((*hvcc)[21], 0x0F);
    EXPECT_EQ((*hvcc)[22], 3);
    EXPECT_EQ(Bytes(hvcc->begin() + 23, hvcc->begin() + 31), (Bytes{0xA0, 0, 1, 0, 3, 0x40, 0x01, 0x0C}));
    EXPECT_EQ((*hvcc)[31], 0xA1);
    EXPECT_FALSE(build_hvcc(Bytes{0, 0, 1, 0x40, 0x01}));  // a VPS alone is not enough
}

TEST(ConfigRecords, FlacPrivate) {
    Bytes info(34, 0x22);
    auto p = build_flac_private(ByteView(info));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->size(), 42u);
    // The last byte, 0x22, is the block length 34, and happens to equal the filler. 8 + 34 gives
    // 42.
    EXPECT_EQ(Bytes(p->begin(), p->begin() + 8), (Bytes{'f', 'L', 'a', 'C', 0x80, 0, 0, 0x22}));
    Bytes marked = *p;
    marked.push_back(0x99);  // longer than 42: the first 42 bytes
    EXPECT_EQ(*build_flac_private(ByteView(marked)), Bytes(marked.begin(), marked.begin() + 42));
    EXPECT_FALSE(build_flac_private(ByteView(Bytes(33, 1))));
    EXPECT_FALSE(build_flac_private(std::nullopt));
}

TEST(Ebml, SizesUseTheFewestBytes) {
    EXPECT_EQ(ebml_size(126), (Bytes{0xFE}));
    // 127 would fit seven bits, but 0xFF, with every value bit set, means unknown size, so it
    // moves to two bytes. The next two values hit the same limit.
    EXPECT_EQ(ebml_size(127), (Bytes{0x40, 0x7F}));
    EXPECT_EQ(ebml_size(16'383), (Bytes{0x20, 0x3F, 0xFF}));
    EXPECT_EQ(ebml_size(2'097'151), (Bytes{0x10, 0x1F, 0xFF, 0xFF}));
    // Past four bytes the encoder goes straight to eight.
    EXPECT_EQ(ebml_size(268'435'455).size(), 8u);
}
