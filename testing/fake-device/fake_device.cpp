// A stand-in for the device-side server, for tests. It is started the way the phone's shell
// starts the real one (the fake bridge runs it for "app_process / com.tesk.server.Server ..."),
// listens on the abstract Unix socket named by socket_name=, and speaks the wire protocol:
// video, then audio, then control connections; dummy byte, device header, codec word, media
// packets from real encoded fixtures; device messages back; every control message it receives
// recorded to a file. What it does is scripted by a JSON scenario (TESK_FAKE_DEVICE_SCRIPT).
//
// Environment:
//   TESK_FAKE_DEVICE_SCRIPT  scenario file (optional; defaults apply)
//   TESK_FAKE_DEVICE_ROOT    folder standing in for the phone's file system (device paths such
//                            as /data/local/tmp live below it); default: the fake bridge's device
//                            folder (FAKE_ADB_DEVICE), else the current folder
// Under the fake bridge (FAKE_ADB_SOCKETS set) the server listens on the Unix socket
// $FAKE_ADB_SOCKETS/<socket_name>, where the bridge's forward relays to, and takes its scenario
// from the "fake_device" member of the bridge's scenario (FAKE_ADB_SCENARIO) unless
// TESK_FAKE_DEVICE_SCRIPT names one.
//
// Scenario members (all optional):
//   device_name (text), display_id (number, written to the display file for new_display=)
//   video: {file, codec "h264"|"h265"|"av1", width, height, pace "realtime"|"fast",
//           end "close"|"hold", repeat (number of passes), send_log (path), events: [...]}
//     send_log: one line per picture sent, "<picture number from 0> <steady clock, us>" (the
//             clock every process on the machine shares), for measuring a picture's age
//     events: {at: packet index, do: "rotate", width, height, file} | {at, do: "invalid_rotation",
//             width, height} | {at, do: "cut"} | {at, do: "oversized"} | {at, do: "close"} |
//             {at, do: "stall", size}: a packet header announcing `size` bytes, then nothing
//   audio: {file, codec "opus"|"aac"|"flac"|"raw", codec_word (number, overrides), pace, end}
//   no_header (bool): send the dummy byte and then nothing
//   header_bytes (number): send only this many bytes of the device header, then close
//   close_control_after_ms (number): close the control connection this long after the start
//   close_video_connections (number): accept and close this many video connections first
//   device_messages: [{after_ms, type: "clipboard", text} | {after_ms, type: "ack", sequence} |
//                     {after_ms, type: "uhid_output", id, data_hex} | {after_ms, type: "raw", hex}]
//   auto_ack (bool, default true): acknowledge every SetClipboard with its sequence
//   record (path): where received control messages and events go (JSON lines); default
//                  <root>/fake-device-<socket_name>.jsonl
//   list_apps_output, dump_icons_output (text): what the listing modes print
//   heartbeat_timeout_ms (number, default 6000)
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "testing/fake-device/media_source.hpp"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

fs::path g_root = ".";
std::mutex g_record_mutex;
std::ofstream g_record;
std::atomic<bool> g_quit{false};

fs::path device_path(std::string_view p) {
    std::string rel(p);
    while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
    return g_root / rel;
}

void record(json line) {
    std::lock_guard lock(g_record_mutex);
    if (!g_record.is_open()) return;
    g_record << line.dump() << '\n';
    g_record.flush();
}

std::string hex(const std::uint8_t* p, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

std::vector<std::uint8_t> unhex(const std::string& s) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

void put_u16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
void put_u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
void put_u64(std::vector<std::uint8_t>& b, std::uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
std::uint16_t get_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t get_u32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint64_t get_u64(const std::uint8_t* p) {
    return (std::uint64_t(get_u32(p)) << 32) | get_u32(p + 4);
}

bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}
bool write_all(int fd, const std::vector<std::uint8_t>& b) {
    return write_all(fd, b.data(), b.size());
}

bool read_all(int fd, std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

std::mutex g_control_write_mutex;

// Reads and records every control message; acknowledges clipboard messages.
void control_reader(int fd, bool auto_ack) {
    for (;;) {
        std::uint8_t type;
        if (!read_all(fd, &type, 1)) break;
        std::vector<std::uint8_t> body;
        auto need = [&](std::size_t n) {
            const auto at = body.size();
            body.resize(at + n);
            return read_all(fd, body.data() + at, n);
        };
        json msg{{"event", "control"}, {"type", type}};
        bool ok = true;
        switch (type) {
            case 0:  // inject keycode
                ok = need(13);
                if (ok)
                    msg.update({{"action", body[0]},
                                {"keycode", get_u32(&body[1])},
                                {"repeat", get_u32(&body[5])},
                                {"metastate", get_u32(&body[9])}});
                break;
            case 1: {  // inject text
                ok = need(4);
                const auto len = ok ? get_u32(body.data()) : 0;
                ok = ok && need(len);
                if (ok) msg["text"] = std::string(body.begin() + 4, body.end());
                break;
            }
            case 2:  // inject touch
                ok = need(31);
                if (ok) {
                    msg.update({{"action", body[0]},
                                {"pointer_id", get_u64(&body[1])},
                                {"x", static_cast<std::int32_t>(get_u32(&body[9]))},
                                {"y", static_cast<std::int32_t>(get_u32(&body[13]))},
                                {"screen_width", get_u16(&body[17])},
                                {"screen_height", get_u16(&body[19])},
                                {"pressure", get_u16(&body[21])},
                                {"action_button", get_u32(&body[23])},
                                {"buttons", get_u32(&body[27])}});
                }
                break;
            case 3:  // inject scroll
                ok = need(20);
                if (ok) {
                    msg.update({{"x", static_cast<std::int32_t>(get_u32(&body[0]))},
                                {"y", static_cast<std::int32_t>(get_u32(&body[4]))},
                                {"screen_width", get_u16(&body[8])},
                                {"screen_height", get_u16(&body[10])},
                                {"hscroll", static_cast<std::int16_t>(get_u16(&body[12]))},
                                {"vscroll", static_cast<std::int16_t>(get_u16(&body[14]))},
                                {"buttons", get_u32(&body[16])}});
                }
                break;
            case 4:  // back or screen on
                ok = need(1);
                if (ok) msg["action"] = body[0];
                break;
            case 9:  // display power
                ok = need(1);
                if (ok) msg["on"] = body[0];
                break;
            case 8: {  // set clipboard
                ok = need(13);
                const auto len = ok ? get_u32(&body[9]) : 0;
                ok = ok && need(len);
                if (ok) {
                    const auto seq = get_u64(body.data());
                    msg.update(
                        {{"sequence", seq}, {"paste", body[8]}, {"text", std::string(body.begin() + 13, body.end())}});
                    if (auto_ack) {
                        std::vector<std::uint8_t> ack{1};
                        put_u64(ack, seq);
                        std::lock_guard lock(g_control_write_mutex);
                        write_all(fd, ack);
                    }
                }
                break;
            }
            case 12: {  // uhid create
                ok = need(7);
                const std::size_t name_len = ok ? body[6] : 0;
                ok = ok && need(name_len + 2);
                const std::size_t desc_len = ok ? get_u16(&body[7 + name_len]) : 0;
                ok = ok && need(desc_len);
                if (ok) {
                    msg.update({{"id", get_u16(&body[0])},
                                {"vendor_id", get_u16(&body[2])},
                                {"product_id", get_u16(&body[4])},
                                {"name", std::string(body.begin() + 7,
                                                     body.begin() + 7 + static_cast<std::ptrdiff_t>(name_len))},
                                {"report_desc_len", desc_len}});
                }
                break;
            }
            case 13: {  // uhid input
                ok = need(4);
                const std::size_t len = ok ? get_u16(&body[2]) : 0;
                ok = ok && need(len);
                if (ok) msg.update({{"id", get_u16(&body[0])}, {"data", hex(body.data() + 4, len)}});
                break;
            }
            case 14:  // uhid destroy
                ok = need(2);
                if (ok) msg["id"] = get_u16(&body[0]);
                break;
            case 20:  // camera control
                ok = need(3);
                if (ok) msg.update({{"kind", body[0]}, {"value", get_u16(&body[1])}});
                break;
            default:
                record({{"event", "control_unknown"}, {"type", type}});
                ok = false;
                break;
        }
        if (!ok) break;
        std::vector<std::uint8_t> raw{type};
        raw.insert(raw.end(), body.begin(), body.end());
        msg["hex"] = hex(raw.data(), raw.size());
        record(msg);
    }
    record({{"event", "control_closed"}});
}

void device_messages(int fd, const json& list) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& m : list) {
        const auto at = t0 + std::chrono::milliseconds(m.value("after_ms", 0));
        while (std::chrono::steady_clock::now() < at && !g_quit) std::this_thread::sleep_for(5ms);
        const std::string type = m.value("type", "");
        std::vector<std::uint8_t> b;
        if (type == "clipboard") {
            const std::string text = m.value("text", "");
            b.push_back(0);
            put_u32(b, static_cast<std::uint32_t>(m.value("length", text.size())));
            b.insert(b.end(), text.begin(), text.end());
        } else if (type == "ack") {
            b.push_back(1);
            put_u64(b, m.value("sequence", 0ull));
        } else if (type == "uhid_output") {
            const auto data = unhex(m.value("data_hex", ""));
            b.push_back(2);
            put_u16(b, static_cast<std::uint16_t>(m.value("id", 1)));
            put_u16(b, static_cast<std::uint16_t>(data.size()));
            b.insert(b.end(), data.begin(), data.end());
        } else if (type == "raw") {
            b = unhex(m.value("hex", ""));
        }
        std::lock_guard lock(g_control_write_mutex);
        if (!write_all(fd, b)) return;
        record({{"event", "device_message_sent"}, {"type", type}});
    }
}

std::vector<std::uint8_t> packet_header(std::uint64_t pts, bool config, bool key, std::uint32_t size) {
    std::vector<std::uint8_t> b;
    std::uint64_t word = pts & 0x3FFFFFFFFFFFFFFFull;
    if (config) word |= 0x8000000000000000ull;
    if (key) word |= 0x4000000000000000ull;
    put_u64(b, word);
    put_u32(b, size);
    return b;
}

bool send_packet(int fd, const tesk::fake::MediaPacket& p) {
    auto h = packet_header(p.pts_us, p.config, p.keyframe, static_cast<std::uint32_t>(p.data.size()));
    h.insert(h.end(), p.data.begin(), p.data.end());
    return write_all(fd, h);
}

// Sends the packets of a media file, paced by their time stamps when asked.
// Returns false when the connection failed or an event asked to stop sending.
void hold_until_quit(int fd);

FILE* g_send_log = nullptr;  // pictures sent, when the scenario asks
std::uint64_t g_pictures_sent = 0;

bool stream_file(int fd, const std::string& file, const std::string& codec, bool realtime, int& index,
                 const json& events, const std::string& kind) {
    auto source = tesk::fake::open_media(file, codec);
    if (!source) {
        record({{"event", "error"}, {"what", "cannot open media " + file}});
        return false;
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::optional<std::uint64_t> first_pts;
    bool skip_to_key = false;
    for (const auto& p : source->packets) {
        if (g_quit) return false;
        for (const auto& e : events) {
            if (e.value("at", -1) != index) continue;
            const std::string what = e.value("do", "");
            record({{"event", "script"}, {"do", what}, {"at", index}, {"stream", kind}});
            if (what == "rotate" || what == "invalid_rotation") {
                std::vector<std::uint8_t> b;
                put_u64(b, 0x34544B5F524F5431ull);
                b.push_back(static_cast<std::uint8_t>(e.value("rotation", 1)));
                put_u32(b, e.value("width", 0u));
                put_u32(b, e.value("height", 0u));
                if (!write_all(fd, b)) return false;
                if (what == "rotate" && e.contains("file")) {
                    ++index;
                    return stream_file(fd, e["file"], codec, realtime, index, json::array(), kind);
                }
                if (what == "rotate") {
                    // As the phone does after a size change: the configuration again, then
                    // pictures from the next key frame on.
                    for (const auto& c : source->packets) {
                        if (!c.config) continue;
                        if (!send_packet(fd, c)) return false;
                        break;
                    }
                    skip_to_key = true;
                }
            } else if (what == "cut") {
                auto h = packet_header(p.pts_us, false, p.keyframe, static_cast<std::uint32_t>(p.data.size()));
                h.insert(h.end(), p.data.begin(), p.data.begin() + static_cast<std::ptrdiff_t>(p.data.size() / 2));
                write_all(fd, h);
                return false;
            } else if (what == "oversized") {
                auto h =
                    packet_header(p.pts_us, false, false, e.value("size", kind == "audio" ? 0x100001u : 0x1000001u));
                write_all(fd, h);
                return false;
            } else if (what == "close") {
                return false;
            } else if (what == "stall") {
                // Announce a packet (16 MiB unless a size is given) and send none of it.
                write_all(fd, packet_header(p.pts_us, false, false, e.value("size", 16u << 20)));
                record({{"event", "stalled"}, {"stream", kind}});
                hold_until_quit(fd);
                return false;
            }
        }
        if (skip_to_key && !p.keyframe) {
            ++index;
            continue;
        }
        if (p.keyframe) skip_to_key = false;
        if (realtime && !p.config) {
            if (!first_pts) first_pts = p.pts_us;
            const auto due = t0 + std::chrono::microseconds(p.pts_us - *first_pts);
            std::this_thread::sleep_until(due);
        }
        if (!send_packet(fd, p)) return false;
        if (g_send_log && kind == "video" && !p.config) {
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
            std::fprintf(g_send_log, "%llu %lld\n", static_cast<unsigned long long>(g_pictures_sent++),
                         static_cast<long long>(us));
            std::fflush(g_send_log);
        }
        ++index;
    }
    return true;
}

void hold_until_quit(int fd) {
    // Keep the connection open until the peer closes it or we are told to quit.
    std::uint8_t b[256];
    while (!g_quit) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            if (::recv(fd, b, sizeof b, MSG_PEEK | MSG_DONTWAIT) == 0) return;
            if (p.revents & (POLLERR | POLLHUP)) return;
        }
    }
}

int accept_one(int listener) {
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

std::map<std::string, std::string> parse_options(int argc, char** argv, std::vector<std::string>& positional) {
    std::map<std::string, std::string> opts;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const auto eq = a.find('=');
        if (eq == std::string::npos || a.rfind("--", 0) == 0) {
            positional.push_back(a);
        } else {
            opts[a.substr(0, eq)] = a.substr(eq + 1);
        }
    }
    return opts;
}

void heartbeat_watch(int timeout_ms) {
    const auto hb = device_path("/data/local/tmp/tesk-server.hb");
    bool seen = false, lost = false;
    while (!g_quit) {
        std::this_thread::sleep_for(100ms);
        struct stat st {};
        if (::stat(hb.c_str(), &st) != 0) continue;
        const auto age = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime);
        if (!seen) {
            seen = true;
            record({{"event", "heartbeat"}});
        }
        if (!lost && age > std::chrono::milliseconds(timeout_ms) + 1s) {  // mtime has 1 s steps
            lost = true;
            record({{"event", "heartbeat_lost"}});
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    if (const char* r = std::getenv("TESK_FAKE_DEVICE_ROOT")) {
        g_root = r;
    } else if (const char* d = std::getenv("FAKE_ADB_DEVICE")) {
        g_root = d;
    }
    json script = json::object();
    if (!std::getenv("TESK_FAKE_DEVICE_SCRIPT")) {
        if (const char* bridge = std::getenv("FAKE_ADB_SCENARIO")) {
            std::ifstream in(bridge);
            const json whole = in ? json::parse(in, nullptr, false) : json();
            if (whole.is_object() && whole.contains("fake_device")) script = whole["fake_device"];
        }
    }
    if (const char* s = std::getenv("TESK_FAKE_DEVICE_SCRIPT")) {
        std::ifstream in(s);
        if (in) script = json::parse(in, nullptr, false);
        if (script.is_discarded()) {
            std::fprintf(stderr, "fake device: scenario %s is not valid JSON\n", s);
            return 2;
        }
    }
    std::vector<std::string> positional;
    auto opts = parse_options(argc, argv, positional);

    for (const auto& p : positional) {
        if (p == "--list-apps") {
            std::fputs(script.value("list_apps_output", "").c_str(), stdout);
            return 0;
        }
        if (p == "--dump-icons") {
            std::fputs(script.value("dump_icons_output", "").c_str(), stdout);
            return 0;
        }
    }

    const std::string socket_name = opts.count("socket_name") ? opts["socket_name"] : "plenyx";
    const fs::path record_path = script.contains("record") ? fs::path(script["record"].get<std::string>())
                                                           : g_root / ("fake-device-" + socket_name + ".jsonl");
    fs::create_directories(record_path.parent_path());
    g_record.open(record_path, std::ios::app);
    json args = json::array();
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    record({{"event", "started"}, {"args", args}, {"pid", ::getpid()}});

    fs::create_directories(device_path("/data/local/tmp"));
    std::ofstream(device_path("/data/local/tmp/tesk-server.state")) << "running " << socket_name << "\n";
    if (opts.count("new_display")) {
        std::ofstream(device_path("/data/local/tmp/tesk-server.display")) << script.value("display_id", 2) << "\n";
    }

    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    socklen_t addr_len;
    std::string where = "@" + socket_name;
    if (const char* dir = std::getenv("FAKE_ADB_SOCKETS")) {
        // The fake bridge's forward connects to this path.
        where = (fs::path(dir) / socket_name).string();
        ::unlink(where.c_str());
        const std::size_t n = std::min(where.size(), sizeof(addr.sun_path) - 1);
        std::memcpy(addr.sun_path, where.data(), n);
        addr_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n + 1);
    } else {
        const std::size_t name_len = std::min(socket_name.size(), sizeof(addr.sun_path) - 1);
        std::memcpy(addr.sun_path + 1, socket_name.data(), name_len);
        addr_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_len);
    }
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), addr_len) != 0 || ::listen(listener, 8) != 0) {
        record({{"event", "error"}, {"what", std::string("cannot listen: ") + std::strerror(errno)}});
        std::fprintf(stderr, "fake device: cannot listen on %s: %s\n", where.c_str(), std::strerror(errno));
        return 1;
    }
    record({{"event", "listening"}, {"socket", socket_name}});

    std::thread(heartbeat_watch, script.value("heartbeat_timeout_ms", 6000)).detach();

    for (int i = 0; i < script.value("close_video_connections", 0); ++i) {
        const int fd = accept_one(listener);
        record({{"event", "accepted_and_closed"}, {"conn", "video"}});
        ::close(fd);
    }
    const int video = accept_one(listener);
    if (video < 0) return 1;
    record({{"event", "accepted"}, {"conn", "video"}});
    const std::uint8_t dummy = 0;
    write_all(video, &dummy, 1);

    const bool audio_on = opts.count("audio") == 0 || opts["audio"] == "true";
    const bool control_on = opts.count("control") == 0 || opts["control"] == "true";
    int audio = -1, control = -1;
    if (audio_on) {
        audio = accept_one(listener);
        record({{"event", "accepted"}, {"conn", "audio"}});
    }
    if (control_on) {
        control = accept_one(listener);
        record({{"event", "accepted"}, {"conn", "control"}});
    }

    const json vconf = script.value("video", json::object());
    const std::string vcodec = vconf.value("codec", opts.count("video_codec") ? opts["video_codec"] : "h264");
    if (script.value("no_header", false)) {
        hold_until_quit(video);
        return 0;
    }
    {
        std::vector<std::uint8_t> h;
        std::string name = script.value("device_name", "Fake Phone");
        name.resize(64, '\0');
        h.insert(h.end(), name.begin(), name.end());
        const std::uint32_t id = vcodec == "h265" ? 0x68323635u : vcodec == "av1" ? 0x00617631u : 0x68323634u;
        put_u32(h, vconf.value("codec_id", id));
        put_u32(h, vconf.value("width", 1080u));
        put_u32(h, vconf.value("height", 2400u));
        if (script.contains("header_bytes")) {
            h.resize(std::min<std::size_t>(h.size(), script["header_bytes"].get<std::size_t>()));
            write_all(video, h);
            record({{"event", "header_cut"}});
            ::shutdown(video, SHUT_RDWR);
            ::close(video);
            if (control >= 0) hold_until_quit(control);
            return 0;
        }
        write_all(video, h);
    }

    std::vector<std::thread> threads;
    if (control >= 0 && script.contains("close_control_after_ms")) {
        threads.emplace_back([control, ms = script["close_control_after_ms"].get<int>()] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            record({{"event", "control_cut"}});
            ::shutdown(control, SHUT_RDWR);
        });
    }
    if (control >= 0) {
        threads.emplace_back(control_reader, control, script.value("auto_ack", true));
        threads.emplace_back(device_messages, control, script.value("device_messages", json::array()));
    }
    if (audio >= 0) {
        threads.emplace_back([&script, &opts, audio] {
            const json aconf = script.value("audio", json::object());
            const std::string codec = aconf.value("codec", opts.count("audio_codec") ? opts["audio_codec"] : "opus");
            std::uint32_t word = codec == "aac"    ? 0x00616163u
                                 : codec == "flac" ? 0x666C6163u
                                 : codec == "raw"  ? 0x00726177u
                                                   : 0x6F707573u;
            word = aconf.value("codec_word", word);
            std::vector<std::uint8_t> w;
            put_u32(w, word);
            if (!write_all(audio, w)) return;
            if (aconf.contains("file")) {
                int index = 0;
                stream_file(audio, aconf["file"], codec, aconf.value("pace", "realtime") == "realtime", index,
                            aconf.value("events", json::array()), "audio");
            }
            if (aconf.value("end", "hold") == "hold") hold_until_quit(audio);
            ::shutdown(audio, SHUT_RDWR);
        });
    }

    bool keep = true;
    if (vconf.contains("send_log")) g_send_log = std::fopen(vconf["send_log"].get<std::string>().c_str(), "w");
    if (vconf.contains("file")) {
        int index = 0;
        const int repeat = vconf.value("repeat", 1);
        for (int pass = 0; pass < repeat && keep; ++pass) {
            keep = stream_file(video, vconf["file"], vcodec, vconf.value("pace", "realtime") == "realtime", index,
                               pass == 0 ? vconf.value("events", json::array()) : json::array(), "video");
        }
    }
    if (keep && vconf.value("end", "hold") == "hold") hold_until_quit(video);
    record({{"event", "video_done"}});
    ::shutdown(video, SHUT_RDWR);
    ::close(video);
    // The PC side ends the server by ending the bridge child; until then, keep serving control.
    if (control >= 0) hold_until_quit(control);
    g_quit = true;
    if (audio >= 0) ::shutdown(audio, SHUT_RDWR);
    if (control >= 0) ::shutdown(control, SHUT_RDWR);
    for (auto& t : threads) t.join();
    record({{"event", "exit"}});
    return 0;
}
