/*
 * Runs the HTTP server on a loopback port and talks to it over real sockets, with a RecordingSink
 * in place of the X server. Tests push pictures through the frame slot's sender, set the mode and
 * rotation in the shared live state, and read back replies, stream counts and recorded input.
 * start() has to come first in a fixture test, and TearDown() stops the server and waits for it
 * before the runtime goes. Besides routes and input rules, the tests cover time-outs, connection
 * caps, floods and slow readers; the last ones check the start failure and two parsing helpers
 * without a running server.
 */
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "tesk-app/pc_monitor/jpeg.hpp"
#include "tesk-app/pc_monitor/pc_monitor.hpp"
#include "tesk-runtime/log.hpp"
#include "tesk-runtime/runtime.hpp"
#include "tesk-runtime/tests/open_descriptors.hpp"
#include "tesk-app/pc_monitor/server.hpp"
#include "tesk-app/pc_monitor/tests/http_client.hpp"
#include "tesk-app/pc_monitor/tests/recording_sink.hpp"

using namespace tesk::app::pc_monitor;
using namespace tesk::app::pc_monitor::testing;
using namespace std::chrono_literals;
using Events = std::vector<std::string>;

namespace {

// Polls `p` until it holds; the deadline only guards a failure.
template <typename P>
bool eventually(P p, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!p()) {
        // Checked only after `p` has failed, so `p` runs at least once, whatever the limit.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

constexpr const char* TOKEN = "0123456789abcdef0123456789abcdef";

// A 32 by 16 picture in one colour. The encoder takes blue, green, red and an unused byte, so the
// arguments are stored in reverse order.
JpegFrame solid_jpeg(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> px(32 * 16 * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        px[i] = b;
        px[i + 1] = g;
        px[i + 2] = r;
    }
    JpegEncoder enc;
    return std::make_shared<const std::vector<std::uint8_t>>(*enc.encode_bgrx(px.data(), 32, 16, 32 * 4, 90));
}

std::array<int, 3> jpeg_centre(const std::string& jpeg) {
    tjhandle h = tjInitDecompress();
    int w = 0, hgt = 0, sub = 0, cs = 0;
    // Stays at -1 when the header or the picture can't be decoded, which is far enough from the
    // colours expected by the tests to fail their comparison.
    std::array<int, 3> out{-1, -1, -1};
    auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
    if (tjDecompressHeader3(h, data, jpeg.size(), &w, &hgt, &sub, &cs) == 0) {
        std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * hgt * 3);
        if (tjDecompress2(h, data, jpeg.size(), rgb.data(), w, 0, hgt, TJPF_RGB, 0) == 0) {
            // The middle pixel, away from the edges. For 32 by 16 that is row 8, column 16: (8 *
            // 32 + 16) * 3 = 816.
            const std::size_t i = (static_cast<std::size_t>(hgt / 2) * w + w / 2) * 3;
            out = {rgb[i], rgb[i + 1], rgb[i + 2]};
        }
    }
    tjDestroy(h);
    return out;
}

// The JPEG parts of a multipart/x-mixed-replace body, each checked against its head.
std::vector<std::string> multipart_parts(const std::string& body) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    const std::string head = "--tesk_frame\r\nContent-Type: image/jpeg\r\nContent-Length: ";
    // Walks from part to part by the announced length and never searches the picture bytes for a
    // boundary. The head text is 56 bytes, so a first part of 100 bytes has its data at 56 + 3 + 4
    // = 63 and the next part starts at 63 + 100 + 2 = 165.
    while (body.compare(pos, head.size(), head) == 0) {
        const std::size_t len_end = body.find("\r\n\r\n", pos);
        const std::size_t len = std::stoul(body.substr(pos + head.size(), len_end - pos - head.size()));
        const std::size_t start = len_end + 4;
        // A part cut short isn't counted. `pos` then stays at its head, and the check after the
        // loop reports the rest.
        if (start + len + 2 > body.size()) break;
        parts.push_back(body.substr(start, len));
        EXPECT_EQ(body.substr(start + len, 2), "\r\n");
        pos = start + len + 2;
    }
    EXPECT_EQ(pos, body.size()) << "trailing bytes after the last whole part";
    return parts;
}

// The fixture holds the test's end of everything given to the server: `stop` ends it, `sender`
// feeds the streams, `live` carries mode, rotation and counters, and `sink` shows what was
// injected.
class ServerTest : public ::testing::Test {
protected:
    void start(ServerLimits limits = {}) {
        // Port 0 lets the kernel pick a free port; the number is kept in `port` for the clients
        // and for the server's Host check.
        auto listener = bind_first_free_port("127.0.0.1", 0, 0);
        ASSERT_TRUE(listener.has_value()) << listener.error();
        port = listener->port;
        auto [tx, rx] = make_frame_slot();
        sender.emplace(std::move(tx));
        sink = std::make_shared<RecordingSink>();
        input = std::make_shared<RemoteInput>(sink);
        // Set only once the listener is bound, so TearDown() doesn't wait for a server that never
        // started.
        started = true;
        serve_pc_monitor(runtime.executor(), listener->fd,
                         ServerContext{.monitor = monitor(),
                                       .stop = stop,
                                       .frames = std::move(rx),
                                       .live = live,
                                       .input = input,
                                       .token = TOKEN,
                                       .allowed_hosts = {"127.0.0.1", "localhost", "[::1]", "192.168.1.20"},
                                       .port = port,
                                       .limits = limits,
                                       .on_failure = {},
                                       .on_finished = [this] { finished.set_value(); }});
    }
    static MonitorInfo monitor() {
        MonitorInfo m;
        m.device_name = "screen";
        m.width = 1920;
        m.height = 1080;
        m.primary = true;
        return m;
    }
    // The order matters: the stop lets the server finish, the wait confirms it through
    // on_finished, and the runtime that ran it is shut down last, while the members its callback
    // uses still exist.
    void TearDown() override {
        stop.set();
        if (started) {
            EXPECT_EQ(finished_future.wait_for(2s), std::future_status::ready);
        }
        sender.reset();
        runtime.shutdown();
    }
    RawReply ask(const std::string& request) { return raw_request(port, {request}); }
    // Adds the token to a path with or without a query: "/state" becomes "/state?t=...", and
    // "/?fresh=1" becomes "/?fresh=1&t=...".
    std::string t(const std::string& path) {
        return path + (path.find('?') == std::string::npos ? "?" : "&") + "t=" + TOKEN;
    }

    tesk::runtime::Runtime runtime{{.worker_threads = 3, .blocking_threads = 2}};
    bool started = false;
    // Fulfilled by on_finished. A promise can be set only once, so a second call of on_finished
    // would throw.
    std::promise<void> finished;
    std::future<void> finished_future = finished.get_future();
    PcMonitorStopFlag stop;
    std::shared_ptr<PcMonitorLiveState> live = std::make_shared<PcMonitorLiveState>();
    std::optional<FrameSender> sender;
    std::shared_ptr<RecordingSink> sink;
    std::shared_ptr<RemoteInput> input;
    std::uint16_t port = 0;
};

}  // namespace

TEST_F(ServerTest, TheStopSignalEndsTheServerAtOnce) {
    start();
    EXPECT_EQ(ask(get(t("/state"))).status(), 200);
    const auto stopped = std::chrono::steady_clock::now();
    stop.set();
    ASSERT_EQ(finished_future.wait_for(2s), std::future_status::ready);
    // Awaited, not looked at now and then: the accept loop ends as the signal fires.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 150ms);
    // The end has been awaited above, so TearDown() needn't check it again.
    started = false;
    EXPECT_TRUE(ask(get(t("/state"))).text.empty());
}

TEST_F(ServerTest, RoutesAndTheTokenOnEachOfThem) {
    start();
    live->mode = 1;
    live->rotation = 6;  // readers take it AND 3
    struct Case {
        std::string request;
        int status;
        std::string contains;
    };
    // The rotation of 6 is answered as 6 & 3 = 2. Unknown paths and methods get 404 even without a
    // token, while the known routes get 403. The two wrong tokens are one with a different last
    // character and one that is just the first half of the right one.
    const Case cases[] = {
        {get(t("/")), 200, "Content-Type: text/html; charset=utf-8"},
        {get(t("/?fresh=1")), 200, "<title>Tesk Remote Monitor \u2022 Monitor 1 (Utama) \u2022 1920\u00d71080</title>"},
        {get(t("/manifest.json")), 200, "\"start_url\":\"/?t=" + std::string(TOKEN) + "\""},
        {get(t("/state")), 200, "Cache-Control: no-store\r\nConnection: close\r\n\r\n{\"mode\":1,\"rot\":2}"},
        {get(t("/statex")), 200, "{\"mode\":1,\"rot\":2}"},
        {get("/home.html"), 404, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {get(t("/favicon.ico")), 404, ""},
        {"HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", 404, ""},
        {"get / HTTP/1.1\r\nHost: x\r\n\r\n", 404, ""},
        {"PUT /state HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 404, ""},
        {"\r\n\r\n", 400, ""},
        {"GARBAGE\r\n\r\n", 400, ""},
        // Without the token, or with a wrong one, nothing is served.
        {get("/"), 403, ""},
        {get("/?fresh=1"), 403, ""},
        {get("/manifest.json"), 403, ""},
        {get("/state"), 403, ""},
        {get("/stream"), 403, ""},
        {get("/state?t=0123456789abcdef0123456789abcdee"), 403, ""},
        {get("/state?t=0123456789abcdef"), 403, ""},
        {post("/state", R"({"rot":1})"), 403, ""},
        {post("/input", R"({"kind":"lclick_cur"})"), 403, ""},
    };
    for (const auto& c : cases) {
        auto r = ask(c.request);
        EXPECT_EQ(r.status(), c.status) << c.request;
        // An empty `contains` is found in any text, so those rows check the status and the closing
        // alone.
        EXPECT_NE(r.text.find(c.contains), std::string::npos) << c.request << "\n--- got:\n" << r.text.substr(0, 300);
        EXPECT_TRUE(r.closed) << c.request;
    }
    auto page = ask(get(t("/")));
    // The length has to count bytes, not characters: the title holds a bullet and a multiplication
    // sign, which take several bytes each in UTF-8.
    EXPECT_NE(page.text.find("Content-Length: " + std::to_string(page.body().size()) + "\r\n"), std::string::npos);
    // "HTTP/1.1 200 OK\r\n" is 17 bytes long, so this makes Content-Type the first header.
    EXPECT_EQ(page.text.find("Content-Type: text/html"), 17u);
    EXPECT_TRUE(sink->take().empty());
    EXPECT_EQ(live->rotation.load(), 6);  // the tokenless POST changed nothing
}

TEST_F(ServerTest, StatePostChangesRotationAndModeByTheRules) {
    start();
    struct Case {
        std::uint8_t mode_before;
        const char* body;
        int status;
        int mode_after;
        int rot_after;
    };
    // The rows build on each other: the mode is set anew for each, but the rotation carries over.
    // The first row stores 7 & 3 = 3, and it stays 3 until the last row sets 0. A client can lower
    // the mode to 0 but can't raise it from 0, and a mode of 3 is ignored.
    const Case cases[] = {
        {0, R"({"rot":7})", 200, 0, 3},
        {0, R"({"mode":2})", 200, 0, 3},
        {2, R"({"mode":0})", 200, 0, 3},
        {1, R"({"mode":3})", 200, 1, 3},
        // An unreadable or empty body changes nothing: the state is answered as it is.
        {1, R"({"mode":-1,"rot":1})", 200, 1, 3},
        {1, R"({"mode":"1"})", 200, 1, 3},
        {1, "", 200, 1, 3},
        {1, "{\"rot\":", 200, 1, 3},
        {1, R"( {"mode":2,"rot":0} )", 200, 2, 0},
    };
    for (const auto& c : cases) {
        live->mode = c.mode_before;
        auto r = ask(post(t("/state"), c.body));
        EXPECT_EQ(r.status(), c.status) << c.body;
        EXPECT_EQ(live->mode.load(), c.mode_after) << c.body;
        EXPECT_EQ(live->rotation.load(), c.rot_after) << c.body;
        if (c.status == 200) {
            EXPECT_EQ(r.body(),
                      "{\"mode\":" + std::to_string(c.mode_after) + ",\"rot\":" + std::to_string(c.rot_after) + "}");
            // Unlike the GET of the same path, the answer to a POST carries no Cache-Control.
            EXPECT_EQ(r.text.find("Cache-Control"), std::string::npos);
        }
    }
}

TEST_F(ServerTest, PostsNeedJsonAndAHostNamingTheServer) {
    start();
    live->mode = 1;
    struct Case {
        std::string type;
        std::string host;
        int status;
    };
    // The media type is compared without regard to case. The host must match as a whole, so a
    // longer name that merely begins with an allowed address is refused, and so is an allowed name
    // with the wrong port.
    const Case cases[] = {
        {"application/json", "127.0.0.1", 204},
        {"application/json; charset=utf-8", "localhost:" + std::to_string(0), 403},  // another port
        {"Application/JSON", "192.168.1.20", 204},
        {"text/plain", "127.0.0.1", 415},
        {"", "127.0.0.1", 415},
        {"application/x-www-form-urlencoded", "127.0.0.1", 415},
        {"application/json", "evil.example", 403},
        {"application/json", "127.0.0.1.evil.example", 403},
        {"application/json", "", 403},
    };
    for (const auto& c : cases) {
        auto r = ask(post(t("/input"), R"({"kind":"rclick_cur"})", c.type, c.host));
        EXPECT_EQ(r.status(), c.status) << c.type << " / " << c.host;
    }
    // An IPv6 host keeps its brackets, and the port after them has to be the server's own.
    auto ok = ask(post(t("/input"), R"({"kind":"rclick_cur"})", "application/json", "[::1]:" + std::to_string(port)));
    EXPECT_EQ(ok.status(), 204);
    // The two table rows with 204 and the [::1] request, each a press and a release.
    EXPECT_EQ(sink->take().size(), 6u);  // three right clicks got through
}

TEST_F(ServerTest, InputIsInjectedOnlyWhenAllowedAndWhole) {
    start();
    // In mode 0 even a well-formed click is refused, and nothing may reach the sink.
    live->mode = 0;
    auto r = ask(post(t("/input"), R"({"kind":"click","x":0.5,"y":0.5})"));
    EXPECT_EQ(r.status(), 403);
    EXPECT_TRUE(sink->take().empty());

    live->mode = 2;
    r = ask(post(t("/input"), R"({"kind":"click","x":0.5,"y":0.5})"));
    EXPECT_EQ(r.text, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    // 0.5 * 1920 = 960 and 0.5 * 1080 = 540. The move comes before the press, so the click lands
    // at the new place.
    EXPECT_EQ(sink->take(), Events({"move_to 960 540", "left down", "left up"}));

    // Requests with a wrong type, an unknown kind or no body are refused as a whole: no event may
    // be left over from a half-understood one.
    EXPECT_EQ(ask(post(t("/input"), R"({"kind":"click","x":"a"})")).status(), 400);
    EXPECT_EQ(ask(post(t("/input"), R"({"kind":"nothing"})")).status(), 400);
    EXPECT_EQ(ask(post(t("/input"), "")).status(), 400);
    EXPECT_TRUE(sink->take().empty());

    // A request split across TCP segments (head, then body 200 ms later) is read whole.
    const std::string whole = post(t("/input"), R"({"kind":"key","key":"enter"})");
    // The index just past the blank line, so the first piece is exactly the head and the body
    // follows in two more.
    const std::size_t cut = whole.find("\r\n\r\n") + 4;
    auto split = raw_request(port, {whole.substr(0, cut), whole.substr(cut, 5), whole.substr(cut + 5)}, 100ms);
    EXPECT_EQ(split.status(), 204);
    // One press and one release of the key; a body handled twice would give four events.
    EXPECT_EQ(sink->take().size(), 2u);

    // Oversized bodies are refused without being read.
    const std::string big(20000, ' ');
    EXPECT_EQ(ask(post(t("/input"), "{\"kind\":\"text\",\"text\":\"" + big + "\"}")).status(), 413);
    // The limit holds for heads as well: one header of 10000 bytes gets the same 413 as the body
    // of more than 20000.
    auto huge_head =
        ask("GET /state?t=" + std::string(TOKEN) + " HTTP/1.1\r\nX: " + std::string(10000, 'a') + "\r\n\r\n");
    EXPECT_EQ(huge_head.status(), 413);
    EXPECT_TRUE(sink->take().empty());
}

TEST_F(ServerTest, SilentAndIncompleteClientsAreDroppedAfterTheReadTimeout) {
    ServerLimits limits;
    // Short enough for the test to wait out. The bound of 2 s below leaves room for a busy machine
    // and still shows that the connection ends by time-out.
    limits.read_timeout = 300ms;
    start(limits);
    IdleConnection silent(port);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = silent.read_all(3s);
    EXPECT_TRUE(r.closed);
    EXPECT_TRUE(r.text.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);

    live->mode = 1;
    const std::string whole = post(t("/input"), R"({"kind":"lclick_cur"})");
    // Content-Length promises three bytes more than are sent. The server has to wait for them,
    // then closes without an answer and without injecting the click.
    auto partial = raw_request(port, {whole.substr(0, whole.size() - 3)});  // body never completes
    EXPECT_TRUE(partial.closed);
    EXPECT_TRUE(partial.text.empty());
    EXPECT_TRUE(sink->take().empty());
}

TEST_F(ServerTest, ViewOnlyLockAndStopReleaseTheHeldButton) {
    start();
    live->mode = 2;
    EXPECT_EQ(ask(post(t("/input"), R"({"kind":"down","x":0,"y":0})")).status(), 204);
    EXPECT_TRUE(input->left_held());
    // Drops the events of the press, so that the next take() shows just what the mode change
    // causes.
    sink->take();
    // Going to view-only has to let go of the button, since the client's own "up" would be refused
    // from then on and the button would stay down.
    EXPECT_EQ(ask(post(t("/state"), R"({"mode":0})")).status(), 200);
    EXPECT_FALSE(input->left_held());
    EXPECT_EQ(sink->take(), Events({"left up"}));

    live->mode = 1;
    // Holds the button once more, this time for the stop to release.
    EXPECT_EQ(ask(post(t("/input"), R"({"kind":"ldown_cur"})")).status(), 204);
    sink->take();
    // A request whose body arrives only after the stop presses nothing any more.
    const std::string late = post(t("/input"), R"({"kind":"ldown_cur"})");
    // Splits the request after its head, so the server is left waiting for the body when the stop
    // comes.
    const std::size_t cut = late.find("\r\n\r\n") + 4;
    // The server says when it has read a head.
    auto log_sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    log_sink->set_pattern("%v");
    auto logger = tesk::runtime::logger("tesk_app::pc_monitor");
    const auto level = logger->level();
    logger->sinks().push_back(log_sink);
    // Lowered so that the server's message reaches the added sink; the old level is put back
    // below.
    logger->set_level(spdlog::level::debug);
    IdleConnection pending(port);
    ASSERT_GT(::send(pending.fd(), late.data(), cut, MSG_NOSIGNAL), 0);
    // Without this wait the stop could come before the server had read the head, and the test
    // would miss the case it is about.
    const bool head_read = eventually([&] {
        for (const auto& line : log_sink->last_formatted())
            if (line.find("pc monitor request head read") != std::string::npos) return true;
        return false;
    });
    // Silenced rather than removed: a runtime thread may still be walking the logger's sinks.
    log_sink->set_level(spdlog::level::off);
    logger->set_level(level);
    // Checked only after the logger is restored, so a failure here doesn't leave the debug level
    // on for later tests.
    ASSERT_TRUE(head_read);
    stop.set();
    ASSERT_EQ(finished_future.wait_for(2s), std::future_status::ready);
    // The stop released the button held since before it; the pending request has added nothing.
    EXPECT_EQ(sink->take(), Events({"left up"}));
    // The server has finished, but the runtime still runs until TearDown(), so the pending
    // connection is still there to receive its body and be answered with 503.
    ASSERT_GT(::send(pending.fd(), late.data() + cut, late.size() - cut, MSG_NOSIGNAL), 0);
    EXPECT_EQ(pending.read_all(2s).status(), 503);
    EXPECT_TRUE(sink->take().empty());
    EXPECT_FALSE(input->left_held());
    // The listener is closed: nothing answers any more.
    EXPECT_TRUE(ask(get(t("/state"))).text.empty());
}

TEST_F(ServerTest, MjpegStreamReadByCurlFrameByFrame) {
    start();
    sender->send(solid_jpeg(255, 0, 0));  // current when curl connects: sent once at once
    // The port in the name keeps the files of runs at the same time apart.
    const std::string file = ::testing::TempDir() + "pcmon_stream_" + std::to_string(port) + ".bin";
    const std::string headers = file + ".head";
    // -N turns off curl's output buffering, so the file grows as parts arrive and can be polled.
    // --max-time ends curl even if the stream doesn't.
    const std::string cmd = "curl -s -N --max-time 8 -D '" + headers + "' -o '" + file +
                            "' 'http://127.0.0.1:" + std::to_string(port) + t("/stream") + "'";
    // The future's destructor waits for curl. If an assertion leaves the test early, that wait
    // comes before TearDown() sets the stop, and the time limit of 8 s is what ends it.
    auto curl = std::async(std::launch::async, [cmd] { return std::system(cmd.c_str()); });
    ASSERT_TRUE(eventually([&] { return live->open_streams.load() == 1; }));
    ASSERT_EQ(live->open_streams.load(), 1u);
    // Each picture goes out once curl has written the one before (the sender keeps only the
    // newest value).
    const auto parts_written = [&] {
        std::ifstream f(file, std::ios::binary);
        return multipart_parts(std::string((std::istreambuf_iterator<char>(f)), {})).size();
    };
    ASSERT_TRUE(eventually([&] { return parts_written() == 1; }));
    // Sent only after the first part is in the file; sent right behind the red one, it could
    // replace it in the slot and the count would never reach 4.
    sender->send(solid_jpeg(0, 255, 0));
    ASSERT_TRUE(eventually([&] { return parts_written() == 2; }));
    sender->send(solid_jpeg(0, 0, 255));
    ASSERT_TRUE(eventually([&] { return parts_written() == 3; }));
    sender->send(std::make_shared<const std::vector<std::uint8_t>>());  // an empty value sends nothing
    sender->send(solid_jpeg(255, 255, 255));                            // the next picture follows the blue
    ASSERT_TRUE(eventually([&] { return parts_written() == 4; }));
    const auto stopped = std::chrono::steady_clock::now();
    stop.set();
    EXPECT_EQ(curl.wait_for(3s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1500ms);  // the stream ended on the stop
    EXPECT_EQ(live->open_streams.load(), 0u);

    std::ifstream h(headers, std::ios::binary);
    const std::string head((std::istreambuf_iterator<char>(h)), {});
    // Compared as a whole, so an added, missing or reordered header fails the test.
    EXPECT_EQ(head,
              "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=tesk_frame\r\n"
              "Cache-Control: no-store, no-cache, must-revalidate\r\nPragma: no-cache\r\nConnection: close\r\n\r\n");
    std::ifstream f(file, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(f)), {});
    auto parts = multipart_parts(body);
    // Five values were sent and four parts are expected: the empty one must not show up as a part
    // of length 0.
    ASSERT_EQ(parts.size(), 4u);
    auto near = [](std::array<int, 3> a, std::array<int, 3> b) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(a[static_cast<std::size_t>(i)] - b[static_cast<std::size_t>(i)]) > 12) return false;
        return true;
    };
    EXPECT_TRUE(near(jpeg_centre(parts[0]), {255, 0, 0}));
    EXPECT_TRUE(near(jpeg_centre(parts[1]), {0, 255, 0}));
    EXPECT_TRUE(near(jpeg_centre(parts[2]), {0, 0, 255}));
    EXPECT_TRUE(near(jpeg_centre(parts[3]), {255, 255, 255}));
    std::remove(file.c_str());
    std::remove(headers.c_str());
}

TEST_F(ServerTest, StreamsAreCountedCappedAndEndWhenTheClientGoesOrTheSlotCloses) {
    ServerLimits limits;
    limits.max_streams = 2;
    start(limits);
    sender->send(solid_jpeg(9, 9, 9));
    // On the heap so that the test can close this client early, while `b` stays connected.
    auto a = std::make_unique<IdleConnection>(port);
    IdleConnection b(port);
    const std::string req = get(t("/stream"));
    ASSERT_GT(::send(a->fd(), req.data(), req.size(), MSG_NOSIGNAL), 0);
    ASSERT_GT(::send(b.fd(), req.data(), req.size(), MSG_NOSIGNAL), 0);
    ASSERT_TRUE(eventually([&] { return live->open_streams.load() == 2; }));
    EXPECT_EQ(live->open_streams.load(), 2u);
    // The cap of 2 is reached, so the third client gets an answer at once instead of waiting for a
    // place.
    EXPECT_EQ(ask(req).status(), 503);  // a third is refused

    a.reset();  // the client goes: the next write fails and the count drops
    std::uint8_t shade = 0;
    // Keeps sending because the server learns of the closed client by writing to it, and the first
    // write after a close can still succeed. `shade` wraps from 255 to 0, which does no harm.
    EXPECT_TRUE(eventually([&] {
        sender->send(solid_jpeg(shade++, 0, 0));
        return live->open_streams.load() == 1;
    }));
    EXPECT_EQ(live->open_streams.load(), 1u);

    // Dropping the sender closes the slot. Client `b` sees its connection end without the stop
    // signal having been set.
    sender.reset();  // the capture side is gone: the stream ends at its next wait
    auto rest = b.read_all(2s);
    EXPECT_TRUE(rest.closed);
    EXPECT_EQ(live->open_streams.load(), 0u);
}

TEST_F(ServerTest, AStalledStreamEndsOnTheWriteTimeout) {
    ServerLimits limits;
    // How long a write may stall before the stream is given up; the loop below allows 5 s for it
    // and the last check 3 s.
    limits.write_timeout = 300ms;
    start(limits);
    // A client with a small receive buffer that never reads.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set before connecting, so that it applies to the connection from the start. The less the
    // kernel holds for the client, the sooner the server's writes stall.
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string req = get(t("/stream"));
    ASSERT_GT(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), 0);
    ASSERT_TRUE(eventually([&] { return live->open_streams.load() == 1; }));
    ASSERT_EQ(live->open_streams.load(), 1u);
    // 4 MiB, far more than the client's receive buffer takes. The bytes are no picture, which
    // doesn't matter as nobody decodes them.
    const auto big = std::make_shared<const std::vector<std::uint8_t>>(4 << 20, std::uint8_t{0x55});
    const auto t0 = std::chrono::steady_clock::now();
    while (live->open_streams.load() != 0 && std::chrono::steady_clock::now() - t0 < 5s) {
        sender->send(big);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(live->open_streams.load(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    ::close(fd);
}

TEST_F(ServerTest, RequestsWithTheTokenBeyondTheCapAreTurnedAway) {
    ServerLimits limits;
    // Three idle connections are opened against a cap of 2, so if silent ones counted, the /state
    // request would already be refused.
    limits.max_connections = 2;
    start(limits);
    // Connections that have sent nothing yet take none of the places.
    IdleConnection idle_one(port);
    IdleConnection idle_two(port);
    IdleConnection idle_three(port);
    // The one acceptor takes connections in their order: this request comes after the three.
    EXPECT_EQ(ask(get(t("/state"))).status(), 200);
    // Two streams hold both places: a third request with the token is refused.
    IdleConnection a(port), b(port);
    const std::string req = get(t("/stream"));
    ASSERT_GT(::send(a.fd(), req.data(), req.size(), MSG_NOSIGNAL), 0);
    ASSERT_GT(::send(b.fd(), req.data(), req.size(), MSG_NOSIGNAL), 0);
    // Both streams must be counted before the next request, otherwise it might still find a free
    // place.
    ASSERT_TRUE(eventually([&] { return live->open_streams.load() == 2; }));
    EXPECT_EQ(ask(get(t("/state"))).status(), 503);
}

// A socket connected to the server from another loopback address (another machine's place).
int connect_from(const char* source, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        ::close(fd);
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor and has to close it; on failure it has been closed here
    // already.
    return fd;
}

TEST_F(ServerTest, AFloodOfHalfOpenConnectionsDoesNotLockThePhoneOut) {
    start();
    sender->send(solid_jpeg(0, 200, 0));
    // 200 connections from one other address, each with a head that never ends.
    std::vector<int> flood;
    for (int i = 0; i < 200; ++i) {
        const int fd = connect_from("127.0.0.2", port);
        ASSERT_GE(fd, 0);
        // Stops in the middle of the request line, so the server has neither a whole head nor a
        // token to judge by.
        const std::string partial = "GET /state?t=";
        (void)::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL);
        flood.push_back(fd);
    }
    // The one acceptor takes connections in their order: the phone's requests come after these.
    // The phone gets its page, its state and its stream, at once.
    for (int round = 0; round < 5; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(ask(get(t("/"))).status(), 200);
        EXPECT_EQ(ask(get(t("/state"))).status(), 200);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
    }
    IdleConnection stream(port);
    const std::string req = get(t("/stream"));
    ASSERT_GT(::send(stream.fd(), req.data(), req.size(), MSG_NOSIGNAL), 0);
    // The frame was published before this client connected, so the current picture has to come
    // without a new one being sent.
    auto got = stream.read_all(500ms);
    EXPECT_EQ(got.status(), 200);
    EXPECT_NE(got.text.find("--tesk_frame"), std::string::npos);
    // The flood's heads never completed: every one of them is closed on the head time-out (a
    // second; the guard is several times that).
    const auto still_open = [&] {
        int open = 0;
        for (int fd : flood) {
            char c;
            // Peeks without waiting: EAGAIN means open with nothing to read, 0 means closed by the
            // server, and other errors mean a reset. Peeking takes no data, so the poll can be
            // repeated.
            if (::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN) ++open;
        }
        return open;
    };
    EXPECT_TRUE(eventually([&] { return still_open() == 0; }, 8s)) << still_open() << " still open";
    for (int fd : flood) ::close(fd);
}

// Whether the server has closed this client socket (end of stream or reset).
bool closed_by_server(int fd) {
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
    // A byte waiting to be read gives 1 and counts as open, as does a socket with nothing to read.
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Over USB the phone's browser arrives through the bridge's reverse mapping, from 127.0.0.1 like
// any local program: half-open floods from there and from many other addresses make way for its
// requests, which send their heads at once.
TEST_F(ServerTest, HalfOpenFloodsFromThePhonesAddressAndManyOthersMakeWayForThePhone) {
    ServerLimits limits;
    limits.head_timeout = 60s;  // only the caps close the flood here
    limits.read_timeout = 60s;
    // Noted before the server starts, so the later comparison covers its listener and the
    // connections made since.
    const auto before = tesk::runtime::testing::open_descriptors();
    start(limits);
    live->mode = 2;
    std::vector<int> flood;
    const std::string partial = "GET /state?t=";
    auto open_from = [&](const std::string& source) {
        const int fd = connect_from(source.c_str(), port);
        ASSERT_GE(fd, 0) << source;
        (void)::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL);
        flood.push_back(fd);
    };
    for (int i = 0; i < 16; ++i) open_from("127.0.0.1");
    for (int i = 0; i < 200; ++i) open_from("127.0.0." + std::to_string(2 + i % 16));
    // A failed assertion inside the lambda leaves only the lambda, so the test has to stop here by
    // itself.
    if (::testing::Test::HasFatalFailure()) return;
    // Once the server has taken them all, the pending places are full and the rest closed.
    auto closed = [&] { return static_cast<std::size_t>(std::count_if(flood.begin(), flood.end(), closed_by_server)); };
    ASSERT_TRUE([&] {
        // Up to 1000 looks, 10 ms apart, about 10 s. Of the 216 connections, all but `max_pending`
        // have to be closed; with time-outs of 60 s, only the cap can have done that.
        for (int i = 0; i < 1000; ++i, std::this_thread::sleep_for(10ms))
            if (closed() == flood.size() - limits.max_pending) return true;
        return false;
    }()) << closed()
         << " of " << flood.size() << " closed";
    // The listener and the accepted connections stay out of child processes.
    EXPECT_EQ(tesk::runtime::testing::inheritable_since(before), "");

    // The flood still fills the pending places, so each of these 20 requests needs room to be made
    // for it.
    for (int round = 0; round < 5; ++round) {
        EXPECT_EQ(ask(get(t("/"))).status(), 200) << round;
        EXPECT_EQ(ask(get(t("/state"))).status(), 200) << round;
        EXPECT_EQ(ask(post(t("/state"), R"({"rot":1})")).status(), 200) << round;
        EXPECT_EQ(ask(post(t("/input"), R"({"kind":"click","x":0.5,"y":0.5})")).status(), 204) << round;
    }
    EXPECT_EQ(sink->take().size(), 15u);  // five clicks: move, press, release each
    for (int fd : flood) ::close(fd);
}

TEST_F(ServerTest, TwoHostHeadersAreRefused) {
    start();
    live->mode = 1;
    const std::string body = R"({"kind":"rclick_cur"})";
    // Written by hand to put two Host lines in one head. The first is allowed and the second
    // isn't, so a server that looked at just one of them could be led to accept the request.
    const std::string two_hosts = "POST /input?t=" + std::string(TOKEN) +
                                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n"
                                  "Content-Type: application/json\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body;
    EXPECT_EQ(ask(two_hosts).status(), 400);
    EXPECT_EQ(ask(get(t("/state"), "Host: 127.0.0.1\r\n")).status(), 400) << "a GET with a second Host too";
    EXPECT_TRUE(sink->take().empty());
}

// A client that reads 400 KB/s sees frames that are at most about two frames old, while a fast
// client at the same time gets every frame.
TEST_F(ServerTest, ASlowStreamClientStaysCloseToTheNewestFrame) {
    start();
    using Clock = std::chrono::steady_clock;
    // The common zero point: the publisher stamps frames with the time since `epoch`, and the
    // readers subtract that stamp from their own time since `epoch`.
    const auto epoch = Clock::now();
    std::atomic<bool> publishing{true};
    std::atomic<int> published{0};
    // 30 frames a second of 40 KB each, each carrying its publish time.
    std::thread publisher([&] {
        for (int k = 0; publishing.load(); ++k) {
            std::vector<std::uint8_t> frame(40'000, std::uint8_t{0x5a});
            const std::int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - epoch).count();
            // The stamp fills the first 8 bytes of the frame, where the reader copies it out
            // again.
            std::memcpy(frame.data(), &us, sizeof us);
            sender->send(std::make_shared<const std::vector<std::uint8_t>>(std::move(frame)));
            published.fetch_add(1);
            // Sleeps until a fixed point rather than for a fixed time, so the cost of building a
            // frame doesn't add up: frame 30 is due at 990 ms however long the ones before took.
            std::this_thread::sleep_until(epoch + (k + 1) * 33ms);
        }
    });
    // Reads the stream for `run`, at most `rate` bytes a second (0: as fast as it can), and
    // returns the age of each frame when it was read completely, in milliseconds.
    auto read_stream = [&](std::size_t rate, std::chrono::milliseconds run) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Keeps the backlog in the kernel small. Frames waiting there are already sent and grow
        // old, and the server can no longer replace them with newer ones.
        const int rcvbuf = 64 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::vector<double> ages;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return ages;
        const std::string req = get(t("/stream"));
        (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        std::string data;
        std::size_t parsed = 0;
        const auto start = Clock::now();
        std::size_t taken = 0;
        char buf[4096];
        while (Clock::now() - start < run) {
            if (rate > 0) {
                // The bytes that may have been read by now: after half a second at 400000 a
                // second, 200000. A reader ahead of that sleeps 2 ms and looks again.
                const auto allowed = static_cast<std::size_t>(
                    std::chrono::duration<double>(Clock::now() - start).count() * static_cast<double>(rate));
                if (taken >= allowed) {
                    std::this_thread::sleep_for(2ms);
                    continue;
                }
            }
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            taken += static_cast<std::size_t>(n);
            data.append(buf, static_cast<std::size_t>(n));
            // One read can complete several frames or none, so this takes whole frames until the
            // data runs out.
            for (;;) {
                const std::size_t head = data.find("Content-Length: ", parsed);
                const std::size_t end = head == std::string::npos ? head : data.find("\r\n\r\n", head);
                if (end == std::string::npos) break;
                const std::size_t len = std::stoul(data.substr(head + 16, end - head - 16));
                // The frame isn't complete yet. `parsed` stays where it is, so the same head is
                // found again after the next read.
                if (data.size() < end + 4 + len) break;
                std::int64_t us = 0;
                std::memcpy(&us, data.data() + end + 4, sizeof us);
                const double now_us = std::chrono::duration<double, std::micro>(Clock::now() - epoch).count();
                ages.push_back((now_us - static_cast<double>(us)) / 1000.0);
                // Continues behind the picture, so its bytes are never searched for a head.
                parsed = end + 4 + len;
            }
        }
        ::close(fd);
        return ages;
    };
    std::vector<double> fast_ages;
    // Runs beside the slow reader, so the test also shows that one client's pace doesn't hold back
    // the other.
    std::thread fast([&] { fast_ages = read_stream(0, 4000ms); });
    auto slow_ages = read_stream(400'000, 4000ms);
    fast.join();
    // Only after both readers are done: their recv() has no time-out, and without new frames they
    // could wait in it past their time.
    publishing = false;
    publisher.join();

    ASSERT_GE(slow_ages.size(), 10u);
    // Past the first second, no frame the slow client reads is older than about two of its frames
    // (each takes 100 ms to read at its rate) and a little slack.
    double worst = 0;
    // At 100 ms a frame, 4 s give about 40 frames, so leaving out the first quarter leaves out
    // about the first second.
    for (std::size_t i = slow_ages.size() / 4; i < slow_ages.size(); ++i) worst = std::max(worst, slow_ages[i]);
    EXPECT_LT(worst, 450.0) << "the slow client fell behind";
    // In 4 s about 121 frames are published, of which at least 96 have to arrive; the rest allows
    // for the reader's start and end.
    EXPECT_GE(static_cast<int>(fast_ages.size()), published.load() * 8 / 10) << "the fast client keeps full rate";
}

TEST(ServerStart, AListenerTheRuntimeCannotTakeMarksTheRunFailed) {
    tesk::runtime::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
    auto [tx, rx] = make_frame_slot();
    auto live = std::make_shared<PcMonitorLiveState>();
    std::string failure;
    bool finished = false;
    // -1 is no descriptor, so the server can't start. The callbacks write to plain locals that are
    // read right after the call, so the failure has to be reported before the call returns.
    serve_pc_monitor(runtime.executor(), -1,
                     ServerContext{.monitor = {},
                                   .stop = {},
                                   .frames = std::move(rx),
                                   .live = live,
                                   .input = nullptr,
                                   .token = TOKEN,
                                   .allowed_hosts = {},
                                   .port = 1,
                                   .limits = {},
                                   .on_failure = [&](std::string l) { failure = std::move(l); },
                                   .on_finished = [&] { finished = true; }});
    EXPECT_TRUE(live->failed.load());
    // rfind from position 0 matches only at the start, so this checks the prefix and leaves the
    // system's reason after it open.
    EXPECT_EQ(failure.rfind("Gagal menjalankan server Monitor PC: ", 0), 0u) << failure;
    EXPECT_TRUE(finished);
}

TEST(HostAllowed, NamesAndPorts) {
    const std::vector<std::string> allowed = {"127.0.0.1", "localhost", "[::1]"};
    // A name without a port is accepted, but a port that is given has to match. Names compare
    // without regard to case, and an IPv6 address without its closing bracket is refused.
    EXPECT_TRUE(host_allowed("127.0.0.1", allowed, 27190));
    EXPECT_TRUE(host_allowed("127.0.0.1:27190", allowed, 27190));
    EXPECT_TRUE(host_allowed("LOCALHOST:27190", allowed, 27190));
    EXPECT_TRUE(host_allowed("[::1]:27190", allowed, 27190));
    EXPECT_FALSE(host_allowed("127.0.0.1:80", allowed, 27190));
    EXPECT_FALSE(host_allowed("[::1", allowed, 27190));
    EXPECT_FALSE(host_allowed("example.com:27190", allowed, 27190));
    EXPECT_FALSE(host_allowed("", allowed, 27190));
}

TEST(SplitHttpRequest, HeadAndBody) {
    auto s = split_http_request("POST / HTTP/1.1\r\nA: b\r\n\r\n{\"x\":1}");
    ASSERT_TRUE(s.has_value());
    // The blank line belongs to neither side: the last header loses its line end, and the body
    // starts right after.
    EXPECT_EQ(s->head, "POST / HTTP/1.1\r\nA: b");
    EXPECT_EQ(s->body, "{\"x\":1}");
    // One line end doesn't finish a head. No value means that more has to be read, which differs
    // from a request with an empty body.
    EXPECT_FALSE(split_http_request("GET / HTTP/1.1\r\n").has_value());
}
