/*
 * Builds a private scenario folder, points the fake bridge at it through an environment variable,
 * and runs start_session on a runtime of its own. Session events arrive through a channel and are
 * kept in a list as the wait helpers take them. What the fake device and bridge did is read back
 * from files under the same folder, which are parsed again on each query. The constructor has to
 * run before a start, and a test normally starts, waits for events or records, and ends with
 * wait_clean.
 */
#pragma once
// Runs sessions against the fake bridge and the fake device server: a scenario in a folder of
// its own, the runtime, the event stream, and readers for what the fake device recorded.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tesk-core/session.hpp"
#include "tesk-core/tests/fake_clipboard.hpp"
#include "tesk-runtime/runtime.hpp"

namespace tesk::core::testing {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

inline std::string fixture(const std::string& name) {
    return std::string(TESK_FIXTURE_DIR) + "/" + name + ".mkv";
}

class SessionHarness {
public:
    // Keys in bridge_extra replace whole top-level entries of the scenario and are not merged: a
    // "server" entry there drops the command set here.
    explicit SessionHarness(json fake_device, json bridge_extra = json::object()) {
        // The counter separates harnesses within one process, the pid separates processes.
        static int counter = 0;
        root_ = fs::temp_directory_path() /
                ("tesk-session-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // A pid can come round again, so a folder left by an earlier process is emptied first.
        fs::remove_all(root_);
        fs::create_directories(root_);
        json scenario = {{"root", root_.string()},
                         {"devices", json::array({{{"serial", "fake-1"}, {"state", "device"}}})},
                         {"server", {{"command", json::array({TESK_FAKE_DEVICE_PATH})}}},
                         {"fake_device", std::move(fake_device)}};
        for (auto& [k, v] : bridge_extra.items()) scenario[k] = v;
        // The temporary stream closes at the end of this statement, so the scenario is complete on
        // disk before its path is published. The variable belongs to the whole process: the
        // harness built last decides which scenario is in force.
        std::ofstream(root_ / "scenario.json") << scenario.dump(2);
        ::setenv("FAKE_ADB_SCENARIO", (root_ / "scenario.json").c_str(), 1);
        archive_ = root_ / "tesk-server.jar";
        std::ofstream(archive_) << "jar";
        // The defaults come first because the port below overrides one of them. Pid 1234 gives
        // 1234 % 400 = 34 and port 33000 + 34 * 64 = 35176; the highest is 58536, which still fits
        // 16 bits.
        config = protocol::default_session_config();
        // Ports apart from other test processes running at the same time.
        config.local_port = static_cast<std::uint16_t>(33000 + (::getpid() % 400) * 64);
        clipboard = std::make_shared<MemoryClipboard>();
        options.clipboard = clipboard;
        options.start_gamepad_thread = false;
        options.camera_shm_name = "tesk-session-test-" + std::to_string(::getpid());
        options.header_timeout = 3s;
        auto [tx, rx] = runtime::unbounded_channel<SessionEventEnvelope>();
        events_tx = std::move(tx);
        events_rx = std::move(rx);
    }
    // Order matters: the handle goes while the runtime still exists, and the folder goes last,
    // after the runtime that uses it is shut down. The error_code overload keeps a failed removal
    // from throwing out of the destructor.
    ~SessionHarness() {
        handle.reset();
        runtime_.shutdown();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Blocks the test until start_session finishes. Two failures are kept apart: a task that did
    // not complete throws, while an error from the session itself is returned for the test to
    // inspect.
    std::expected<SessionHandle, SessionError> start_raw() {
        auto r = runtime_
                     .spawn(start_session(adb::AdbClient(TESK_FAKE_ADB_PATH), "fake-1", archive_, config, slot,
                                          events_tx, options))
                     .wait();
        if (!r) throw std::runtime_error(r.error().message);
        return std::move(*r);
    }
    void start() {
        auto r = start_raw();
        // A failed ASSERT returns from this method only, so the calling test goes on with an empty
        // handle unless it checks for the failure.
        ASSERT_TRUE(r) << r.error().to_string();
        handle.emplace(std::move(*r));
    }

    // Takes events until one satisfies `pred` or the time is up.
    bool wait_event(const std::function<bool(const protocol::SessionEvent&)>& pred,
                    std::chrono::milliseconds limit = 30s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Events taken here are gone from the channel, so a later wait does not look at them
            // again. A match returns at once and leaves the events behind it queued for the next
            // wait.
            while (auto e = events_rx.try_recv()) {
                events.push_back(*e);
                if (pred(e->event)) return true;
            }
            // Checked only after the queue was emptied, so even a zero limit examines what has
            // already arrived.
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(2ms);
        }
    }
    void drain_events() {
        while (auto e = events_rx.try_recv()) events.push_back(*e);
    }
    // Compares the position of the active alternative in the state variant. The numbers 0, 2 and 3
    // used below depend on the order of those alternatives and must follow it if it changes.
    static bool is_state(const protocol::SessionEvent& e, int index) {
        const auto* s = std::get_if<protocol::StateEvent>(&e);
        return s && static_cast<int>(s->state.value.index()) == index;
    }
    bool wait_streaming(std::chrono::milliseconds limit = 30s) {
        return wait_event([](auto& e) { return is_state(e, 2); }, limit);
    }
    bool wait_end(std::chrono::milliseconds limit = 30s) {
        return wait_event([](auto& e) { return is_state(e, 0) || is_state(e, 3); }, limit);
    }
    // Draining takes queued events away from wait_event, so call this after the waits that need
    // them.
    std::vector<std::string> logs() {
        drain_events();
        std::vector<std::string> out;
        for (auto& e : events)
            if (auto* l = std::get_if<protocol::LogEvent>(&e.event)) out.push_back(l->text);
        return out;
    }
    std::vector<protocol::SessionState> states() {
        drain_events();
        std::vector<protocol::SessionState> out;
        for (auto& e : events)
            if (auto* s = std::get_if<protocol::StateEvent>(&e.event)) out.push_back(s->state);
        return out;
    }

    // What the fake device recorded, one JSON object per line.
    std::vector<json> records() const {
        std::vector<json> out;
        // The name contains config.socket_name, so changing that after the start makes the readers
        // look at another file.
        std::ifstream in(root_ / "device" / ("fake-device-" + config.socket_name + ".jsonl"));
        std::string line;
        while (std::getline(in, line)) {
            // A line caught half written parses as discarded and is skipped; a later call reads it
            // whole. A file that does not exist yet gives an empty list.
            auto j = json::parse(line, nullptr, false);
            if (!j.is_discarded()) out.push_back(j);
        }
        return out;
    }
    std::vector<json> controls() const {
        std::vector<json> out;
        for (auto& r : records())
            if (r.value("event", "") == "control") out.push_back(r);
        return out;
    }
    bool wait_controls(std::size_t n, std::chrono::milliseconds limit = 30s) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (controls().size() < n) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    // Waits until the fake device has recorded a line that `pred` accepts.
    bool wait_record(const std::function<bool(const json&)>& pred, std::chrono::milliseconds limit = 30s) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Each round rereads the file from the top, so a record written before the call also
            // counts, unlike in wait_event.
            for (auto& r : records())
                if (pred(r)) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(10ms);
        }
    }
    // Bridge invocations, as argv arrays.
    std::vector<json> bridge_calls() const {
        std::vector<json> out;
        std::ifstream in(root_ / ".fake-adb" / "calls.jsonl");
        std::string line;
        while (std::getline(in, line)) {
            auto j = json::parse(line, nullptr, false);
            if (!j.is_discarded()) out.push_back(j);
        }
        return out;
    }
    json bridge_state() const {
        std::ifstream in(root_ / ".fake-adb" / "state.json");
        auto j = json::parse(in, nullptr, false);
        // A missing or unreadable state file becomes an empty object, so callers can use value()
        // with a default.
        return j.is_discarded() ? json::object() : j;
    }
    // The fake servers started for this test that still run.
    int live_servers() const {
        int n = 0;
        for (auto& r : records())
            if (r.value("event", "") == "started") {
                const int pid = r.value("pid", 0);
                // Signal 0 only tests that the process exists. Pid 0 must be excluded because it
                // would address the test's own process group, and a zombie still answers although
                // it has ended.
                if (pid > 0 && ::kill(pid, 0) == 0 && !is_zombie(pid)) ++n;
            }
        return n;
    }
    // Waits until the session left nothing behind: tasks, forwards, server processes.
    bool wait_clean(std::chrono::milliseconds limit = 30s) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // All three conditions must hold in the same round. On a timeout the message reads the
            // values afresh, so they can differ from those that failed the check.
            const bool clean = running_session_tasks() == 0 &&
                               bridge_state().value("forwards", json::array()).empty() && live_servers() == 0;
            if (clean) return true;
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "left behind: tasks=" << running_session_tasks()
                              << " forwards=" << bridge_state().value("forwards", json::array()).dump()
                              << " servers=" << live_servers();
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    const fs::path& root() const { return root_; }

    // Changes to config or options belong between construction and start_raw, which hands them to
    // the session.
    protocol::SessionConfig config;
    SessionOptions options;
    std::shared_ptr<MemoryClipboard> clipboard;
    std::shared_ptr<video::FrameSlot> slot = std::make_shared<video::FrameSlot>();
    EventSender events_tx;
    EventReceiver events_rx;
    std::vector<SessionEventEnvelope> events;
    std::optional<SessionHandle> handle;
    fs::path archive_;

private:
    static bool is_zombie(int pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string s;
        std::getline(in, s);
        // The stat line reads like "42 (fake) Z 1", and the name may itself contain parentheses,
        // so the last one is searched. Here it is at index 8 and the state letter at 10. A
        // vanished process gives an empty line and false.
        const auto p = s.rfind(')');
        return p != std::string::npos && p + 2 < s.size() && s[p + 2] == 'Z';
    }
    fs::path root_;
    // Declared last and so destroyed first, while the slot, channel ends and clipboard still
    // exist.
    runtime::Runtime runtime_{runtime::RuntimeOptions{4, 4}};
};

}  // namespace tesk::core::testing
