#include "tesk-platform/usb/usb.hpp"

#include <gtest/gtest.h>

using namespace tesk::platform::usb;

// The libusb bus lists what is attached (often nothing here) and refuses a device that is not.
TEST(LibusbBus, ListsAndRefusesAbsentDevices) {
    auto bus = open_libusb_bus();
    ASSERT_TRUE(bus.has_value()) << bus.error().message;
    auto devices = (*bus)->list_devices();
    ASSERT_TRUE(devices.has_value()) << devices.error().message;
    UsbDeviceInfo absent;
    absent.vendor_id = 0x18d1;
    absent.product_id = 0xffff;
    absent.bus = 255;
    absent.address = 255;
    auto opened = (*bus)->open(absent);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, UsbError::Kind::NoDevice);
    EXPECT_FALSE(opened.error().message.empty());
}

TEST(UsbStrings, DescriptorTextAsUtf8) {
    struct Case {
        std::vector<std::uint8_t> d;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {{12, 3, 'P', 0, 'i', 0, 'x', 0, 'e', 0, 'l', 0}, "Pixel"},
        {{6, 3, 0xC4, 0x00, '7', 0},
         "\xC3\x84"
         "7"},
        {{6, 3, 0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},  // a surrogate pair
        {{6, 3, 0x00, 0xD8, 'A', 0},
         "\xEF\xBF\xBD"
         "A"},                                 // a lone surrogate
        {{4, 3, 0x00, 0xD8}, "\xEF\xBF\xBD"},  // a lone surrogate at the end
        {{2, 3}, ""},
        {{7, 3, 'A', 0, 'B', 0, 'C'}, "AB"},  // odd length: the half unit is left out
        {{40, 3, 'A', 0}, "A"},               // length beyond the data
        {{4, 1, 'A', 0}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(string_descriptor_text(c.d), c.text);
}
