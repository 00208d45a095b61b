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
