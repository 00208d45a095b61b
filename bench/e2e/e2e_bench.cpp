// What users get, measured from outside: the real executable mirroring a 1080 x 2400 H.264
// stream from the fake device, and ffplay (-fflags nobuffer -flags low_delay -framedrop)
// showing the same stream in a window of the same size, alternated at 30 and 60 fps. Every
// picture carries its number as a row of blocks; the sender notes when it sent each picture,
// and XShm grabs of the window read the number back, which gives the age of the picture on
// screen and how many pictures were shown. CPU time and RSS come from /proc.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/fake-device/media_source.hpp"
// Xlib's macros (None, Bool, ...) come after the headers that use those names.
#include "tesk-app/tests/x11_client.hpp"
#include <X11/extensions/XShm.h>

// Declared by hand, as POSIX leaves it to the program; spawn() copies the parent's environment
// from it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Must agree with the recorded streams: the scenario passes these sizes on, and the position of
// each stamp block is worked out from them.
constexpr int FRAME_W = 1080, FRAME_H = 2400;
// 16 blocks of 67.5 pixels make up the 1080 of the width. Row 48 is the middle of the 96 stamped
// rows, as far as possible from the edges that scaling blurs.
constexpr double BLOCK = 67.5, STAMP_ROW = 48;  // stamp blocks: 16 across the top 96 rows
// At 60 fps this is about 480 pictures, far below the 4096 numbers a 12-bit stamp can tell apart,
// so no number comes twice within one measurement.
constexpr auto MEASURE = 8s;
constexpr const char* MIRROR_TITLE = "Tesk Halvane — Mirror";
constexpr const char* FFPLAY_TITLE = "tesk-bench-ffplay";

// Ages are differences between a send time and a grab time, so both must come from the same clock.
// It is a steady one, so setting the system time during a run does not disturb them.
std::int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// Polls about every 20 ms. The condition is tried before the limit is looked at, so it runs at
// least once, and one that already holds returns without sleeping. The limit is not checked during
// a call, so a slow condition can overrun it.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Reads up to the end of the stream and not by file size, because files under /proc report a size
// of 0. A file that cannot be opened gives an empty string, which lets callers poll for files not
// written yet.
std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
}

// CPU seconds (user + system) of a process and its threads.
double cpu_seconds(pid_t pid) {
    std::string s = read_text("/proc/" + std::to_string(pid) + "/stat");
    // The second field is the command name in parentheses, and it may itself contain spaces or
    // parentheses. Splitting therefore starts after the last ")"; adding 2 also skips the blank
    // and lands on field 3.
    const auto close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream in(s.substr(close + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    // i is the field number from proc(5), which is why it starts at 3. Fields 14 and 15 are user
    // and system time in clock ticks: 250 + 50 ticks at 100 per second give 3.0 seconds.
    for (int i = 3; i <= 15 && in >> f; ++i) {
        if (i == 14) utime = std::stoull(f);
        if (i == 15) stime = std::stoull(f);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The value in the status file is in kB, and stod skips the blanks before the number and stops at
// the unit: 204800 kB gives 200 MiB. Without such a line, as for a process that has ended, the
// result is 0.
double rss_mib(pid_t pid) {
    std::istringstream in(read_text("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// Starts args[0], which must be a path since posix_spawn does not search PATH, with the parent's
// environment overlaid by env. Output and errors are appended to out. Returns -1 when the start
// fails. The arguments are taken by value because argv needs pointers to writable characters.
pid_t spawn(std::vector<std::string> args, const std::map<std::string, std::string>& env, const fs::path& out,
            int stdin_fd = -1) {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        // An inherited variable that env also sets is dropped, so each overridden name appears
        // once; with two entries it would be open which one the child reads.
        if (!env.contains(kv.substr(0, kv.find('=')))) entries.push_back(kv);
    }
    for (auto& [k, v] : env) entries.push_back(k + "=" + v);
    // The pointers are collected only after entries is complete, since a later push_back could
    // move the strings they point into.
    std::vector<char*> envp, argv;
    for (auto& s : entries) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The actions run in the child in this order: descriptor 1 must be the log file before 2 is
    // made a copy of it.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stdin_fd, 0);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so any value other than 0 is a failure.
    if (posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Asks the process to end, polls for up to 5 seconds (100 times 50 ms), then kills it. Both paths
// wait for the process, so no zombie remains. The guard at the top matters because kill() with 0
// or -1 would signal a whole group or every process it may reach.
void end_process(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(50ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

using tesk::app::testing::X11;

// Grabs of one window through shared memory: the screen where the window lies (a GL window may
// have another depth than the screen), cut to the screen.
class Grabber {
public:
    // When the window lies outside the screen or no image can be made, image_ stays null: grab()
    // then returns false, and save() and the destructor do nothing. light() does use the image, so
    // it may be called only after a successful grab.
    Grabber(Display* d, Window w, int width, int height) : d_(d) {
        const int screen = DefaultScreen(d);
        Window child = 0;
        XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x_, &y_, &child);
        // Cuts the grab at the right and bottom edges, because a request reaching past the screen
        // is an X error. A 346-wide window at x = 1800 on a 1920-wide screen is grabbed 120 wide.
        width = std::min(width, DisplayWidth(d, screen) - x_);
        height = std::min(height, DisplayHeight(d, screen) - y_);
        if (width <= 0 || height <= 0 || x_ < 0 || y_ < 0) return;
        image_ = XShmCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap,
                                 nullptr, &info_, static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (!image_) return;
        // Sized by bytes_per_line and not by width, since rows may be padded.
        info_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * height, IPC_CREAT | 0600);
        info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
        info_.readOnly = False;
        XShmAttach(d, &info_);
        // The server has to have attached before the segment is marked for removal in the next
        // line. Once marked, the system frees it when the last side detaches, even if this process
        // dies without running the destructor.
        XSync(d, False);
        shmctl(info_.shmid, IPC_RMID, nullptr);
    }
    ~Grabber() {
        if (!image_) return;
        // The server lets go of the segment first, then the image structure goes, and only then is
        // the memory unmapped here.
        XShmDetach(d_, &info_);
        XDestroyImage(image_);
        shmdt(info_.shmaddr);
    }
    // Copies from the root window, so anything lying over the target would be read in its place.
    // This is why callers raise the window before measuring.
    bool grab() { return image_ && XShmGetImage(d_, DefaultRootWindow(d_), image_, x_, y_, AllPlanes); }
    // The grab as a PPM file, for a person to look at.
    void save(const fs::path& p) const {
        if (!image_) return;
        std::ofstream out(p, std::ios::binary);
        // The header of a binary PPM with 255 as the largest value; the pixels follow as three
        // bytes each, with no padding at the end of a row.
        out << "P6\n" << image_->width << " " << image_->height << "\n255\n";
        for (int y = 0; y < image_->height; ++y)
            for (int x = 0; x < image_->width; ++x) {
                const unsigned long v = XGetPixel(image_, x, y);
                const char rgb[3] = {static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                                     static_cast<char>(v & 0xFF)};
                out.write(rgb, 3);
            }
    }
    // Brightness 0-255 of a pixel.
    int light(int x, int y) const {
        // -1 cannot be mistaken for black, which is 0; read_stamp gives up when it sees it.
        if (x < 0 || y < 0 || x >= image_->width || y >= image_->height) return -1;
        const unsigned long p = XGetPixel(image_, x, y);
        // The plain mean of the three channels: white gives 255, pure red 85.
        return static_cast<int>(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 3;
    }

private:
    Display* d_;
    int x_ = 0, y_ = 0;
    XImage* image_ = nullptr;
    XShmSegmentInfo info_{};
};

// Where the picture lies in the window: contained in the area below `top`.
struct PictureArea {
    // x0 and y0 are the picture's top left corner in window pixels; scale is window pixels per
    // stream pixel.
    double x0, y0, scale;
};
// The smaller of the two scales makes the picture fit both ways, and the space left over is split
// evenly. For a 346 x 800 window with top = 32, the scales are 0.3204 and 0.32; with 0.32 the
// picture is 345.6 x 768, at x0 = 0.2 and y0 = 32.
PictureArea contained(int width, int height, int top) {
    const double aw = width, ah = height - top;
    const double s = std::min(aw / FRAME_W, ah / FRAME_H);
    return {(aw - FRAME_W * s) / 2, top + (ah - FRAME_H * s) / 2, s};
}

// The picture number in the grab, when the stamp reads right.
std::optional<int> read_stamp(const Grabber& g, const PictureArea& a) {
    int bits[16];
    for (int i = 0; i < 16; ++i) {
        // Samples the middle of each block. With x0 = 0.2, y0 = 32 and scale 0.32, block 1 is read
        // at x = 0.2 + 1.5 * 67.5 * 0.32 = 32.6, cut to 32, and y = 32 + 48 * 0.32 = 47.36, cut to
        // 47.
        const int v =
            g.light(static_cast<int>(a.x0 + (i + 0.5) * BLOCK * a.scale), static_cast<int>(a.y0 + STAMP_ROW * a.scale));
        if (v < 0) return std::nullopt;
        bits[i] = v >= 128 ? 1 : 0;
    }
    // The last four blocks carry the fixed pattern 1, 0, 1, 0. A window that is still one plain
    // colour cannot match it, so it is not taken for picture 0 or 4095.
    if (bits[12] != 1 || bits[13] != 0 || bits[14] != 1 || bits[15] != 0) return std::nullopt;
    int n = 0;
    // The first block is the lowest bit: blocks 0 and 2 bright and the rest dark give 1 + 4 = 5.
    for (int i = 0; i < 12; ++i) n |= bits[i] << i;
    return n;
}

// Outcome of one run. The figures count only when ok is true; otherwise failure says what went
// wrong. width and height may be set even then, and main uses them to size ffplay's window.
struct Result {
    bool ok = false;
    std::string failure;
    double cpu_ms_per_shown = 0, shown_per_s = 0, age_p50_ms = 0, age_p99_ms = 0, rss = 0;
    double fresh_rss = 0, idle_rss = 0;  // the program only
    double held_cpu_per_s = 0;           // the program only, with TESK_E2E_HOLD (ms per second)
    int width = 0, height = 0;
};

// Grabs the window for MEASURE once a stamp reads; `sent` gives each picture's send time.
void measure(X11& x, Window w, pid_t pid, int top, const std::function<std::optional<std::int64_t>(int)>& sent,
             Result& r, const fs::path& dump) {
    // Stored before anything can fail, so the size is known to the caller even when no stamp is
    // read.
    auto [width, height] = x.size(w);
    r.width = width;
    r.height = height;
    Grabber g(x.get(), w, width, height);
    const PictureArea area = contained(width, height, top);
    // Waits for the first readable picture before timing begins, so start-up time and its CPU are
    // not charged to the measurement. On failure the last grab is kept as a file.
    if (!wait_for([&] { return g.grab() && read_stamp(g, area).has_value(); }, 20s)) {
        r.failure = "no stamp read from the window (last grab: " + dump.string() + ")";
        g.save(dump);
        return;
    }
    std::vector<std::pair<std::int64_t, int>> seen;
    const double cpu0 = cpu_seconds(pid);
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < MEASURE) {
        if (g.grab()) {
            // The time is taken right after the grab and before the stamp is decoded, so decoding
            // does not add to the age.
            const std::int64_t t = now_us();
            // A picture is recorded once for each grab that shows it, and its age grows while it
            // stays. The percentiles thus describe what is on screen at any moment, and a picture
            // that stays longer weighs more.
            if (auto n = read_stamp(g, area)) seen.emplace_back(t, *n);
        }
        std::this_thread::sleep_for(2ms);
    }
    const double cpu = cpu_seconds(pid) - cpu0;
    // The real elapsed time is used, since the last turn of the loop can run past MEASURE.
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    r.rss = rss_mib(pid);
    std::set<int> pictures;
    std::vector<double> ages;
    for (auto [t, n] : seen) {
        // The set counts each number once however often it was grabbed. A picture whose send time
        // is not known still counts as shown but adds no age.
        pictures.insert(n);
        if (auto s = sent(n)) ages.push_back(static_cast<double>(t - *s) / 1000.0);
    }
    if (pictures.size() < 2 || ages.empty()) {
        r.failure = "too few pictures read";
        return;
    }
    std::sort(ages.begin(), ages.end());
    // With 200 ages sorted, p50 is the one at index 100 and p99 the one at index 198.
    r.age_p50_ms = ages[ages.size() / 2];
    r.age_p99_ms = ages[std::min(ages.size() - 1, ages.size() * 99 / 100)];
    r.shown_per_s = static_cast<double>(pictures.size()) / secs;
    // Divided by the pictures shown, not by those sent, so dropping pictures does not make a
    // player look cheaper. 2.4 seconds of CPU over 240 pictures is 10 ms each.
    r.cpu_ms_per_shown = cpu * 1000.0 / static_cast<double>(pictures.size());
    r.ok = true;
}

fs::path fixture(int fps) {
    return fs::path(TESK_E2E_FIXTURE_DIR) / ("stamped_1080x2400_" + std::to_string(fps) + ".mkv");
}

// Reads lines of a name, a blank and a value: "devices 1" becomes the entry "devices" with "1". A
// later line replaces an earlier one with the same name, and lines whose first word is exactly
// "log" are left out. A missing file gives an empty map, so callers can poll it from the start.
std::map<std::string, std::string> read_probe(const fs::path& p) {
    std::map<std::string, std::string> out;
    std::istringstream in(read_text(p));
    std::string line;
    while (std::getline(in, line)) {
        const auto sp = line.find(' ');
        if (sp != std::string::npos && line.compare(0, sp, "log") != 0) out[line.substr(0, sp)] = line.substr(sp + 1);
    }
    return out;
}

// The probe gives a control's left, top, width and height; the click goes to the middle, so "10 20
// 80 30" is clicked at 50, 35. True means only that the control was listed, so callers wait for
// the effect themselves.
bool click_control(X11& x, Window w, const fs::path& probe, const std::string& id) {
    const auto p = read_probe(probe);
    if (!p.contains(id)) return false;
    std::istringstream in(p.at(id));
    float bx = 0, by = 0, bw = 0, bh = 0;
    in >> bx >> by >> bw >> bh;
    x.click_at(w, static_cast<int>(bx + bw / 2), static_cast<int>(by + bh / 2));
    return true;
}

Result run_program(X11& x, int fps, const fs::path& root) {
    Result r;
    // Removes what an earlier run left, since an old probe or send log would be taken for this
    // run's.
    fs::remove_all(root);
    fs::create_directories(root / "rt");
    // The XDG base directory specification asks for a runtime directory that only its owner can
    // use.
    fs::permissions(root / "rt", fs::perms::owner_all, fs::perm_options::replace);
    const fs::path send_log = root / "send.log";
    json scenario = {
        {"root", root.string()},
        {"devices",
         json::array(
             {{{"serial", "fake-1"}, {"state", "device"}, {"extra", "product:fake model:Fake_Phone device:fake"}}})},
        {"server", {{"command", json::array({TESK_FAKE_DEVICE_PATH})}}},
        {"fake_device",
         {{"video",
           {{"file", fixture(fps).string()},
            {"codec", "h264"},
            {"width", FRAME_W},
            {"height", FRAME_H},
            {"pace", "realtime"},
            {"end", "hold"},
            {"send_log", send_log.string()}}}}}};
    std::ofstream(root / "scenario.json") << scenario.dump(2);
    // Placeholder content is enough here, as the scenario names the fake device's executable as
    // the server command.
    std::ofstream(root / "tesk-server.jar") << "jar";
    const fs::path probe = root / "probe.txt";
    // Scale 1 keeps the probe's coordinates and the 32-pixel strip above the picture in window
    // pixels, and the x11 driver is needed because the grabs go through the X server.
    const std::map<std::string, std::string> env = {{"ADB_PATH", TESK_FAKE_ADB_PATH},
                                                    {"FAKE_ADB_SCENARIO", (root / "scenario.json").string()},
                                                    {"TESK_SERVER_PATH", (root / "tesk-server.jar").string()},
                                                    {"XDG_RUNTIME_DIR", (root / "rt").string()},
                                                    {"TESK_UI_PROBE", probe.string()},
                                                    {"TESK_UI_SCALE", "1"},
                                                    {"TESK_LOG", "warn"},
                                                    {"SDL_VIDEODRIVER", "x11"},
                                                    {"SDL_AUDIODRIVER", "dummy"},
                                                    {"LOCALAPPDATA", (root / "appdata").string()}};
    const pid_t pid = spawn({TESK_HALVANE_PATH}, env, root / "stdout.log");
    if (pid <= 0) {
        r.failure = "cannot start the program";
        return r;
    }
    // Ends the program on each way out of this function, including the early failures below.
    struct End {
        pid_t pid;
        ~End() { end_process(pid); }
    } end{pid};
    Window main = 0;
    if (!wait_for([&] { return (main = x.viewable_of(pid, "Tesk Halvane")) != 0; }, 20s) ||
        !wait_for([&] { return read_probe(probe)["devices"] == "1"; }, 15s)) {
        r.failure = "the main window or the fake phone did not come";
        return r;
    }
    std::this_thread::sleep_for(1s);  // settled
    // The baseline for idle_rss, so it has to be read before mirroring starts.
    r.fresh_rss = rss_mib(pid);
    if (!click_control(x, main, probe, "ck-btn-go")) {
        r.failure = "no start control";
        return r;
    }
    Window mirror = 0;
    if (!wait_for([&] { return (mirror = x.viewable_of(pid, MIRROR_TITLE)) != 0; }, 20s)) {
        r.failure = "no mirror window";
        return r;
    }
    x.raise(mirror);
    std::this_thread::sleep_for(500ms);  // the fit to the stream
    std::map<int, std::int64_t> sent;
    // The log is read again only when a number is not yet known, and then as a whole. measure()
    // asks for send times after its timed loop, so this reading does not disturb the grabs. A
    // number still missing gives no age.
    auto sent_at = [&](int n) -> std::optional<std::int64_t> {
        if (!sent.contains(n)) {
            std::istringstream in(read_text(send_log));
            long long k = 0, us = 0;
            while (in >> k >> us) sent[static_cast<int>(k)] = us;
        }
        auto it = sent.find(n);
        if (it == sent.end()) return std::nullopt;
        return it->second;
    };
    const auto mirror_at = Clock::now();
    // The picture starts 32 pixels below the window's top; main takes off the same 32 when it
    // sizes ffplay's window.
    measure(x, mirror, pid, 32, sent_at, r, root / "grab.ppm");
    // TESK_E2E_HOLD=1: also the program's CPU per second once the stream has ended and the
    // last picture stays (the per-second cost of mirroring with nothing new to show).
    if (std::getenv("TESK_E2E_HOLD")) {
        // Counted from when the mirror appeared and not from the end of measure(), whose length
        // depends on how soon the first stamp was read. The CPU used over the next 6 seconds is
        // then given per second: 0.3 s becomes 50 ms.
        std::this_thread::sleep_until(mirror_at + 27s);
        const double c0 = cpu_seconds(pid);
        std::this_thread::sleep_for(6s);
        r.held_cpu_per_s = (cpu_seconds(pid) - c0) * 1000.0 / 6.0;
    }
    if (!click_control(x, main, probe, "btn-stop-mirroring") ||
        !wait_for([&] { return read_probe(probe)["state"] == "0"; }, 15s)) {
        // measure() may already have set ok, but a session that does not stop makes the whole run
        // count as failed.
        r.ok = false;
        r.failure = "the session did not stop";
        return r;
    }
    std::this_thread::sleep_for(2s);  // what the end gives back
    r.idle_rss = rss_mib(pid);
    return r;
}

// Plays the same stream in ffplay. Here this process is the sender: a thread writes the packets
// into a pipe and notes the send times in memory, where run_program reads them from the fake
// device's log.
Result run_ffplay(X11& x, int fps, int width, int height, const fs::path& root) {
    Result r;
    fs::create_directories(root);
    auto media = tesk::fake::open_media(fixture(fps).string(), "h264");
    if (!media) {
        r.failure = "cannot read the stream";
        return r;
    }
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return r;
    const std::string rate = std::to_string(fps);
    // ffplay reads the pipe's read end as its standard input. A raw H.264 stream has no container
    // time stamps, so the rate is given on the command line, and the window takes the size of the
    // program's picture area.
    const pid_t pid =
        spawn({TESK_FFPLAY_PATH,
               "-hide_banner",
               "-loglevel",
               "error",
               "-fflags",
               "nobuffer",
               "-flags",
               "low_delay",
               "-framedrop",
               "-an",
               "-f",
               "h264",
               "-framerate",
               rate,
               "-x",
               std::to_string(width),
               "-y",
               std::to_string(height),
               "-window_title",
               FFPLAY_TITLE,
               "-i",
               "pipe:0"},
              {{"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"}}, root / "ffplay.log", pipe_fds[0]);
    ::close(pipe_fds[0]);
    struct End {
        pid_t pid;
        int fd;
        ~End() {
            if (fd >= 0) ::close(fd);
            end_process(pid);
        }
    } end{pid, pipe_fds[1]};
    // One slot per packet, sized once because atomics cannot be moved. 0 means not sent yet. Slots
    // are filled by picture number, and configuration packets take none, so some at the end may
    // stay 0.
    std::vector<std::atomic<std::int64_t>> sent(media->packets.size());
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        // The same pacing as the fake device: each picture at its time stamp.
        const auto t0 = Clock::now();
        std::optional<std::uint64_t> first;
        int n = 0;
        for (const auto& p : media->packets) {
            if (stop) return;
            // Configuration packets go out at once and have no picture number. The first picture's
            // time stamp is the zero point, so one stamped 33,333 us later is sent 33.3 ms after
            // t0. Waiting for absolute times keeps small delays from adding up.
            if (!p.config) {
                if (!first) first = p.pts_us;
                std::this_thread::sleep_until(t0 + std::chrono::microseconds(p.pts_us - *first));
            }
            // A write to a pipe may take only part of the data, so the rest is sent in further
            // turns. An error or a write of nothing ends the thread.
            std::size_t off = 0;
            while (off < p.data.size()) {
                const ssize_t w = ::write(end.fd, p.data.data() + off, p.data.size() - off);
                if (w <= 0) return;
                off += static_cast<std::size_t>(w);
            }
            // Stored once the whole picture is in the pipe. n counts pictures from 0 in sending
            // order and must agree with the numbers stamped in them.
            if (!p.config) sent[static_cast<std::size_t>(n++)].store(now_us());
        }
    });
    Window w = 0;
    if (wait_for([&] { return (w = x.viewable_of(pid, FFPLAY_TITLE)) != 0; }, 20s)) {
        x.raise(w);
        // Top is 0 because ffplay's picture uses its whole window.
        measure(
            x, w, pid, 0,
            [&](int n) -> std::optional<std::int64_t> {
                if (n < 0 || static_cast<std::size_t>(n) >= sent.size() || sent[n].load() == 0) return std::nullopt;
                return sent[static_cast<std::size_t>(n)].load();
            },
            r, root / "grab.ppm");
    } else {
        r.failure = "no ffplay window";
    }
    stop = true;
    ::close(end.fd);
    end.fd = -1;
    // The thread refers to local variables here, so it must have finished before they are
    // destroyed.
    sender.join();
    return r;
}

void print_pair(int fps, const Result& ours, const Result& peer) {
    // The program's figure over ffplay's, or 0 when there is nothing to divide by. 12 ms against
    // 10 ms gives 1.20. For pictures per second a higher ratio is better, for the other rows a
    // lower one.
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("\n%d fps, window %d x %d (ffplay %d x %d):\n", fps, ours.width, ours.height, peer.width, peer.height);
    if (!ours.ok || !peer.ok) {
        std::printf("  not measured: program %s, ffplay %s\n", ours.ok ? "ok" : ours.failure.c_str(),
                    peer.ok ? "ok" : peer.failure.c_str());
        return;
    }
    std::printf("  %-34s %10s %10s %8s\n", "", "program", "ffplay", "ratio");
    std::printf("  %-34s %10.1f %10.1f %8.2f  (goal 1.2 or less)\n", "CPU per shown picture (ms)",
                ours.cpu_ms_per_shown, peer.cpu_ms_per_shown, ratio(ours.cpu_ms_per_shown, peer.cpu_ms_per_shown));
    std::printf("  %-34s %10.1f %10.1f %8.2f  (goal 1.0 or more)\n", "pictures shown per second", ours.shown_per_s,
                peer.shown_per_s, ratio(ours.shown_per_s, peer.shown_per_s));
    std::printf("  %-34s %10.1f %10.1f %8.2f  (goal 1.0 or less)\n", "age on screen p50 (ms)", ours.age_p50_ms,
                peer.age_p50_ms, ratio(ours.age_p50_ms, peer.age_p50_ms));
    std::printf("  %-34s %10.1f %10.1f %8.2f  (goal 1.5 or less)\n", "age on screen p99 (ms)", ours.age_p99_ms,
                peer.age_p99_ms, ratio(ours.age_p99_ms, peer.age_p99_ms));
    std::printf("  %-34s %10.1f %10.1f %8.2f  (goal 2.0 or less)\n", "RSS while mirroring (MiB)", ours.rss, peer.rss,
                ratio(ours.rss, peer.rss));
    // This row compares the program with itself: the first column is its memory after the session,
    // the second its memory before, and ffplay has no part in it.
    std::printf("  %-34s %10.1f %10.1f %8.2f  (goal 1.2 or less)\n", "RSS idle after the session / fresh",
                ours.idle_rss, ours.fresh_rss, ratio(ours.idle_rss, ours.fresh_rss));
    if (ours.held_cpu_per_s > 0)
        std::printf("  %-34s %10.1f\n", "CPU per second, picture held (ms)", ours.held_cpu_per_s);
}

}  // namespace

int main() {
    X11 x = X11::from_environment();
    // Without a display the benchmark counts as skipped, not failed, hence the exit code 0.
    if (!std::getenv("DISPLAY") || !x.get()) {
        std::printf("bench_e2e: needs an X server (DISPLAY); skipped\n");
        return 0;
    }
    const fs::path root = fs::temp_directory_path() / ("tesk-bench-e2e-" + std::to_string(::getpid()));
    std::printf("End to end: the program against the fake device, beside ffplay on the same stream, alternated\n");
    std::printf("(%lld s measured per run, after the first picture is read)\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(MEASURE).count()));
    // The program runs first at each rate because ffplay's window size is taken from its result.
    for (int fps : {30, 60}) {
        const Result ours = run_program(x, fps, root / ("program-" + std::to_string(fps)));
        // ffplay's window: the size of the program's picture area (its window less the title bar).
        const int w = ours.width > 0 ? ours.width : 346, h = ours.height > 32 ? ours.height - 32 : 768;
        // When the program gave no size, ffplay still runs in a 346 x 768 window, which is the
        // stream at a scale of 0.32.
        const Result peer = run_ffplay(x, fps, w, h, root / ("ffplay-" + std::to_string(fps)));
        print_pair(fps, ours, peer);
        if (!ours.ok)
            std::printf("  program log: %s\n", (root / ("program-" + std::to_string(fps)) / "stdout.log").c_str());
    }
    std::error_code ec;
    // Setting TESK_BENCH_KEEP keeps the logs and any saved grabs for a look afterwards.
    if (!std::getenv("TESK_BENCH_KEEP")) fs::remove_all(root, ec);
    return 0;
}
