// Sessions against the fake bridge and the fake device: start, streaming, the end, and what is
// left behind.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include <fmt/format.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <set>
#include <sstream>

#include "tesk-hid/gamepad.hpp"
#include "tesk-platform/instance/instance.hpp"
#include "tesk-platform/shm/shared_memory.hpp"
#include "tesk-runtime/log.hpp"
#include "tesk-runtime/process.hpp"
#include "tesk-runtime/tests/open_descriptors.hpp"
#include "tesk-core/tests/session_harness.hpp"

namespace {

using namespace tesk;
using namespace tesk::core::testing;

json small_video(const std::string& codec = "h264", const std::string& file = "h264_320x240_2s") {
    return {{"file", fixture(file)}, {"codec", codec}, {"width", 320},
            {"height", 240},         {"pace", "fast"}, {"end", "hold"}};
}

TEST(SessionFlow, SmallStreamReachesTheSlotAndDropEndsEverything) {
    SessionHarness h(json{{"video", small_video()}, {"device_name", "Pixel Test"}});
    h.config.audio_enabled = false;
    h.start();
    ASSERT_TRUE(h.handle);
    ASSERT_TRUE(h.wait_streaming());
    auto st = h.states();
    ASSERT_GE(st.size(), 2u);
    EXPECT_TRUE(st[0].is_connecting());
    EXPECT_EQ(std::get<protocol::SessionStreaming>(st[1].value), (protocol::SessionStreaming{"Pixel Test", 320, 240}));
    ASSERT_TRUE(h.wait_event([](auto& e) { return std::holds_alternative<protocol::FrameReadyEvent>(e); }));
    auto frame = video::take_video_frame(*h.slot);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 320u);
    EXPECT_EQ(frame->height, 240u);
    EXPECT_EQ(frame->pixels.size(), 320u * 240u * 4u);
    {
        const auto info = h.handle->stream_info();
        EXPECT_EQ(info.device_name, "Pixel Test");
        EXPECT_TRUE(info.video_config);
        EXPECT_FALSE(info.audio_codec_tag);
    }
    const auto id = h.handle->session_id();
    h.handle.reset();
    ASSERT_TRUE(h.wait_end());
    EXPECT_TRUE(h.states().back().is_idle());
    for (auto& e : h.events) EXPECT_EQ(e.session_id, id);
    EXPECT_TRUE(h.wait_clean());
    EXPECT_FALSE(video::take_video_frame(*h.slot));
}

// The handle and the run loop share one record: switches set on the handle reach the pictures
// of the running session, and a recorder taken out of it is no longer written.
TEST(SessionFlow, HandleSwitchesAndRecordingReachTheRunningSession) {
    // A key frame a second: the recording below spans one.
    json video = {{"file", fixture("h264_1080x2400_5s")},
                  {"codec", "h264"},
                  {"width", 1080},
                  {"height", 2400},
                  {"pace", "realtime"},
                  {"end", "hold"}};
    SessionHarness h(json{{"video", video}});
    h.config.audio_enabled = false;
    h.start();
    ASSERT_TRUE(h.handle);
    ASSERT_TRUE(h.wait_streaming());
    auto next_frame = [&](std::chrono::milliseconds limit) -> std::optional<video::VideoFrame> {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (auto f = video::take_video_frame(*h.slot)) return f;
            std::this_thread::sleep_for(2ms);
        }
        return std::nullopt;
    };
    auto first = next_frame(2s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 1080u);

    h.handle->set_video_rotation(5);  // quarter turns are taken modulo four
    EXPECT_EQ(h.handle->video_rotation(), 1);
    bool turned = false;
    for (int i = 0; i < 60 && !turned; ++i) {
        auto f = next_frame(500ms);
        ASSERT_TRUE(f);
        turned = f->width == 2400u && f->height == 1080u;
    }
    EXPECT_TRUE(turned);

    auto path = h.handle->start_recording(h.root() / "taken.mkv");
    ASSERT_TRUE(path) << path.error().to_string();
    ASSERT_TRUE(next_frame(2s));
    // The file begins at the next key frame, which a busy machine may take a while to reach.
    const auto recorded_until = std::chrono::steady_clock::now() + 8s;
    while (h.handle->recording_status().video_frames < 10 && std::chrono::steady_clock::now() < recorded_until)
        std::this_thread::sleep_for(20ms);
    auto recorder = h.handle->take_recording();
    ASSERT_TRUE(recorder);
    EXPECT_FALSE(h.handle->recording_status().active);
    EXPECT_FALSE(h.handle->take_recording());
    auto done = recorder::finish_recording(std::move(*recorder));
    ASSERT_TRUE(done) << done.error().to_string();
    const auto size = std::filesystem::file_size(*path);
    // Each picture shown was a packet the run loop handled: had the recorder stayed attached,
    // these would have grown the file.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(next_frame(2s));
    EXPECT_EQ(done->path, std::optional<std::filesystem::path>(*path));
    EXPECT_GT(done->video_frames, 0u);
    EXPECT_GT(size, 0u);
    EXPECT_EQ(std::filesystem::file_size(*path), size);
    h.handle.reset();
    ASSERT_TRUE(h.wait_end());
    EXPECT_TRUE(h.wait_clean());
}

// Threads of this process with the given name.
int threads_named(const std::string& name) {
    int n = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++n;
    }
    return n;
}

TEST(SessionFlow, GamepadThreadEndsWithTheSession) {
    SessionHarness h(json{{"video", small_video()}});
    h.config.audio_enabled = false;
    h.options.start_gamepad_thread = true;
    h.start();
    ASSERT_TRUE(h.handle);
    ASSERT_TRUE(h.wait_streaming());
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (threads_named(hid::GAMEPAD_THREAD_NAME) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(threads_named(hid::GAMEPAD_THREAD_NAME), 1);
    h.handle.reset();
    ASSERT_TRUE(h.wait_end());
    EXPECT_TRUE(h.states().back().is_idle());
    EXPECT_TRUE(h.wait_clean());
    // The thread is joined before Idle; the kernel may list it a moment longer.
    for (int i = 0; i < 100 && threads_named(hid::GAMEPAD_THREAD_NAME) > 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(threads_named(hid::GAMEPAD_THREAD_NAME), 0);
}

}  // namespace

namespace {

using namespace tesk;
using namespace tesk::core::testing;

std::string failed_text(SessionHarness& h) {
    for (auto& s : h.states())
        if (auto* f = std::get_if<protocol::SessionFailed>(&s.value)) return f->text;
    return "";
}

bool has_streaming(SessionHarness& h) {
    for (auto& s : h.states())
        if (s.is_streaming()) return true;
    return false;
}

TEST(SessionStartFailure, ArchiveThatIsAFolderFailsBeforeAnyBridgeCommand) {
    SessionHarness h(json{{"video", small_video()}});
    h.archive_ = h.root() / "folder";
    std::filesystem::create_directories(h.archive_);
    auto r = h.start_raw();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().to_string().starts_with("ADB error: ")) << r.error().to_string();
    ASSERT_TRUE(std::holds_alternative<core::SessionError::Adb>(r.error().value));
    EXPECT_EQ(std::get<core::SessionError::Adb>(r.error().value).error.kind, adb::AdbError::Kind::ServerNotFound);
    EXPECT_TRUE(h.bridge_calls().empty());
    auto st = h.states();
    ASSERT_EQ(st.size(), 1u);
    EXPECT_TRUE(st[0].is_connecting());
}

TEST(SessionStartFailure, NoServerSocketTimesOutAndRemovesForwardAndServer) {
    // The bridge starts no device server: every connection is accepted and closed at once.
    SessionHarness h(json::object());
    {
        std::ifstream in(h.root() / "scenario.json");
        auto s = json::parse(in);
        s.erase("server");
        std::ofstream(h.root() / "scenario.json") << s.dump();
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto r = h.start_raw();
    ASSERT_FALSE(r);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
    const auto port = std::get<core::SessionError::ServerSocketTimeout>(r.error().value).port;
    EXPECT_EQ(r.error().to_string(), "timed out waiting for Android server socket on port " + std::to_string(port));
    EXPECT_TRUE(h.wait_clean());
    EXPECT_TRUE(h.bridge_state().value("servers", json::array()).empty());
}

// The picked port is taken by someone else before the forward is made: the start goes on with
// the next free port, and says so in its log line.
TEST(SessionStart, APortTakenAfterItWasPickedGivesWayToTheNext) {
    SessionHarness probe(json::object());
    const std::uint16_t picked = protocol::find_free_local_port(probe.config.local_port);
    SessionHarness h(json{{"video", small_video()}},
                     json{{"adb", json::array({{{"match", fmt::format(" forward tcp:{} ", picked)},
                                                {"stderr", "adb: error: cannot bind listener: Address already in use"},
                                                {"exit", 1}}})}});
    h.config.local_port = picked;
    h.config.audio_enabled = false;
    h.start();
    ASSERT_TRUE(h.handle);
    ASSERT_TRUE(h.wait_streaming());
    // The port after the picked one is the next tried, but another process on this machine (a
    // connection's ephemeral port) may hold it too: the start takes the first free one after it.
    const std::string prefix = "tesk-server dikirim & dijalankan di fake-1 (port ";
    std::optional<int> used;
    for (const auto& line : h.logs())
        if (line.starts_with(prefix)) used = std::stoi(line.substr(prefix.size()));
    ASSERT_TRUE(used) << ::testing::PrintToString(h.logs());
    EXPECT_GT(*used, picked);
    EXPECT_LT(*used, picked + 64);
    const auto forwards = h.bridge_state().value("forwards", json::array());
    ASSERT_EQ(forwards.size(), 1u);
    EXPECT_NE(forwards[0].dump().find(fmt::format("\"tcp:{}\"", *used)), std::string::npos) << forwards.dump();
    h.handle.reset();
    EXPECT_TRUE(h.wait_clean());
}

TEST(SessionStartFailure, ConcurrentStartsGetTheirOwnPorts) {
    SessionHarness h(json{{"video", small_video()}});
    h.config.audio_enabled = false;
    h.config.control_enabled = false;
    auto second = h.config;
    second.socket_name = "second";
    runtime::Runtime rt(runtime::RuntimeOptions{4, 4});
    adb::AdbClient bridge(TESK_FAKE_ADB_PATH);
    auto a = rt.spawn(core::start_session(bridge, "fake-1", h.archive_, h.config, h.slot, h.events_tx, h.options));
    auto b = rt.spawn(core::start_session(bridge, "fake-1", h.archive_, second, std::make_shared<video::FrameSlot>(),
                                          h.events_tx, h.options));
    auto ra = a.wait();
    auto rb = b.wait();
    ASSERT_TRUE(ra && *ra) << (ra && !*ra ? ra->error().to_string() : "");
    ASSERT_TRUE(rb && *rb) << (rb && !*rb ? rb->error().to_string() : "");
    EXPECT_NE((*ra)->session_id(), (*rb)->session_id());
    std::set<std::string> ports;
    for (auto& l : h.logs())
        if (l.starts_with("tesk-server dikirim")) ports.insert(l);
    EXPECT_EQ(ports.size(), 2u);
    auto count = [&](int index) {
        int n = 0;
        for (auto& s : h.states()) n += static_cast<int>(s.value.index()) == index;
        return n;
    };
    h.wait_event([&](auto&) { return false; }, 100ms);
    for (int i = 0; i < 100 && count(2) < 2; ++i) h.wait_event([](auto&) { return false; }, 50ms);
    EXPECT_EQ(count(2), 2);
    {
        auto drop_a = std::move(**ra);
        auto drop_b = std::move(**rb);
    }
    for (int i = 0; i < 100 && count(0) < 2; ++i) h.wait_event([](auto&) { return false; }, 50ms);
    EXPECT_EQ(count(0), 2);
    EXPECT_TRUE(h.wait_clean());
}

// The video connection is good, then the bridge's port refuses: the start fails, ends the
// server it started and removes its forward. The port closes once the video connection reaches
// the device, before its first byte, so the next connect is refused for sure.
struct RefusedCase {
    const char* name;
    bool audio;
    int accept_limit;                   // connections the bridge relays before its port refuses
    std::vector<std::string> accepted;  // what the fake device accepted before the refusal
};

class SessionStartRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(SessionStartRefused, LaterConnectionRefusedTimesOutAndEndsTheServer) {
    const auto& c = GetParam();
    SessionHarness h(json{{"video", small_video()}}, json{{"relay", {{"accept_limit", c.accept_limit}}}});
    h.config.audio_enabled = c.audio;
    h.config.control_enabled = true;
    const auto t0 = std::chrono::steady_clock::now();
    auto r = h.start_raw();
    ASSERT_FALSE(r);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s);
    ASSERT_TRUE(std::holds_alternative<core::SessionError::ServerSocketTimeout>(r.error().value))
        << r.error().to_string();
    const auto port = std::get<core::SessionError::ServerSocketTimeout>(r.error().value).port;
    EXPECT_EQ(r.error().to_string(), "timed out waiting for Android server socket on port " + std::to_string(port));

    // The port of the error is the one forwarded for this start.
    bool forwarded = false;
    for (auto& call : h.bridge_calls()) {
        const auto argv = call.dump();
        forwarded |=
            argv.find("\"forward\",\"tcp:" + std::to_string(port) + "\",\"localabstract:") != std::string::npos;
    }
    EXPECT_TRUE(forwarded) << "no forward of port " << port;

    // The server ran and took the good connections, and no more.
    std::vector<std::string> accepted;
    bool started = false;
    for (auto& rec : h.records()) {
        started |= rec.value("event", "") == "started";
        if (rec.value("event", "") == "accepted") accepted.push_back(rec.value("conn", ""));
    }
    EXPECT_TRUE(started);
    EXPECT_EQ(accepted, c.accepted);

    // Nothing runs on: no session task, no forward, no fake device process.
    EXPECT_TRUE(h.wait_clean());
    EXPECT_TRUE(h.bridge_state().value("servers", json::array()).empty());

    // The start said only that it was connecting and that the server was started.
    h.drain_events();
    ASSERT_EQ(h.events.size(), 2u);
    const auto* connecting = std::get_if<protocol::StateEvent>(&h.events[0].event);
    ASSERT_TRUE(connecting);
    EXPECT_TRUE(connecting->state.is_connecting());
    const auto* log = std::get_if<protocol::LogEvent>(&h.events[1].event);
    ASSERT_TRUE(log);
    EXPECT_EQ(log->text, "tesk-server dikirim & dijalankan di fake-1 (port " + std::to_string(port) + ")");
}

INSTANTIATE_TEST_SUITE_P(Paths, SessionStartRefused,
                         ::testing::Values(RefusedCase{"AudioRefused", true, 1, {"video"}},
                                           RefusedCase{"ControlRefusedWithoutAudio", false, 1, {"video"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sessions that start and then fail or end on their own.
struct EndCase {
    const char* name;
    json device;
    bool streams;        // reaches Streaming first
    std::string failed;  // the Failed text, or empty for an end with Idle
};

class SessionEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(SessionEnd, EndsAsExpectedAndLeavesNothingBehind) {
    const auto& c = GetParam();
    SessionHarness h(c.device);
    h.config.audio_enabled = false;
    h.options.header_timeout = 1500ms;
    h.start();
    ASSERT_TRUE(h.handle);
    ASSERT_TRUE(h.wait_end(10s));
    EXPECT_EQ(has_streaming(h), c.streams);
    if (c.failed.empty()) {
        EXPECT_TRUE(h.states().back().is_idle());
    } else {
        EXPECT_TRUE(failed_text(h).starts_with(c.failed)) << failed_text(h);
        EXPECT_TRUE(h.states().back().is_failed());
    }
    // Whatever the end, nothing of the session runs on, even with the handle still held.
    // With no task of the session left, whatever it sent is already in the channel.
    EXPECT_TRUE(h.wait_clean());
    h.handle.reset();
    h.drain_events();
    EXPECT_FALSE(h.states().back().is_streaming());
}

json with_event(json ev) {
    auto v = small_video();
    v["events"] = json::array({std::move(ev)});
    return json{{"video", v}};
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SessionEnd,
    ::testing::Values(EndCase{"HeaderCutShort", json{{"video", small_video()}, {"header_bytes", 30}}, false,
                              "Gagal membaca handshake dari perangkat: failed to fill whole buffer"},
                      EndCase{"HeaderNeverComes", json{{"video", small_video()}, {"no_header", true}}, false,
                              "Gagal membaca handshake dari perangkat: timed out"},
                      EndCase{"HeaderSizeOutOfRange", json{{"video", {{"width", 9000}, {"height", 240}}}}, false,
                              "Gagal membaca handshake dari perangkat: ukuran video tidak valid (9000x240)"},
                      EndCase{"DecoderCannotBeCreated",
                              json{{"video", {{"codec_id", 0x12345678}, {"width", 320}, {"height", 240}}}}, false,
                              "Gagal inisialisasi dekoder video: "},
                      EndCase{"OversizedPacket", with_event({{"at", 5}, {"do", "oversized"}}), true, ""},
                      EndCase{"CutMidPacket", with_event({{"at", 5}, {"do", "cut"}}), true, ""},
                      EndCase{"ClosedBetweenPackets", with_event({{"at", 5}, {"do", "close"}}), true, ""},
                      EndCase{"StreamEnds",
                              json{{"video",
                                    [] {
                                        auto v = small_video();
                                        v["end"] = "close";
                                        return v;
                                    }()}},
                              true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionRun, RotationRecordsValidAndInvalid) {
    auto v = small_video();
    v["pace"] = "realtime";
    v["events"] = json::array({{{"at", 3}, {"do", "invalid_rotation"}, {"width", 9000}, {"height", 100}},
                               {{"at", 6}, {"do", "rotate"}, {"width", 240}, {"height", 320}}});
    SessionHarness h(json{{"video", v}});
    h.config.audio_enabled = false;
    h.start();
    ASSERT_TRUE(h.handle);
    ASSERT_TRUE(h.wait_event([](auto& e) {
        auto* s = std::get_if<protocol::StateEvent>(&e);
        return s && s->state == protocol::SessionState::streaming("Fake Phone", 240, 320);
    }));
    int streaming = 0;
    for (auto& s : h.states()) streaming += s.is_streaming();
    EXPECT_EQ(streaming, 2) << "the invalid record changes nothing";
    bool rebuilt = false;
    for (auto& l : h.logs()) rebuilt |= l.starts_with("Layar diputar: 240x320 • dekoder dimuat ulang (");
    EXPECT_TRUE(rebuilt);
    {
        const auto info = h.handle->stream_info();
        EXPECT_EQ(info.width, 240);
        EXPECT_EQ(info.height, 320);
    }
    // Frames keep coming after the rebuild.
    ASSERT_TRUE(h.wait_event([](auto& e) { return std::holds_alternative<protocol::FrameReadyEvent>(e); }));
}

TEST(SessionRun, ControlSocketWriteFailureEndsTheSession) {
    SessionHarness h(json{{"video", small_video()}, {"close_control_after_ms", 200}});
    h.config.audio_enabled = false;
    h.start();
    ASSERT_TRUE(h.handle);
    ASSERT_TRUE(h.wait_streaming());
    ASSERT_TRUE(h.wait_record([](const json& r) { return r.value("event", "") == "control_cut"; }));
    bool ended = false;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!ended && std::chrono::steady_clock::now() < until) {
        h.handle->press_home();
        ended = h.wait_end(50ms);
    }
    EXPECT_TRUE(ended) << "input that can no longer reach the phone must end the session";
    EXPECT_TRUE(h.states().back().is_idle());
    EXPECT_TRUE(h.wait_clean());
}

// What the program holds open is close-on-exec, whatever its kind: a child started meanwhile
// (a bridge call, xclip serving the clipboard) inherits none of it. Each row opens one kind and
// keeps it while the descriptors are looked at.
TEST(Descriptors, EveryKindThatTheProgramHoldsIsCloseOnExec) {
    const fs::path dir = fs::temp_directory_path() / ("tesk-cloexec-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    runtime::Runtime rt(runtime::RuntimeOptions{2, 2});
    const std::string shm_name = "tesk-cloexec-test-" + std::to_string(::getpid());
    struct Row {
        const char* kind;
        std::function<std::shared_ptr<void>()> open;
    };
    const Row rows[] = {
        {"single-instance lock",
         [&]() -> std::shared_ptr<void> {
             auto lock = platform::instance::acquire_instance_lock("tesk-cloexec", dir);
             if (!lock) return nullptr;
             return std::make_shared<platform::instance::InstanceLock>(std::move(*lock));
         }},
        {"shared memory and its name lock",
         [&]() -> std::shared_ptr<void> {
             auto shm = platform::shm::SharedMemory::create(shm_name, 4096);
             auto lock = platform::shm::NameLock::try_acquire(shm_name);
             if (!shm || !lock) return nullptr;
             return std::make_shared<std::pair<platform::shm::SharedMemory, platform::shm::NameLock>>(std::move(*shm),
                                                                                                      std::move(*lock));
         }},
        {"a child's output pipes and exit handle",
         [&]() -> std::shared_ptr<void> {
             auto child = runtime::Child::spawn(rt.executor(), "/bin/sleep", {"30"}, {}, {});
             if (!child) return nullptr;
             return std::make_shared<runtime::Child>(std::move(*child));
         }},
        {"a session's video, audio and control connections",
         [&]() -> std::shared_ptr<void> {
             auto h = std::make_shared<SessionHarness>(
                 json{{"video", small_video()},
                      {"audio", {{"file", fixture("opus_48k_3s")}, {"codec", "opus"}, {"end", "hold"}}}});
             h->start();
             if (!h->handle || !h->wait_streaming()) return nullptr;
             return h;
         }},
    };
    for (const auto& row : rows) {
        const auto before = runtime::testing::open_descriptors();
        auto kept = row.open();
        ASSERT_TRUE(kept) << row.kind;
        EXPECT_NE(runtime::testing::open_descriptors().size(), before.size()) << row.kind << ": nothing opened";
        EXPECT_EQ(runtime::testing::inheritable_since(before), "") << row.kind;
    }
    platform::shm::SharedMemory::remove(shm_name);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// The session's own log lines (target tesk_core::session) from info up, whatever TESK_LOG says,
// captured while it lives.
class SessionLog {
public:
    SessionLog() : logger_(runtime::logger("tesk_core::session")), level_(logger_->level()) {
        sink_->set_pattern("%l %v");
        logger_->sinks().push_back(sink_);
        logger_->set_level(std::min(level_, spdlog::level::info));
    }
    ~SessionLog() {
        logger_->set_level(level_);
        logger_->sinks().pop_back();
    }
    // Waits for a line containing `part`; returns it, or nothing when none came in time.
    std::optional<std::string> wait_line(const std::string& part, std::chrono::milliseconds limit = 8s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        do {
            for (auto& l : sink_->last_formatted())
                if (l.find(part) != std::string::npos) return l;
            std::this_thread::sleep_for(5ms);
        } while (std::chrono::steady_clock::now() < until);
        return std::nullopt;
    }

private:
    std::shared_ptr<spdlog::logger> logger_;
    spdlog::level::level_enum level_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(200);
};

// A session stopped just before a new start on the same device may still be cleaning up, and
// that clean-up ends every server on the device. Here the stopped session's clean-up is held at
// a gate of the fake bridge until the new start has either gone ahead or said that it waits.
class StartAfterAStop : public ::testing::Test {
protected:
    SessionHarness h{json{{"video", small_video()}},
                     json{{"adb", json::array({{{"match", " forward --remove "}, {"wait_for", "gate"}}})}}};
    SessionLog log;
    runtime::Runtime rt{runtime::RuntimeOptions{2, 2}};
    std::uint64_t stopped_id = 0;

    void SetUp() override {
        h.config.audio_enabled = false;
        h.start();
        ASSERT_TRUE(h.handle);
        ASSERT_TRUE(h.wait_streaming());
        stopped_id = h.handle->session_id();
        h.handle.reset();
    }
    runtime::JoinHandle<std::expected<core::SessionHandle, core::SessionError>> start_again() {
        return rt.spawn(core::start_session(adb::AdbClient(TESK_FAKE_ADB_PATH), "fake-1", h.archive_, h.config, h.slot,
                                            h.events_tx, h.options));
    }
    // Waits until the start has finished or logged `line`.
    bool finished_or_logged(const runtime::JoinHandle<std::expected<core::SessionHandle, core::SessionError>>& start,
                            const std::string& line) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!start.is_finished() && !log.wait_line(line, 0ms)) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    void open_gate() { std::ofstream(h.root() / "gate").close(); }
    // The stopped session's end, reported once its clean-up is done.
    bool stopped_session_ended() {
        return h.wait_event([&](const protocol::SessionEvent& e) {
            return SessionHarness::is_state(e, 0) && h.events.back().session_id == stopped_id;
        });
    }
};

TEST_F(StartAfterAStop, WaitsForTheStoppedSessionsCleanUp) {
    auto start = start_again();
    ASSERT_TRUE(finished_or_logged(start, "Waiting for the clean-up of an ended session"));
    open_gate();
    auto r = start.wait();
    ASSERT_TRUE(r && *r) << (r && !*r ? r->error().to_string() : "");
    h.handle.emplace(std::move(**r));
    ASSERT_TRUE(stopped_session_ended());
    // The clean-up ran before the new server started: the bridge still lists the new one as
    // running (a clean-up's pkill takes the servers it ends off the list).
    std::vector<int> started;
    for (auto& r : h.records())
        if (r.value("event", "") == "started") started.push_back(r.value("pid", 0));
    ASSERT_EQ(started.size(), 2u);
    const auto servers = h.bridge_state().value("servers", json::array());
    EXPECT_TRUE(std::ranges::any_of(servers, [&](const json& s) { return s.value("pid", 0) == started.back(); }))
        << servers.dump();
    h.handle.reset();
    EXPECT_TRUE(h.wait_clean());
}

TEST_F(StartAfterAStop, AHangingCleanUpHoldsTheStartOnlyForTheBound) {
    h.options.ended_session_wait = 200ms;
    auto start = start_again();
    ASSERT_TRUE(finished_or_logged(start, "starting anyway"));
    auto r = start.wait();
    open_gate();
    ASSERT_TRUE(r && *r) << (r && !*r ? r->error().to_string() : "");
    h.handle.emplace(std::move(**r));
    ASSERT_TRUE(log.wait_line("clean-up is still running serial=fake-1"));
    h.handle.reset();
    EXPECT_TRUE(h.wait_clean());
}

// A session that started an app ends only the servers of its own socket's name: a start under
// another name does not wait for its clean-up.
class StartAfterAStopOfAnAppSession : public StartAfterAStop {
protected:
    void SetUp() override {
        h.config.start_app = "com.example.first";
        h.config.socket_name = "tesk_first";
        StartAfterAStop::SetUp();
        h.config.start_app = "com.example.second";
        h.config.socket_name = "tesk_second";
    }
};

TEST_F(StartAfterAStopOfAnAppSession, AStartUnderAnotherSocketNameDoesNotWait) {
    auto start = start_again();
    ASSERT_TRUE(finished_or_logged(start, "Waiting for the clean-up of an ended session"));
    EXPECT_TRUE(start.is_finished()) << "the start waited for a clean-up that cannot end its server";
    open_gate();
    auto r = start.wait();
    ASSERT_TRUE(r && *r) << (r && !*r ? r->error().to_string() : "");
    h.handle.emplace(std::move(**r));
    ASSERT_TRUE(stopped_session_ended());
    h.handle.reset();
    EXPECT_TRUE(h.wait_clean());
}

// Two sessions of one device side by side: the earlier one (its start still under way, or
// running) cleans up after the newer one has put its server up. Its clean-up must leave the
// newer server running. The earlier start's server launch waits at a gate of the fake bridge
// (it asks for a bit rate of its own), so the order is forced.
class StartBesideAnotherSession : public ::testing::Test {
protected:
    static constexpr int EARLIER_BIT_RATE = 1234567;
    using Start = runtime::JoinHandle<std::expected<core::SessionHandle, core::SessionError>>;

    std::optional<SessionHarness> h;
    SessionLog log;
    runtime::Runtime rt{runtime::RuntimeOptions{2, 2}};
    protocol::SessionConfig earlier, newer;
    core::SessionOptions earlier_options, newer_options;

    // `launch`: what the bridge does with the earlier server's launch once the gate opens (a
    // rule's answer; empty: it starts the server).
    void make(json launch, json bridge_extra = json::object()) {
        launch["match"] = fmt::format("app_process .*video_bit_rate={}", EARLIER_BIT_RATE);
        launch["wait_for"] = "gate";
        bridge_extra["adb"] = json::array({launch});
        h.emplace(json{{"video", small_video()}}, bridge_extra);
        h->config.audio_enabled = false;
        earlier = newer = h->config;
        earlier.video_bit_rate = EARLIER_BIT_RATE;
        earlier_options = newer_options = h->options;
    }
    Start start(const protocol::SessionConfig& config, const core::SessionOptions& options) {
        return rt.spawn(core::start_session(adb::AdbClient(TESK_FAKE_ADB_PATH), "fake-1", h->archive_, config,
                                            std::make_shared<video::FrameSlot>(), h->events_tx, options));
    }
    static std::optional<core::SessionHandle> started(Start& start) {
        auto r = start.wait();
        EXPECT_TRUE(r && *r) << (r && !*r ? r->error().to_string() : "the start did not finish");
        if (!r || !*r) return std::nullopt;
        return std::move(**r);
    }
    // Waits until the earlier start is at its gate: its launch is among the bridge calls.
    bool earlier_at_gate() {
        const auto until = std::chrono::steady_clock::now() + 30s;
        const auto mark = fmt::format("video_bit_rate={}", EARLIER_BIT_RATE);
        for (;;) {
            for (auto& c : h->bridge_calls())
                if (c.dump().find(mark) != std::string::npos) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(5ms);
        }
    }
    // Waits until the start has finished or logged that it waits.
    bool finished_or_waiting(const Start& start) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!start.is_finished() && !log.wait_line("Waiting for the clean-up of an ended session", 0ms)) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    void open_gate() { std::ofstream(h->root() / "gate").close(); }
    bool ended(std::uint64_t id) {
        return h->wait_event([&](const protocol::SessionEvent& e) {
            return (SessionHarness::is_state(e, 0) || SessionHarness::is_state(e, 3)) &&
                   h->events.back().session_id == id;
        });
    }
    bool ended_already(std::uint64_t id) {
        h->drain_events();
        return std::ranges::any_of(h->events, [&](const auto& e) {
            return e.session_id == id && (SessionHarness::is_state(e.event, 0) || SessionHarness::is_state(e.event, 3));
        });
    }
    // The pids of the fake servers started under `socket_name`, in order.
    std::vector<int> servers_started(const std::string& socket_name) {
        std::vector<int> pids;
        std::ifstream in(h->root() / "device" / ("fake-device-" + socket_name + ".jsonl"));
        std::string line;
        while (std::getline(in, line)) {
            auto r = json::parse(line, nullptr, false);
            if (!r.is_discarded() && r.value("event", "") == "started") pids.push_back(r.value("pid", 0));
        }
        return pids;
    }
    // Whether the bridge still lists the server as running: a clean-up's pkill takes the servers
    // it ends off the list.
    bool listed(int pid) {
        const auto servers = h->bridge_state().value("servers", json::array());
        return std::ranges::any_of(servers, [&](const json& s) { return s.value("pid", 0) == pid; });
    }
    static bool process_gone(int pid) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
            std::string stat;
            std::getline(in, stat);
            const auto close = stat.rfind(')');
            if (stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z'))
                return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(10ms);
        }
    }
};

// The earlier start fails after its launch (no server comes up): its clean-up ends the servers
// of its socket's name. The newer start of that name waits for it instead of putting its server
// up beside it.
TEST_F(StartBesideAnotherSession, AFailedStartsCleanUpSparesTheNewerServerOfItsName) {
    make({{"stdout", ""}, {"exit", 1}});
    earlier_options.dummy_byte_timeout = 100ms;
    auto first = start(earlier, earlier_options);
    ASSERT_TRUE(earlier_at_gate());
    auto second = start(newer, newer_options);
    ASSERT_TRUE(finished_or_waiting(second));
    open_gate();
    auto failed = first.wait();
    ASSERT_TRUE(failed);
    ASSERT_FALSE(*failed) << "the earlier start was to fail";
    auto kept = started(second);
    ASSERT_TRUE(kept);
    ASSERT_TRUE(h->wait_event([&](const protocol::SessionEvent& e) {
        return SessionHarness::is_state(e, 2) && h->events.back().session_id == kept->session_id();
    }));
    const auto pids = servers_started(newer.socket_name);
    ASSERT_EQ(pids.size(), 1u) << "only the newer start runs a server";
    EXPECT_TRUE(listed(pids[0])) << h->bridge_state().dump();
    EXPECT_FALSE(ended_already(kept->session_id()));
    kept.reset();
    EXPECT_TRUE(h->wait_clean());
}

// The earlier start (called off by the user, and so stopped as soon as it comes back) started no
// app: its clean-up would end every server on the device. It ends only the servers of its own
// name while the newer session, under another name, runs.
TEST_F(StartBesideAnotherSession, ADroppedStartsCleanUpSparesTheNewerServerOfAnotherName) {
    make(json::object());
    earlier.socket_name = "tesk_earlier";
    newer.socket_name = "tesk_newer";
    auto first = start(earlier, earlier_options);
    ASSERT_TRUE(earlier_at_gate());
    auto second = start(newer, newer_options);
    auto kept = started(second);
    ASSERT_TRUE(kept);
    open_gate();
    auto dropped = started(first);
    ASSERT_TRUE(dropped);
    const auto dropped_id = dropped->session_id();
    dropped.reset();
    ASSERT_TRUE(ended(dropped_id));
    const auto pids = servers_started(newer.socket_name);
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_TRUE(listed(pids[0])) << "the dropped session's clean-up ended the newer server";
    const auto earlier_pids = servers_started(earlier.socket_name);
    ASSERT_EQ(earlier_pids.size(), 1u);
    // Its server ends: killed by the clean-up, or on its own once the clean-up has closed its
    // connections (the bridge's listing then keeps it, as a gone process is not killed).
    EXPECT_TRUE(process_gone(earlier_pids[0])) << "the dropped session's own server is ended";
    EXPECT_FALSE(ended_already(kept->session_id()));
    kept.reset();
    EXPECT_TRUE(h->wait_clean());
}

// A reconnect's session starts while the old one's handle is still held, under the same name;
// the old handle is dropped after. Its clean-up leaves the device servers alone: its own ends
// with its connections.
TEST_F(StartBesideAnotherSession, DroppingTheOlderSessionAfterAReconnectSparesTheNewerServer) {
    make(json::object());
    auto old_session = start(newer, newer_options);
    auto old_handle = started(old_session);
    ASSERT_TRUE(old_handle);
    auto reconnect = start(newer, newer_options);
    auto kept = started(reconnect);
    ASSERT_TRUE(kept);
    const auto old_id = old_handle->session_id();
    old_handle.reset();
    ASSERT_TRUE(ended(old_id));
    const auto pids = servers_started(newer.socket_name);
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_TRUE(listed(pids[1])) << "the old session's clean-up ended the newer server";
    EXPECT_TRUE(process_gone(pids[0])) << "the old session's server outlived its connections";
    EXPECT_FALSE(ended_already(kept->session_id()));
    kept.reset();
    EXPECT_TRUE(h->wait_clean());
}

// A session that started no app owes the device its clean-up (every server, the phone's own
// stay-awake value, the state files). Ending while an app's session still runs, it leaves that to
// the last session on the device to end.
TEST_F(StartBesideAnotherSession, TheLastSessionToEndCleansTheDeviceUpForTheMirrorThatEndedBeforeIt) {
    make(json::object(), json{{"settings", {{"global", {{"stay_on_while_plugged_in", "3"}}}}}});
    newer.stay_awake = true;
    auto app = newer;
    app.socket_name = "tesk_app";
    app.start_app = "com.example.alpha";
    auto mirror_start = start(newer, newer_options);
    auto mirror = started(mirror_start);
    ASSERT_TRUE(mirror);
    auto app_start = start(app, newer_options);
    auto app_session = started(app_start);
    ASSERT_TRUE(app_session);
    const auto stay_on = [&] {
        return h->bridge_state()
            .value("settings", json::object())
            .value("global", json::object())
            .value("stay_on_while_plugged_in", "");
    };
    EXPECT_EQ(stay_on(), "7");
    const auto mirror_id = mirror->session_id();
    mirror.reset();
    ASSERT_TRUE(ended(mirror_id));
    const auto app_pids = servers_started(app.socket_name);
    ASSERT_EQ(app_pids.size(), 1u);
    EXPECT_TRUE(listed(app_pids[0])) << "the mirror's clean-up ended the app's server";
    const auto app_id = app_session->session_id();
    app_session.reset();
    ASSERT_TRUE(ended(app_id));
    EXPECT_EQ(stay_on(), "3") << "the phone's own stay-awake value was not put back";
    EXPECT_TRUE(h->wait_clean());
}

// A device clipboard message longer than allowed stops the device messages; the line says that
// the clipboard text was too long, and how long, rather than calling type 0 unknown.
TEST(SessionRun, AnOversizedDeviceClipboardIsLoggedAsSuch) {
    SessionLog log;
    SessionHarness h(
        json{{"video", small_video()},
             {"device_messages",
              json::array({{{"after_ms", 100}, {"type", "clipboard"}, {"length", 10'000'000}, {"text", ""}}})}});
    h.config.audio_enabled = false;
    h.start();
    ASSERT_TRUE(h.handle);
    const auto line = log.wait_line("stopping device messages");
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("clipboard message too long"), std::string::npos) << *line;
    EXPECT_NE(line->find("length=10000000"), std::string::npos) << *line;
    EXPECT_EQ(line->find("Unknown device message type"), std::string::npos) << *line;
    h.handle.reset();
    EXPECT_TRUE(h.wait_clean());
}

TEST(SessionRun, StopWhileWaitingForTheHeader) {
    SessionHarness h(json{{"video", small_video()}, {"no_header", true}});
    h.config.audio_enabled = false;
    h.options.header_timeout = 20s;
    h.start();
    ASSERT_TRUE(h.handle);
    // All three connections are up and the header is what the session waits for.
    ASSERT_TRUE(h.wait_record(
        [](const json& r) { return r.value("event", "") == "accepted" && r.value("conn", "") == "control"; }));
    h.handle.reset();
    ASSERT_TRUE(h.wait_end(5s));
    EXPECT_TRUE(h.states().back().is_idle());
    EXPECT_TRUE(h.wait_clean());
}

}  // namespace

namespace {

using namespace tesk;
using namespace tesk::core::testing;

// Children of this process that have ended and were never collected.
// Live fake-bridge processes of this test's folder whose command line holds `needle`.
int bridge_processes_running(const std::filesystem::path& root, const std::string& needle) {
    const std::string mark = "FAKE_ADB_SCENARIO=" + (root / "scenario.json").string();
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto read_all = [&](const char* file) {
            std::ifstream in(entry.path() / file, std::ios::binary);
            std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::replace(s.begin(), s.end(), '\0', ' ');
            return s;
        };
        const std::string stat = read_all("stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
        const std::string env = read_all("environ");
        if ((env + " ").find(mark + " ") == std::string::npos) continue;
        if (read_all("cmdline").find(needle) != std::string::npos) ++n;
    }
    return n;
}

int zombie_children() {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        if (state == 'Z' && ppid == ::getpid()) ++n;
    }
    return n;
}

// The session ends while its heartbeat command runs (a bridge that takes a second for it): the
// command is killed and reaped, and does not write the heartbeat file after the clean-up.
TEST(SessionEnd, DropMidHeartbeatLeavesNoZombieAndNoLateHeartbeat) {
    SessionHarness h(json{{"video", small_video()}},
                     json{{"adb", json::array({{{"match", "echo x > "}, {"delay", 1.0}}})}});
    h.config.audio_enabled = false;
    h.start();
    ASSERT_TRUE(h.handle);
    ASSERT_TRUE(h.wait_streaming());
    auto beats = [&] {
        int n = 0;
        for (auto& c : h.bridge_calls())
            if (c.dump().find("echo x > ") != std::string::npos) ++n;
        return n;
    };
    const int before = beats();
    for (int i = 0; i < 500 && beats() == before; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GT(beats(), before) << "no heartbeat started";
    h.handle.reset();
    ASSERT_TRUE(h.wait_end());
    EXPECT_TRUE(h.wait_clean());

    // The next start's clean-up removes the file; nothing may write it again.
    {
        runtime::Runtime rt({.worker_threads = 1});
        rt.spawn(adb::AdbClient(TESK_FAKE_ADB_PATH).cleanup_device("fake-1")).wait();
    }
    const auto hb = h.root() / "device/data/local/tmp/tesk-server.hb";
    EXPECT_FALSE(std::filesystem::exists(hb));
    // A heartbeat write still on its way is a bridge process that lives until it has written.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (bridge_processes_running(h.root(), "echo x > ") > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(bridge_processes_running(h.root(), "echo x > "), 0);
    EXPECT_FALSE(std::filesystem::exists(hb)) << "a cut-off heartbeat wrote the file again";
    EXPECT_EQ(zombie_children(), 0);
}

// The phone announces a 16 MiB packet and sends none of it: dropping the handle still ends the
// session at once, and nothing of it stays.
TEST(SessionEnd, DropWhileAPayloadIsStalledEndsWithinASecond) {
    auto video = small_video();
    video["events"] = json::array({{{"at", 5}, {"do", "stall"}}});
    SessionHarness h(json{{"video", video}});
    h.config.audio_enabled = false;
    h.start();
    ASSERT_TRUE(h.handle);
    ASSERT_TRUE(h.wait_streaming());
    // The five packets, then the stall's header.
    ASSERT_TRUE(h.wait_record([](const json& r) { return r.value("event", "") == "stalled"; }));
    const auto t0 = std::chrono::steady_clock::now();
    h.handle.reset();
    ASSERT_TRUE(h.wait_end(10s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s) << "a second, with slack for a loaded machine";
    EXPECT_TRUE(h.states().back().is_idle());
    EXPECT_TRUE(h.wait_clean(3s));
}

// The output device never answers (its file is a pipe that nobody reads, so opening it blocks):
// the session says why there is no sound instead of going on silently.
TEST(SessionAudio, AnOutputThatNeverOpensIsReported) {
    const auto fifo = std::filesystem::temp_directory_path() / ("tesk-audio-fifo-" + std::to_string(::getpid()));
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", fifo.c_str(), 1);
    std::thread drain;
    {
        SessionHarness h(json{{"video", small_video()},
                              {"audio", {{"file", fixture("opus_48k_3s")}, {"codec", "opus"}, {"end", "hold"}}}});
        h.options.header_timeout = 1s;
        h.start();
        ASSERT_TRUE(h.handle);
        const std::string want = "Audio WASAPI gagal: perangkat output tidak menjawab dalam 1000 ms, tanpa suara";
        const bool told = h.wait_event(
            [&](const protocol::SessionEvent& e) {
                const auto* l = std::get_if<protocol::LogEvent>(&e);
                return l && l->text == want;
            },
            6s);
        // Let the output thread's open finish and drain what it plays, so that the session can end.
        drain = std::thread([&] {
            const int fd = ::open(fifo.c_str(), O_RDONLY);
            char buf[4096];
            while (fd >= 0 && ::read(fd, buf, sizeof buf) > 0) {}
            if (fd >= 0) ::close(fd);
        });
        EXPECT_TRUE(told) << ::testing::PrintToString(h.logs());
        EXPECT_TRUE(h.wait_streaming(1s) || has_streaming(h));
        h.handle.reset();
        EXPECT_TRUE(h.wait_end());
    }
    if (drain.joinable()) drain.join();
    std::filesystem::remove(fifo);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
}

// A burst of packets (the whole stream at once) is decoded to catch up, and while it lasts a
// picture is still shown every 16 ms or so instead of the last one standing still.
TEST(SessionFlow, BurstStillShowsPicturesWhileItCatchesUp) {
    SessionHarness h(json{{"video",
                           {{"file", fixture("h264_1080x2400_5s")},
                            {"codec", "h264"},
                            {"width", 1080},
                            {"height", 2400},
                            {"pace", "fast"},
                            {"end", "hold"}}}});
    h.config.audio_enabled = false;
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> published;
    h.slot->set_publish_callback([&] {
        std::lock_guard lock(mutex);
        published.push_back(std::chrono::steady_clock::now());
    });
    h.start();
    ASSERT_TRUE(h.handle);
    ASSERT_TRUE(h.wait_streaming());
    // The 300 pictures take well over a second to decode here; the last one read has been
    // through the decoder, and published if it was to be.
    const auto shared = core::detail::session_shared(*h.handle);
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (shared->video_packets_read.load() < 301 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    ASSERT_GE(shared->video_packets_read.load(), 301u) << "the configuration and 300 pictures";
    h.slot->set_publish_callback({});
    std::vector<double> gaps;
    {
        std::lock_guard lock(mutex);
        ASSERT_GE(published.size(), 2u);
        for (std::size_t i = 1; i < published.size(); ++i)
            gaps.push_back(std::chrono::duration<double, std::milli>(published[i] - published[i - 1]).count());
        const double span = std::chrono::duration<double, std::milli>(published.back() - published.front()).count();
        // One picture per 16 ms of catching up and the decode of that picture: at least a
        // third of that rate even on a busy machine (the old rule showed next to none).
        EXPECT_GE(static_cast<double>(published.size()), span / 16.0 / 3.0) << "over " << span << " ms";
    }
    std::sort(gaps.begin(), gaps.end());
    EXPECT_LT(gaps[gaps.size() / 2], 60.0);
    h.handle.reset();
    ASSERT_TRUE(h.wait_end());
}

}  // namespace

namespace {

// The times at which the fake device sent its pictures, from its send log ("<number> <steady
// clock, us>" a line), in order.
std::vector<std::int64_t> picture_send_times(const std::filesystem::path& log) {
    std::vector<std::int64_t> out;
    std::ifstream in(log);
    std::uint64_t number = 0;
    std::int64_t us = 0;
    while (in >> number >> us) out.push_back(us);
    return out;
}

// A decoder slower than the stream, its cost counted in the stream's own frames: a shown picture
// (decode and conversion) takes as long as the device needs to send two more pictures, against
// one picture's time between the packets; a picture only decoded costs next to nothing. Counted
// so, the decoder stays slower than the stream by the same measure however loaded the machine.
class SlowDecoder final : public video::VideoDecoder {
public:
    SlowDecoder(std::filesystem::path send_log, std::size_t pictures, std::function<void(std::size_t)> showing)
        : send_log_(std::move(send_log)), pictures_(pictures), showing_(std::move(showing)) {}
    std::string_view name() const override { return "slow"; }
    video::DecodeResult decode(std::span<const std::uint8_t>, bool is_config, bool) override {
        if (is_config) return std::optional<video::DecodedFrame>{};
        showing_(next_++);
        // Two pictures more from the device (or its last one), with a guard against a stopped device.
        const std::size_t until = std::min(picture_send_times(send_log_).size() + 2, pictures_);
        const auto limit = std::chrono::steady_clock::now() + 5s;
        while (picture_send_times(send_log_).size() < until && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(1ms);  // the decoder's work, measured against the device
        return video::DecodedFrame{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0xFF)};
    }
    std::expected<void, video::VideoDecoderError> decode_discard(std::span<const std::uint8_t>, bool, bool) override {
        ++next_;
        return {};
    }

private:
    std::filesystem::path send_log_;
    std::size_t pictures_;
    std::function<void(std::size_t)> showing_;
    std::size_t next_ = 0;  // the number of the next picture, as the device counts them
};

// The device sends at 60 fps and the PC cannot show every picture: it shows fewer, never older
// ones. How far the shown picture lags is counted in pictures the device had sent by the time it
// was shown, and the last picture shown is the stream's last.
TEST(SessionFlow, SlowDecoderShowsFewerPicturesNeverOlderOnes) {
    SessionHarness h(json{{"video",
                           {{"file", fixture("h264_1080x2400_5s")},
                            {"codec", "h264"},
                            {"width", 1080},
                            {"height", 2400},
                            {"pace", "realtime"},
                            {"end", "hold"}}}});
    const auto send_log = h.root() / "sent.log";
    {
        json scenario;
        std::ifstream(h.root() / "scenario.json") >> scenario;
        scenario["fake_device"]["video"]["send_log"] = send_log.string();
        std::ofstream(h.root() / "scenario.json") << scenario.dump(2);
    }
    h.config.audio_enabled = false;
    h.config.control_enabled = false;
    // 300 pictures over 5 s; the first and the last are shown, as nothing waits behind them.
    constexpr std::size_t PICTURES = 300;
    std::mutex mutex;
    std::vector<std::size_t> decoded;  // the pictures decoded to be shown, by number
    struct Shown {
        std::chrono::steady_clock::time_point at;
        std::uint64_t pts;
    };
    std::vector<Shown> shown;
    h.options.make_decoder = [&](std::uint32_t, std::uint16_t, std::uint16_t) {
        return std::expected<std::unique_ptr<video::VideoDecoder>, video::VideoDecoderError>(
            std::make_unique<SlowDecoder>(send_log, PICTURES, [&](std::size_t n) {
                std::lock_guard lock(mutex);
                decoded.push_back(n);
            }));
    };
    const auto slot = h.slot;
    slot->set_publish_callback([&] {
        auto frame = video::take_video_frame(*slot);
        if (!frame) return;
        std::lock_guard lock(mutex);
        shown.push_back({std::chrono::steady_clock::now(), frame->pts_us});
    });
    h.start();
    ASSERT_TRUE(h.handle);
    ASSERT_TRUE(h.wait_streaming());
    const auto last_shown = [&] {
        std::lock_guard lock(mutex);
        return !decoded.empty() && decoded.back() == PICTURES - 1 && shown.size() == decoded.size();
    };
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!last_shown() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);  // polls
    slot->set_publish_callback({});
    ASSERT_TRUE(last_shown()) << "the stream's last picture was never shown";
    std::lock_guard lock(mutex);
    ASSERT_GE(shown.size(), 10u);
    EXPECT_LT(shown.size(), PICTURES * 2 / 3) << "a decoder slower than the stream showed nearly every picture";
    const auto sent = picture_send_times(send_log);
    ASSERT_EQ(sent.size(), PICTURES);
    std::vector<double> lags;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (i > 0) {
            EXPECT_GT(shown[i].pts, shown[i - 1].pts) << "an older picture came after a newer one";
        }
        // The newest picture the device had sent by then, less the picture shown.
        const auto at = std::chrono::duration_cast<std::chrono::microseconds>(shown[i].at.time_since_epoch()).count();
        const auto by_then = std::upper_bound(sent.begin(), sent.end(), at) - sent.begin();
        lags.push_back(static_cast<double>(by_then) - 1.0 - static_cast<double>(decoded[i]));
    }
    std::sort(lags.begin(), lags.end());
    // A shown picture costs two pictures of the stream, during which two more are sent; a
    // session that queued the pictures instead would fall one further behind with each.
    EXPECT_LE(lags[lags.size() * 9 / 10], 6.0) << "median " << lags[lags.size() / 2] << " max " << lags.back();
    h.handle.reset();
    ASSERT_TRUE(h.wait_end());
}

}  // namespace
