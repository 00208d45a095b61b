// The update notice's request: address steps, reply reading, and the request itself against a
// loopback server (plain and TLS).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tesk-app/shell/update.hpp"

// POSIX leaves this declaration to the program. Passing it to posix_spawnp gives the server the
// test's own environment, PATH included.
extern char** environ;

namespace tesk::app::shell {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// The accepted cases show the default ports (443 and 80), surrounding spaces and trailing slashes
// dropped, and a plus sign allowed before the port. 99999 is above 65535, so it is not taken as a
// port: the text stays in the host and 443 applies. The scheme is compared case-sensitively, which
// is why HTTPS is refused.
TEST(UpdateRequest, AddressSteps) {
    struct Case {
        const char* base;
        std::optional<RpcTarget> expected;
    } cases[] = {
        {"https://api.example.com:8443/api/", RpcTarget{true, "api.example.com", 8443, "/api/rest/v1/rpc/f"}},
        {"  https://api.example.com//  ", RpcTarget{true, "api.example.com", 443, "/rest/v1/rpc/f"}},
        {"http://10.0.0.1", RpcTarget{false, "10.0.0.1", 80, "/rest/v1/rpc/f"}},
        {"https://h:+8443", RpcTarget{true, "h", 8443, "/rest/v1/rpc/f"}},
        {"https://h:99999/x", RpcTarget{true, "h:99999", 443, "/x/rest/v1/rpc/f"}},
        {"ftp://h/x", std::nullopt},
        {"HTTPS://h", std::nullopt},
        {"https://", std::nullopt},
        {"https://user@evil.example/x", std::nullopt},
        {"https://h/a b", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(rpc_target(c.base, "f"), c.expected) << c.base;
}

// Both reply shapes are covered, the object and the array of one or two items. A missing or null
// version reads as none, and an empty object as no update needed. The refused cases include a
// repeated key, text after the value, a wrong type, a character outside the version alphabet, a
// version of 34 characters where 32 is the limit, and an array of three.
TEST(UpdateRequest, ReplyReading) {
    using A = UpdateAnswer;
    struct Case {
        const char* body;
        std::optional<A> expected;
    } cases[] = {
        {R"({"updateRequired":true,"requiredVersion":"0.2.0"})", A{true, "0.2.0"}},
        {R"( {"updateRequired":true} )", A{true, std::nullopt}},
        {R"({"updateRequired":false,"requiredVersion":"9"})", A{false, "9"}},
        {R"({})", A{false, std::nullopt}},
        {R"({"requiredVersion":null,"other":[1,2]})", A{false, std::nullopt}},
        {R"([true,"1.2.0+b-3"])", A{true, "1.2.0+b-3"}},
        {R"([true])", A{true, std::nullopt}},
        {R"({"updateRequired":true,"updateRequired":false})", std::nullopt},
        {R"({"updateRequired":true} x)", std::nullopt},
        {R"({"updateRequired":"yes"})", std::nullopt},
        {R"({"updateRequired":true,"requiredVersion":"1.0<script>"})", std::nullopt},
        {R"({"updateRequired":true,"requiredVersion":"0123456789012345678901234567890123"})", std::nullopt},
        {R"([true,"1",3])", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_update_reply(c.body), c.expected) << c.body;
}

// Blanks trim to nothing, and the check returns before it builds a request.
TEST(UpdateRequest, EmptyBaseIsOff) {
    EXPECT_EQ(check_for_update("   ", std::nullopt), std::nullopt);
}

// The loopback server (update_server.py) in a folder of its own.
class LoopbackServer {
public:
    // Starts the server as a child process and returns once it has reported its port, or after ten
    // seconds without one.
    LoopbackServer(int status, std::string body, bool tls = false) {
        // The process id keeps parallel test runs apart, and the counter keeps servers within one
        // run apart.
        root_ = fs::temp_directory_path() / ("tesk-upd-" + std::to_string(::getpid()) + "-" + std::to_string(n_++));
        fs::create_directories(root_);
        std::ofstream(root_ / "body") << body;
        std::vector<std::string> args = {"python3",
                                         TESK_UPDATE_SERVER,
                                         (root_ / "port").string(),
                                         (root_ / "log.jsonl").string(),
                                         std::to_string(status),
                                         (root_ / "body").string()};
        // The two extra arguments, certificate and key, are added for TLS alone. They must be in
        // args before the pointers to its strings are collected below.
        if (tls) {
            const std::string cmd =
                "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
                "-addext subjectAltName=IP:127.0.0.1 -keyout " +
                (root_ / "key.pem").string() + " -out " + (root_ / "cert.pem").string() + " >/dev/null 2>&1";
            EXPECT_EQ(std::system(cmd.c_str()), 0);
            args.push_back((root_ / "cert.pem").string());
            args.push_back((root_ / "key.pem").string());
        }
        // Points into the strings of args, so args must stay unchanged until the spawn. The
        // closing null marks the end of the list.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ), 0);
        // The port file is the sign that the server is up. If it never appears, port_ stays 0 and
        // the test fails on its request instead of hanging.
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!fs::exists(root_ / "port") && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
        std::ifstream(root_ / "port") >> port_;
    }
    ~LoopbackServer() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        // Comes after waitpid, when the server can no longer write its log here.
        fs::remove_all(root_);
    }
    std::string base(const std::string& scheme, const std::string& path = "/api/") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Reads the log anew at each call, one JSON object per line. The result covers the server's
    // whole life so far, not just the requests since the last call.
    std::vector<json> requests() const {
        std::vector<json> out;
        std::ifstream in(root_ / "log.jsonl");
        std::string line;
        while (std::getline(in, line)) out.push_back(json::parse(line));
        return out;
    }
    // The certificate is signed with its own key, so the file the server presents also serves as
    // the client's trust anchor. It exists only when the server was started with TLS.
    std::string ca() const { return (root_ / "cert.pem").string(); }

private:
    static inline int n_ = 0;
    fs::path root_;
    pid_t pid_ = -1;
    int port_ = 0;
};

TEST(UpdateRequest, PlainRequestWithoutKey) {
    LoopbackServer s(200, R"({"updateRequired":true,"requiredVersion":"0.2.0"})");
    EXPECT_EQ(check_for_update(s.base("http"), std::nullopt), (UpdateAnswer{true, "0.2.0"}));
    const auto r = s.requests();
    ASSERT_EQ(r.size(), 1u);
    // The base path /api/ loses its trailing slash before the fixed part is added, so no double
    // slash appears.
    EXPECT_EQ(r[0]["path"], "/api/rest/v1/rpc/tesk_pl_check_version");
    EXPECT_EQ(r[0]["body"], R"({"p_version":"0.1.0"})");
    EXPECT_EQ(r[0]["headers"]["content-type"], "application/json");
    EXPECT_EQ(r[0]["headers"]["accept"], "application/json");
    EXPECT_EQ(r[0]["headers"]["user-agent"], "Tesk-Halvane/0.1.0");
    EXPECT_FALSE(r[0]["headers"].contains("apikey"));
    EXPECT_FALSE(r[0]["headers"].contains("authorization"));
}

TEST(UpdateRequest, KeyNeverTravelsOverPlainHttp) {
    LoopbackServer s(200, R"({"updateRequired":true})");
    EXPECT_EQ(check_for_update(s.base("http"), std::string("secret")), std::nullopt);
    // The server logs each request before it answers: once a later request is answered, one
    // sent with the key would be in the log ahead of it.
    EXPECT_EQ(check_for_update(s.base("http"), std::nullopt), (UpdateAnswer{true, std::nullopt}));
    const auto r = s.requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0]["headers"].contains("apikey"));
}

// The same server is asked twice, first with its certificate trusted and then with the default
// options.
TEST(UpdateRequest, TlsRequestCarriesTheKeyAndChecksTheCertificate) {
    LoopbackServer s(200, R"({"updateRequired":true})", true);
    RpcOptions trusted;
    trusted.ca_file = s.ca();
    EXPECT_EQ(check_for_update(s.base("https"), std::string("k-1"), trusted), (UpdateAnswer{true, std::nullopt}));
    const auto r = s.requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["headers"]["apikey"], "k-1");
    EXPECT_EQ(r[0]["headers"]["authorization"], "Bearer k-1");
    // Without trusting the self-made certificate the request does not go through.
    EXPECT_EQ(check_for_update(s.base("https"), std::string("k-1")), std::nullopt);
    // The count stays at one because the TLS handshake fails before any HTTP request, and with it
    // the key, is sent.
    EXPECT_EQ(s.requests().size(), 1u);
}

// The bodies fail for different reasons: the status, a repeated key (even with equal values), and
// text after the JSON value. The last is valid JSON with an unknown member, so nothing but its 70
// KiB of padding can make it fail.
TEST(UpdateRequest, UnusableRepliesGiveNothing) {
    struct Case {
        int status;
        std::string body;
    } cases[] = {
        {404, R"({"updateRequired":true})"},
        {200, R"({"updateRequired":true,"updateRequired":true})"},
        {200, R"({"updateRequired":true}garbage)"},
        {200, R"({"updateRequired":true,"pad":")" + std::string(70 * 1024, 'x') + R"("})"},
    };
    for (const auto& c : cases) {
        LoopbackServer s(c.status, c.body);
        EXPECT_EQ(check_for_update(s.base("http"), std::nullopt), std::nullopt) << c.status << " " << c.body.size();
    }
}

}  // namespace
}  // namespace tesk::app::shell
