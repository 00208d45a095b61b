#pragma once
// A small USB access layer: list the attached devices with their descriptors and strings, open
// one, claim an interface, and run control transfers with a time-out. The Linux implementation
// uses libusb-1.0 (usbfs); the user needs read/write access to the device node.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tesk::platform::usb {

struct UsbError {
    enum class Kind { TimedOut, Cancelled, Stall, NoDevice, Io, Overflow, Access, NotFound, Busy, InvalidParam, Other };
    Kind kind = Kind::Other;
    std::string message;  // the USB library's text
    const std::string& to_string() const { return message; }
};

struct UsbDeviceInfo {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::optional<std::string> product;  // the product string, when the device reports one
    std::optional<std::string> serial;   // the serial number string, when the device reports one
    std::uint8_t bus = 0;
    std::uint8_t address = 0;
};

// Request-type bits of a control transfer's setup packet.
inline constexpr std::uint8_t REQUEST_TYPE_VENDOR = 0x40;
inline constexpr std::uint8_t RECIPIENT_DEVICE = 0x00;
inline constexpr std::uint8_t ENDPOINT_IN = 0x80;

// An opened device.
class UsbDevice {
public:
    virtual ~UsbDevice() = default;
    virtual std::expected<void, UsbError> claim_interface(int number) = 0;
    virtual std::expected<void, UsbError> control_out(std::uint8_t request_type, std::uint8_t request,
                                                      std::uint16_t value, std::uint16_t index,
                                                      std::span<const std::uint8_t> data,
                                                      std::chrono::milliseconds timeout) = 0;
    // Returns the bytes the device sent (possibly fewer than asked for).
    virtual std::expected<std::vector<std::uint8_t>, UsbError> control_in(std::uint8_t request_type,
                                                                          std::uint8_t request, std::uint16_t value,
                                                                          std::uint16_t index, std::uint16_t length,
                                                                          std::chrono::milliseconds timeout) = 0;
};

// The USB bus.
class UsbBus {
public:
    virtual ~UsbBus() = default;
    virtual std::expected<std::vector<UsbDeviceInfo>, UsbError> list_devices() = 0;
    virtual std::expected<std::unique_ptr<UsbDevice>, UsbError> open(const UsbDeviceInfo& device) = 0;
};

// The text of a USB string descriptor (length, type 3, UTF-16LE units) as UTF-8; units that do
// not convert become U+FFFD. None when it is not a string descriptor.
std::optional<std::string> string_descriptor_text(std::span<const std::uint8_t> descriptor);

// The libusb-1.0 bus.
std::expected<std::unique_ptr<UsbBus>, UsbError> open_libusb_bus();

}  // namespace tesk::platform::usb
