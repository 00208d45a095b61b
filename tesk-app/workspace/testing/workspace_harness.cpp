#include "tesk-app/workspace/testing/workspace_harness.hpp"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "tesk-runtime/runtime.hpp"

namespace tesk::app::workspace::testing {
namespace {
// Harnesses whose threads may be running. The constructor raises it after its own environment
// changes, the destructor lowers it before restoring them.
std::atomic<int> running_harnesses{0};

// Adding or removing a variable may move the environment's array under a thread that reads it
// (every process start copies it): while a harness's threads run, that is a fault of the test.
void check_environment_change(const char* what, const char* name, bool moves_array) {
    // Overwriting a variable that already exists passes even while harnesses run; only adding or
    // removing one aborts.
    if (!moves_array || running_harnesses.load() == 0) return;
    std::fprintf(stderr,
                 "%s(\"%s\") while a workspace harness's threads run: set it through HarnessOptions::environment\n",
                 what, name);
    std::abort();
}
}  // namespace
}  // namespace tesk::app::workspace::testing

// The test programs' own setenv and unsetenv: the check above, then the C library's.
extern "C" int setenv(const char* name, const char* value, int overwrite) noexcept {
    // RTLD_NEXT looks up the definition after this one in the search order; a plain lookup by name
    // could find this wrapper again and recurse.
    static const auto real = reinterpret_cast<int (*)(const char*, const char*, int)>(::dlsym(RTLD_NEXT, "setenv"));
    tesk::app::workspace::testing::check_environment_change("setenv", name, std::getenv(name) == nullptr);
    return real(name, value, overwrite);
}

extern "C" int unsetenv(const char* name) noexcept {
    static const auto real = reinterpret_cast<int (*)(const char*)>(::dlsym(RTLD_NEXT, "unsetenv"));
    tesk::app::workspace::testing::check_environment_change("unsetenv", name, std::getenv(name) != nullptr);
    return real(name);
}

namespace tesk::app::workspace::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::uint16_t test_port_base() {
    // 10000..19999: apart from the ranges the other suites' session tests use. A base is
    // claimed with an abstract Unix socket bound for the process's life (no file, gone with the
    // process), so that test processes running at the same time on this machine never share
    // one; it must also be free right now.
    static const std::uint16_t base = [] {
        // Slots are 64 ports apart. For pid 12345 the first try is 12345 % 150 = 45, port 10000 +
        // 45 * 64 = 12880, and the next is slot 52, port 13328. As 7 and 150 share no factor, 150
        // tries visit each slot once.
        for (int i = 0; i < 150; ++i) {
            const auto port = static_cast<std::uint16_t>(10000 + ((::getpid() + i * 7) % 150) * 64);
            const std::string name = "tesk-ws-test-port-" + std::to_string(port);
            const int claim = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (claim < 0) continue;
            sockaddr_un u{};
            u.sun_family = AF_UNIX;
            // The name starts at the second byte: the leading zero left by the initialiser is what
            // makes the socket abstract. The length must count that byte and the name only,
            // because trailing zeros would become part of an abstract name.
            std::memcpy(u.sun_path + 1, name.data(), name.size());
            const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            if (::bind(claim, reinterpret_cast<sockaddr*>(&u), len) != 0) {
                ::close(claim);
                continue;
            }
            // The claim only keeps out processes that use the same scheme, so a short TCP bind on
            // loopback checks for other users of the port. If it is taken, the claim is released
            // and the next slot tried.
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(fd);
            if (free) return port;  // the claim stays bound until the process ends
            ::close(claim);
        }
        return std::uint16_t{27183};
    }();
    return base;
}

namespace {

// A missing file gives an empty list, and a line that does not parse, such as one still being
// written, is skipped without an exception.
std::vector<json> read_jsonl(const fs::path& p) {
    std::vector<json> out;
    std::ifstream in(p);
    std::string line;
    while (std::getline(in, line)) {
        auto j = json::parse(line, nullptr, false);
        if (!j.is_discarded()) out.push_back(std::move(j));
    }
    return out;
}

bool is_zombie(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    std::getline(in, s);
    // The process name stands in parentheses and may itself contain spaces or ")", so the state
    // letter is found from the last one: in "42 (a) b) Z 1" it is two characters further on, 'Z'.
    // An unreadable file yields false.
    const auto p = s.rfind(')');
    return p != std::string::npos && p + 2 < s.size() && s[p + 2] == 'Z';
}

}  // namespace

WorkspaceHarness::WorkspaceHarness(HarnessOptions options) {
    static int counter = 0;
    root_ = fs::temp_directory_path() / ("tesk-ws-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(root_);
    fs::create_directories(root_);
    scenario_ = {{"root", root_.string()}, {"devices", options.devices}};
    if (options.fake_device) scenario_["server"] = {{"command", json::array({TESK_FAKE_DEVICE_PATH})}};
    scenario_["fake_device"] = options.fake_device_options;
    // Applied last, so an extra key replaces a whole entry set above, "devices" and "server"
    // included.
    for (auto& [k, v] : options.bridge_extra.items()) scenario_[k] = v;
    std::ofstream(root_ / "scenario.json") << scenario_.dump(2);
    ::setenv("FAKE_ADB_SCENARIO", (root_ / "scenario.json").c_str(), 1);
    for (const auto& [name, folder] : options.environment) {
        const char* before = std::getenv(name.c_str());
        // An empty optional records that the variable was not set, which tells the destructor to
        // remove it rather than set it to an empty text.
        replaced_environment_[name] = before ? std::optional<std::string>(before) : std::nullopt;
        ::setenv(name.c_str(), (folder.empty() ? root_ : root_ / folder).c_str(), 1);
    }
    // Must come after the last setenv above, which may add variables, and before the runtime is
    // created.
    running_harnesses.fetch_add(1);
    if (!options.settings_text.empty()) std::ofstream(settings_file()) << options.settings_text;
    std::ofstream(root_ / "tesk-server.jar") << "jar";

    runtime_ = std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{4, 4});
    ui_ = std::make_unique<ui::testing::TestAppContext>();
    mirror_ = std::make_shared<RecordingMirrorWindow>();
    prompts_ = std::make_shared<ScriptedFilePrompts>();
    clipboard_ = std::make_shared<core::testing::MemoryClipboard>();

    WorkspaceDeps deps;
    deps.runtime = runtime_;
    deps.adb_path = fs::path(TESK_FAKE_ADB_PATH);
    deps.settings_file = settings_file();
    deps.keymap_file = root_ / "tesk_keymap.json";
    ArchiveSearch archive;
    archive.env_server_path = (root_ / "tesk-server.jar").string();
    deps.archive = archive;
    deps.run_startup_cleanup = options.run_startup_cleanup;
    deps.cleanup_wait = options.cleanup_wait;
    deps.enumerate_monitors = [] { return std::vector<pc_monitor::MonitorInfo>{}; };
    deps.mirror = mirror_;
    deps.prompts = prompts_;
    deps.session_options.clipboard = clipboard_;
    deps.session_options.start_gamepad_thread = false;
    deps.session_options.camera_shm_name = "tesk-ws-test-" + std::to_string(::getpid());
    deps.session_options.header_timeout = 3s;
    // Runs after the defaults are filled in, so a test can override any of them.
    if (options.adjust) options.adjust(deps);
    if (options.before_workspace) options.before_workspace(*ui_);

    ui::Entity<TeskWorkspace>* out = &entity_;
    // The builder fills entity_ through `out` and moves from `deps`, which it holds by reference.
    // It has to run before open_window returns, since the update below already uses entity_.
    main_window_ = ui_->open_window({880, 840}, [&deps, out](ui::Window& w, ui::App& a) {
        *out = a.new_entity<TeskWorkspace>([&](WorkspaceContext& cx) { return TeskWorkspace(std::move(deps), w, cx); });
        return *out;
    });
    // The session's configuration uses ports of this process only.
    entity_.update(app(), [](TeskWorkspace& ws, WorkspaceContext&) { ws.config.local_port = test_port_base(); });
    // The clock stands still meanwhile: a quiet poll started on the way would be newer than the
    // first listing, which would then never write its line.
    if (options.wait_first_listing)
        wait_until([](const TeskWorkspace& ws) {
            for (const auto& l : ws.activity_log)
                if (l.starts_with("Ditemukan ") || l.starts_with("ADB: ") || l.starts_with("Runtime error"))
                    return true;
            return false;
        });
}

// The order matters: the workspace is torn down while its window still exists, then the handle is
// dropped and the executor pumped, then sessions get a bounded time to finish before runtime and
// UI go.
WorkspaceHarness::~WorkspaceHarness() {
    if (app().window(main_window_)) {
        (void)entity_.update(app(), [](TeskWorkspace& ws, WorkspaceContext& cx) { ws.teardown_session(cx); });
        ui_->run_until_idle();
    }
    entity_ = {};
    ui_->run_until_idle();
    TeskWorkspace::wait_for_teardown(3s);
    // Sessions end on their stop signal; give their run loops a moment before the runtime goes.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (core::running_session_tasks() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    // The runtime goes first: its last completions still find the UI executor's owner.
    runtime_->shutdown();
    ui_.reset();
    // Lowered before the loop below, because removing a variable while the count is above zero
    // aborts the program.
    running_harnesses.fetch_sub(1);
    for (const auto& [name, value] : replaced_environment_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    // With an error code a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
}

// Each round pumps the UI, tests the condition, waits briefly for work from other threads and
// moves the test clock one step, so timers come due. The limit is real time, not test-clock time,
// and the condition is tested at least once even with a zero limit.
bool WorkspaceHarness::run_until(const std::function<bool(const TeskWorkspace&)>& done,
                                 std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        ui_->run_until_idle();
        if (done(ws())) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        app().executor()->wait_for(5ms);
        ui_->advance_clock(clock_step);
    }
}

// The same loop with the test clock left alone: only work already under way can fulfil the
// condition, and no timer comes due through the waiting.
bool WorkspaceHarness::wait_until(const std::function<bool(const TeskWorkspace&)>& done,
                                  std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        ui_->run_until_idle();
        if (done(ws())) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        app().executor()->wait_for(5ms);
    }
}

bool WorkspaceHarness::wait_reads_settled(std::chrono::milliseconds limit) {
    return wait_until(
        [](const TeskWorkspace& ws) {
            // With 3 listings numbered and 2 finished, one is still in flight and the wait goes
            // on. Both pairs must match in the same check.
            return ws.listings_finished == ws.listing_generation && ws.battery_reads_finished == ws.battery_generation;
        },
        limit);
}

// Moves in steps of at most clock_step, so timers set along the way can come due in a later step.
// Two and a half steps make three calls, the last one half as long; zero or less does nothing.
void WorkspaceHarness::advance(std::chrono::milliseconds d) {
    while (d.count() > 0) {
        const auto step = std::min(d, clock_step);
        ui_->advance_clock(step);
        d -= step;
    }
}

// Compares whole lines, so a prefix does not match.
bool WorkspaceHarness::log_has(std::string_view line) {
    for (const auto& l : ws().activity_log)
        if (l == line) return true;
    return false;
}

std::vector<std::string> WorkspaceHarness::log_lines() {
    const auto& log = ws().activity_log;
    return {log.begin(), log.end()};
}

std::vector<json> WorkspaceHarness::bridge_calls() const {
    return read_jsonl(root_ / ".fake-adb" / "calls.jsonl");
}

std::vector<json> WorkspaceHarness::tool_calls() const {
    return read_jsonl(root_ / ".fake-adb" / "tools.jsonl");
}

json WorkspaceHarness::bridge_state() const {
    std::ifstream in(root_ / ".fake-adb" / "state.json");
    auto j = json::parse(in, nullptr, false);
    // A state file that is absent or incomplete reads as an empty object, so callers can look up
    // keys without checking first.
    return j.is_discarded() ? json::object() : j;
}

std::vector<json> WorkspaceHarness::device_records(const std::string& socket_name) const {
    return read_jsonl(root_ / "device" / ("fake-device-" + socket_name + ".jsonl"));
}

int WorkspaceHarness::live_servers() const {
    int n = 0;
    std::error_code ec;
    // The error code makes a missing folder an empty range, and the count is then 0.
    for (const auto& e : fs::directory_iterator(root_ / "device", ec)) {
        const auto name = e.path().filename().string();
        if (!name.starts_with("fake-device-") || e.path().extension() != ".jsonl") continue;
        for (const auto& r : read_jsonl(e.path()))
            if (r.value("event", "") == "started") {
                const int pid = r.value("pid", 0);
                // Signal 0 only asks whether the process exists. A pid of 0 would address the
                // caller's own group, hence the check, and a zombie still answers, so it is sorted
                // out separately.
                if (pid > 0 && ::kill(pid, 0) == 0 && !is_zombie(pid)) ++n;
            }
    }
    return n;
}

// Replaces whole top-level entries and keeps the others. The text goes to a second file that is
// closed, and so flushed, before the rename, so a fake tool starting meanwhile reads either the
// old scenario or the new one, never half of it.
void WorkspaceHarness::set_scenario(const json& changes) {
    for (auto& [k, v] : changes.items()) scenario_[k] = v;
    std::ofstream out(root_ / "scenario.json.tmp");
    out << scenario_.dump(2);
    out.close();
    fs::rename(root_ / "scenario.json.tmp", root_ / "scenario.json");
}

}  // namespace tesk::app::workspace::testing
