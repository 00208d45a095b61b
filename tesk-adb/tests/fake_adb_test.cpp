// The fake bridge itself: what later tests rely on (forward relays, the per-port state, the
// phone's shell kept inside the test's folder).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "tesk-adb/tests/fake_bridge.hpp"

namespace tesk::adb {
namespace {

using namespace std::chrono_literals;
using testing::Argv;
namespace fs = std::filesystem;

class FakeAdb : public testing::FakeBridgeTest {
protected:
    std::string adb_ok(std::vector<std::string> args) {
        auto r = run(run_adb(client(), std::move(args)));
        if (!r) throw std::runtime_error(r.error().to_string());
        return *r;
    }
};

int connect_tcp(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads up to n bytes, waiting at most 5 s; an empty result means the peer closed.
std::string read_some(int fd, std::size_t n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return "<timeout>";
    std::string buf(n, '\0');
    auto got = ::read(fd, buf.data(), n);
    buf.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return buf;
}

TEST_F(FakeAdb, ForwardRelaysToTheFakeDevicesSocket) {
    auto port = free_port();
    std::string local = "tcp:" + std::to_string(port);
    adb_ok({"-s", "SER1", "forward", local, "localabstract:plenyx"});
    EXPECT_EQ(adb_ok({"forward", "--list"}), "SER1 " + local + " localabstract:plenyx\n");

    // Nothing listens on the device side yet: the connection is accepted and then closed.
    int early = connect_tcp(port);
    ASSERT_GE(early, 0);
    EXPECT_EQ(read_some(early, 16), "");
    ::close(early);

    // A fake device server listens on <root>/.fake-adb/sockets/plenyx.
    int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (root_ / ".fake-adb" / "sockets" / "plenyx").string();
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    std::thread device([server] {
        int c = ::accept(server, nullptr, nullptr);
        std::string got = read_some(c, 5);
        std::string reply = "echo:" + got;
        (void)::write(c, reply.data(), reply.size());
        ::close(c);
    });
    int fd = connect_tcp(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "hello", 5), 5);
    EXPECT_EQ(read_some(fd, 64), "echo:hello");
    ::close(fd);
    device.join();
    ::close(server);

    // Removing the forward stops the relay: the port is free again.
    adb_ok({"-s", "SER1", "forward", "--remove", local});
    EXPECT_EQ(adb_ok({"forward", "--list"}), "");
    bool freed = false;
    for (int i = 0; i < 100 && !freed; ++i) {
        int probe = connect_tcp(port);
        freed = probe < 0;
        if (probe >= 0) ::close(probe);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(freed);
    auto again = run(run_adb(client(), {"-s", "SER1", "forward", "--remove", local}));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().output, "adb: error: listener '" + local + "' not found");
}

TEST_F(FakeAdb, ReversesPerPort) {
    adb_ok({"-s", "SER1", "reverse", "tcp:27190", "tcp:27190"});
    adb_ok({"-s", "SER1", "reverse", "tcp:27191", "tcp:27191"});
    adb_ok({"-s", "SER1", "reverse", "--remove", "tcp:27190"});
    EXPECT_EQ(adb_ok({"-s", "SER1", "reverse", "--list"}), "SER1 tcp:27191 tcp:27191\n");
    adb_ok({"-s", "SER1", "reverse", "--remove-all"});
    EXPECT_EQ(adb_ok({"-s", "SER1", "reverse", "--list"}), "");
}

TEST_F(FakeAdb, ShellStaysInsideTheTestFolder) {
    // Joined like the real bridge: "sh", "-c", "echo a; echo b" becomes `sh -c echo a; echo b`.
    EXPECT_EQ(adb_ok({"-s", "SER1", "shell", "sh", "-c", "echo a; echo b"}), "\nb\n");
    // Device paths live under the test's folder; host programs are not reachable.
    adb_ok({"-s", "SER1", "shell", "echo hi > /sdcard/note.txt"});
    EXPECT_EQ(read_file(device_file("/sdcard/note.txt")), "hi\n");
    auto host = run(run_adb(client(), {"-s", "SER1", "shell", "python3 -c 1"}));
    ASSERT_FALSE(host);
    EXPECT_EQ(host.error().output, "/bin/sh: 1: python3: not found");
    auto outside = run(run_adb(client(), {"-s", "SER1", "shell", "rm -f /etc/hostname"}));
    ASSERT_FALSE(outside);
    EXPECT_TRUE(fs::exists("/etc/hostname"));
    // The phone's tools are recorded with the paths the phone sees.
    EXPECT_EQ(tool_runs("rm"), (std::vector<testing::ToolRun>{{"rm", {"-f", "/etc/hostname"}}}));
}

TEST_F(FakeAdb, DeviceStatesAndUnknownSerials) {
    scenario({{"devices", {{{"serial", "SER1"}, {"state", "unauthorized"}}}}});
    auto r = run(run_adb(client(), {"-s", "SER1", "shell", "true"}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().output, "adb: device unauthorized");
    auto gone = run(run_adb(client(), {"-s", "NOPE", "shell", "true"}));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().output, "adb: device 'NOPE' not found");
}

}  // namespace
}  // namespace tesk::adb
