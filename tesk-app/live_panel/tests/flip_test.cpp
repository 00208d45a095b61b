// The lens flip on the manual clock with the fake device: the restart after the flip delay,
// quick flips, a flip while connecting, the user's own start or stop in between, and the
// camera strip's choices across sessions.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <iterator>

#include <thread>

#include "tesk-app/live_panel/tests/live_fixture.hpp"

namespace tesk::app::live_panel::testing {
namespace {

using protocol::VideoSource;
using namespace std::chrono_literals;

class LensFlip : public ::testing::Test {
protected:
    LivePanelHarness h;

    void SetUp() override {
        h.set([](TeskWorkspace& ws) { ws.config.video_source = VideoSource::CameraBack; });
    }
    // A start cancelled while connecting is stopped when it comes back, but its server can
    // outlive it (reported); the test ends the servers it started.
    void TearDown() override {
        if (h.ws().session_handle) h.update([](TeskWorkspace& ws, WorkspaceContext& cx) { ws.toggle_mirroring(cx); });
        if (h.ui().run_until([&] { return h.live_servers() == 0; }, std::chrono::milliseconds(3000))) return;
        for (auto& r : h.device_records(h.socket()))
            if (r.value("event", "") == "started" && is_ours(r.value("pid", 0))) ::kill(r.value("pid", 0), SIGTERM);
    }
    // A fake server of this test's folder (a pid can be reused once its process is gone).
    bool is_ours(int pid) {
        if (pid <= 0) return false;
        std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
        const std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return env.find(std::string("FAKE_ADB_ROOT=") + h.root().string() + '\0') != std::string::npos;
    }
    // On failure the message carries the activity log (what the restart did meanwhile).
    ::testing::AssertionResult streaming() {
        if (h.run_until([](const TeskWorkspace& ws) { return ws.session_handle && ws.session_state.is_streaming(); }))
            return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure() << "not streaming; log:";
        for (const auto& line : h.log_lines()) failure << "\n  " << line;
        return failure;
    }
    std::string last_facing() {
        const auto starts = h.server_starts();
        if (starts.empty()) return "";
        for (auto& a : starts.back())
            if (a.get<std::string>().rfind("camera_facing=", 0) == 0) return a.get<std::string>().substr(14);
        return "";
    }
    void flip() { h.ui().click("cam-pro-flip"); }
    // Sessions whose start reached the phone's control connection.
    int accepted_controls() {
        int n = 0;
        for (auto& r : h.device_records(h.socket()))
            if (r.value("event", "") == "accepted" && r.value("conn", "") == "control") ++n;
        return n;
    }
    // A second flip that lands while the cockpit is shown (the panel leaves with the session):
    // the same listener, called directly.
    void flip_again() {
        h.update([](TeskWorkspace& ws, WorkspaceContext& cx) { on_camera_flip(ws, cx); });
        h.ui().run_until_idle();
    }
    // The main window's start/stop control while no session is held (the cockpit's).
    void press_start() { h.ui().click("ck-btn-go"); }
};

TEST_F(LensFlip, WhileStreamingRestartsWithTheOtherLensAfterTheDelay) {
    ASSERT_TRUE(h.start_streaming());
    EXPECT_EQ(last_facing(), "back");
    flip();
    EXPECT_EQ(h.ws().config.video_source, VideoSource::CameraFront);
    EXPECT_EQ(h.saved_settings()["config"]["video_source"], "CameraFront");
    EXPECT_FALSE(h.ws().session_handle.has_value());
    EXPECT_TRUE(h.ws().session_state.is_idle());
    EXPECT_TRUE(h.log_has("Beralih ke Kamera Depan..."));
    h.advance(430ms);
    EXPECT_TRUE(h.ws().session_state.is_idle());
    h.advance(40ms);
    EXPECT_TRUE(h.ws().session_state.is_connecting());
    ASSERT_TRUE(streaming());
    EXPECT_EQ(h.server_starts().size(), 2u);
    EXPECT_EQ(last_facing(), "front");
    EXPECT_EQ(h.ui().text_of("live-status-label"), "KAMERA LIVE");
}

TEST_F(LensFlip, TwoQuickFlipsGiveOneSessionWithTheLastLens) {
    ASSERT_TRUE(h.start_streaming());
    flip();
    h.advance(100ms);
    flip_again();
    EXPECT_EQ(h.ws().config.video_source, VideoSource::CameraBack);
    // The first flip's restart time passes: it is not the newest and does nothing.
    h.advance(400ms);
    EXPECT_TRUE(h.ws().session_state.is_idle());
    h.advance(70ms);
    EXPECT_TRUE(h.ws().session_state.is_connecting());
    ASSERT_TRUE(streaming());
    const auto generation = h.ws().start_generation;
    h.advance(1000ms);
    EXPECT_EQ(h.ws().start_generation, generation);
    EXPECT_TRUE(h.ws().session_handle.has_value());
    EXPECT_EQ(h.server_starts().size(), 2u);
    EXPECT_EQ(last_facing(), "back");
}

TEST_F(LensFlip, WhileConnectingCancelsThatStartAndStartsTheNewLens) {
    h.update([](TeskWorkspace& ws, WorkspaceContext& cx) { ws.toggle_mirroring(cx); });
    h.ui().run_until_idle();
    ASSERT_TRUE(h.ws().session_state.is_connecting());
    flip();
    EXPECT_TRUE(h.ws().session_state.is_idle());
    EXPECT_TRUE(h.log_has("Penyambungan dibatalkan oleh pengguna."));
    // The cancelled start comes back (in real time, the manual clock standing still) and its
    // session is stopped at once. A whole start in real time, on a machine that may be busy.
    ASSERT_TRUE(h.ui().run_until([&] { return accepted_controls() == 1; }, 30s));
    ASSERT_TRUE(h.wait_until([](const TeskWorkspace& ws) { return ws.starts_in_flight == 0; }, 30s));
    EXPECT_TRUE(h.ws().session_state.is_idle());
    h.advance(470ms);
    EXPECT_TRUE(h.ws().session_state.is_connecting());
    ASSERT_TRUE(streaming());
    EXPECT_EQ(h.server_starts().size(), 2u);
    EXPECT_EQ(last_facing(), "front");
}

TEST_F(LensFlip, TheUsersStartOrStopInBetweenWins) {
    ASSERT_TRUE(h.start_streaming());
    // Start pressed within the delay: that start stands; the restart neither cancels nor repeats it.
    flip();
    h.advance(200ms);
    press_start();
    ASSERT_TRUE(h.ws().session_state.is_connecting());
    const auto generation = h.ws().start_generation;
    h.advance(400ms);
    EXPECT_EQ(h.ws().start_generation, generation);
    EXPECT_FALSE(h.log_has("Penyambungan dibatalkan oleh pengguna."));
    ASSERT_TRUE(streaming());
    EXPECT_EQ(last_facing(), "front");

    // Start then cancel within the delay: the session stays off.
    flip();
    h.advance(100ms);
    press_start();
    h.ui().click("btn-stop-mirroring");
    ASSERT_TRUE(h.ws().session_state.is_idle());
    const auto after_cancel = h.ws().start_generation;
    h.advance(600ms);
    EXPECT_EQ(h.ws().start_generation, after_cancel);
    EXPECT_TRUE(h.ws().session_state.is_idle());
    EXPECT_FALSE(h.ws().session_handle.has_value());
    // The cancelled start still comes back; it is dropped and nothing is held.
    ASSERT_TRUE(h.ui().run_until([&] { return accepted_controls() == 3; }, 30s));
    ASSERT_TRUE(h.wait_until([](const TeskWorkspace& ws) { return ws.starts_in_flight == 0; }, 30s));
    EXPECT_FALSE(h.ws().session_handle.has_value());
    EXPECT_TRUE(h.ws().session_state.is_idle());
}

TEST_F(LensFlip, ResetsTheStripWhileAReconnectKeepsIt) {
    ASSERT_TRUE(h.start_streaming());
    h.ui().click("cam-pro-torch");
    h.ui().click("cam-pro-z-200");
    h.ui().click("cam-pro-aelock");
    ASSERT_TRUE(h.wait_controls(3));
    // Stop and start again: the strip shows the last choices; nothing is sent by itself.
    h.ui().click("btn-stop-mirroring");
    ASSERT_TRUE(h.start_streaming());
    EXPECT_TRUE(h.ws().camera_torch);
    EXPECT_TRUE(h.ws().camera_ae_awb_lock);
    EXPECT_EQ(h.ws().camera_zoom, 200);
    EXPECT_EQ(h.controls().size(), 3u);
    flip();
    EXPECT_FALSE(h.ws().camera_torch);
    EXPECT_FALSE(h.ws().camera_ae_awb_lock);
    EXPECT_EQ(h.ws().camera_zoom, 100);
}

}  // namespace
}  // namespace tesk::app::live_panel::testing
