/*
 * Pins down the default settings, the argument list built from a configuration, the enum
 * spellings, the limits on socket names and ports, and the search for a free local port. Argument
 * lists are compared whole and in order with DEFAULT_ARGS or an edited copy, so an added, missing
 * or moved argument fails the test. The port tests use real loopback listeners: PortHolder finds a
 * run of free ports and occupies some of them, and find_free_local_port must then pass over those.
 */
#include "tesk-protocol/config.hpp"

#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

namespace tesk::protocol {
namespace {

using Args = std::vector<std::string>;

// Expected list for an unchanged SessionConfig. The table test edits entries by index (for example
// 1 for the socket name, 8 for the video codec, 15 for the codec options) and drops the last two
// to get its common head, so inserting or moving an entry here breaks those cases.
const Args DEFAULT_ARGS = {
    "3.3.1",
    "socket_name=plenyx",
    "tunnel_forward=true",
    "send_device_meta=true",
    "send_codec_meta=true",
    "send_frame_meta=true",
    "send_dummy_byte=true",
    "cleanup=true",
    "video_codec=h264",
    "video_bit_rate=8000000",
    "audio=true",
    "audio_codec=opus",
    "control=true",
    "stay_awake=true",
    "clipboard_autosync=true",
    "video_codec_options=profile=1,i-frame-interval=1",
    "max_size=1280",
    "max_fps=60",
};

// Takes the list by value, so the shared head stays unchanged from case to case.
Args with_tail(Args head_of_defaults_without_limits, std::initializer_list<const char*> tail) {
    for (const char* t : tail) head_of_defaults_without_limits.emplace_back(t);
    return head_of_defaults_without_limits;
}

// Spells out all 22 defaults as literals. A changed default also has to be changed in
// DEFAULT_ARGS, if it is sent, and in the expected JSON text of the config JSON tests.
TEST(SessionConfigDefaults, FieldsAndOrder) {
    const SessionConfig c = default_session_config();
    EXPECT_EQ(c.max_size, 1280u);
    EXPECT_EQ(c.video_bit_rate, 8000000u);
    EXPECT_EQ(c.max_fps, 60u);
    EXPECT_EQ(c.video_codec, VideoCodec::H264);
    EXPECT_EQ(c.video_source, VideoSource::Display);
    EXPECT_EQ(c.video_rotation, VideoRotation::Deg0);
    EXPECT_FALSE(c.video_mirror);
    EXPECT_TRUE(c.audio_enabled);
    EXPECT_EQ(c.audio_codec, AudioCodec::Opus);
    EXPECT_FALSE(c.turn_screen_off);
    EXPECT_TRUE(c.stay_awake);
    EXPECT_TRUE(c.clipboard_sync);
    EXPECT_FALSE(c.hid_mode);
    EXPECT_TRUE(c.gamepad_enabled);
    EXPECT_FALSE(c.virtual_cam_enabled);
    EXPECT_EQ(c.display_id, 0u);
    EXPECT_FALSE(c.virtual_display);
    EXPECT_FALSE(c.start_app);
    EXPECT_TRUE(c.display_decorations);
    EXPECT_TRUE(c.control_enabled);
    EXPECT_EQ(c.socket_name, "plenyx");
    EXPECT_EQ(c.local_port, 27183);
}

// A max_size or max_fps of 0 means that the argument is left out, not sent as 0. Cases that set
// both to 0 therefore start from the shorter head, and their extra arguments follow it.
TEST(ServerArguments, TableOfConfigurations) {
    // The defaults without max_size and max_fps, the common head of several cases.
    Args head(DEFAULT_ARGS.begin(), DEFAULT_ARGS.end() - 2);
    struct Case {
        const char* name;
        SessionConfig config;
        Args want;
    };
    std::vector<Case> cases;
    cases.push_back({"defaults", SessionConfig{}, DEFAULT_ARGS});
    {
        SessionConfig c;
        c.video_codec = VideoCodec::H265;
        c.max_size = 0;
        c.max_fps = 0;
        Args want = head;
        want[8] = "video_codec=h265";
        // The profile=1 option is expected with H264 only; for H265 here and Av1 below, just
        // i-frame-interval=1 remains.
        want[15] = "video_codec_options=i-frame-interval=1";
        cases.push_back({"h265, no limits", c, want});
    }
    {
        SessionConfig c;
        c.video_codec = VideoCodec::Av1;
        c.max_size = 0;
        c.max_fps = 0;
        Args want = head;
        want[8] = "video_codec=av1";
        want[15] = "video_codec_options=i-frame-interval=1";
        cases.push_back({"av1", c, want});
    }
    {
        SessionConfig c;
        c.max_size = 0;
        c.max_fps = 0;
        // The camera source takes priority: the display fields below are set to non-default
        // values, yet only the two camera arguments are added.
        c.video_source = VideoSource::CameraFront;
        c.start_app = "com.example";
        c.display_decorations = false;
        c.virtual_display = "540x960/200";
        cases.push_back({"front camera ignores display options", c,
                         with_tail(head, {"video_source=camera", "camera_facing=front"})});
    }
    {
        SessionConfig c;
        c.max_size = 0;
        c.max_fps = 0;
        c.video_source = VideoSource::CameraBack;
        cases.push_back({"back camera", c, with_tail(head, {"video_source=camera", "camera_facing=back"})});
    }
    {
        SessionConfig c;
        c.max_size = 0;
        c.max_fps = 0;
        // With a virtual display set, display_id 3 is dropped, while the start app and the
        // switched-off decorations are still sent after new_display.
        c.virtual_display = "540x960/200";
        c.display_id = 3;
        c.start_app = "com.app";
        c.display_decorations = false;
        cases.push_back(
            {"virtual display wins over display id", c,
             with_tail(head, {"new_display=540x960/200", "start_app=com.app", "display_decorations=false"})});
    }
    {
        SessionConfig c;
        c.max_size = 0;
        c.max_fps = 0;
        c.display_id = 3;
        // An empty start_app adds nothing, just like an unset one. The display id is sent because
        // it is 3; the default 0 is not, as the first case shows.
        c.start_app = "";
        cases.push_back({"display id, empty start app", c, with_tail(head, {"display_id=3"})});
    }
    {
        SessionConfig c;
        c.max_size = 0;
        c.max_fps = 0;
        // Unlike start_app, an empty virtual_display still counts as set and is sent with nothing
        // after the equals sign.
        c.virtual_display = "";
        cases.push_back({"empty virtual display", c, with_tail(head, {"new_display="})});
    }
    {
        SessionConfig c;
        c.audio_enabled = false;
        c.audio_codec = AudioCodec::Flac;
        c.control_enabled = false;
        c.stay_awake = false;
        c.clipboard_sync = false;
        c.socket_name = "tesk_taskora_3";
        c.video_bit_rate = 100000;
        // The size and frame rate limits keep their defaults in this case, so the copy is of the
        // full list and not of head.
        Args want = DEFAULT_ARGS;
        want[1] = "socket_name=tesk_taskora_3";
        want[9] = "video_bit_rate=100000";
        want[10] = "audio=false";
        want[11] = "audio_codec=flac";
        want[12] = "control=false";
        want[13] = "stay_awake=false";
        want[14] = "clipboard_autosync=false";
        cases.push_back({"switches off, codec still sent", c, want});
    }
    for (const auto& c : cases) EXPECT_EQ(server_arguments(c.config), c.want) << c.name;
}

// Turns wrap modulo 4: 7 is 4 + 3, so three quarter turns remain, which is Deg270.
TEST(EnumNames, VariantAndServerSpellings) {
    EXPECT_EQ(variant_name(VideoCodec::Av1), "Av1");
    EXPECT_EQ(variant_name(AudioCodec::Raw), "Raw");
    EXPECT_EQ(variant_name(VideoSource::CameraBack), "CameraBack");
    EXPECT_EQ(variant_name(VideoRotation::Deg270), "Deg270");
    EXPECT_EQ(server_codec_name(AudioCodec::Aac), "aac");
    EXPECT_EQ(quarter_turns(VideoRotation::Deg180), 2);
    EXPECT_EQ(rotation_from_turns(7), VideoRotation::Deg270);
}

// A name may have 1 to 64 characters. Port 65472 is the highest accepted: 65472 + 63 = 65535, so a
// run of 64 ports starting there still fits, while one from 65473 would pass the top.
TEST(UsableValues, SocketNamesAndPorts) {
    for (const char* ok : {"plenyx", "tesk_taskora_12", "a.b-c", "X"}) EXPECT_TRUE(is_usable_socket_name(ok)) << ok;
    for (const char* bad : {"", "a b", "x;reboot", "$(id)", "name'", "a/b", "caf\xC3\xA9"}) {
        EXPECT_FALSE(is_usable_socket_name(bad)) << bad;
    }
    EXPECT_FALSE(is_usable_socket_name(std::string(65, 'a')));
    EXPECT_TRUE(is_usable_socket_name(std::string(64, 'a')));
    EXPECT_FALSE(is_usable_local_port(0));
    EXPECT_TRUE(is_usable_local_port(1));
    EXPECT_TRUE(is_usable_local_port(27183));
    EXPECT_TRUE(is_usable_local_port(65472));
    EXPECT_FALSE(is_usable_local_port(65473));
    EXPECT_FALSE(is_usable_local_port(65535));
}

// Holds listeners on loopback ports for the duration of a test.
class PortHolder {
public:
    // Each step runs only if the one before it succeeded, so ec keeps the first failure. On
    // failure the local acceptor closes as it goes out of scope; on success it moves to held_ and
    // keeps the port until the holder is destroyed.
    bool hold(std::uint16_t port) {
        auto a = std::make_unique<boost::asio::ip::tcp::acceptor>(io_);
        boost::system::error_code ec;
        a->open(boost::asio::ip::tcp::v4(), ec);
        if (!ec) a->bind({boost::asio::ip::address_v4::loopback(), port}, ec);
        if (!ec) a->listen(8, ec);
        if (ec) return false;
        held_.push_back(std::move(a));
        return true;
    }
    // A free run of `n` ports, found by binding port 0 and probing upwards from there.
    std::uint16_t free_run(int n) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            // Port 0 lets the system pick a free port. The probe must be closed before the loop
            // below, or binding base itself would fail.
            boost::asio::ip::tcp::acceptor probe(io_, {boost::asio::ip::address_v4::loopback(), 0});
            const auto base = probe.local_endpoint().port();
            probe.close();
            // Keeps base + i within 16 bits for the cast below; with n = 4 the highest base used
            // is 65531.
            if (base > 65535 - n) continue;
            bool ok = true;
            // Each acceptor closes at the end of its turn, so the caller can bind the ports of the
            // run itself.
            for (int i = 0; i < n && ok; ++i) {
                boost::asio::ip::tcp::acceptor a(io_);
                boost::system::error_code ec;
                a.open(boost::asio::ip::tcp::v4(), ec);
                a.bind({boost::asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(base + i)}, ec);
                ok = !ec;
            }
            if (ok) return base;
        }
        return 0;
    }

private:
    // Declared before held_ because members are destroyed in reverse order: the acceptors must go
    // before the io_context they use.
    boost::asio::io_context io_;
    std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> held_;
};

// The first search must leave base unbound, since hold(base) has to succeed right after it. With
// base and base + 1 held, the third candidate is the answer.
TEST(FindFreeLocalPort, SkipsPortsInUse) {
    PortHolder ports;
    const std::uint16_t base = ports.free_run(4);
    ASSERT_NE(base, 0) << "no free run of loopback ports";
    EXPECT_EQ(find_free_local_port(base), base);
    ASSERT_TRUE(ports.hold(base));
    ASSERT_TRUE(ports.hold(base + 1));
    EXPECT_EQ(find_free_local_port(base), base + 2);
}

// No port lies above 65535, so the search tries that same port for each candidate and then falls
// back to the port it was given. A returned port is therefore no proof that it is free.
TEST(FindFreeLocalPort, TopPortTakenReturnsItself) {
    PortHolder ports;
    if (!ports.hold(65535)) GTEST_SKIP() << "port 65535 is in use on this machine";
    EXPECT_EQ(find_free_local_port(65535), 65535);
}

}  // namespace
}  // namespace tesk::protocol
