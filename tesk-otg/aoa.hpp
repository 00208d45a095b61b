#pragma once
// Accessory mode: the PC acts as a USB keyboard and mouse for a phone on the cable, through the
// HID requests of the Android Open Accessory protocol (version 2), without the debug bridge.
//
// Input reports go through a dedicated USB thread with a bounded queue, so callers on the UI
// thread never wait for a transfer; consecutive mouse motions are merged while they wait.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tesk-hid/hid.hpp"
#include "tesk-platform/usb/usb.hpp"

namespace tesk::otg {

inline constexpr std::uint8_t ACCESSORY_GET_PROTOCOL = 51;
inline constexpr std::uint8_t ACCESSORY_REGISTER_HID = 54;
inline constexpr std::uint8_t ACCESSORY_UNREGISTER_HID = 55;
inline constexpr std::uint8_t ACCESSORY_SET_HID_REPORT_DESC = 56;
inline constexpr std::uint8_t ACCESSORY_SEND_HID_EVENT = 57;

inline constexpr std::chrono::milliseconds AOA_TIMEOUT{500};
inline constexpr std::size_t AOA_MAX_DATA = 4096;
inline constexpr std::size_t AOA_DESC_PIECE = 63;

struct OtgError {
    enum class Kind { Enumeration, NoDevice, Open, Transfer, UnsupportedProtocol };
    Kind kind = Kind::Transfer;
    std::string text;           // Enumeration, Open, Transfer
    std::uint16_t version = 0;  // UnsupportedProtocol
    std::string to_string() const;
};

std::string otg_error_display(const OtgError& e);

struct AndroidUsbDevice {
    std::string name;
    std::optional<std::string> serial;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    bool operator==(const AndroidUsbDevice&) const = default;
};

// The attached devices of the fourteen Android phone makers' vendor ids, in bus order.
std::expected<std::vector<AndroidUsbDevice>, OtgError> list_android_usb_devices(platform::usb::UsbBus& bus);

// One vendor control-OUT transfer to the device with the 500 ms time-out.
std::expected<void, OtgError> aoa_control_out(platform::usb::UsbDevice& device, std::uint8_t request,
                                              std::uint16_t value, std::uint16_t index,
                                              std::span<const std::uint8_t> data);

// Registers one HID device and sends its descriptor in pieces of at most 63 bytes; the id is
// appended to `registered` on success. When a piece fails after the registration went through,
// the id is unregistered again before the error is returned.
std::expected<void, OtgError> register_otg_hid(std::vector<std::uint16_t>& registered, platform::usb::UsbDevice& device,
                                               std::uint16_t id, std::span<const std::uint8_t> descriptor);

struct OtgSessionOptions {
    // Called once, from the USB thread, when the phone disappears and the session ends by itself.
    // It may close or even drop the session; the USB thread touches nothing after it returns.
    std::function<void(const OtgError&)> on_ended;
    std::size_t queue_capacity = 64;
};

class OtgSession {
public:
    ~OtgSession();  // close()
    OtgSession(const OtgSession&) = delete;
    OtgSession& operator=(const OtgSession&) = delete;

    const std::string& name() const { return name_; }
    const std::optional<std::string>& serial() const { return serial_; }
    std::uint16_t vendor_id() const { return vendor_id_; }
    std::uint16_t product_id() const { return product_id_; }
    std::vector<std::uint16_t> registered_ids() const;

    // Queue an input report for the USB thread; never blocks. Dropped once the session ended.
    void send_keyboard_report(const hid::KeyboardReport& report);
    void send_mouse_report(const hid::MouseReport& report);
    void send_gamepad_report(const hid::GamepadReport& report);

    // Set when the phone went away; the session then sends nothing more.
    std::optional<OtgError> ended() const;

    // Sends what is still queued, stops the USB thread, unregisters every registered id and
    // releases the device. Safe to call more than once.
    void close();

    // Unregisters every registered id (each exactly once); failures are logged.
    void unregister_hids();

private:
    friend std::expected<std::unique_ptr<OtgSession>, OtgError> start_otg_session(platform::usb::UsbBus&, std::uint16_t,
                                                                                  std::uint16_t, bool, bool, bool,
                                                                                  OtgSessionOptions);

    struct Report {
        std::uint16_t id = 0;
        std::vector<std::uint8_t> data;
    };

    OtgSession() = default;
    void enqueue(std::uint16_t id, std::span<const std::uint8_t> data, bool mergeable_motion);
    void usb_thread();

    std::string name_;
    std::optional<std::string> serial_;
    std::uint16_t vendor_id_ = 0;
    std::uint16_t product_id_ = 0;
    std::unique_ptr<platform::usb::UsbDevice> device_;
    OtgSessionOptions options_;

    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable wake_;
    std::deque<Report> queue_;
    bool last_is_motion_ = false;
    bool stopping_ = false;
    bool closed_ = false;
    std::optional<OtgError> ended_;
    std::vector<std::uint16_t> registered_;
    std::thread thread_;
};

// Opens the first device with these ids, checks the accessory protocol version (at least 2),
// registers the requested HID devices (keyboard id 1, mouse id 2, gamepad id 3) and starts the
// USB thread. A failed registration ends the session again before the error is returned.
std::expected<std::unique_ptr<OtgSession>, OtgError> start_otg_session(platform::usb::UsbBus& bus,
                                                                       std::uint16_t vendor_id,
                                                                       std::uint16_t product_id, bool keyboard,
                                                                       bool mouse, bool gamepad,
                                                                       OtgSessionOptions options = {});

void unregister_otg_hids(OtgSession& session);
void close_otg_session(std::unique_ptr<OtgSession>& session);

}  // namespace tesk::otg
