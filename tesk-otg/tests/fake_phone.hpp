/*
 * Tests put phones on a FakeBus with add(), which hands back the PhoneState shared by the test and
 * any device opened from that entry. The code under test then lists, opens and claims the device
 * and runs control transfers against it. A transfer is logged before its result is decided, so
 * failed ones are in the log too. The state's mutex m guards what transfers record, while a second
 * mutex guards the gate at which HID events can be held.
 */
#pragma once
// A fake USB bus with a fake Android phone on it that speaks the accessory HID requests: it
// answers the protocol query, keeps the registered HID ids and their descriptors, records every
// transfer, and can be told to stall a request, time out, stall, or be unplugged.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tesk-platform/usb/usb.hpp"

namespace tesk::otg::testing {

namespace usb = tesk::platform::usb;

struct Transfer {
    std::uint8_t request_type;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
    std::vector<std::uint8_t> data;
    std::chrono::milliseconds timeout;
};

// The bus entry, the test and an open device each hold a shared_ptr to this, so results can still
// be read after the code under test has closed the device.
struct PhoneState {
    std::mutex m;
    // The version goes out low byte first: {2, 0} reads as 2, the accessory protocol version that
    // brought HID support.
    std::vector<std::uint8_t> protocol_answer{2, 0};
    std::vector<Transfer> transfers;
    std::map<std::uint16_t, std::vector<std::uint8_t>> descriptors;  // registered ids and what arrived
    // Taken from the index field at registration. The device does not enforce it, so comparing it
    // with the bytes in descriptors is up to the test.
    std::map<std::uint16_t, std::size_t> declared_length;
    // Accepted events in order of arrival, each with its HID id; a refused event appears in
    // transfers alone.
    std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> events;
    // Decides the outcome of a transfer (called with the transfer's position, 0-based).
    std::function<std::optional<usb::UsbError::Kind>(const Transfer&, std::size_t)> fail;
    // Atomic, so a test can set it without m. Transfers read it after the gate, so an event that
    // is being held when the phone is unplugged ends with NoDevice.
    std::atomic<bool> unplugged{false};
    // HID event transfers that have begun. While events are held, each waits in the phone until
    // release_events() (at most five seconds, so that a test that never releases still ends).
    std::atomic<int> events_begun{0};
    void hold_events() {
        std::lock_guard g(gate_m);
        held = true;
    }
    void release_events() {
        {
            // The flag changes under the gate's mutex so that a waiter cannot check it and then
            // miss the notification. The lock ends before the notify, so woken threads need not
            // wait for it.
            std::lock_guard g(gate_m);
            held = false;
        }
        gate_cv.notify_all();
    }
    std::mutex gate_m;
    std::condition_variable gate_cv;
    bool held = false;
    // Read without a lock by open(), so set it before another thread opens the device.
    bool open_fails = false;
    bool claim_fails = false;
    int claimed = -1;
    // Set by the device's destructor: it shows that the code under test has let go of its handle.
    bool released = false;

    // Copies under the lock, so the caller can walk the result while further transfers are being
    // recorded.
    std::vector<Transfer> log() {
        std::lock_guard l(m);
        return transfers;
    }
};

class FakePhoneDevice final : public usb::UsbDevice {
public:
    explicit FakePhoneDevice(std::shared_ptr<PhoneState> s) : s_(std::move(s)) {}
    ~FakePhoneDevice() override {
        std::lock_guard l(s_->m);
        s_->released = true;
    }

    std::expected<void, usb::UsbError> claim_interface(int n) override {
        std::lock_guard l(s_->m);
        if (s_->claim_fails) return std::unexpected(usb::UsbError{usb::UsbError::Kind::Busy, "Resource busy"});
        s_->claimed = n;
        return {};
    }

    std::expected<void, usb::UsbError> control_out(std::uint8_t type, std::uint8_t request, std::uint16_t value,
                                                   std::uint16_t index, std::span<const std::uint8_t> data,
                                                   std::chrono::milliseconds timeout) override {
        // The span only views the caller's memory, so the log takes its own copy of the payload.
        Transfer t{type, request, value, index, {data.begin(), data.end()}, timeout};
        if (request == 57) {
            // Raised before the wait, so a test can watch the counter to learn that an event has
            // reached the phone, even while it is held.
            ++s_->events_begun;
            std::unique_lock g(s_->gate_m);
            // Waits without holding m, so log() and other requests still work during a held event.
            // After five seconds the event simply goes on as if released.
            s_->gate_cv.wait_for(g, std::chrono::seconds(5), [&] { return !s_->held; });
        }
        std::lock_guard l(s_->m);
        const std::size_t n = s_->transfers.size();
        s_->transfers.push_back(t);
        if (s_->unplugged) return std::unexpected(usb::UsbError{usb::UsbError::Kind::NoDevice, "No such device"});
        if (s_->fail) {
            // The hook runs with m held, so it must not call log(). An empty result lets the
            // request proceed normally.
            if (auto kind = s_->fail(t, n)) return std::unexpected(usb::UsbError{*kind, "scripted failure"});
        }
        switch (request) {
            // Registers a HID id: value is the id, index the descriptor's full length. Registering
            // an id again starts its descriptor afresh.
            case 54:
                s_->descriptors[value].clear();
                s_->declared_length[value] = index;
                break;
            case 55:
                // Erasing an id that is not there does nothing, so unregistering an unknown id
                // succeeds.
                s_->descriptors.erase(value);
                s_->declared_length.erase(value);
                break;
            case 56: {
                // Here index is the offset of this piece, which must equal the bytes received so
                // far. After a first piece of 64 bytes at offset 0 the next must come with 64; a
                // gap, a repeat or an unregistered id stalls.
                if (!s_->descriptors.contains(value) || index != s_->descriptors[value].size()) {
                    return std::unexpected(usb::UsbError{usb::UsbError::Kind::Stall, "Pipe error"});
                }
                auto& d = s_->descriptors[value];
                d.insert(d.end(), data.begin(), data.end());
                break;
            }
            case 57:
                // The id has to be registered; whether its descriptor is complete is not looked
                // at.
                if (!s_->descriptors.contains(value))
                    return std::unexpected(usb::UsbError{usb::UsbError::Kind::Stall, "Pipe error"});
                s_->events.emplace_back(value, t.data);
                break;
            default:
                return std::unexpected(usb::UsbError{usb::UsbError::Kind::Stall, "Pipe error"});
        }
        return {};
    }

    std::expected<std::vector<std::uint8_t>, usb::UsbError> control_in(std::uint8_t type, std::uint8_t request,
                                                                       std::uint16_t value, std::uint16_t index,
                                                                       std::uint16_t length,
                                                                       std::chrono::milliseconds timeout) override {
        std::lock_guard l(s_->m);
        const std::size_t n = s_->transfers.size();
        Transfer t{type, request, value, index, {}, timeout};
        s_->transfers.push_back(t);
        if (s_->unplugged) return std::unexpected(usb::UsbError{usb::UsbError::Kind::NoDevice, "No such device"});
        if (s_->fail) {
            if (auto kind = s_->fail(t, n)) return std::unexpected(usb::UsbError{*kind, "scripted failure"});
        }
        // The protocol query is the one read this phone answers.
        if (request != 51) return std::unexpected(usb::UsbError{usb::UsbError::Kind::Stall, "Pipe error"});
        auto answer = s_->protocol_answer;
        // A control read yields at most the requested length. A shorter answer stays short, which
        // lets a test script a truncated reply.
        if (answer.size() > length) answer.resize(length);
        return answer;
    }

private:
    std::shared_ptr<PhoneState> s_;
};

class FakeBus final : public usb::UsbBus {
public:
    struct Entry {
        usb::UsbDeviceInfo info;
        std::shared_ptr<PhoneState> phone;
    };
    std::vector<Entry> devices;
    // While set, list_devices() fails with it on each call; open() does not consult it.
    std::optional<usb::UsbError> list_error;

    std::shared_ptr<PhoneState> add(std::uint16_t vid, std::uint16_t pid, std::optional<std::string> product,
                                    std::optional<std::string> serial = std::nullopt) {
        auto phone = std::make_shared<PhoneState>();
        // The last value is the number of entries so far plus 2, so the first phone gets 2 and the
        // second 3, which lets open() tell them apart.
        usb::UsbDeviceInfo info{
            vid, pid, std::move(product), std::move(serial), 1, static_cast<std::uint8_t>(devices.size() + 2)};
        devices.push_back({info, phone});
        return phone;
    }

    std::expected<std::vector<usb::UsbDeviceInfo>, usb::UsbError> list_devices() override {
        if (list_error) return std::unexpected(*list_error);
        std::vector<usb::UsbDeviceInfo> out;
        for (const auto& d : devices) out.push_back(d.info);
        return out;
    }

    std::expected<std::unique_ptr<usb::UsbDevice>, usb::UsbError> open(const usb::UsbDeviceInfo& want) override {
        for (const auto& d : devices) {
            // Only bus and address pick the device; ids, product and serial play no part. An
            // unplugged phone still opens here, and its transfers are what fail.
            if (d.info.bus != want.bus || d.info.address != want.address) continue;
            if (d.phone->open_fails)
                return std::unexpected(
                    usb::UsbError{usb::UsbError::Kind::Access, "Access denied (insufficient permissions)"});
            return std::unique_ptr<usb::UsbDevice>(std::make_unique<FakePhoneDevice>(d.phone));
        }
        return std::unexpected(usb::UsbError{usb::UsbError::Kind::NoDevice, "No such device"});
    }
};

}  // namespace tesk::otg::testing
