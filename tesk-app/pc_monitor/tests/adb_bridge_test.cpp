// Start and stop against the fake bridge: the reverse mapping, the browser launch on the
// phone, the stop's clean-up, the reopen and the bridge's failures.
#include "tesk-app/pc_monitor/adb_bridge.hpp"

#include <mutex>
#include <thread>

#include "tesk-adb/tests/fake_bridge.hpp"
#include "tesk-app/pc_monitor/tests/recording_sink.hpp"

using namespace tesk::app::pc_monitor;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

namespace {

// A still 64x64 picture in which every byte is 80. The stride of 256 bytes and the buffer of 64 *
// 64 * 4 = 16384 bytes have to agree with the size that make() puts in its MonitorInfo.
class FixedSource final : public FrameSource {
public:
    bool grab() override { return true; }
    const std::uint8_t* pixels() const override { return px_.data(); }
    std::size_t stride() const override { return 64 * 4; }

private:
    std::vector<std::uint8_t> px_ = std::vector<std::uint8_t>(64 * 64 * 4, 80);
};

class PcMonitorOnFakeBridge : public tesk::adb::testing::FakeBridgeTest {
protected:
    // Starts from the runtime's real dependencies, so adb goes to the fake bridge, and replaces
    // the rest: log, phone choice, monitor list, picture and input. The lambdas hold `this`, so
    // the returned PcMonitor must be destroyed before the fixture, as a local of the test body is.
    std::unique_ptr<PcMonitor> make() {
        PcMonitorDeps deps = runtime_pc_monitor_deps(*runtime_, client());
        deps.log = [this](std::string l) {
            std::lock_guard lock(mutex);
            lines.push_back(std::move(l));
        };
        // Reads the member when it is called, so a test picks the phone by assigning `phone`. No
        // lock guards it; set it before the toggle.
        deps.phone = [this] { return phone; };
        deps.enumerate = [] {
            MonitorInfo m;
            m.width = 64;
            m.height = 64;
            m.primary = true;
            return std::vector<MonitorInfo>{m};
        };
        deps.frame_source = [](const MonitorInfo&, int,
                               int) -> std::expected<std::unique_ptr<FrameSource>, std::string> {
            return std::make_unique<FixedSource>();
        };
        deps.input = [] { return std::make_shared<tesk::app::pc_monitor::testing::RecordingSink>(); };
        deps.config.bind_address = "127.0.0.1";
        // Port 0 lets the system choose a free port, so tests must take the real one from
        // running()->port.
        deps.config.first_port = 0;
        deps.config.last_port = 0;
        deps.config.lan_probe_target = "127.0.0.1";
        return std::make_unique<PcMonitor>(std::move(deps));
    }
    // Polls for about 5 s (500 times 10 ms) and hands over all lines gathered so far, which can be
    // more than n. On a timeout it returns what there is, so callers check the size before
    // indexing.
    Lines wait_lines(std::size_t n) {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock(mutex);
                // The exchange empties the list, so the next call counts only newer lines.
                if (lines.size() >= n) return std::exchange(lines, {});
            }
            std::this_thread::sleep_for(10ms);
        }
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }
    template <class P>
    bool eventually(P p) {
        for (int i = 0; i < 500; ++i) {
            if (p()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    std::optional<std::string> phone;
    std::mutex mutex;
    Lines lines;
};

}  // namespace

TEST_F(PcMonitorOnFakeBridge, StartMapsThePortOpensThePageAndStopRemovesTheMapping) {
    scenario();
    phone = "SER1";
    auto pm = make();
    pm->toggle_pc_monitor();
    ASSERT_TRUE(pm->running().has_value());
    const std::string url = pm->running()->usb_url;
    const std::string port = std::to_string(pm->running()->port);
    // The second line reports the phone step, so once it is there the adb calls can be compared
    // without polling.
    auto l = wait_lines(2);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[1], "Layar PC otomatis dibuka di browser HP (via USB adb reverse).");
    // The shell command is one argument with the URL in single quotes; tool_runs below shows that
    // the phone's shell removes them and passes the URL on whole.
    EXPECT_EQ(calls(), (std::vector<tesk::adb::testing::Argv>{
                           {"-s", "SER1", "reverse", "tcp:" + port, "tcp:" + port},
                           {"-s", "SER1", "shell", "am start -a android.intent.action.VIEW -d '" + url + "'"}}));
    EXPECT_EQ(
        tool_runs("am"),
        (std::vector<tesk::adb::testing::ToolRun>{{"am", {"start", "-a", "android.intent.action.VIEW", "-d", url}}}));
    EXPECT_EQ(state()["reverses"].size(), 1u);

    pm->reopen_on_phone();
    EXPECT_EQ(wait_lines(1), Lines({"Membuka ulang layar PC di browser HP..."}));

    pm->toggle_pc_monitor();
    EXPECT_EQ(wait_lines(1), Lines({"Mode Monitor PC \u2192 HP dihentikan."}));
    const tesk::adb::testing::Argv removal{"-s", "SER1", "reverse", "--remove", "tcp:" + port};
    // Polled, because the stop line alone does not show that the removal has run; the emptiness
    // check keeps back() valid.
    EXPECT_TRUE(eventually([&] { return !calls().empty() && calls().back() == removal; }));
    EXPECT_TRUE(eventually([&] { return state()["reverses"].empty(); }));
}

TEST_F(PcMonitorOnFakeBridge, AnOfflinePhoneIsReportedAndTheRunGoesOn) {
    scenario();
    phone = "GONE9";  // selected, but not on the bridge
    auto pm = make();
    pm->toggle_pc_monitor();
    ASSERT_TRUE(pm->running().has_value());
    // The token is what follows the three characters of "?t="; it must not turn up in the failure
    // line.
    const std::string token = pm->running()->usb_url.substr(pm->running()->usb_url.find("?t=") + 3);
    auto l = wait_lines(2);
    ASSERT_EQ(l.size(), 2u);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(l[1].rfind("Buka otomatis di HP gagal (adb command failed (adb -s GONE9 reverse", 0), 0u) << l[1];
    EXPECT_NE(l[1].find(") \u2014 buka manual via URL Wi-Fi."), std::string::npos) << l[1];
    EXPECT_EQ(l[1].find(token), std::string::npos);
    EXPECT_TRUE(pm->running().has_value());
    EXPECT_EQ(pm->reverse_serial(), "GONE9");
}
