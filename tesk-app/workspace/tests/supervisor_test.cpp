// The supervisor's timing on the test context's manual clock, and what it writes for the
// device clipboard.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "tesk-app/workspace/testing/workspace_harness.hpp"
#include "tesk-runtime/log.hpp"

namespace tesk::app::workspace {
namespace {

using namespace std::chrono_literals;
using testing::json;
using testing::WorkspaceHarness;

// Device listings the bridge ran, and battery reads the phone answered.
int count_calls(WorkspaceHarness& h, const std::string& what) {
    int n = 0;
    if (what == "battery") {
        for (auto& t : h.tool_calls())
            if (t.value("tool", "") == "dumpsys" && t["args"] == json::array({"battery"})) ++n;
        return n;
    }
    for (auto& c : h.bridge_calls())
        if (c.dump().find(what) != std::string::npos) ++n;
    return n;
}

// Restarts the supervisor's intervals at the clock's present.
void reset_intervals(WorkspaceHarness& h) {
    h.update([&](TeskWorkspace& ws, WorkspaceContext&) {
        const auto now = h.app().clock().now();
        ws.last_device_poll = ws.last_battery_poll = ws.last_redraw = now;
    });
}

// Advances by `d` and lets the listings and battery reads it started finish before the next step.
void advance_settled(WorkspaceHarness& h, std::chrono::milliseconds d) {
    h.advance(d);
    ASSERT_TRUE(h.wait_reads_settled());
}

TEST(WorkspaceSupervisor, DevicePollEveryTwoSecondsBatteryEveryTenWhenIdle) {
    WorkspaceHarness h;
    h.clock_step = 100ms;
    ASSERT_TRUE(h.run_until([&](const TeskWorkspace&) { return count_calls(h, "battery") == 1; }));
    ASSERT_TRUE(h.wait_reads_settled());
    reset_intervals(h);
    const int lists = count_calls(h, "\"devices\"");
    const int batteries = count_calls(h, "battery");
    advance_settled(h, 1900ms);
    EXPECT_EQ(count_calls(h, "\"devices\""), lists);
    advance_settled(h, 100ms);
    EXPECT_EQ(count_calls(h, "\"devices\""), lists + 1);
    advance_settled(h, 7900ms);  // 9.9 s
    EXPECT_EQ(count_calls(h, "battery"), batteries);
    advance_settled(h, 100ms);  // 10 s
    EXPECT_EQ(count_calls(h, "battery"), batteries + 1);
}

TEST(WorkspaceSupervisor, BatteryEveryFourSecondsWhileStreamingAndNeverWithoutADevice) {
    WorkspaceHarness h;
    h.clock_step = 100ms;
    h.update(
        [](TeskWorkspace& ws, WorkspaceContext&) { ws.session_state = protocol::SessionState::streaming("p", 1, 1); });
    ASSERT_TRUE(h.run_until([&](const TeskWorkspace&) { return count_calls(h, "battery") == 1; }));
    ASSERT_TRUE(h.wait_reads_settled());
    reset_intervals(h);
    const int batteries = count_calls(h, "battery");
    advance_settled(h, 3900ms);
    EXPECT_EQ(count_calls(h, "battery"), batteries);
    advance_settled(h, 100ms);
    EXPECT_EQ(count_calls(h, "battery"), batteries + 1);
    // With no device known, no read starts however long the wait.
    h.set_scenario({{"devices", json::array()}});
    h.update([](TeskWorkspace& ws, WorkspaceContext&) {
        ws.selected_serial.reset();
        ws.device_list.clear();
    });
    const int before = count_calls(h, "battery");
    advance_settled(h, 12s);
    EXPECT_EQ(count_calls(h, "battery"), before);
}

TEST(WorkspaceSupervisor, RedrawsEvery250msWhileStreamingAndOncePerTick) {
    WorkspaceHarness h;
    h.update(
        [](TeskWorkspace& ws, WorkspaceContext&) { ws.session_state = protocol::SessionState::streaming("p", 1, 1); });
    // Keep the background listings out of the count.
    h.set_scenario({{"adb", json::array({{{"match", "devices"}, {"delay", 30}}})}});
    h.update([&](TeskWorkspace& ws, WorkspaceContext&) {
        ws.device_refresh_pending = true;
        ws.selected_serial.reset();
        ws.device_list.clear();
    });
    reset_intervals(h);
    auto& fake = h.ui().fake(h.main_window());
    const int before = fake.presents;
    h.advance(990ms);                      // 30 ticks
    EXPECT_EQ(fake.presents - before, 3);  // at 264, 528 and 792 ms
    // Twenty events in one tick: one redraw.
    const int p = fake.presents;
    h.update([](TeskWorkspace& ws, WorkspaceContext&) {
        for (int i = 0; i < 20; ++i) ws.event_tx.send({999, protocol::LogEvent{"x"}});
    });
    h.advance(33ms);
    EXPECT_EQ(fake.presents - p, 1);
    // Frames alone redraw nothing: their pictures take the picture path, and the statistics
    // wait for the 250 ms redraw.
    reset_intervals(h);
    const int f = fake.presents;
    for (std::uint64_t seq = 1; seq <= 6; ++seq) {
        h.update([seq](TeskWorkspace& ws, WorkspaceContext&) {
            ws.event_tx.send({999, protocol::FrameReadyEvent{seq}});
        });
        h.advance(33ms);
    }
    EXPECT_EQ(fake.presents - f, 0);
}

TEST(WorkspaceSupervisor, ClipboardLineInTheLogAndOnlyItsLengthInTheDiagnostics) {
    std::ostringstream diag;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(diag);
    auto workspace = runtime::logger("tesk_app::workspace");
    workspace->sinks().push_back(sink);
    const auto level = workspace->level();
    workspace->set_level(spdlog::level::info);  // the test run's filter may be stricter
    WorkspaceHarness h;
    const std::string secret = "my-one-time-code-123456 and a much longer tail of text";
    h.update([&](TeskWorkspace& ws, WorkspaceContext&) {
        ws.event_tx.send({5, protocol::DeviceClipboardEvent{secret}});
    });
    h.advance(66ms);
    EXPECT_TRUE(h.log_has("Clipboard dari Android: \"" + secret.substr(0, 40) + "\""));
    workspace->sinks().pop_back();
    workspace->set_level(level);
    EXPECT_EQ(diag.str().find("one-time-code"), std::string::npos) << diag.str();
    EXPECT_NE(diag.str().find("chars=" + std::to_string(secret.size())), std::string::npos) << diag.str();
}

}  // namespace
}  // namespace tesk::app::workspace
