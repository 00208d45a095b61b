// Which pictures the run loop shows while packets wait behind the one it decodes.
#include <gtest/gtest.h>

#include <vector>

#include "tesk-core/backlog.hpp"
#include "tesk-protocol/wire.hpp"

namespace {

using namespace tesk::core::detail;
using namespace std::chrono_literals;

void put_header(std::vector<std::uint8_t>& out, std::uint64_t pts, std::uint32_t size) {
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(pts >> (8 * i)));
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
}

TEST(Backlog, CountsPacketsWhoseHeaderIsWhole) {
    std::vector<std::uint8_t> b;
    put_header(b, 1000, 5);
    b.insert(b.end(), 5, 0xAA);
    put_header(b, tesk::protocol::META_MAGIC, 0x00000438);  // a rotation record: 17 bytes in all
    b.insert(b.end(), 5, 0);
    put_header(b, 2000, 3);
    const std::size_t third_header_end = b.size();
    b.insert(b.end(), 2, 0xBB);  // the third payload cut short: its header still counts
    put_header(b, 3000, 0);
    b.resize(b.size() - 1);  // a fourth header cut short: not counted
    EXPECT_EQ(packets_waiting(b, 10), 3u);
    EXPECT_EQ(packets_waiting(b, 2), 2u);
    EXPECT_EQ(packets_waiting(std::span(b).first(third_header_end), 10), 3u);
    EXPECT_EQ(packets_waiting(std::span(b).first(third_header_end - 1), 10), 2u);
    EXPECT_EQ(packets_waiting(std::span(b).first(11), 10), 0u);
    EXPECT_EQ(packets_waiting({}, 10), 0u);
}

TEST(Backlog, ShowsTheNewestAndOnePicturePerFloorWhilePacketsWait) {
    struct Case {
        bool config;
        std::size_t waiting;
        std::chrono::milliseconds since_shown;
        PictureChoice choice;
    };
    const Case cases[] = {
        {false, 0, 0ms, PictureChoice::Show},   // nothing behind it: always shown
        {true, 5, 0ms, PictureChoice::Show},    // configuration: always decoded whole
        {false, 1, 15ms, PictureChoice::Skip},  // a packet waits and a picture was just shown
        {false, 1, 16ms, PictureChoice::Show},  // the floor: a burst still shows pictures
        {false, 30, 10ms, PictureChoice::Skip},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choose_picture(c.config, c.waiting, c.since_shown), c.choice)
            << "config " << c.config << " waiting " << c.waiting << " since " << c.since_shown.count() << " ms";
    }
}

}  // namespace
