// Mirroring start, cancel, stop and the supervisor's reconnection, against the fake bridge
// and the fake device server.
#include <signal.h>

#include <gtest/gtest.h>

#include <thread>

#include "tesk-app/workspace/testing/workspace_harness.hpp"

namespace tesk::app::workspace {
namespace {

using namespace std::chrono_literals;
using testing::HarnessOptions;
using testing::json;
using testing::WorkspaceHarness;

void toggle(WorkspaceHarness& h) {
    h.update([](TeskWorkspace& ws, WorkspaceContext& cx) { ws.toggle_mirroring(cx); });
}

bool streaming(const TeskWorkspace& ws) {
    return ws.session_state.is_streaming() && ws.session_handle.has_value();
}

// The command lines of the servers the fake bridge started, in start order.
std::vector<std::string> server_starts(WorkspaceHarness& h) {
    std::vector<std::string> out;
    for (auto& c : h.bridge_calls()) {
        const std::string line = [&] {
            std::string s;
            for (auto& a : c) s += a.get<std::string>() + " ";
            return s;
        }();
        if (line.find("app_process") != std::string::npos && line.find("com.tesk.server.Server") != std::string::npos)
            out.push_back(line);
    }
    return out;
}

void kill_servers(WorkspaceHarness& h) {
    for (auto& s : h.bridge_state().value("servers", json::array())) ::kill(s.value("pid", 0), SIGKILL);
}

bool clean(WorkspaceHarness& h) {
    return h.live_servers() == 0 && h.bridge_state().value("forwards", json::array()).empty() &&
           core::running_session_tasks() == 0;
}

bool wait_real(const std::function<bool()>& done, std::chrono::milliseconds limit = 8s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(WorkspaceSession, StartStreamStopLeavesNothing) {
    WorkspaceHarness h;
    toggle(h);
    EXPECT_EQ(h.ws().session_state, protocol::SessionState::connecting("Menghubungkan ke fake-1..."));
    ASSERT_TRUE(h.run_until(streaming, 15s)) << ::testing::PrintToString(h.log_lines());
    ASSERT_TRUE(h.run_until([](const TeskWorkspace& ws) { return ws.mirror_window.has_value(); }));
    EXPECT_EQ(h.mirror().calls.front(), "open 346x768 frame 1080x2400");
    toggle(h);
    EXPECT_TRUE(h.ws().session_state.is_idle());
    EXPECT_TRUE(h.log_has("Sesi mirroring dihentikan."));
    h.ui().run_until_idle();
    EXPECT_EQ(h.mirror().calls.back(), "close 1001");
    EXPECT_TRUE(h.run_until([&](const TeskWorkspace&) { return clean(h); }, 10s));
    // The session's own last Idle changes nothing and starts no reconnect.
    h.advance(1s);
    EXPECT_TRUE(h.ws().session_state.is_idle());
    EXPECT_EQ(server_starts(h).size(), 1u);
}

TEST(WorkspaceSession, CancelThenLateSuccessIsStopped) {
    HarnessOptions o;
    // The push takes a while, so the cancel comes before the start has finished.
    o.bridge_extra = {{"adb", json::array({{{"match", "push"}, {"delay", 0.6}}})}};
    WorkspaceHarness h(o);
    toggle(h);
    toggle(h);
    EXPECT_TRUE(h.log_has("Penyambungan dibatalkan oleh pengguna."));
    EXPECT_TRUE(h.ws().session_state.is_idle());
    // The start goes on, succeeds and its session is stopped at once.
    ASSERT_TRUE(h.run_until([&](const TeskWorkspace&) { return server_starts(h).size() == 1; }, 10s));
    EXPECT_TRUE(h.run_until([&](const TeskWorkspace&) { return clean(h); }, 10s));
    h.advance(500ms);
    EXPECT_TRUE(h.ws().session_state.is_idle());
    EXPECT_FALSE(h.ws().session_handle);
    EXPECT_FALSE(h.ws().mirror_window);
    EXPECT_EQ(server_starts(h).size(), 1u);
}

TEST(WorkspaceSession, StateEventsOfAnOldSessionAreIgnored) {
    WorkspaceHarness h;
    toggle(h);
    ASSERT_TRUE(h.run_until(streaming, 20s)) << ::testing::PrintToString(h.log_lines());
    const std::uint64_t first = h.ws().session_handle->session_id();
    toggle(h);  // stop
    toggle(h);  // start again at once
    ASSERT_TRUE(h.run_until(
        [&](const TeskWorkspace& ws) { return streaming(ws) && ws.session_handle->session_id() != first; }, 15s));
    // A late Idle and a late log line of the first session.
    h.update([&](TeskWorkspace& ws, WorkspaceContext&) {
        ws.event_tx.send({first, protocol::StateEvent{protocol::SessionState::idle()}});
        ws.event_tx.send({first, protocol::LogEvent{"Rekaman disimpan: /x.mkv"}});
    });
    h.advance(100ms);
    EXPECT_TRUE(streaming(h.ws()));
    EXPECT_TRUE(h.log_has("Rekaman disimpan: /x.mkv"));
    EXPECT_EQ(h.ws().reconnect_attempts, 0);
}

TEST(WorkspaceSession, CutConnectionReconnectsWithTheSameSerialAndConfig) {
    HarnessOptions o;
    o.fake_device_options = {{"video", testing::small_video()}};
    WorkspaceHarness h(o);
    toggle(h);
    ASSERT_TRUE(h.run_until(streaming, 20s)) << ::testing::PrintToString(h.log_lines());
    const auto starts = server_starts(h);
    ASSERT_EQ(starts.size(), 1u);
    kill_servers(h);
    ASSERT_TRUE(h.run_until(
        [&](const TeskWorkspace&) { return h.log_has("Koneksi terputus — mencoba menyambung ulang (1/5)..."); }, 10s))
        << ::testing::PrintToString(h.log_lines());
    const auto cut = std::chrono::steady_clock::now();
    ASSERT_TRUE(h.run_until([&](const TeskWorkspace&) { return server_starts(h).size() == 2; }, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - cut, 650ms);
    EXPECT_EQ(server_starts(h)[1], starts[0]);  // same serial, same options
    ASSERT_TRUE(h.run_until(streaming, 20s)) << ::testing::PrintToString(h.log_lines());
    // The mirror window stayed open and was refitted.
    EXPECT_EQ(h.mirror().calls.size(), 2u);
    EXPECT_EQ(h.mirror().calls.back(), "refit 1001 320x240");
    // The count comes back to 0 once the resumed stream shows a frame.
    EXPECT_TRUE(h.run_until([](const TeskWorkspace& ws) { return ws.reconnect_attempts == 0; }, 10s))
        << int(h.ws().reconnect_attempts) << " awaiting=" << h.ws().awaiting_resume_frame
        << " current=" << h.ws().current_session_id.value_or(0) << " handle=" << h.ws().session_handle->session_id()
        << " seq=" << video::read_video_frame_stats(*h.ws().frame_slot).sequence;
}

TEST(WorkspaceSession, FiveFailedReconnectsGiveUp) {
    WorkspaceHarness h;
    toggle(h);
    ASSERT_TRUE(h.run_until(streaming, 20s)) << ::testing::PrintToString(h.log_lines());
    // From now on every start fails at its first bridge command.
    h.set_scenario({{"adb", json::array({{{"match", "push"}, {"stderr", "adb: error: no devices"}, {"exit", 1}}})}});
    kill_servers(h);
    ASSERT_TRUE(h.run_until(
        [&](const TeskWorkspace&) { return h.log_has("Gagal menyambung ulang setelah 5 percobaan."); }, 20s))
        << ::testing::PrintToString(h.log_lines());
    const auto log = h.log_lines();
    std::vector<std::string> attempts;
    for (const auto& l : log)
        if (l.starts_with("Koneksi terputus")) attempts.push_back(l);
    ASSERT_EQ(attempts.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(attempts[i], "Koneksi terputus — mencoba menyambung ulang (" + std::to_string(i + 1) + "/5)...");
    // Each failed start counts as an end in a row, with its error line; none stays Connecting.
    EXPECT_TRUE(h.ws().session_state.is_failed());
    EXPECT_FALSE(h.ws().reconnect_armed);
    EXPECT_EQ(h.ws().reconnect_attempts, 0);
    h.ui().run_until_idle();
    EXPECT_EQ(h.mirror().calls.back(), "close 1001");
    h.advance(1500ms);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](auto& l) { return l.starts_with("Koneksi terputus"); }), 5);
}

// The phone is unplugged mid-session while a second one stays listed: the listing moves the
// selection to the second phone, but the reconnects go to the phone that was mirrored (and fail),
// never to a phone the user did not start.
TEST(WorkspaceSession, ReconnectAfterAnUnplugNeverStartsTheOtherPhone) {
    HarnessOptions o;
    o.devices = json::array({{{"serial", "fake-1"}, {"state", "device"}, {"extra", "model:Fake_Phone"}},
                             {{"serial", "fake-2"}, {"state", "device"}, {"extra", "model:Other_Phone"}}});
    WorkspaceHarness h(o);
    h.update([](TeskWorkspace& ws, WorkspaceContext&) { ws.selected_serial = "fake-1"; });
    toggle(h);
    ASSERT_TRUE(h.run_until(streaming, 20s)) << ::testing::PrintToString(h.log_lines());
    h.set_scenario({{"devices", json::array({o.devices[1]})}});
    kill_servers(h);
    ASSERT_TRUE(h.run_until(
        [&](const TeskWorkspace&) {
            return h.log_has("Gagal menyambung ulang setelah 5 percobaan.") || server_starts(h).size() > 1;
        },
        30s))
        << ::testing::PrintToString(h.log_lines());
    EXPECT_EQ(h.ws().selected_serial, "fake-2");  // the listing's choice for the next start
    const auto starts = server_starts(h);
    EXPECT_EQ(starts.size(), 1u) << ::testing::PrintToString(starts);
    for (const auto& line : starts) EXPECT_EQ(line.find("-s fake-2"), std::string::npos) << line;
}

TEST(WorkspaceSession, ToggleDuringBackoffStartsExactlyOneSession) {
    WorkspaceHarness h;
    toggle(h);
    ASSERT_TRUE(h.run_until(streaming, 20s)) << ::testing::PrintToString(h.log_lines());
    kill_servers(h);
    ASSERT_TRUE(h.run_until(
        [&](const TeskWorkspace&) { return h.log_has("Koneksi terputus — mencoba menyambung ulang (1/5)..."); }, 10s));
    toggle(h);  // within the 700 ms: the pending restart is called off, a session starts
    EXPECT_TRUE(h.ws().session_state.is_connecting());
    ASSERT_TRUE(h.run_until(streaming, 20s)) << ::testing::PrintToString(h.log_lines());
    // The called-off restart comes back from its back-off and starts nothing.
    ASSERT_TRUE(h.wait_until([](const TeskWorkspace& ws) { return ws.starts_in_flight == 0; }, 30s));
    h.advance(100ms);
    EXPECT_EQ(server_starts(h).size(), 2u);
    EXPECT_TRUE(streaming(h.ws()));
}

TEST(WorkspaceSession, StreamingWithoutAHandleTakesTheCancelCase) {
    WorkspaceHarness h;
    h.update(
        [](TeskWorkspace& ws, WorkspaceContext&) { ws.session_state = protocol::SessionState::streaming("p", 1, 1); });
    toggle(h);
    EXPECT_TRUE(h.log_has("Penyambungan dibatalkan oleh pengguna."));
    EXPECT_TRUE(h.ws().session_state.is_idle());
    h.advance(200ms);
    EXPECT_TRUE(server_starts(h).empty());
}

TEST(WorkspaceSession, ReconnectGoesOnWhenTheMirrorWindowClosesMeanwhile) {
    WorkspaceHarness h;
    toggle(h);
    ASSERT_TRUE(h.run_until(streaming, 20s)) << ::testing::PrintToString(h.log_lines());
    kill_servers(h);
    ASSERT_TRUE(
        h.run_until([&](const TeskWorkspace& ws) { return !ws.session_handle && ws.reconnect_attempts == 1; }, 10s));
    // The user closes the mirror window while the restart waits: no handle, so it goes on.
    h.update([](TeskWorkspace& ws, WorkspaceContext& cx) { ws.log_mirror_window_closed(cx); });
    EXPECT_FALSE(h.log_has("Jendela mirror ditutup — sesi mirroring dihentikan."));
    ASSERT_TRUE(h.run_until(streaming, 20s)) << ::testing::PrintToString(h.log_lines());
    EXPECT_EQ(server_starts(h).size(), 2u);
    ASSERT_TRUE(h.run_until([](const TeskWorkspace& ws) { return ws.mirror_window.has_value(); }));
}

TEST(WorkspaceSession, AttemptCountStaysUntilTheResumedStreamShowsAFrame) {
    WorkspaceHarness h;
    // Streaming of the current session after an attempt, then its first frame.
    h.update([](TeskWorkspace& ws, WorkspaceContext&) {
        ws.reconnect_armed = true;
        ws.reconnect_attempts = 3;
        ws.current_session_id = 777;
        ws.event_tx.send({777, protocol::StateEvent{protocol::SessionState::streaming("p", 0, 0)}});
    });
    h.advance(100ms);
    EXPECT_EQ(h.ws().reconnect_attempts, 3);
    h.update([](TeskWorkspace& ws, WorkspaceContext&) { ws.event_tx.send({776, protocol::FrameReadyEvent{1}}); });
    h.advance(100ms);
    EXPECT_EQ(h.ws().reconnect_attempts, 3);  // another session's frame does not count
    h.update([](TeskWorkspace& ws, WorkspaceContext&) { ws.event_tx.send({777, protocol::FrameReadyEvent{1}}); });
    h.advance(100ms);
    EXPECT_EQ(h.ws().reconnect_attempts, 0);
}

TEST(WorkspaceSession, TeardownDisconnectsWifiDevicesInOrderAndIsIdempotent) {
    HarnessOptions o;
    o.devices = json::array({{{"serial", "usb-1"}, {"state", "device"}},
                             {{"serial", "10.0.0.2:5555"}, {"state", "device"}},
                             {{"serial", "10.0.0.3:5555"}, {"state", "offline"}}});
    WorkspaceHarness h(o);
    for (int i = 0; i < 2; ++i) h.update([](TeskWorkspace& ws, WorkspaceContext& cx) { ws.teardown_session(cx); });
    TeskWorkspace::wait_for_teardown(5s);
    std::vector<std::string> disconnects;
    for (auto& c : h.bridge_calls())
        if (c.size() == 2 && c[0] == "disconnect") disconnects.push_back(c[1]);
    EXPECT_EQ(disconnects, (std::vector<std::string>{"10.0.0.2:5555", "10.0.0.3:5555"}));
    EXPECT_TRUE(h.ws().stopped_by_user);
}

TEST(WorkspaceSession, CloseHookTearsDownBeforeTheWindowGoes) {
    WorkspaceHarness h;
    toggle(h);
    ASSERT_TRUE(h.run_until(streaming, 20s)) << ::testing::PrintToString(h.log_lines());
    h.ui().request_close();
    EXPECT_EQ(h.app().window(h.main_window()), nullptr);
    EXPECT_TRUE(wait_real([&] { return clean(h); }, 10s));
}

}  // namespace
}  // namespace tesk::app::workspace
