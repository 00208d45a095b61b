// What the workspace leaves on the phone and in the activity log over a session's life: the
// phone's own stay-on value put back whatever the switch did, the clean-up's line only when it
// finished, and an explicit refresh's line even when a quiet poll overtook it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tesk-adb/server.hpp"
#include "tesk-app/settings/settings.hpp"
#include "tesk-app/workspace/testing/workspace_harness.hpp"
#include "tesk-runtime/time.hpp"

namespace tesk::app::workspace {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;  // the harness, its options and json

constexpr const char* ON_LINE = "Stay Awake diaktifkan (layar tetap menyala).";
constexpr const char* OFF_LINE = "Stay Awake dinonaktifkan.";

std::size_t count_lines(WorkspaceHarness& h, std::string_view prefix) {
    std::size_t n = 0;
    for (const auto& l : h.log_lines()) n += l.starts_with(prefix) ? 1 : 0;
    return n;
}

json phone_stay_on(WorkspaceHarness& h) {
    return h.bridge_state()["settings"]["global"]["stay_on_while_plugged_in"];
}

TEST(PhoneLifecycle, StayAwakeEndsAsThePhonesOwnValueWhateverTheSwitchDid) {
    struct Row {
        bool session_stay_awake;
        std::vector<bool> switches;  // the values the switch takes during the session
    } rows[] = {
        {false, {true}},
        {false, {true, false}},
        {true, {false}},
        {true, {false, true}},
    };
    for (const auto& row : rows) {
        const std::string what = fmt::format("stay_awake={} switches={}", row.session_stay_awake, row.switches.size());
        settings::Settings s = settings::default_settings();
        s.config.stay_awake = row.session_stay_awake;
        s.last_serial = "fake-1";
        HarnessOptions o;
        o.settings_text = settings::serialize_settings(s);
        o.bridge_extra = {{"settings", {{"global", {{"stay_on_while_plugged_in", "2"}}}}}};
        WorkspaceHarness h(o);
        h.update([](TeskWorkspace& ws, WorkspaceContext& cx) { ws.toggle_mirroring(cx); });
        ASSERT_TRUE(h.run_until([](const TeskWorkspace& ws) { return ws.session_handle.has_value(); }, 15s)) << what;
        for (bool value : row.switches) {
            const char* line = value ? ON_LINE : OFF_LINE;
            const std::size_t before = count_lines(h, line);
            h.update([](TeskWorkspace& ws, WorkspaceContext& cx) { ws.toggle_stay_awake(cx); });
            ASSERT_EQ(h.ws().config.stay_awake, value) << what;
            ASSERT_TRUE(h.run_until([&](const TeskWorkspace&) { return count_lines(h, line) > before; })) << what;
        }
        // The session's end puts the phone's own value back and forgets it.
        const fs::path memo = h.device_dir() / "data" / "local" / "tmp" / "tesk-server.stay-on";
        h.update([](TeskWorkspace& ws, WorkspaceContext& cx) { ws.toggle_mirroring(cx); });
        EXPECT_TRUE(h.run_until(
            [&](const TeskWorkspace& ws) {
                return !ws.session_handle && h.live_servers() == 0 && phone_stay_on(h) == "2" && !fs::exists(memo);
            },
            15s))
            << what << " " << phone_stay_on(h);
        // So do the close button's teardown and the next start's clean-up: nothing is left to undo.
        h.update([](TeskWorkspace& ws, WorkspaceContext& cx) { ws.teardown_session(cx); });
        h.runtime()->spawn(adb::startup_cleanup(adb::AdbClient(h.ws().adb), std::string("fake-1"))).wait();
        EXPECT_EQ(phone_stay_on(h), "2") << what;
    }
}

TEST(PhoneLifecycle, ACleanUpCutOffByItsBoundLogsNoDuration) {
    auto clock = std::make_shared<ui::testing::ManualClock*>(nullptr);
    HarnessOptions o;
    o.run_startup_cleanup = true;
    o.cleanup_wait = 1000ms;
    o.before_workspace = [clock](ui::testing::TestAppContext& t) { *clock = &t.clock(); };
    o.adjust = [clock](WorkspaceDeps& d) {
        // The clock moves past the bound while the clean-up still waits on the phone.
        d.startup_cleanup = [clock](adb::AdbClient, std::optional<std::string>) -> runtime::Task<void> {
            (*clock)->advance(3500ms);
            co_await runtime::sleep(60s);
        };
    };
    WorkspaceHarness h(o);
    EXPECT_EQ(count_lines(h, "Pemulihan setelan HP selesai"), 0u) << ::testing::PrintToString(h.log_lines());
}

TEST(PhoneLifecycle, AnExplicitRefreshOvertakenByAQuietPollStillLogsAndReadsTheBattery) {
    WorkspaceHarness h;
    auto listings = [&] {
        std::size_t n = 0;
        for (auto& c : h.bridge_calls()) n += c == json::array({"devices", "-l"}) ? 1 : 0;
        return n;
    };
    auto battery_reads = [&] {
        std::size_t n = 0;
        for (auto& c : h.bridge_calls()) n += c.dump().find("battery") != std::string::npos ? 1 : 0;
        return n;
    };
    // The explicit refresh's listing is slow; once it has read its scenario, the quiet poll's is not.
    h.set_scenario({{"adb", json::array({{{"match", "^devices"}, {"delay", 1.5}}})}});
    const std::size_t before = listings();
    const std::size_t lines = count_lines(h, "Ditemukan 1 perangkat Android (USB/Wi-Fi).");
    h.update([](TeskWorkspace& ws, WorkspaceContext& cx) { ws.refresh_devices(cx); });
    ASSERT_TRUE(h.wait_until([&](const TeskWorkspace&) { return listings() > before; }));
    h.set_scenario({{"adb", json::array()}});
    h.update([](TeskWorkspace& ws, WorkspaceContext& cx) { ws.refresh_devices_quiet(cx); });
    ASSERT_TRUE(h.wait_until([](const TeskWorkspace& ws) { return !ws.device_refresh_pending; }));
    const std::size_t reads = battery_reads();
    ASSERT_TRUE(h.wait_until(
        [&](const TeskWorkspace&) { return count_lines(h, "Ditemukan 1 perangkat Android (USB/Wi-Fi).") > lines; }));
    EXPECT_TRUE(h.wait_until([&](const TeskWorkspace&) { return battery_reads() > reads; }));
    EXPECT_EQ(h.ws().device_list.size(), 1u);
}

}  // namespace
}  // namespace tesk::app::workspace
