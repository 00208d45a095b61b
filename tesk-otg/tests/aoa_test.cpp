/*
 * Runs the accessory session against a fake bus and fake phone, which record each control
 * transfer, keep the registered descriptors and collect the input reports that arrive. A test sets
 * up a fault or holds the phone's event handling, starts a session, queues reports and then
 * compares the recorded traffic with an exact expected sequence. Reports leave on the session's
 * own USB thread, so tests either poll with a deadline or close the session, which flushes the
 * queue, before they read the result. State shared with that thread is read under the phone's
 * mutex.
 */
#include "tesk-otg/aoa.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tesk-otg/tests/fake_phone.hpp"

using namespace tesk::otg;
using namespace tesk::otg::testing;
using namespace std::chrono_literals;
namespace hid = tesk::hid;
using Kind = tesk::platform::usb::UsbError::Kind;

namespace {

// One logged transfer cut down to its setup fields and data length, so a whole sequence can be
// compared with ==. Payload bytes and time-outs are left out and checked separately where they
// matter.
struct Req {
    std::uint8_t type, request;
    std::uint16_t value, index;
    std::size_t length;
    bool operator==(const Req&) const = default;
};

std::vector<Req> requests(PhoneState& p) {
    std::vector<Req> out;
    for (const auto& t : p.log()) out.push_back({t.request_type, t.request, t.value, t.index, t.data.size()});
    return out;
}

// Renders a sequence for failure messages, with numbers in decimal: {0x40, 56, 2, 63, 4} prints as
// "(64 56 v2 i63 n4) ".
std::string show(const std::vector<Req>& rs) {
    std::string s;
    for (const auto& r : rs) {
        s += "(" + std::to_string(r.type) + " " + std::to_string(r.request) + " v" + std::to_string(r.value) + " i" +
             std::to_string(r.index) + " n" + std::to_string(r.length) + ") ";
    }
    return s;
}

// Polls f on the calling thread about every 2 ms for up to 3 seconds. f runs many times, so it
// must take its own locks and have no side effects.
template <class F>
bool eventually(F f) {
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(2ms);
    }
    // One last try after the deadline, so a test thread that was suspended past it still sees a
    // condition that has come true meanwhile.
    return f();
}

}  // namespace

TEST(OtgList, KeepsAndroidVendorsWithNames) {
    FakeBus bus;
    bus.add(0x046d, 0xc52b, "Logitech Receiver");
    bus.add(0x18d1, 0x4ee7, std::nullopt, "SER1");
    bus.add(0x04e8, 0x6860, "Galaxy S22", "R5CT");
    bus.add(0x2e04, 0xc025, "Nokia");
    bus.add(0x1d6b, 0x0002, "Linux Foundation 2.0 root hub");
    auto list = list_android_usb_devices(bus);
    ASSERT_TRUE(list.has_value());
    // Three of the five devices remain, in bus order. A device without a product string gets a
    // name built from its ids in hex, and a missing serial stays nullopt instead of becoming an
    // empty string.
    EXPECT_EQ(*list, (std::vector<AndroidUsbDevice>{{"Android USB (18d1:4ee7)", "SER1", 0x18d1, 0x4ee7},
                                                    {"Galaxy S22", "R5CT", 0x04e8, 0x6860},
                                                    {"Nokia", std::nullopt, 0x2e04, 0xc025}}));
    FakeBus empty;
    // An empty bus is a success with an empty list; an error is returned when the enumeration
    // itself fails, as below.
    EXPECT_TRUE(list_android_usb_devices(empty).value().empty());
    empty.list_error = tesk::platform::usb::UsbError{Kind::Other, "Insufficient memory"};
    auto err = list_android_usb_devices(empty);
    ASSERT_FALSE(err.has_value());
    EXPECT_EQ(otg_error_display(err.error()), "USB enumeration failed: Insufficient memory");
}

TEST(OtgStart, RequestSequenceAndDescriptors) {
    FakeBus bus;
    auto phone = bus.add(0x18d1, 0x4ee7, std::nullopt, "SER1");
    auto session = start_otg_session(bus, 0x18d1, 0x4ee7, true, true, true);
    ASSERT_TRUE(session.has_value()) << session.error().to_string();
    EXPECT_EQ((*session)->name(), "Android OTG (18d1:4ee7)");
    EXPECT_EQ((*session)->serial(), "SER1");
    EXPECT_EQ((*session)->registered_ids(), (std::vector<std::uint16_t>{1, 2, 3}));
    EXPECT_EQ(phone->claimed, 0);
    // The version query (0xC0, device to host) comes before the registrations. Request 54 carries
    // the id and the full descriptor length, request 56 the id and the offset of the piece. The
    // 45-byte keyboard descriptor fits in one piece; the 67 bytes of the mouse split into 63 + 4
    // and the 83 bytes of the gamepad into 63 + 20.
    const std::vector<Req> want = {
        {0xC0, 51, 0, 0, 0},  {0x40, 54, 1, 45, 0}, {0x40, 56, 1, 0, 45}, {0x40, 54, 2, 67, 0},  {0x40, 56, 2, 0, 63},
        {0x40, 56, 2, 63, 4}, {0x40, 54, 3, 83, 0}, {0x40, 56, 3, 0, 63}, {0x40, 56, 3, 63, 20},
    };
    EXPECT_EQ(requests(*phone), want) << show(requests(*phone));
    for (const auto& t : phone->log()) EXPECT_EQ(t.timeout, 500ms);
    {
        // The fake joins the pieces again, so comparing with the source arrays shows that the
        // split lost or reordered nothing.
        std::lock_guard l(phone->m);
        EXPECT_EQ(phone->descriptors[1],
                  std::vector<std::uint8_t>(hid::KEYBOARD_REPORT_DESC.begin(), hid::KEYBOARD_REPORT_DESC.end()));
        EXPECT_EQ(phone->descriptors[2],
                  std::vector<std::uint8_t>(hid::MOUSE_REPORT_DESC.begin(), hid::MOUSE_REPORT_DESC.end()));
        EXPECT_EQ(phone->descriptors[3],
                  std::vector<std::uint8_t>(hid::GAMEPAD_REPORT_DESC.begin(), hid::GAMEPAD_REPORT_DESC.end()));
    }

    // Reports reach the phone as HID events of their device, in order.
    hid::KeyboardState kb;
    hid::MouseState mouse;
    (*session)->send_keyboard_report(kb.key(0x04, true, hid::MOD_SHIFT));
    (*session)->send_mouse_report(mouse.button(0x01, true));
    (*session)->send_keyboard_report(kb.key(0x04, false, 0));
    // The send calls return before anything is transferred, so wait until all three events have
    // arrived before looking at them.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard l(phone->m);
        return phone->events.size() == 3;
    }));
    {
        std::lock_guard l(phone->m);
        // An event is the HID id and the raw report. Here the shift modifier gives 2 in the first
        // byte and the key 0x04 sits in the first key slot, the third byte.
        EXPECT_EQ(phone->events[0], (std::pair<std::uint16_t, std::vector<std::uint8_t>>{1, {2, 0, 4, 0, 0, 0, 0, 0}}));
        EXPECT_EQ(phone->events[1], (std::pair<std::uint16_t, std::vector<std::uint8_t>>{2, {1, 0, 0, 0, 0}}));
        EXPECT_EQ(phone->events[2], (std::pair<std::uint16_t, std::vector<std::uint8_t>>{1, {0, 0, 0, 0, 0, 0, 0, 0}}));
    }

    // Stopping unregisters each id once, in registration order, then releases the device.
    const auto before = phone->log().size();
    close_otg_session(*session);
    auto all = requests(*phone);
    // Only the requests logged since just before the close, so the start-up traffic does not blur
    // the comparison.
    const std::vector<Req> tail(all.begin() + static_cast<long>(before), all.end());
    EXPECT_EQ(tail, (std::vector<Req>{{0x40, 55, 1, 0, 0}, {0x40, 55, 2, 0, 0}, {0x40, 55, 3, 0, 0}}));
    EXPECT_TRUE(phone->released);
    std::lock_guard l(phone->m);
    EXPECT_TRUE(phone->descriptors.empty());
}

// Four paths try to unregister: two explicit calls, close() and the destructor. With keyboard and
// mouse registered, request 55 must still appear exactly twice, once per id.
TEST(OtgStart, StopUnregistersOnceEvenWhenDropped) {
    FakeBus bus;
    auto phone = bus.add(0x04e8, 0x6860, "Galaxy");
    {
        auto session = start_otg_session(bus, 0x04e8, 0x6860, true, true, false);
        ASSERT_TRUE(session.has_value());
        EXPECT_EQ((*session)->name(), "Galaxy");
        unregister_otg_hids(**session);
        unregister_otg_hids(**session);
        (*session)->close();
    }  // and the destructor closes again
    int unregisters = 0;
    for (const auto& r : requests(*phone)) unregisters += r.request == 55;
    EXPECT_EQ(unregisters, 2);
    EXPECT_TRUE(phone->released);
}

// The vendor filter belongs to the listing; starting a session goes by the given ids alone. The
// three requests are the version query, the keyboard registration and its single descriptor piece.
TEST(OtgStart, NonAndroidVendorStillOpens) {
    FakeBus bus;
    auto phone = bus.add(0x046d, 0x0001, "Logi");
    auto session = start_otg_session(bus, 0x046d, 0x0001, true, false, false);
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(requests(*phone).size(), 3u);
}

TEST(OtgStart, Errors) {
    struct Case {
        const char* what;
        std::function<void(PhoneState&)> setup;
        // Expected display text; empty means that the start must succeed.
        std::string text;
    };
    // The version answer is two bytes, low byte first: {1, 0} is 1 and refused, whereas the
    // reverse order would read 256 and pass. A shorter answer counts as version 0.
    const Case cases[] = {
        {"protocol 1",
         [](PhoneState& p) {
             p.protocol_answer = {1, 0};
         },
         "device does not support AOAv2 HID (protocol version 1 < 2)"},
        {"one byte", [](PhoneState& p) { p.protocol_answer = {2}; },
         "device does not support AOAv2 HID (protocol version 0 < 2)"},
        {"no answer", [](PhoneState& p) { p.protocol_answer = {}; },
         "device does not support AOAv2 HID (protocol version 0 < 2)"},
        {"protocol 0x0102",
         [](PhoneState& p) {
             // 0x02 + (0x01 << 8) = 258, which meets the minimum of 2, so any higher version is
             // accepted too.
             p.protocol_answer = {0x02, 0x01};
         },
         ""},
        {"query times out",
         [](PhoneState& p) {
             p.fail = [](const Transfer& t, std::size_t) {
                 return t.request == 51 ? std::optional(Kind::TimedOut) : std::nullopt;
             };
         },
         "USB control transfer failed: transfer was cancelled"},
        {"open refused", [](PhoneState& p) { p.open_fails = true; },
         "failed to open USB device (ensure read and write access to its node under /dev/bus/usb, e.g. through a "
         "udev rule): Access denied (insufficient permissions)"},
        {"interface busy", [](PhoneState& p) { p.claim_fails = true; },
         "failed to open USB device (ensure read and write access to its node under /dev/bus/usb, e.g. through a "
         "udev rule): Resource busy"},
        {"registration refused",
         [](PhoneState& p) {
             p.fail = [](const Transfer& t, std::size_t) {
                 return t.request == 54 ? std::optional(Kind::Stall) : std::nullopt;
             };
         },
         "USB control transfer failed: endpoint STALL condition"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh bus and phone for each case, so one fault cannot leak into the next.
        FakeBus bus;
        auto phone = bus.add(0x18d1, 0x4ee7, "Pixel");
        c.setup(*phone);
        auto s = start_otg_session(bus, 0x18d1, 0x4ee7, true, true, false);
        if (c.text.empty()) {
            EXPECT_TRUE(s.has_value());
            continue;
        }
        ASSERT_FALSE(s.has_value());
        EXPECT_EQ(otg_error_display(s.error()), c.text);
        std::lock_guard l(phone->m);
        EXPECT_TRUE(phone->descriptors.empty()) << "no id stays registered";
    }
    FakeBus bus;
    bus.add(0x18d1, 0x4ee7, "Pixel");
    // The product id differs by one from the attached phone: both ids have to match, the vendor
    // alone is not enough.
    auto none = start_otg_session(bus, 0x18d1, 0x4ee8, true, true, false);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(otg_error_display(none.error()), "no Android USB device found for OTG mode");
}

TEST(OtgStart, PartlyRegisteredIdIsTakenBack) {
    FakeBus bus;
    auto phone = bus.add(0x18d1, 0x4ee7, "Pixel");
    phone->fail = [](const Transfer& t, std::size_t) {
        // For request 56 the value is the HID id and the index the offset, so this stalls just the
        // second piece of the mouse descriptor, after id 2 was registered and its first 63 bytes
        // were accepted.
        return t.request == 56 && t.value == 2 && t.index == 63 ? std::optional(Kind::Stall) : std::nullopt;
    };
    auto s = start_otg_session(bus, 0x18d1, 0x4ee7, true, true, false);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(otg_error_display(s.error()), "USB control transfer failed: endpoint STALL condition");
    // Id 2 is unregistered first, by the failed registration itself, as it never got into the list
    // of registered ids. Id 1 follows when the half-started session is closed.
    const std::vector<Req> want = {
        {0xC0, 51, 0, 0, 0},  {0x40, 54, 1, 45, 0}, {0x40, 56, 1, 0, 45}, {0x40, 54, 2, 67, 0},
        {0x40, 56, 2, 0, 63}, {0x40, 56, 2, 63, 4}, {0x40, 55, 2, 0, 0},  {0x40, 55, 1, 0, 0},
    };
    EXPECT_EQ(requests(*phone), want) << show(requests(*phone));
    EXPECT_TRUE(phone->released);
    std::lock_guard l(phone->m);
    EXPECT_TRUE(phone->descriptors.empty());
}

TEST(OtgTransfer, ErrorTextsAndSizeLimit) {
    const std::pair<Kind, const char*> cases[] = {
        {Kind::TimedOut, "transfer was cancelled"},
        {Kind::Cancelled, "transfer was cancelled"},
        {Kind::Stall, "endpoint STALL condition"},
        {Kind::NoDevice, "device disconnected"},
        {Kind::Io, "hardware fault or protocol violation"},
        {Kind::Overflow, "hardware fault or protocol violation"},
        {Kind::Access, "unknown error"},
        {Kind::Other, "unknown error"},
    };
    for (const auto& [kind, text] : cases) {
        auto state = std::make_shared<PhoneState>();
        // Fails every transfer with the kind under test. aoa_control_out is called directly,
        // without a session or thread, so the mapping from error kind to text is tested alone.
        state->fail = [kind = kind](const Transfer&, std::size_t) { return std::optional(kind); };
        FakePhoneDevice dev(state);
        auto r = aoa_control_out(dev, ACCESSORY_SEND_HID_EVENT, 1, 0, std::vector<std::uint8_t>(8));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(otg_error_display(r.error()), std::string("USB control transfer failed: ") + text);
    }
    auto state = std::make_shared<PhoneState>();
    FakePhoneDevice dev(state);
    // 5000 bytes exceed AOA_MAX_DATA (4096), so the call fails before it reaches the device and
    // the log stays empty.
    auto big = aoa_control_out(dev, ACCESSORY_SEND_HID_EVENT, 2, 0, std::vector<std::uint8_t>(5000));
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(otg_error_display(big.error()), "USB control transfer failed: unknown error");
    EXPECT_TRUE(state->log().empty()) << "nothing is sent";
    // 4096 bytes are allowed (the fake phone then stalls: no such id registered).
    auto edge = aoa_control_out(dev, ACCESSORY_SEND_HID_EVENT, 2, 0, std::vector<std::uint8_t>(4096));
    // The logged transfer is the proof that the limit is inclusive.
    EXPECT_EQ(state->log().size(), 1u);
    EXPECT_EQ(state->log()[0].request_type, 0x40);
    EXPECT_EQ(state->log()[0].timeout, 500ms);
}

TEST(OtgUsbThread, CallersNeverWaitAndMotionMerges) {
    FakeBus bus;
    auto phone = bus.add(0x18d1, 0x4ee7, "Pixel");
    // Must precede the first report. Registration is not held up by this, so the session still
    // starts normally.
    phone->hold_events();  // a phone that has not yet taken the first report
    auto s = start_otg_session(bus, 0x18d1, 0x4ee7, true, true, false);
    ASSERT_TRUE(s.has_value());
    hid::MouseState mouse;
    hid::KeyboardState kb;
    const auto t0 = std::chrono::steady_clock::now();
    (*s)->send_mouse_report(mouse.motion(1, 1));  // taken at once by the USB thread
    // Wait until the first report has left the queue. Were it still waiting, the next motions
    // would merge into it and the first event would become (101, -49) instead of (1, 1).
    ASSERT_TRUE(eventually([&] { return phone->events_begun.load() == 1; }));
    for (int i = 0; i < 50; ++i) (*s)->send_mouse_report(mouse.motion(2, -1));  // wait and merge
    (*s)->send_keyboard_report(kb.key(0x05, true, 0));
    (*s)->send_mouse_report(mouse.motion(3, 3));
    (*s)->send_keyboard_report(kb.key(0x05, false, 0));
    const auto spent = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(spent, 1s) << "the caller never waits for a transfer";
    // Release before close(): close sends the queued reports first and would otherwise wait behind
    // the held transfer.
    phone->release_events();
    (*s)->close();  // sends what is queued first
    std::lock_guard l(phone->m);
    using E = std::pair<std::uint16_t, std::vector<std::uint8_t>>;
    // The 50 motions of (2, -1) add up to one report of (100, -50). The key press ends that run,
    // so (3, 3) stays a report of its own and the order of motion and keys is kept.
    const std::vector<E> want = {
        {2, {0, 1, 1, 0, 0}},          {2, {0, 100, static_cast<std::uint8_t>(-50), 0, 0}},
        {1, {0, 0, 5, 0, 0, 0, 0, 0}}, {2, {0, 3, 3, 0, 0}},
        {1, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    EXPECT_EQ(phone->events, want);
}

TEST(OtgUsbThread, MergesOnlyWithinRangeAndSameButtons) {
    FakeBus bus;
    auto phone = bus.add(0x18d1, 0x4ee7, "Pixel");
    phone->hold_events();
    auto s = start_otg_session(bus, 0x18d1, 0x4ee7, false, true, false);
    ASSERT_TRUE(s.has_value());
    (*s)->send_mouse_report(hid::mouse_buttons_report(0));  // occupies the USB thread
    ASSERT_TRUE(eventually([&] { return phone->events_begun.load() == 1; }));
    (*s)->send_mouse_report(hid::mouse_motion_report(0, 100, 0));
    (*s)->send_mouse_report(hid::mouse_motion_report(0, 27, 5));
    (*s)->send_mouse_report(hid::mouse_motion_report(0, 1, 0));   // would pass 127: a new report
    (*s)->send_mouse_report(hid::mouse_motion_report(1, 1, 0));   // other buttons: a new report
    (*s)->send_mouse_report(hid::mouse_scroll_report(1, 0, -1));  // scroll is never merged
    (*s)->send_mouse_report(hid::mouse_scroll_report(1, 0, -1));
    phone->release_events();
    (*s)->close();
    std::lock_guard l(phone->m);
    using E = std::pair<std::uint16_t, std::vector<std::uint8_t>>;
    // 100 + 27 = 127 still fits the signed byte, with y = 0 + 5. One more would make 128, so it
    // starts a new report. The next motion has button 1 down and may not join one without it. Each
    // scroll of -1 keeps its own report, with 0xFF in the fourth byte.
    EXPECT_EQ(phone->events, (std::vector<E>{{2, {0, 0, 0, 0, 0}},
                                             {2, {0, 127, 5, 0, 0}},
                                             {2, {0, 1, 0, 0, 0}},
                                             {2, {1, 1, 0, 0, 0}},
                                             {2, {1, 0, 0, 0xFF, 0}},
                                             {2, {1, 0, 0, 0xFF, 0}}}));
}

TEST(OtgUsbThread, FullQueueKeepsTheLatestState) {
    FakeBus bus;
    auto phone = bus.add(0x18d1, 0x4ee7, "Pixel");
    phone->hold_events();
    OtgSessionOptions options;
    // Small enough to overflow: the 11 reports queued below compete for 4 places while the USB
    // thread is held on the first one.
    options.queue_capacity = 4;
    auto s = start_otg_session(bus, 0x18d1, 0x4ee7, true, false, false, options);
    ASSERT_TRUE(s.has_value());
    hid::KeyboardState kb;
    (*s)->send_keyboard_report(kb.key(0x04, true, 0));
    ASSERT_TRUE(eventually([&] { return phone->events_begun.load() == 1; }));
    for (std::uint8_t u = 0x05; u < 0x0A; ++u) (*s)->send_keyboard_report(kb.key(u, true, 0));
    // Releases all six keys, including 0x04 from the report already in transfer, so the last
    // report is all zeros.
    for (std::uint8_t u = 0x04; u < 0x0A; ++u) (*s)->send_keyboard_report(kb.key(u, false, 0));
    phone->release_events();
    (*s)->close();
    std::lock_guard l(phone->m);
    ASSERT_FALSE(phone->events.empty());
    // At most the one report in transfer plus the 4 queued ones.
    EXPECT_LE(phone->events.size(), 5u) << "bounded";
    // Each report holds the complete key state, so losing older ones is tolerable as long as the
    // newest survives. If that one were dropped, the phone would keep a key pressed.
    EXPECT_EQ(phone->events.back().second, std::vector<std::uint8_t>(8, 0)) << "no key is left held";
}

TEST(OtgUsbThread, DisconnectedPhoneEndsTheSession) {
    FakeBus bus;
    auto phone = bus.add(0x18d1, 0x4ee7, "Pixel");
    std::mutex m;
    std::vector<std::string> lines;
    OtgSessionOptions options;
    options.on_ended = [&](const OtgError& e) {
        // The callback runs on the USB thread while the test reads the lines on its own, hence the
        // mutex.
        std::lock_guard l(m);
        lines.push_back("OTG gagal: " + otg_error_display(e));
    };
    auto s = start_otg_session(bus, 0x18d1, 0x4ee7, true, true, false, options);
    ASSERT_TRUE(s.has_value());
    // A report that times out is dropped and the next one goes out as usual.
    phone->fail = [](const Transfer& t, std::size_t) {
        // The request is tested first because other transfers, such as an unregistration, carry no
        // data to index. Byte 2 is the first key slot: the press has 0x04 there and times out, the
        // release has 0 and passes.
        return t.request == 57 && t.data[2] == 0x04 ? std::optional(Kind::TimedOut) : std::nullopt;
    };
    hid::KeyboardState kb;
    (*s)->send_keyboard_report(kb.key(0x04, true, 0));
    (*s)->send_keyboard_report(kb.key(0x04, false, 0));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard l(phone->m);
        return phone->events.size() == 1;
    }));
    // A time-out costs one report, not the session; a vanished device is what ends it below.
    EXPECT_FALSE((*s)->ended().has_value());

    phone->unplugged = true;
    (*s)->send_mouse_report(hid::mouse_motion_report(0, 1, 1));
    ASSERT_TRUE(eventually([&] { return (*s)->ended().has_value(); }));
    {
        std::lock_guard l(m);
        EXPECT_EQ(lines, std::vector<std::string>{"OTG gagal: USB control transfer failed: device disconnected"});
    }
    const auto sent = phone->log().size();
    (*s)->send_keyboard_report(kb.key(0x05, true, 0));
    (*s)->close();
    // Neither the late report nor close() adds a transfer, not even the unregister requests, yet
    // the id list is emptied and the device released.
    EXPECT_EQ(phone->log().size(), sent) << "nothing more goes to a phone that is gone";
    EXPECT_TRUE((*s)->registered_ids().empty());
    EXPECT_TRUE(phone->released);
}

TEST(OtgUsbThread, SessionMayBeDroppedFromTheEndCallback) {
    FakeBus bus;
    auto phone = bus.add(0x18d1, 0x4ee7, "Pixel");
    std::mutex m;
    std::unique_ptr<OtgSession> held;
    std::atomic<bool> dropped{false};
    OtgSessionOptions options;
    options.on_ended = [&](const OtgError&) {
        std::unique_ptr<OtgSession> gone;
        {
            std::lock_guard l(m);
            // Take the session out under the lock but destroy it after the lock is gone, so the
            // teardown does not run with m held.
            gone = std::move(held);
        }
        gone.reset();  // closes and destroys the session on its own USB thread
        dropped = true;
    };
    auto s = start_otg_session(bus, 0x18d1, 0x4ee7, true, false, false, options);
    ASSERT_TRUE(s.has_value());
    // Ownership moves to held below, so keep a plain pointer for the one send. It must not be used
    // after that, as the callback may already have destroyed the session.
    OtgSession* raw = s->get();
    {
        std::lock_guard l(m);
        held = std::move(*s);
    }
    // Unplug only once held owns the session. Otherwise the callback could find held empty and
    // drop nothing.
    phone->unplugged = true;
    raw->send_keyboard_report(hid::KeyboardReport{});
    // dropped is set after reset() has returned, so seeing it true means the teardown is complete
    // and the released flag can be checked.
    ASSERT_TRUE(eventually([&] { return dropped.load(); }));
    EXPECT_TRUE(phone->released);
}
