// The fake device server on its own: connects to its abstract socket the way the bridge's
// forward would, and checks what it sends and records.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Tries up to 200 times with 10 ms pauses, about two seconds, because the forked server may not be
// listening yet. Returns -1 once the tries run out; otherwise the caller owns the descriptor and
// must close it.
int connect_abstract(const std::string& name) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // An abstract name starts with a zero byte, left by the zeroed struct, so the name is
        // copied from index 1. The length given to connect covers just that byte and the name,
        // since trailing zeros would count as part of the name.
        std::memcpy(a.sun_path + 1, name.data(), name.size());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a),
                      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())) == 0)
            return fd;
        ::close(fd);
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

// Loops because a stream socket may deliver fewer bytes than asked. On false the buffer may be
// partly filled; a count of zero succeeds without reading, which lets empty payloads through.
bool read_exact(int fd, void* p, std::size_t n) {
    auto* b = static_cast<std::uint8_t*>(p);
    while (n > 0) {
        const ssize_t r = ::recv(fd, b, n, 0);
        if (r <= 0) return false;
        b += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

std::uint64_t be64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}
std::uint32_t be32(const std::uint8_t* p) {
    // The first byte is widened before the shift because a value of 0x80 or more, moved up 24
    // bits, would not fit a signed int.
    return (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// Owns one server process and its scratch directory for the length of a test. Construction does
// not wait for the server to listen; the retries in connect_abstract cover that gap.
struct FakeDevice {
    fs::path root;
    pid_t pid = -1;
    std::string socket;

    FakeDevice(const std::string& name, const nlohmann::json& script, std::vector<std::string> extra_args = {})
        : socket(name) {
        root = fs::temp_directory_path() / ("tesk-fake-device-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        // The temporary stream closes at the end of this statement, so the script is fully on disk
        // before the fork.
        std::ofstream(root / "script.json") << script.dump();
        pid = ::fork();
        if (pid == 0) {
            ::setenv("TESK_FAKE_DEVICE_ROOT", root.c_str(), 1);
            ::setenv("TESK_FAKE_DEVICE_SCRIPT", (root / "script.json").c_str(), 1);
            std::vector<std::string> args{TESK_FAKE_DEVICE_PATH, "3.3.1", "socket_name=" + name};
            args.insert(args.end(), extra_args.begin(), extra_args.end());
            std::vector<char*> argv;
            // These pointers refer into the strings held by args, so extra_args must be added
            // first: growing the vector later could move them.
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~FakeDevice() {
        // A failed fork leaves pid at -1, and kill with -1 would signal every process the user may
        // signal. Waiting after the kill reaps the child before its directory is removed.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        fs::remove_all(root);
    }
    // Rereads the whole file on each call, one JSON value per line. A file that does not exist yet
    // gives an empty vector, so callers can poll.
    std::vector<nlohmann::json> records() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(root / ("fake-device-" + socket + ".jsonl"));
        std::string line;
        while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));
        return out;
    }
};

TEST(FakeDevice, SpeaksTheHandshakeAndStreamsAFixture) {
    const std::string fixture = std::string(TESK_FIXTURE_DIR) + "/h264_320x240_2s.mkv";
    FakeDevice dev("tesk_fd_test_a",
                   {{"device_name", "Pixel Uji"},
                    {"video", {{"file", fixture}, {"width", 320}, {"height", 240}, {"pace", "fast"}, {"end", "close"}}},
                    {"audio", {{"codec_word", 0}}},
                    {"device_messages", {{{"after_ms", 0}, {"type", "clipboard"}, {"text", "halo"}}}}});
    const int video = connect_abstract(dev.socket);
    ASSERT_GE(video, 0);
    // One leading byte, a 64-byte name field, then three 4-byte words at offsets 65, 69 and 73: 1
    // + 64 + 12 = 77.
    std::uint8_t header[77];
    ASSERT_TRUE(read_exact(video, header, 1));
    const int audio = connect_abstract(dev.socket);
    const int control = connect_abstract(dev.socket);
    ASSERT_TRUE(read_exact(video, header + 1, 76));
    EXPECT_STREQ(reinterpret_cast<const char*>(header + 1), "Pixel Uji");
    EXPECT_EQ(be32(header + 65), 0x68323634u);
    EXPECT_EQ(be32(header + 69), 320u);
    EXPECT_EQ(be32(header + 73), 240u);

    std::uint8_t word[4];
    ASSERT_TRUE(read_exact(audio, word, 4));
    EXPECT_EQ(be32(word), 0u);

    int packets = 0, configs = 0, keys = 0;
    std::uint8_t ph[12];
    bool first = true;
    // Each packet has an 8-byte word and a 4-byte payload length. The loop ends when the server
    // closes the stream, as the script's "end" value asks.
    while (read_exact(video, ph, 12)) {
        const auto w = be64(ph);
        std::vector<std::uint8_t> payload(be32(ph + 8));
        ASSERT_TRUE(read_exact(video, payload.data(), payload.size()));
        if (first) {
            EXPECT_TRUE(w & 0x8000000000000000ull) << "configuration comes first";
        }
        first = false;
        // Bit 63 marks configuration and bit 62 a key frame, so a word of 0x8000000000000000 adds
        // one to configs and nothing to keys.
        configs += (w >> 63) & 1;
        keys += (w >> 62) & 1;
        ++packets;
        ASSERT_GE(payload.size(), 4u);
        EXPECT_EQ(payload[0], 0);  // Annex-B start code
    }
    EXPECT_EQ(configs, 1);
    // One configuration packet plus 60 frames.
    EXPECT_EQ(packets, 61);
    EXPECT_EQ(keys, 2);

    // The device's clipboard message, then a control message of ours recorded and acknowledged.
    std::uint8_t type = 0xff, len[4];
    ASSERT_TRUE(read_exact(control, &type, 1));
    EXPECT_EQ(type, 0);
    ASSERT_TRUE(read_exact(control, len, 4));
    std::string text(be32(len), '\0');
    ASSERT_TRUE(read_exact(control, text.data(), text.size()));
    EXPECT_EQ(text, "halo");
    // Type 8, an 8-byte sequence of 5, one zero byte, a 4-byte length of 2, then the text: 1 + 8 +
    // 1 + 4 + 2 = 16 bytes.
    const std::uint8_t set_clip[] = {8, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 2, 'h', 'i'};
    ASSERT_EQ(::send(control, set_clip, sizeof set_clip, 0), static_cast<ssize_t>(sizeof set_clip));
    std::uint8_t ack[9];
    ASSERT_TRUE(read_exact(control, ack, 9));
    EXPECT_EQ(ack[0], 1);
    EXPECT_EQ(be64(ack + 1), 5u);

    bool recorded = false;
    // The record is written by another process and may reach the file after the acknowledgement
    // arrives, so this polls for about a second.
    for (int i = 0; i < 100 && !recorded; ++i) {
        for (const auto& r : dev.records()) {
            if (r["event"] == "control" && r["type"] == 8) {
                EXPECT_EQ(r["text"], "hi");
                EXPECT_EQ(r["sequence"], 5);
                EXPECT_EQ(r["hex"],
                          "0800000000000000050000000002"
                          "6869");
                recorded = true;
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(recorded);
    ::close(video);
    ::close(audio);
    ::close(control);
}

TEST(FakeDevice, ListingModesPrintCannedOutput) {
    const auto root = fs::temp_directory_path() / ("tesk-fd-list-" + std::to_string(::getpid()));
    fs::create_directories(root);
    // In the raw string, \t and \n stay as JSON escapes; parsing the script turns them into the
    // real tab and newline expected below.
    std::ofstream(root / "s.json") << R"({"list_apps_output": "com.a\tA\n"})";
    const std::string cmd = "TESK_FAKE_DEVICE_ROOT=" + root.string() +
                            " TESK_FAKE_DEVICE_SCRIPT=" + (root / "s.json").string() + " " + TESK_FAKE_DEVICE_PATH +
                            " --list-apps";
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[64] = {};
    const auto n = std::fread(buf, 1, sizeof buf - 1, p);
    EXPECT_EQ(::pclose(p), 0);
    EXPECT_EQ(std::string(buf, n), "com.a\tA\n");
    fs::remove_all(root);
}

}  // namespace
