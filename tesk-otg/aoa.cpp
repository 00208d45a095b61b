/*
 * Makes a USB-connected Android phone accept HID devices through vendor control requests, then
 * feeds them input reports. start_otg_session finds and opens the phone, checks its protocol
 * version, registers the wanted devices and starts a thread. The send methods put reports into a
 * bounded queue, and that thread takes them out and transfers them one at a time. The queue, the
 * registered ids and the stopping and ended states are guarded by one mutex, which is not held
 * during a transfer. Closing lets the thread finish, then unregisters the ids, then releases the
 * device.
 */
#include "tesk-otg/aoa.hpp"

#include <algorithm>
#include <array>

#include <pthread.h>

#include <fmt/format.h>

#include "tesk-runtime/log.hpp"

namespace tesk::otg {

namespace {

namespace usb = tesk::platform::usb;

auto log() {
    return tesk::runtime::logger("tesk_otg::aoa");
}

// Used only to filter the list offered by list_android_usb_devices. start_otg_session does not
// consult it, so a phone from another vendor still works when its ids are passed in.
constexpr std::array<std::uint16_t, 14> ANDROID_VENDORS = {0x04e8, 0x05c6, 0x0b05, 0x0e8d, 0x0fce, 0x1004, 0x12d1,
                                                           0x18d1, 0x22b8, 0x22d9, 0x2717, 0x2a70, 0x2d95, 0x2e04};

constexpr std::uint8_t REQUEST_OUT = usb::REQUEST_TYPE_VENDOR | usb::RECIPIENT_DEVICE;                    // 0x40
constexpr std::uint8_t REQUEST_IN = usb::REQUEST_TYPE_VENDOR | usb::RECIPIENT_DEVICE | usb::ENDPOINT_IN;  // 0xC0

// Several kinds share one text, so a timeout reads like a cancellation. The text for NoDevice is
// more than display: is_disconnect compares against it, and the two strings must stay identical.
const char* transfer_text(usb::UsbError::Kind kind) {
    switch (kind) {
        case usb::UsbError::Kind::TimedOut:
        case usb::UsbError::Kind::Cancelled:
            return "transfer was cancelled";
        case usb::UsbError::Kind::Stall:
            return "endpoint STALL condition";
        case usb::UsbError::Kind::NoDevice:
            return "device disconnected";
        case usb::UsbError::Kind::Io:
        case usb::UsbError::Kind::Overflow:
            return "hardware fault or protocol violation";
        default:
            return "unknown error";
    }
}

OtgError transfer_error(const usb::UsbError& e) {
    return OtgError{OtgError::Kind::Transfer, transfer_text(e.kind), 0};
}

// Recognizes a lost phone by the text set in transfer_text, because OtgError does not keep the USB
// error kind. Other transfer errors are treated as passing, with the phone still reachable.
bool is_disconnect(const OtgError& e) {
    return e.kind == OtgError::Kind::Transfer && e.text == "device disconnected";
}

// Prefers the product string the device reports. Without one, ids 18d1 and 0001 give "Android USB
// (18d1:0001)", padded to four hex digits each.
std::string describe_device(const usb::UsbDeviceInfo& d, const char* fallback) {
    if (d.product) return *d.product;
    return fmt::format("{} ({:04x}:{:04x})", fallback, d.vendor_id, d.product_id);
}

}  // namespace

// Which fields count depends on the kind: NoDevice uses neither text nor version, and version is
// read only for UnsupportedProtocol.
std::string OtgError::to_string() const {
    switch (kind) {
        case Kind::Enumeration:
            return fmt::format("USB enumeration failed: {}", text);
        case Kind::NoDevice:
            return "no Android USB device found for OTG mode";
        case Kind::Open:
            return fmt::format(
                "failed to open USB device (ensure read and write access to its node under /dev/bus/usb, "
                "e.g. through a udev rule): {}",
                text);
        case Kind::Transfer:
            return fmt::format("USB control transfer failed: {}", text);
        case Kind::UnsupportedProtocol:
            return fmt::format("device does not support AOAv2 HID (protocol version {} < 2)", version);
    }
    return {};
}

std::string otg_error_display(const OtgError& e) {
    return e.to_string();
}

// Finding no matching phone is a success with an empty list. Only a failed enumeration is an
// error.
std::expected<std::vector<AndroidUsbDevice>, OtgError> list_android_usb_devices(usb::UsbBus& bus) {
    auto devices = bus.list_devices();
    if (!devices) return std::unexpected(OtgError{OtgError::Kind::Enumeration, devices.error().message, 0});
    std::vector<AndroidUsbDevice> out;
    for (const auto& d : *devices) {
        if (std::find(ANDROID_VENDORS.begin(), ANDROID_VENDORS.end(), d.vendor_id) == ANDROID_VENDORS.end()) continue;
        out.push_back(AndroidUsbDevice{describe_device(d, "Android USB"), d.serial, d.vendor_id, d.product_id});
    }
    return out;
}

std::expected<void, OtgError> aoa_control_out(usb::UsbDevice& device, std::uint8_t request, std::uint16_t value,
                                              std::uint16_t index, std::span<const std::uint8_t> data) {
    // Oversized data is refused before the device is touched. The text differs from the disconnect
    // text, so callers do not take the session for dead.
    if (data.size() > AOA_MAX_DATA) return std::unexpected(OtgError{OtgError::Kind::Transfer, "unknown error", 0});
    auto r = device.control_out(REQUEST_OUT, request, value, index, data, AOA_TIMEOUT);
    if (!r) return std::unexpected(transfer_error(r.error()));
    return {};
}

// Announces the id with the descriptor's total size, then sends the descriptor in pieces, each
// with its byte offset in the index field. With pieces of 64 bytes, for example, 150 bytes would
// go out as 64, 64 and 22 at offsets 0, 64 and 128. The id is added to registered only after the
// last piece, so the list holds complete devices only.
std::expected<void, OtgError> register_otg_hid(std::vector<std::uint16_t>& registered, usb::UsbDevice& device,
                                               std::uint16_t id, std::span<const std::uint8_t> descriptor) {
    if (auto r = aoa_control_out(device, ACCESSORY_REGISTER_HID, id, static_cast<std::uint16_t>(descriptor.size()), {});
        !r) {
        return r;
    }
    for (std::size_t offset = 0; offset < descriptor.size(); offset += AOA_DESC_PIECE) {
        const auto piece = descriptor.subspan(offset, std::min(AOA_DESC_PIECE, descriptor.size() - offset));
        auto r = aoa_control_out(device, ACCESSORY_SET_HID_REPORT_DESC, id, static_cast<std::uint16_t>(offset), piece);
        if (!r) {
            // The phone knows the id but holds only part of its descriptor: take the id back.
            if (!is_disconnect(r.error())) {
                if (auto u = aoa_control_out(device, ACCESSORY_UNREGISTER_HID, id, 0, {}); !u) {
                    log()->warn("AOAv2 unregister HID warning: {} id={}", u.error().to_string(), id);
                }
            }
            // Returns the error of the failed piece. A failure to take the id back is only logged,
            // so it cannot hide the cause.
            return r;
        }
    }
    registered.push_back(id);
    return {};
}

std::expected<std::unique_ptr<OtgSession>, OtgError> start_otg_session(usb::UsbBus& bus, std::uint16_t vendor_id,
                                                                       std::uint16_t product_id, bool keyboard,
                                                                       bool mouse, bool gamepad,
                                                                       OtgSessionOptions options) {
    auto devices = bus.list_devices();
    if (!devices) return std::unexpected(OtgError{OtgError::Kind::Enumeration, devices.error().message, 0});
    // Matches on vendor and product only, so of two identical phones the first one listed is used.
    auto it = std::find_if(devices->begin(), devices->end(), [&](const usb::UsbDeviceInfo& d) {
        return d.vendor_id == vendor_id && d.product_id == product_id;
    });
    if (it == devices->end()) return std::unexpected(OtgError{OtgError::Kind::NoDevice, {}, 0});

    auto device = bus.open(*it);
    if (!device) return std::unexpected(OtgError{OtgError::Kind::Open, device.error().message, 0});
    if (auto c = (*device)->claim_interface(0); !c) {
        return std::unexpected(OtgError{OtgError::Kind::Open, c.error().message, 0});
    }

    auto version_bytes = (*device)->control_in(REQUEST_IN, ACCESSORY_GET_PROTOCOL, 0, 0, 2, AOA_TIMEOUT);
    if (!version_bytes) return std::unexpected(transfer_error(version_bytes.error()));
    // An answer shorter than two bytes is reported as version 0.
    if (version_bytes->size() < 2) return std::unexpected(OtgError{OtgError::Kind::UnsupportedProtocol, {}, 0});
    // The version arrives low byte first: the bytes 02 00 give 2, the lowest version accepted.
    const auto version = static_cast<std::uint16_t>((*version_bytes)[0] | ((*version_bytes)[1] << 8));
    if (version < 2) return std::unexpected(OtgError{OtgError::Kind::UnsupportedProtocol, {}, version});

    std::unique_ptr<OtgSession> session(new OtgSession());
    session->name_ = describe_device(*it, "Android OTG");
    session->serial_ = it->serial;
    session->vendor_id_ = vendor_id;
    session->product_id_ = product_id;
    session->device_ = std::move(*device);
    session->options_ = std::move(options);

    struct Wanted {
        bool on;
        const hid::HidDeviceIdentity& device;
    };
    const Wanted wanted[] = {
        {keyboard, hid::KEYBOARD_DEVICE}, {mouse, hid::MOUSE_DEVICE}, {gamepad, hid::GAMEPAD_DEVICE}};
    for (const auto& w : wanted) {
        if (!w.on) continue;
        // Registration does USB transfers, so it collects into a local list without the lock. The
        // result is then merged under it, and is empty if the registration failed.
        std::vector<std::uint16_t> ids;
        auto r = register_otg_hid(ids, *session->device_, w.device.id, w.device.report_desc);
        {
            std::lock_guard lock(session->mutex_);
            session->registered_.insert(session->registered_.end(), ids.begin(), ids.end());
        }
        if (!r) {
            if (is_disconnect(r.error())) {
                std::lock_guard lock(session->mutex_);
                // Set before close so that unregister_hids sees the phone is gone and sends no
                // requests to it.
                session->ended_ = r.error();
            }
            // Takes back the devices registered in earlier rounds of the loop. The thread has not
            // started yet, so close has nothing to join.
            session->close();
            return std::unexpected(r.error());
        }
    }

    // Started last, so the registration transfers are over before the first report can go out. The
    // thread holds a plain pointer to the session, which close keeps valid by joining it.
    session->thread_ = std::thread([s = session.get()] {
        pthread_setname_np(pthread_self(), "tesk-otg-usb");
        s->usb_thread();
    });
    log()->info("OTG AOAv2 HID session active device={} aoa_version={}", session->name_, version);
    return session;
}

OtgSession::~OtgSession() {
    close();
}

std::vector<std::uint16_t> OtgSession::registered_ids() const {
    std::lock_guard lock(mutex_);
    return registered_;
}

std::optional<OtgError> OtgSession::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

void OtgSession::send_keyboard_report(const hid::KeyboardReport& report) {
    enqueue(hid::HID_ID_KEYBOARD, report, false);
}

// Marks a report as mergeable when bytes 3 and 4 are zero and it moves on at least one axis. One
// without movement, such as a plain button release, is not marked and keeps its own place in the
// queue.
void OtgSession::send_mouse_report(const hid::MouseReport& report) {
    const bool motion_only = report[3] == 0 && report[4] == 0 && (report[1] != 0 || report[2] != 0);
    enqueue(hid::HID_ID_MOUSE, report, motion_only);
}

void OtgSession::send_gamepad_report(const hid::GamepadReport& report) {
    enqueue(hid::HID_ID_GAMEPAD, report, false);
}

// After stopping or a disconnect, reports are dropped silently. The bytes are copied into the
// queue, so the caller's buffer may go away at once.
void OtgSession::enqueue(std::uint16_t id, std::span<const std::uint8_t> data, bool motion) {
    std::lock_guard lock(mutex_);
    if (stopping_ || ended_) return;
    // Merging needs the last queued report to be motion from the same device with the same first
    // byte. Otherwise movement made before a button change would be added to movement made after
    // it, or the reverse.
    if (motion && last_is_motion_ && !queue_.empty() && queue_.back().id == id && queue_.back().data[0] == data[0]) {
        // The previous motion has not left yet: add this one to it while both axes stay in range.
        auto& prev = queue_.back().data;
        // The bytes are signed: 5 and FE (-2) add up to 3. A sum of 100 + 20 = 120 is merged,
        // while 100 + 50 = 150 would not fit in the byte, so the new report is queued separately.
        const int dx = static_cast<std::int8_t>(prev[1]) + static_cast<std::int8_t>(data[1]);
        const int dy = static_cast<std::int8_t>(prev[2]) + static_cast<std::int8_t>(data[2]);
        if (dx >= -127 && dx <= 127 && dy >= -127 && dy <= 127) {
            prev[1] = static_cast<std::uint8_t>(static_cast<std::int8_t>(dx));
            prev[2] = static_cast<std::uint8_t>(static_cast<std::int8_t>(dy));
            // No wake-up is needed, since the report merged into was announced when it was queued.
            return;
        }
    }
    if (queue_.size() >= options_.queue_capacity) {
        // Full: a report carries the device's whole button/key state, so the waiting reports of the
        // same device are superseded by this one (only relative motion is lost).
        const auto before = queue_.size();
        std::erase_if(queue_, [id](const Report& r) { return r.id == id; });
        log()->debug("OTG report queue full, superseded reports dropped id={} count={}", id, before - queue_.size());
        // Still full means the waiting reports all belong to other devices, so the oldest one
        // gives way.
        if (queue_.size() >= options_.queue_capacity) queue_.pop_front();
    }
    queue_.push_back(Report{id, std::vector<std::uint8_t>(data.begin(), data.end())});
    last_is_motion_ = motion;
    wake_.notify_one();
}

// Sends outside the lock, so callers of the send methods do not wait for USB. A stop request ends
// the loop only once the queue is empty, so reports queued before close are still sent, such as a
// final key release.
void OtgSession::usb_thread() {
    while (true) {
        Report report;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, all sent
            report = std::move(queue_.front());
            queue_.pop_front();
            if (queue_.empty()) last_is_motion_ = false;
        }
        // device_ is used here without the lock. That works because close resets it only after
        // joining this thread, or when called on this thread from the callback, after which
        // nothing here touches it.
        auto r = aoa_control_out(*device_, ACCESSORY_SEND_HID_EVENT, report.id, 0, report.data);
        if (r) continue;
        if (is_disconnect(r.error())) {
            {
                std::lock_guard lock(mutex_);
                // Set before the callback runs, so that enqueue refuses new reports and a close
                // from the callback skips unregistering.
                ended_ = r.error();
                queue_.clear();
            }
            log()->warn("OTG phone disconnected, accessory session ended device={}", name_);
            // The callback may drop the session: keep what it needs on this stack.
            const auto on_ended = options_.on_ended;
            const OtgError error = r.error();
            // Runs without the lock, so the callback may call back into the session, even close
            // it. Nothing of the session is used after this call.
            if (on_ended) on_ended(error);
            return;
        }
        // Any other failure costs this one report. It is not sent again, and the loop goes on with
        // the next.
        log()->debug("OTG input report dropped error={} id={}", r.error().to_string(), report.id);
        std::lock_guard lock(mutex_);
        if (stopping_) queue_.clear();  // a failing phone must not hold up the close
    }
}

void OtgSession::unregister_hids() {
    std::vector<std::uint16_t> ids;
    bool gone = false;
    {
        std::lock_guard lock(mutex_);
        // Taking the ids out under the lock makes a second call find none, so each id is
        // unregistered at most once.
        ids = std::exchange(registered_, {});
        gone = ended_.has_value() && is_disconnect(*ended_);
    }
    if (!device_ || ids.empty()) return;
    if (gone) {
        log()->info("OTG phone is gone, nothing to unregister device={}", name_);
        return;
    }
    // A failure for one id is logged and the remaining ids are still tried.
    for (const auto id : ids) {
        if (auto r = aoa_control_out(*device_, ACCESSORY_UNREGISTER_HID, id, 0, {}); !r) {
            log()->warn("AOAv2 unregister HID warning: {} id={}", r.error().to_string(), id);
        }
    }
}

// The order matters: the flags stop new reports, the wake-up lets a waiting thread see them, and
// the join waits until the queue is drained. Only then are the ids taken back and the device
// released. Later calls return at once, so the destructor may follow an explicit close.
void OtgSession::close() {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        // Closed from the on_ended callback: the USB thread returns right after it.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
    unregister_hids();
    device_.reset();
}

// Takes the devices back but leaves the thread and the USB handle alone. A later close then finds
// no ids and sends no further unregister requests.
void unregister_otg_hids(OtgSession& session) {
    session.unregister_hids();
}

// Accepts an empty pointer and leaves the caller's pointer empty in either case.
void close_otg_session(std::unique_ptr<OtgSession>& session) {
    if (session) session->close();
    session.reset();
}

}  // namespace tesk::otg
