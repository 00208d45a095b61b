/*
 * Checks what the calls on a session handle put on the control channel and leave in the shared
 * state, with no device attached. The fixture holds the receiving end of the channel, so a test
 * calls the handle, drains the queue and compares the messages. Where a task would normally fill
 * in state, such as the audio output or the picture size, the test writes it itself under that
 * value's lock. The camera test opens real shared memory, under a name of its own.
 */
#include <gtest/gtest.h>

#include "tesk-core/internal.hpp"
#include "tesk-core/tests/fake_clipboard.hpp"
#include "tesk-hid/hid.hpp"

namespace {

using namespace tesk;
using protocol::ControlMessage;

// GoogleTest builds a new fixture for each test, so keys, buttons and queued messages do not carry
// over. `rx` has to stay alive for the control channel to count as open.
struct Fixture : ::testing::Test {
    std::shared_ptr<video::FrameSlot> slot = std::make_shared<video::FrameSlot>();
    runtime::UnboundedReceiver<ControlMessage> rx;
    core::SessionHandle handle;

    void SetUp() override { handle = make_handle(std::string(vcam::OBS_SHM_NAME)); }
    // Also replaces `rx`, so after a second call only the new handle's messages can be drained.
    core::SessionHandle make_handle(std::string camera_shm_name) {
        auto [tx, r] = runtime::unbounded_channel<ControlMessage>();
        rx = std::move(r);
        return core::detail::new_session_handle(1, protocol::default_session_config(), slot, tx,
                                                std::make_shared<core::testing::MemoryClipboard>(),
                                                std::move(camera_shm_name));
    }
    core::SessionShared& shared() { return *core::detail::session_shared(handle); }
    // Takes what is queued without waiting and leaves the queue empty, so the next call sees only
    // what was sent in between.
    std::vector<ControlMessage> drain() {
        std::vector<ControlMessage> out;
        while (auto m = rx.try_recv()) out.push_back(std::move(*m));
        return out;
    }
    // std::get throws on another kind of message, so a test using this also fails when something
    // other than a HID report was sent.
    std::vector<std::vector<std::uint8_t>> uhid_data() {
        std::vector<std::vector<std::uint8_t>> out;
        for (auto& m : drain()) out.push_back(std::get<protocol::UhidInput>(m).data);
        return out;
    }
};

using Bytes = std::vector<std::uint8_t>;

// One press must give exactly two messages with the same key code: action 0 (down), then action 1
// (up). The codes are Android's own, such as 3 for Home and 187 for the app switcher.
TEST_F(Fixture, KeyPairsAndBackOrScreenOn) {
    struct Case {
        void (core::SessionHandle::*op)() const;
        std::uint32_t keycode;
    };
    for (auto c : {Case{&core::SessionHandle::press_home, 3}, Case{&core::SessionHandle::press_power, 26},
                   Case{&core::SessionHandle::press_app_switch, 187}, Case{&core::SessionHandle::press_volume_up, 24},
                   Case{&core::SessionHandle::press_volume_down, 25}}) {
        (handle.*c.op)();
        auto m = drain();
        ASSERT_EQ(m.size(), 2u);
        EXPECT_EQ(std::get<protocol::InjectKeycode>(m[0]), (protocol::InjectKeycode{0, c.keycode, 0, 0}));
        EXPECT_EQ(std::get<protocol::InjectKeycode>(m[1]), (protocol::InjectKeycode{1, c.keycode, 0, 0}));
    }
    handle.press_back_or_screen_on();
    auto m = drain();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(std::get<protocol::BackOrScreenOn>(m[0]).action, 0);
    EXPECT_EQ(std::get<protocol::BackOrScreenOn>(m[1]).action, 1);
}

TEST_F(Fixture, ControlOpenUntilTheWriterGoes) {
    EXPECT_TRUE(handle.control_open());
    // Destroys the old receiver, which is what the handle sees when the writer task ends.
    rx = {};
    EXPECT_FALSE(handle.control_open());
    handle.press_home();  // harmless once nobody reads
    EXPECT_FALSE(handle.control_open());
}

// Empty text must not cost a message, and text beyond ASCII must arrive unchanged.
TEST_F(Fixture, InjectTextSkipsEmptyText) {
    handle.inject_text("");
    EXPECT_TRUE(drain().empty());
    handle.inject_text("héllo");
    auto m = drain();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(std::get<protocol::InjectText>(m[0]).text, "héllo");
}

// A report is a modifier byte, a reserved byte and six key slots. The two modifiers held give 0x01
// + 0x02 = 0x03, and "a" is usage 0x04. Three calls give two reports, as the unknown key sends
// nothing.
TEST_F(Fixture, UhidKeyboardReports) {
    handle.send_uhid_key("a", true, true, true, false, false);
    handle.send_uhid_key("a", false, false, false, false, false);
    handle.send_uhid_key("no-such-key", true, false, false, false, false);
    EXPECT_EQ(uhid_data(), (std::vector<Bytes>{{0x03, 0, 0x04, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}}));
}

TEST_F(Fixture, UhidKeyboardReportsRollOverForASeventhKey) {
    // The same six-key rule as the accessory's keyboard: a seventh key shows as roll-over and
    // takes the first slot that a release frees.
    for (const char* key : {"a", "b", "c", "d", "e", "f", "g"})
        handle.send_uhid_key(key, true, false, false, false, false);
    // Seven presses and this release make eight reports. "c" (0x06) held the third slot, so "g"
    // (0x0A) must appear there while the other keys keep their places.
    handle.send_uhid_key("c", false, false, false, false, false);
    auto reports = uhid_data();
    ASSERT_EQ(reports.size(), 8u);
    EXPECT_EQ(reports[5], (Bytes{0, 0, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09}));
    EXPECT_EQ(reports[6], (Bytes{0, 0, 1, 1, 1, 1, 1, 1})) << "the seventh key is reported, as roll-over";
    EXPECT_EQ(reports[7], (Bytes{0, 0, 0x04, 0x05, 0x0A, 0x07, 0x08, 0x09})) << "and moves into the freed slot";
}

// The first byte is the set of held buttons (1, then 1 + 2 = 3, then 1 again), and scroll and move
// reports repeat it so that a drag is not broken. Distances are clamped to a signed byte: -200
// becomes -127, sent as 0x81, and 500 becomes 127, while -5 fits and is sent as 0xFB.
TEST_F(Fixture, UhidMouseReports) {
    handle.send_uhid_mouse_button(0x01, true);
    handle.send_uhid_mouse_button(0x02, true);
    handle.send_uhid_mouse_button(0x02, false);
    handle.send_uhid_mouse_scroll(3, -200);
    handle.send_uhid_mouse_move(500, -5);
    EXPECT_EQ(uhid_data(),
              (std::vector<Bytes>{
                  {1, 0, 0, 0, 0}, {3, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {1, 0, 0, 0x81, 3}, {1, 127, 0xFB, 0, 0}}));
}

TEST_F(Fixture, SwitchingHidOffReleasesEverythingFirst) {
    handle.send_uhid_key("b", true, false, false, false, false);
    handle.send_uhid_mouse_button(0x01, true);
    // Discards the two presses, so the counts below cover the switching alone.
    drain();
    handle.set_uhid_devices(false);
    auto m = drain();
    ASSERT_EQ(m.size(), 4u);
    // Order matters: the all-zero reports have to reach devices 1 and 2 while they still exist, so
    // both releases come before either removal.
    EXPECT_EQ(std::get<protocol::UhidInput>(m[0]), (protocol::UhidInput{1, Bytes(8, 0)}));
    EXPECT_EQ(std::get<protocol::UhidInput>(m[1]), (protocol::UhidInput{2, Bytes(5, 0)}));
    EXPECT_EQ(std::get<protocol::UhidDestroy>(m[2]).id, 1);
    EXPECT_EQ(std::get<protocol::UhidDestroy>(m[3]).id, 2);
    // No phantom key once the devices are back.
    handle.set_uhid_devices(true);
    auto created = drain();
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(std::get<protocol::UhidCreate>(created[0]).name, "Tesk Halvane Keyboard");
    EXPECT_EQ(std::get<protocol::UhidCreate>(created[1]).product_id, 0x4ee8);
    // Only "c" (0x06) may show. Had "b" stayed in the keyboard state, its 0x05 would fill the
    // first slot.
    handle.send_uhid_key("c", true, false, false, false, false);
    EXPECT_EQ(uhid_data(), (std::vector<Bytes>{{0, 0, 0x06, 0, 0, 0, 0, 0}}));
}

TEST_F(Fixture, RecordingStatusWithoutRecording) {
    auto s = handle.recording_status();
    EXPECT_FALSE(s.active);
    EXPECT_FALSE(s.path);
    EXPECT_EQ(s.bytes_written + s.video_frames + s.audio_frames, 0u);
}

// With the key map off, a key is reported as not handled and sends nothing. Switching it on and
// off with no key held has nothing to release, so it sends nothing either.
TEST_F(Fixture, KeymapOperations) {
    EXPECT_FALSE(handle.keymap_handle_key("w", true, 1080, 2400));
    EXPECT_TRUE(drain().empty());
    handle.set_keymap_enabled(true);
    EXPECT_TRUE(drain().empty());
    handle.set_keymap_enabled(false);
    EXPECT_TRUE(drain().empty());
}

// The player here is only a ring with no device behind it. The local copy and the shared one point
// to the same ring, so the test can see the handle's change through its own copy.
TEST_F(Fixture, MuteReachesTheRunningOutput) {
    audio::AudioPlayer player;
    player.ring = std::make_shared<audio::PlaybackRing>(48000, 2);
    {
        std::lock_guard lock(shared().audio_output.mutex);
        shared().audio_output.value = player;
    }
    handle.set_audio_muted(true);
    EXPECT_TRUE(handle.audio_muted());
    EXPECT_TRUE(player.ring->muted().load());
    handle.set_audio_muted(false);
    EXPECT_FALSE(player.ring->muted().load());
}

// The cases cover the size rules: a side below 640 or 480 is raised to it (300 x 500 gives 640 x
// 500), an odd side goes down to even (641 x 481 gives 640 x 480), and an unknown size of 0 x 0
// gives the minimum.
TEST_F(Fixture, VirtualCameraSizes) {
    struct Case {
        std::uint16_t w, h;
        std::uint32_t cw, ch;
    };
    // The process id keeps test runs at the same time, and a real camera, from sharing this
    // memory.
    handle = make_handle("tesk-core-test-cam-" + std::to_string(::getpid()));
    for (auto c :
         {Case{1080, 2400, 1080, 2400}, Case{300, 500, 640, 500}, Case{641, 481, 640, 480}, Case{0, 0, 640, 480}}) {
        {
            // Released before the camera is switched on, which needs the stream size and so this
            // same lock.
            std::lock_guard lock(shared().stream_info.mutex);
            shared().stream_info.value.width = c.w;
            shared().stream_info.value.height = c.h;
        }
        auto r = handle.set_virtual_camera(true);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(*r, core::VIRTUAL_CAMERA_STATUS);
        EXPECT_TRUE(handle.set_virtual_camera(true));  // a second "on" keeps the one camera
        EXPECT_TRUE(handle.virtual_camera_open());
        {
            // The optional may be dereferenced because the camera was just seen open. The lock
            // must be gone again before the camera is switched off.
            std::lock_guard lock(shared().virtual_camera.mutex);
            EXPECT_EQ(shared().virtual_camera.value->width(), c.cw);
            EXPECT_EQ(shared().virtual_camera.value->height(), c.ch);
            EXPECT_EQ(shared().virtual_camera.value->fps(), 60u);
        }
        // Closing it in each round makes the next case open a camera of its own size, since a
        // second "on" would keep the old one.
        EXPECT_EQ(*handle.set_virtual_camera(false), "off");
        EXPECT_FALSE(handle.virtual_camera_open());
    }
    // Switching off a camera that is already off succeeds too.
    EXPECT_EQ(*handle.set_virtual_camera(false), "off");
}

}  // namespace
