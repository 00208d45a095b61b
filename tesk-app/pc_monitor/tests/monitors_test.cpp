/*
 * Checks how raw screen rectangles become the numbered monitor list and its labels. Rectangles
 * come in as left, top, right, bottom; the list holds left, top, width and height, sorted and
 * indexed, and the label is built from such an entry.
 */
#include <gtest/gtest.h>

#include "tesk-app/pc_monitor/monitors.hpp"
#include "tesk-platform/x11/monitors.hpp"

using namespace tesk::app::pc_monitor;
using tesk::platform::x11::ScreenMonitor;

// The primary comes first even though C lies further left; the rest sort by left edge, then by
// top.
TEST(Monitors, OrderPrimaryFirstThenLeftThenTopAndNumberThem) {
    std::vector<ScreenMonitor> screen = {
        {"B", "HDMI-1", 1920, 500, 3840, 1580, false},
        {"A", "DP-1", 0, 0, 1920, 1080, true},
        {"C", "DP-2", -1920, 0, 0, 1080, false},
        {"D", "DP-3", 1920, 0, 3840, 500, false},
    };
    auto list = monitors_from_screen(screen);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].device_name, "A");
    EXPECT_EQ(list[1].device_name, "C");
    EXPECT_EQ(list[2].device_name, "D");  // same left as B, smaller top
    EXPECT_EQ(list[3].device_name, "B");
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].index, i);
    EXPECT_EQ(list[1].left, -1920);
    // Width is right minus left: 0 - (-1920) = 1920.
    EXPECT_EQ(list[1].width, 1920);
}

TEST(Monitors, DegenerateRectangleGivesWidthOne) {
    // Left and right are both 10, and the bottom (5) lies above the top (10), so the plain
    // differences would be 0 and -5; both sizes are raised to 1.
    auto list = monitors_from_screen({{"A", "X", 10, 10, 10, 5, true}});
    EXPECT_EQ(list[0].width, 1);
    EXPECT_EQ(list[0].height, 1);
}

TEST(Monitors, VirtualAdaptersAndLabels) {
    struct Case {
        const char* adapter;
        bool is_virtual;
    };
    const Case cases[] = {{"VIRTUAL1", true},
                          {"Parsec Virtual Display", true},
                          {"Sample IdD driver", true},
                          {"SpaceDesk", true},
                          {"eDP-1", false},
                          {"HDMI-A-0", false},
                          {"MttVDD adapter", true},
                          {"", false},
                          {"Indirect Display", true},
                          {"AMYUNI USB Mobile Monitor", true},
                          {"SudoMaker display", true}};
    for (const auto& c : cases) EXPECT_EQ(is_virtual_adapter(c.adapter), c.is_virtual) << c.adapter;

    auto one = monitors_from_screen({{"screen", "screen", 0, 0, 1920, 1080, true}});
    EXPECT_EQ(monitor_label(one[0]), "Monitor 1 (Utama) \u2022 1920\u00d71080");
    auto virt =
        monitors_from_screen({{"V", "VIRTUAL1", 0, 0, 1280, 720, true}, {"E", "DP-1", 1280, 0, 3200, 1080, false}});
    // The virtual adapter outranks the primary flag: this monitor is primary, yet its label does
    // not say Utama. Labels count from 1 while the index counts from 0.
    EXPECT_EQ(monitor_label(virt[0]), "Monitor 1 (Virtual / Extend) \u2022 1280\u00d7720");
    EXPECT_EQ(monitor_label(virt[1]), "Monitor 2 (Extend) \u2022 1920\u00d71080");
}
