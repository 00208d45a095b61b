/*
 * Runs the PC monitor service with a real runtime, real sockets and a real capture thread, but
 * with the phone bridge, the screen and the input replaced by recorders. The fixture's make wires
 * these into the service; a test sets the fixture's fields, toggles the service and then reads the
 * log lines, bridge calls and input events. Those taken are removed, so each check covers what
 * happened since the last take. Blocking jobs run inline, so their results can be read as soon as
 * a call returns, while capture and server effects need bounded waits.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <thread>

#include <fmt/format.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "tesk-app/pc_monitor/pc_monitor.hpp"
#include "tesk-runtime/log.hpp"
#include "tesk-runtime/runtime.hpp"
#include "tesk-app/pc_monitor/tests/http_client.hpp"
#include "tesk-app/pc_monitor/tests/recording_sink.hpp"

using namespace tesk::app::pc_monitor;
using namespace tesk::app::pc_monitor::testing;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

namespace {

// The bridge operations, written down; any of them can be made to fail.
class FakeBridge final : public PcMonitorBridge {
public:
    std::expected<void, std::string> add_reverse(const std::string& serial, std::uint16_t port) override {
        return record("reverse " + serial + " " + std::to_string(port), fail_reverse);
    }
    std::expected<void, std::string> remove_reverse(const std::string& serial, std::uint16_t port) override {
        return record("reverse --remove " + serial + " " + std::to_string(port), "");
    }
    std::expected<void, std::string> open_url_on_device(const std::string& serial, const std::string& url) override {
        // The configured prefix is completed with the address, token included, so the service gets
        // an error text that it must clean before logging.
        return record("open " + serial + " " + url, fail_open.empty() ? "" : fail_open + url + "): boom");
    }
    Lines take() {
        // Leaves an empty list behind, so that the next take starts afresh.
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
    std::string fail_reverse;
    std::string fail_open;  // an error text that goes on to quote the address, as the bridge does

private:
    std::expected<void, std::string> record(std::string call, const std::string& error) {
        std::lock_guard lock(mutex);
        // The call is written down before the error is returned, so a failed operation still shows
        // up in take().
        calls.push_back(std::move(call));
        if (!error.empty()) return std::unexpected(error);
        return {};
    }
    std::mutex mutex;
    Lines calls;
};

// A picture of one constant value that counts its living instances. The counter belongs to the
// fixture and shows whether the capture thread has let go of its source.
class FixedSource final : public FrameSource {
public:
    FixedSource(int w, int h, std::atomic<int>& alive)
        : w_(w), px_(static_cast<std::size_t>(w) * h * 4, 90), alive_(alive) {
        ++alive_;
    }
    ~FixedSource() override { --alive_; }
    bool grab() override { return true; }
    const std::uint8_t* pixels() const override { return px_.data(); }
    std::size_t stride() const override { return static_cast<std::size_t>(w_) * 4; }

private:
    int w_;
    std::vector<std::uint8_t> px_;
    std::atomic<int>& alive_;
};

// The top edge and the index keep their defaults; a test that needs an index sets it itself.
MonitorInfo mon(const char* name, int left, int w, int h, bool primary) {
    MonitorInfo m;
    m.device_name = name;
    m.left = left;
    m.width = w;
    m.height = h;
    m.primary = primary;
    return m;
}

class PcMonitorTest : public ::testing::Test {
protected:
    PcMonitorTest() {}
    ~PcMonitorTest() override {
        // The server ends on the stop signal; what of it still runs, the shutdown ends.
        service.reset();
        runtime.shutdown();
    }
    // Builds the service under test. With the default range of 0 to 0 the kernel picks a free
    // port, so tests running side by side do not collide; the port test passes a range of its own.
    PcMonitor& make(std::uint16_t first = 0, std::uint16_t last = 0) {
        PcMonitorDeps deps;
        deps.executor = runtime.executor();
        deps.bridge = bridge;
        deps.log = [this](std::string l) {
            // Lines can also come from the capture thread, for example when it cannot open its
            // source, hence the lock.
            std::lock_guard lock(mutex);
            lines.push_back(std::move(l));
        };
        deps.redraw = [this] { ++redraws; };
        // Bridge calls and the lines that follow them are complete when toggle or reopen returns,
        // which is why the tests can check them without waiting.
        deps.run_blocking = [](std::function<void()> f) { f(); };  // in order, at once
        // Read at the time of the call, so a test may plug in, change or remove the phone after
        // make().
        deps.phone = [this] { return phone; };
        deps.enumerate = [this] {
            ++enumerations;
            return screen;
        };
        deps.frame_source = [this](const MonitorInfo&, int w,
                                   int h) -> std::expected<std::unique_ptr<FrameSource>, std::string> {
            // This too is looked up when a source is opened, so the error has to be set before the
            // run starts.
            if (!capture_error.empty()) return std::unexpected(capture_error);
            return std::make_unique<FixedSource>(w, h, sources_alive);
        };
        deps.input = [this] { return sink; };
        deps.config.bind_address = "127.0.0.1";
        deps.config.first_port = first;
        deps.config.last_port = last;
        deps.config.lan_probe_target = "127.0.0.1";  // loopback only: no LAN address is found
        service = std::make_unique<PcMonitor>(std::move(deps));
        return *service;
    }
    Lines take_lines() {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }
    // Waits (bounded) until the service has logged `line`.
    bool wait_line(const std::string& line) {
        // The line stays in the list, unlike with take_lines(), so it can still be taken
        // afterwards.
        const auto until = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            {
                // The lock is held for the search alone; keeping it during the sleep would block
                // the thread that is about to log the line.
                std::lock_guard lock(mutex);
                if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
            }
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(5ms);
        }
    }
    // Skips the three characters of "?t=" and takes the rest, so the token has to be the last part
    // of the address.
    std::string token_of(const std::string& url) { return url.substr(url.find("?t=") + 3); }

    tesk::runtime::Runtime runtime{{.worker_threads = 3, .blocking_threads = 2}};
    std::shared_ptr<FakeBridge> bridge = std::make_shared<FakeBridge>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::optional<std::string> phone;
    std::vector<MonitorInfo> screen = {mon("screen", 0, 1920, 1080, true)};
    std::string capture_error;
    std::mutex mutex;
    Lines lines;
    int redraws = 0;
    int enumerations = 0;
    std::atomic<int> sources_alive{0};  // screen sources the capture threads hold
    std::unique_ptr<PcMonitor> service;
};

// The state letter ('S' asleep, 'R' running) of this process's thread named `name`, or 0.
char thread_state(const std::string& name) {
    // Linux lists one directory per thread here, with the thread's name in comm.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        // The kernel keeps at most 15 characters of a thread name, so a longer name would not be
        // found; "tesk-pcmon-cap" has 14.
        if (!std::getline(comm, line) || line != name) continue;
        std::ifstream in(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        // The name stands in parentheses and may itself contain one, so the last ")" marks its
        // end. The state follows after a space: in "12 (tesk-pcmon-cap) S" the parenthesis is at
        // 18 and the S at 20.
        const auto close = stat.rfind(')');
        return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
    }
    return 0;
}

// Holds a loopback port with a listening socket so that the service cannot bind it. The caller
// closes the descriptor; -1 means that the port could not be taken.
int occupy(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

TEST_F(PcMonitorTest, StopWakesAndJoinsTheCaptureThread) {
    auto& pm = make();
    // At this rate a stop that waited for the next frame could take nearly a second, which the 500
    // ms bound at the end tells apart from a thread that was woken.
    pm.options.fps = 1;  // a second between frames
    pm.toggle_pc_monitor();
    ASSERT_TRUE(pm.running().has_value());
    // Waits about a second at most for the capture thread to open its source, which happens after
    // toggle has returned.
    for (int i = 0; i < 200 && sources_alive.load() == 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(sources_alive.load(), 1);
    // The thread has encoded its first frame and sleeps until the next one.
    const auto& live = *pm.running()->live;
    // Both conditions are needed: a set width shows that a frame was made, and the state S that
    // the thread is now waiting rather than still starting.
    for (int i = 0; i < 1000 && !(live.out_width.load() > 0 && thread_state("tesk-pcmon-cap") == 'S'); ++i)
        std::this_thread::sleep_for(2ms);
    ASSERT_GT(live.out_width.load(), 0u);
    ASSERT_EQ(thread_state("tesk-pcmon-cap"), 'S');
    // The clock starts only now, so the time of the setup does not count.
    const auto stopping = std::chrono::steady_clock::now();
    pm.toggle_pc_monitor();
    EXPECT_FALSE(pm.running().has_value());
    // The thread has ended, and with it its screen source, when the stop returns.
    EXPECT_EQ(sources_alive.load(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 500ms);
}

// An empty monitor list makes the start look for monitors itself, once. The failure is logged and
// redraws the card, but leaves no run behind.
TEST_F(PcMonitorTest, NoMonitorMeansNoStart) {
    screen.clear();
    auto& pm = make();
    pm.toggle_pc_monitor();
    EXPECT_EQ(enumerations, 1);
    EXPECT_EQ(take_lines(), Lines({"Gagal memulai: tidak ada monitor PC terdeteksi."}));
    EXPECT_FALSE(pm.running().has_value());
    EXPECT_EQ(redraws, 1);
}

TEST_F(PcMonitorTest, StartOpensThePageOnThePhoneAndStopCleansUp) {
    phone = "emulator-5554";
    auto& pm = make();
    pm.options.control_mode = 1;
    // Beyond the four quarter turns: the live state below gets 5 mod 4 = 1.
    pm.options.rotation = 5;
    pm.toggle_pc_monitor();
    ASSERT_TRUE(pm.running().has_value());
    const auto& h = *pm.running();
    const std::string token = token_of(h.usb_url);
    // The token is 32 lower-case hex digits, that is 16 bytes.
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(h.usb_url, "http://127.0.0.1:" + std::to_string(h.port) + "/?t=" + token);
    // The fixture probes loopback, which counts as no LAN address, so no Wi-Fi address is offered.
    EXPECT_FALSE(h.wifi_url.has_value());
    EXPECT_EQ(h.live->mode.load(), 1);
    EXPECT_EQ(h.live->rotation.load(), 1);
    EXPECT_EQ(take_lines(),
              Lines({"Monitor PC \u2192 HP aktif (Monitor 1 (Utama) \u2022 1920\u00d71080) di " + h.usb_url,
                     "Layar PC otomatis dibuka di browser HP (via USB adb reverse)."}));
    EXPECT_EQ(bridge->take(),
              Lines({"reverse emulator-5554 " + std::to_string(h.port), "open emulator-5554 " + h.usb_url}));
    EXPECT_EQ(pm.reverse_serial(), "emulator-5554");

    // The server answers with the token from the address, and only with it.
    const std::uint16_t port = h.port;
    EXPECT_EQ(raw_request(port, {get("/state?t=" + token)}).body(), "{\"mode\":1,\"rot\":1}");
    EXPECT_EQ(raw_request(port, {get("/state")}).status(), 403);
    EXPECT_EQ(raw_request(port, {post("/input?t=" + token, R"({"kind":"lclick_cur"})")}).status(), 204);
    // One click is two events, the press and the release.
    EXPECT_EQ(sink->take().size(), 2u);

    pm.toggle_pc_monitor();
    EXPECT_FALSE(pm.running().has_value());
    EXPECT_FALSE(pm.reverse_serial().has_value());
    EXPECT_EQ(take_lines(), Lines({"Mode Monitor PC \u2192 HP dihentikan."}));
    // The removal goes to the serial that was recorded at the start.
    EXPECT_EQ(bridge->take(), Lines({"reverse --remove emulator-5554 " + std::to_string(port)}));
    // The listener goes as the server sees the stop.
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        // While the listener lives it answers with some text; once it is closed the connection is
        // refused and the reply stays empty.
        gone = raw_request(port, {get("/state?t=" + token)}).text.empty();
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);

    // A new run gets a new token.
    pm.toggle_pc_monitor();
    ASSERT_TRUE(pm.running().has_value());
    EXPECT_NE(token_of(pm.running()->usb_url), token);
}

TEST_F(PcMonitorTest, TheServerLogsItsStartAndStopButNeverTheToken) {
    auto log_sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
    // Level and message only, without a time or thread, so that whole lines can be compared.
    log_sink->set_pattern("%l %v");
    auto logger = tesk::runtime::logger("tesk_app::pc_monitor");
    const auto level = logger->level();
    logger->sinks().push_back(log_sink);
    // Lowered to debug so that the search for the token covers the detailed lines as well.
    logger->set_level(spdlog::level::debug);
    auto text = [&] {
        std::string all;
        for (const auto& line : log_sink->last_formatted()) all += line;
        return all;
    };

    phone = "SER1";
    // Makes the bridge error quote the address with its token, one of the ways it could reach the
    // log.
    bridge->fail_open = "adb command failed (1): am start ";
    auto& pm = make();
    pm.toggle_pc_monitor();
    ASSERT_TRUE(pm.running().has_value());
    const std::uint16_t port = pm.running()->port;
    const std::string token = token_of(pm.running()->usb_url);
    EXPECT_EQ(raw_request(port, {get("/?t=" + token)}).status(), 200);
    // A token without its first digit is refused like a missing one; what the server logs about
    // the refusal is searched below too.
    EXPECT_EQ(raw_request(port, {get("/stream?t=" + token.substr(1))}).status(), 403);
    EXPECT_EQ(raw_request(port, {post("/input?t=" + token, R"({"kind":"nothing"})")}).status(), 403);
    pm.toggle_pc_monitor();
    const std::string stopped = fmt::format("info Server Monitor PC \u2192 HP dihentikan (port {})", port);
    // The server ends on a runtime thread after toggle has returned, so its last line is awaited
    // for about two seconds.
    for (int i = 0; i < 200 && text().find(stopped) == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
    const std::string logged = text();
    // Silenced rather than removed: a runtime thread may still be walking the logger's sinks.
    log_sink->set_level(spdlog::level::off);
    // The logger is shared within the process, so its former level is put back for the tests that
    // follow.
    logger->set_level(level);

    // The line break right after the port shows that the line ends there and carries no further
    // part of the address.
    EXPECT_NE(logged.find(fmt::format("info Server Monitor PC \u2192 HP aktif di 127.0.0.1:{}\n", port)),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find(stopped + "\n"), std::string::npos) << logged;
    EXPECT_EQ(logged.find(token), std::string::npos) << logged;
    // Half of the token is searched for as well, so that a shortened token in the log would also
    // fail the test.
    EXPECT_EQ(logged.find(token.substr(0, 16)), std::string::npos) << logged;
}

// With no phone set the run differs in its second line, which points to the Wi-Fi address, and in
// making no bridge call at all.
TEST_F(PcMonitorTest, WithoutAPhoneTheRunStillStarts) {
    auto& pm = make();
    pm.toggle_pc_monitor();
    ASSERT_TRUE(pm.running().has_value());
    auto lines_now = take_lines();
    ASSERT_EQ(lines_now.size(), 2u);
    EXPECT_EQ(lines_now[1], "HP belum terhubung via ADB \u2014 buka URL Wi-Fi di browser HP untuk melihat layar PC.");
    EXPECT_TRUE(bridge->take().empty());
    pm.toggle_pc_monitor();
    EXPECT_EQ(take_lines(), Lines({"Mode Monitor PC \u2192 HP dihentikan."}));
    EXPECT_TRUE(bridge->take().empty());  // no mapping was recorded, none is removed
}

TEST_F(PcMonitorTest, BridgeFailuresAreReportedWithoutTheToken) {
    phone = "R58M";
    bridge->fail_open = "adb command failed (adb -s R58M shell am start -a android.intent.action.VIEW -d ";
    auto& pm = make();
    pm.toggle_pc_monitor();
    ASSERT_TRUE(pm.running().has_value());
    const std::string url = pm.running()->usb_url;
    const std::string token = token_of(url);
    auto l = take_lines();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[1].find(token), std::string::npos) << l[1];
    // The expected text keeps the address up to "?t=" and puts an ellipsis where the 32 digits
    // were; the rest of the bridge's error is passed on unchanged.
    EXPECT_EQ(l[1], "Buka otomatis di HP gagal (" + bridge->fail_open + url.substr(0, url.size() - token.size()) +
                        "\u2026): boom) \u2014 buka manual via URL Wi-Fi.");
    EXPECT_EQ(pm.reverse_serial(), "R58M");  // stays recorded, so the stop still removes it

    // From here the mapping itself fails, while opening the page would work again.
    bridge->fail_open.clear();
    bridge->fail_reverse = "adb command failed (adb -s R58M reverse tcp:1 tcp:1): device offline";
    // Drops the calls of the start, so that the count below covers the reopen alone.
    bridge->take();
    pm.reopen_on_phone();
    EXPECT_EQ(take_lines(), Lines({"Gagal buka ulang di HP: " + bridge->fail_reverse}));
    EXPECT_EQ(bridge->take().size(), 1u);  // the intent is not sent after a failed mapping
    bridge->fail_reverse.clear();
    pm.reopen_on_phone();
    EXPECT_EQ(take_lines(), Lines({"Membuka ulang layar PC di browser HP..."}));
    EXPECT_EQ(pm.reverse_serial(), "R58M");
    // The run goes on without the phone; only the reopen has nothing to work on.
    phone.reset();
    pm.reopen_on_phone();
    EXPECT_EQ(take_lines(), Lines({"Tidak ada HP terhubung via ADB."}));

    pm.toggle_pc_monitor();
    take_lines();
    bridge->take();
    pm.reopen_on_phone();  // stopped: nothing at all
    EXPECT_TRUE(take_lines().empty());
    EXPECT_TRUE(bridge->take().empty());
}

TEST_F(PcMonitorTest, PortsOfTheRangeAreTriedInOrderAndAllTakenFails) {
    const PcMonitorConfig defaults;
    EXPECT_EQ(defaults.first_port, 27190);
    EXPECT_EQ(defaults.last_port, 27210);
    EXPECT_EQ(defaults.bind_address, "0.0.0.0");

    // A range of its own: other tests of this suite start runs on the default range meanwhile,
    // and the other suites' sessions take ports from 10000 to 58599 (the live panel's anywhere
    // in 20000..32767); the kernel gives its own from 32768 to 60999.
    std::vector<int> held;
    // Takes all 21 ports from 62190 to 62210. A port already in use elsewhere gives -1 but is just
    // as unavailable to the service.
    for (std::uint16_t p = 62190; p <= 62210; ++p) held.push_back(occupy(p));  // -1 where someone else holds it
    auto& pm = make(62190, 62210);
    pm.toggle_pc_monitor();
    EXPECT_FALSE(pm.running().has_value());
    EXPECT_EQ(take_lines(), Lines({"Gagal memulai Monitor PC \u2192 HP: Tidak ada port lokal bebas (62190-62210)."}));

    // Free one port in the middle: the start takes exactly that one; 62211 is never tried.
    int freed = -1;
    // Begins at 62195, so that several taken ports come before the free one and the start has to
    // walk past them. Entries of -1 are skipped because there is nothing to close, and their ports
    // would stay taken.
    for (std::size_t i = 5; i < held.size(); ++i) {
        if (held[i] >= 0) {
            ::close(held[i]);
            held[i] = -1;
            // The index is the distance from the first port: index 5 gives 62195.
            freed = 62190 + static_cast<int>(i);
            break;
        }
    }
    ASSERT_GT(freed, 0);
    const int outside = occupy(62211);
    pm.toggle_pc_monitor();
    ASSERT_TRUE(pm.running().has_value());
    // Exactly the freed port shows that the service went on after each failed bind instead of
    // giving up at the first.
    EXPECT_EQ(pm.running()->port, freed);
    pm.toggle_pc_monitor();
    for (int fd : held)
        if (fd >= 0) ::close(fd);
    if (outside >= 0) ::close(outside);
}

TEST_F(PcMonitorTest, SelectionBeyondTheListUsesTheFirstMonitorAndRefreshResetsIt) {
    screen = {mon("A", 0, 1920, 1080, true), mon("B", 1920, 1280, 1024, false)};
    auto& pm = make();
    pm.refresh_monitors();
    EXPECT_EQ(take_lines(), Lines({"Terdeteksi 2 monitor PC aktif."}));
    pm.options.selected_monitor = 1;
    pm.refresh_monitors();
    // Index 1 still exists in a list of two, so a refresh leaves the choice alone.
    EXPECT_EQ(pm.options.selected_monitor, 1u);
    screen.pop_back();
    pm.refresh_monitors();
    // With one monitor left, index 1 points past the end and goes back to 0.
    EXPECT_EQ(pm.options.selected_monitor, 0u);
    take_lines();

    pm.monitors = {mon("A", 0, 1920, 1080, true)};
    pm.monitors[0].index = 0;
    // Set directly, without a refresh to correct it, so the start itself has to cope with an index
    // beyond its one monitor.
    pm.options.selected_monitor = 7;
    pm.toggle_pc_monitor();
    ASSERT_TRUE(pm.running().has_value());
    EXPECT_NE(take_lines()[0].find("Monitor 1 (Utama)"), std::string::npos);
}

TEST_F(PcMonitorTest, AFailedCaptureMarksTheRunFailedWithALine) {
    capture_error = "cannot open X display :42";
    auto& pm = make();
    pm.toggle_pc_monitor();
    // The source is opened on the capture thread, after the start has succeeded, so a capture
    // error does not undo the run; it shows in the live state and in a log line.
    ASSERT_TRUE(pm.running().has_value());
    for (int i = 0; i < 100 && !pm.running()->live->failed.load(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(pm.running()->live->failed.load());
    // Waits on its own, since the flag and the line need not appear at the same moment.
    EXPECT_TRUE(wait_line("Gagal capture layar Monitor PC: cannot open X display :42"));
}

TEST_F(PcMonitorTest, CardModeAndRotationReachTheLiveStateAndViewOnlyReleasesTheButton) {
    auto& pm = make();
    // Set while nothing runs, the mode goes into the options and the next start takes it over.
    pm.set_control_mode(2);
    pm.toggle_pc_monitor();
    ASSERT_TRUE(pm.running().has_value());
    const std::string token = token_of(pm.running()->usb_url);
    // Presses the left button without releasing it, which leaves it held when the mode changes.
    EXPECT_EQ(raw_request(pm.running()->port, {post("/input?t=" + token, R"({"kind":"ldown_cur"})")}).status(), 204);
    sink->take();
    pm.set_control_mode(0);
    EXPECT_EQ(pm.running()->live->mode.load(), 0);
    // Once the mode is view-only the phone could no longer send the release, so the switch does
    // it, at once and on the calling thread.
    EXPECT_EQ(sink->take(), std::vector<std::string>({"left up"}));
    pm.set_rotation(7);
    EXPECT_EQ(pm.options.rotation, 7);
    // The option keeps the 7 as given; the live state gets 7 mod 4 = 3.
    EXPECT_EQ(pm.running()->live->rotation.load(), 3);
}

TEST_F(PcMonitorTest, SessionTeardownEndsTheRunQuietlyAndRemovesTheMapping) {
    phone = "SER1";
    auto& pm = make();
    pm.toggle_pc_monitor();
    ASSERT_TRUE(pm.running().has_value());
    const auto port = pm.running()->port;
    // A copy of the stop flag shares its state with the run, so it can still be asked after the
    // handle is gone.
    auto stop = pm.running()->stop;
    take_lines();
    bridge->take();
    pm.teardown();
    EXPECT_FALSE(pm.running().has_value());
    EXPECT_TRUE(stop.is_set());
    // Unlike a stop by toggle, which logs that the mode has ended, teardown writes nothing, yet it
    // still removes the mapping.
    EXPECT_TRUE(take_lines().empty());
    EXPECT_EQ(bridge->take(), Lines({"reverse --remove SER1 " + std::to_string(port)}));
}

TEST(PcMonitorHelpers, PhoneChoiceAndLanProbe) {
    const std::vector<BridgeDevice> devices = {{"offline-1", false}, {"ready-1", true}, {"ready-2", true}};
    // Without a selection the first ready device wins, so offline-1 is passed over although it
    // comes first.
    EXPECT_EQ(choose_phone(std::nullopt, devices), "ready-1");
    EXPECT_EQ(choose_phone(std::string("offline-1"), devices), "offline-1");  // a selection wins whatever its state
    EXPECT_EQ(choose_phone(std::nullopt, {{"x", false}}), std::nullopt);
    // A probe whose route is loopback finds no LAN address.
    EXPECT_EQ(find_lan_ipv4("127.0.0.1"), std::nullopt);
    // Text that is no address gives the same empty answer as a probe that finds nothing.
    EXPECT_EQ(find_lan_ipv4("not an address"), std::nullopt);
}
