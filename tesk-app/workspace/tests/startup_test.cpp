// Start-up with the fake bridge: which device the clean-up touches and with what, the
// remembered stay-awake value, the duration line, a bridge that never answers, the update
// notice.
#include <gtest/gtest.h>

#include <fstream>

#include "tesk-adb/server.hpp"
#include "tesk-app/settings/settings.hpp"
#include "tesk-app/workspace/testing/workspace_harness.hpp"
#include "tesk-runtime/time.hpp"

namespace tesk::app::workspace {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;  // the harness, its options and json

// Builds a workspace on a fake bridge with chosen settings, devices and replaced dependencies,
// then reads back the recorded bridge calls, the fake phone's state and the activity log. The
// behaviour under test happens in the workspace's constructor or in tasks it starts, so each test
// fills its HarnessOptions completely before it creates the harness and only looks at results
// afterwards. The remembered serial reaches the workspace as settings text, which the first helper
// makes from the default settings.
std::string settings_with_serial(const std::optional<std::string>& serial) {
    settings::Settings s = settings::default_settings();
    s.last_serial = serial;
    return settings::serialize_settings(s);
}

// The bridge calls of the clean-up (every call but the first logged listing's).
std::vector<json> cleanup_calls(WorkspaceHarness& h) {
    auto calls = h.bridge_calls();
    // The constructor's own device refresh comes after the clean-up: drop it and what follows.
    std::vector<json> out;
    for (auto& c : calls) out.push_back(c);
    while (!out.empty() && out.back() != json::array({"devices", "-l"})) out.pop_back();
    // Removes that refresh's own listing. A record of listing, pkill, restore, rm, listing comes
    // out as listing, pkill, restore, rm.
    if (!out.empty()) out.pop_back();
    // A call with "battery" anywhere in its JSON text is left out, so that the tests can address
    // the clean-up's calls by fixed index.
    std::vector<json> filtered;
    for (auto& c : out)
        if (c.dump().find("battery") == std::string::npos) filtered.push_back(c);
    return filtered;
}

TEST(WorkspaceStartup, CleanupTouchesOneDevice) {
    // Index 1 is a placeholder that each case overwrites with its serial. The [.] matches a plain
    // dot, and it also keeps pkill -f from matching the shell whose own command line contains this
    // pattern.
    const json pkill = json::array({"-s", "S", "shell", "pkill -f 'com[.]tesk[.]server[.]Server' 2>/dev/null; true"});
    struct Case {
        const char* what;
        std::optional<std::string> last_serial;
        json devices;
        std::optional<std::string> cleaned;  // none: only the listing runs
        // False when a serial is remembered: the clean-up then goes straight to that phone,
        // connected or not, without listing first.
        bool lists;
    } cases[] = {
        {"remembered, not connected", "gone-1", json::array(), "gone-1", false},
        {"nothing remembered, no device", std::nullopt, json::array(), std::nullopt, true},
        {"first unauthorized, second ready", std::nullopt,
         json::array({{{"serial", "u-1"}, {"state", "unauthorized"}}, {{"serial", "d-2"}, {"state", "device"}}}), "d-2",
         true},
    };
    for (const auto& c : cases) {
        HarnessOptions o;
        o.devices = c.devices;
        o.settings_text = settings_with_serial(c.last_serial);
        o.run_startup_cleanup = true;
        o.cleanup_wait = 30s;  // what is touched is the question here, not the bound
        WorkspaceHarness h(o);
        const auto calls = cleanup_calls(h);
        // Index of the first call aimed at a phone: 0 with a remembered serial, 1 when a listing
        // comes before it.
        std::size_t i = 0;
        if (c.lists) {
            ASSERT_GE(calls.size(), 1u) << c.what;
            EXPECT_EQ(calls[0], json::array({"devices", "-l"})) << c.what;
            i = 1;
        }
        // With no phone to clean, the listing must be the whole record. The continue also keeps
        // the empty c.cleaned from being dereferenced below.
        if (!c.cleaned) {
            EXPECT_EQ(calls.size(), i) << c.what;
            continue;
        }
        // Three calls per phone, in a fixed order: stop the server, put the stay-awake value back,
        // remove the files. It is an assertion because the indexes below would otherwise run past
        // the end.
        ASSERT_EQ(calls.size(), i + 3) << c.what << " " << json(calls).dump();
        json expected = pkill;
        expected[1] = *c.cleaned;
        EXPECT_EQ(calls[i], expected) << c.what;
        // The phone's own stay-awake value is put back (not remembered again), on that device.
        EXPECT_EQ(calls[i + 1], json::array({"-s", *c.cleaned, "shell", adb::restore_stay_on_line()})) << c.what;
        EXPECT_EQ(calls[i + 2], json::array({"-s", *c.cleaned, "shell",
                                             "rm -f /data/local/tmp/tesk-server.state /data/local/tmp/tesk-server.hb "
                                             "/data/local/tmp/tesk-server.display"}))
            << c.what;
    }
}

TEST(WorkspaceStartup, CleanupPutsBackThePhonesOwnStayAwakeValue) {
    HarnessOptions o;
    o.settings_text = settings_with_serial("fake-1");
    o.run_startup_cleanup = true;
    // The phone starts at 7 and the remembered value is 3, so a value left untouched cannot pass
    // for a restored one.
    o.bridge_extra = {{"settings", {{"global", {{"stay_on_while_plugged_in", "7"}}}}}};
    o.adjust = [](WorkspaceDeps& d) {
        // An earlier run switched stay-awake on and kept the phone's own value, 3.
        d.startup_cleanup = [](adb::AdbClient adb, std::optional<std::string> serial) -> runtime::Task<void> {
            const fs::path root = fs::path(std::getenv("FAKE_ADB_SCENARIO")).parent_path();
            fs::create_directories(root / "device" / "data" / "local" / "tmp");
            // The stream is a temporary: it closes at the end of this statement, so the 3 is on
            // disk before the real clean-up starts.
            std::ofstream(root / "device" / "data" / "local" / "tmp" / "tesk-server.stay-on") << "3\n";
            co_await adb::startup_cleanup(adb, serial);
        };
    };
    WorkspaceHarness h(o);
    EXPECT_EQ(h.bridge_state()["settings"]["global"]["stay_on_while_plugged_in"], "3");
    // The remembered value must be gone once it is restored, or a later clean-up could put back an
    // outdated one.
    EXPECT_FALSE(fs::exists(h.device_dir() / "data" / "local" / "tmp" / "tesk-server.stay-on"));
}

TEST(WorkspaceStartup, DurationLineOnTheManualClock) {
    // One duration on each side of the 300 ms limit of cleanup_duration_line.
    for (auto [took, logged] : {std::pair{300ms, false}, std::pair{2500ms, true}}) {
        // A shared cell, null until before_workspace stores the context's clock in it. The
        // clean-up job reads the clock through the same cell, so it must be filled before the
        // constructor runs.
        auto clock = std::make_shared<ui::testing::ManualClock*>(nullptr);
        HarnessOptions o;
        o.run_startup_cleanup = true;
        o.before_workspace = [clock](ui::testing::TestAppContext& t) { *clock = &t.clock(); };
        o.adjust = [clock, took = took](WorkspaceDeps& d) {
            // The UI thread waits while the clean-up runs: the job moves the test's clock.
            d.startup_cleanup = [clock, took](adb::AdbClient, std::optional<std::string>) -> runtime::Task<void> {
                (*clock)->advance(took);
                co_return;
            };
        };
        WorkspaceHarness h(o);
        const auto& log = h.ws().activity_log;
        ASSERT_GE(log.size(), 3u);
        if (logged)
            EXPECT_EQ(log[2], "Pemulihan setelan HP selesai (2.5s)");
        else
            EXPECT_TRUE(log[2].starts_with("Ditemukan")) << log[2];
    }
}

TEST(WorkspaceStartup, BridgeThatNeverAnswersStillLetsTheWindowOpen) {
    HarnessOptions o;
    o.run_startup_cleanup = true;
    o.cleanup_wait = 1500ms;
    // The first listing is held up by the same rule as the clean-up, so the harness must not wait
    // for it.
    o.wait_first_listing = false;
    o.bridge_extra = {{"adb", json::array({{{"match", "devices|shell"}, {"delay", 60}}})}};
    // Real time, because the bound is a condition variable's wait and does not follow the manual
    // clock.
    const auto start = std::chrono::steady_clock::now();
    WorkspaceHarness h(o);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 5s);
    EXPECT_NE(h.app().window(h.main_window()), nullptr);
    EXPECT_EQ(h.ws().activity_log.size(), 2u);  // the two start lines; no clean-up line
}

TEST(WorkspaceStartup, UpdateNotice) {
    struct Case {
        std::string base;
        std::optional<UpdateAnswer> answer;
        std::optional<std::string> version;
    } cases[] = {
        {"https://api.example", UpdateAnswer{true, "0.2.0"}, "0.2.0"},
        {"https://api.example", UpdateAnswer{true, std::nullopt}, "terbaru"},
        {"https://api.example", UpdateAnswer{false, "0.2.0"}, std::nullopt},
        {"   ", UpdateAnswer{true, "0.2.0"}, std::nullopt},  // off: no request at all
    };
    for (const auto& c : cases) {
        auto asked = std::make_shared<int>(0);
        HarnessOptions o;
        o.adjust = [&](WorkspaceDeps& d) {
            d.backend_base_url = c.base;
            // The answer and the counter are captured by value, since the check runs in the
            // background and not inside this loop's code.
            d.check_for_update = [asked, answer = c.answer](const std::string&, const std::optional<std::string>&) {
                ++*asked;
                return answer;
            };
        };
        WorkspaceHarness h(o);
        // The result is ignored on purpose: two of the cases expect no version, and for them this
        // only gives a wrong notice time to show up.
        h.run_until([&](const TeskWorkspace& ws) { return ws.update_version.has_value(); }, 1s);
        EXPECT_EQ(h.ws().update_version, c.version) << c.base;
        if (c.version) {
            EXPECT_TRUE(
                h.log_has("Versi terbaru tersedia (v" + *c.version + "). Silakan update untuk perbaikan terbaru."));
        }
        // An answer that needs no update still costs one request; a base of blanks alone is
        // trimmed to nothing and costs none.
        EXPECT_EQ(*asked, c.base == "   " ? 0 : 1);
    }
}

}  // namespace
}  // namespace tesk::app::workspace
