/*
 * Gives a test a private folder in which a fake adb executable plays the bridge and the phone.
 * SetUp points the fake at scenario.json through the environment; a test changes that file with
 * scenario(), runs client operations on the runtime, then reads back what the fake recorded under
 * .fake-adb or stored under device. Nothing is cached: calls(), tool_runs() and state() read their
 * files anew, so they show whatever has been written up to that moment.
 */
#include "tesk-adb/tests/fake_bridge.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tesk::adb::testing {

namespace fs = std::filesystem;

void FakeBridgeTest::SetUp() {
    // Short: the fake's forwards are Unix sockets below it, and their paths have a limit of 107
    // bytes (each test process has a temporary folder of its own).
    static int counter = 0;
    root_ = fs::temp_directory_path() / ("tesk-fa-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // A process id can come round again, so a folder left by an earlier run is cleared first; old
    // call records would otherwise mix with new ones.
    fs::remove_all(root_);
    fs::create_directories(root_);
    ::setenv("FAKE_ADB_SCENARIO", (root_ / "scenario.json").c_str(), 1);
    ::setenv("USERPROFILE", (root_ / "profile").c_str(), 1);
    runtime_ = std::make_unique<runtime::Runtime>();
    scenario_ = {{"devices", {{{"serial", "SER1"}, {"state", "device"}, {"extra", "product:p model:M device:d"}}}}};
    scenario();
}

void FakeBridgeTest::TearDown() {
    runtime_.reset();
    // Stops relays and servers the fake started for this folder: they watch it.
    std::error_code ec;
    // With the error code a failed removal is ignored instead of throwing out of TearDown.
    fs::remove_all(root_, ec);
}

void FakeBridgeTest::scenario(nlohmann::json extra) {
    // A merge patch joins objects key by key but replaces arrays whole, and null deletes a key.
    // Changes add up over a test: a new rule list for one tool drops that tool's old rules and
    // leaves other tools alone.
    scenario_.merge_patch(extra);
    std::ofstream(root_ / "scenario.json") << scenario_.dump(2);
}

// Binding to port 0 lets the system choose, and getsockname tells which port it chose. The socket
// is closed before returning, so the port is not reserved.
std::uint16_t FakeBridgeTest::free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("no free loopback port");
    ::close(fd);
    return ntohs(addr.sin_port);
}

AdbClient FakeBridgeTest::client(std::chrono::milliseconds short_timeout) const {
    return AdbClient(TESK_FAKE_ADB_PATH, short_timeout);
}

namespace {
std::vector<nlohmann::json> read_jsonl(const fs::path& p) {
    std::vector<nlohmann::json> out;
    std::ifstream in(p);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
}
}  // namespace

std::vector<Argv> FakeBridgeTest::calls() const {
    std::vector<Argv> out;
    for (const auto& j : read_jsonl(root_ / ".fake-adb" / "calls.jsonl")) out.push_back(j.get<Argv>());
    return out;
}

std::vector<ToolRun> FakeBridgeTest::tool_runs() const {
    std::vector<ToolRun> out;
    for (const auto& j : read_jsonl(root_ / ".fake-adb" / "tools.jsonl"))
        out.push_back({j.at("tool").get<std::string>(), j.at("args").get<Argv>()});
    return out;
}

std::vector<ToolRun> FakeBridgeTest::tool_runs(const std::string& tool) const {
    std::vector<ToolRun> out;
    for (auto& r : tool_runs())
        if (r.tool == tool) out.push_back(r);
    return out;
}

nlohmann::json FakeBridgeTest::state() const {
    std::ifstream in(root_ / ".fake-adb" / "state.json");
    if (!in) return nlohmann::json::object();
    return nlohmann::json::parse(in);
}

fs::path FakeBridgeTest::device_file(const std::string& device_path) const {
    // The leading slash must go, because joining with an absolute path would discard root_.
    // "/sdcard/a" becomes <root>/device/sdcard/a. The path must not be empty, or substr throws.
    return root_ / "device" / device_path.substr(1);
}

void FakeBridgeTest::write_device_file(const std::string& device_path, const std::string& content) const {
    auto p = device_file(device_path);
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
}

fs::path FakeBridgeTest::local_file(const std::string& rel, const std::string& content) const {
    auto p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
    return p;
}

std::string FakeBridgeTest::read_file(const fs::path& p) const {
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace tesk::adb::testing
