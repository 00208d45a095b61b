#pragma once
// What the end-to-end tests do on an X display as a user or a window manager would: find the
// program's windows by title, read their state, click through XTest, ask for close, minimise
// and maximise. Also a display of a test's own (Xvfb, with openbox when asked), for the cases
// that need a real window manager. Include after the gtest and JSON headers: Xlib's macros
// (None, Bool, ...) come last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace tesk::app::testing {

// Windows of other programs come and go meanwhile: a request about a window that just went
// away is not an error here.
inline int ignore_x_errors(Display*, XErrorEvent*) {
    return 0;
}

class X11 {
public:
    X11() = default;  // no display
    explicit X11(const std::string& display) : d_(XOpenDisplay(display.c_str())) { XSetErrorHandler(&ignore_x_errors); }
    // The display of $DISPLAY; none when it is unset.
    static X11 from_environment() {
        const char* d = std::getenv("DISPLAY");
        return d && *d ? X11(std::string(d)) : X11();
    }
    X11(const X11&) = delete;
    X11& operator=(const X11&) = delete;
    X11(X11&& o) noexcept : d_(std::exchange(o.d_, nullptr)) {}
    X11& operator=(X11&& o) noexcept {
        std::swap(d_, o.d_);
        return *this;
    }
    ~X11() {
        if (d_) XCloseDisplay(d_);
    }
    Display* get() const { return d_; }
    Atom atom(const char* name) const { return XInternAtom(d_, name, False); }

    std::string title(Window w) const {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        std::string s;
        if (XGetWindowProperty(d_, w, atom("_NET_WM_NAME"), 0, 1024, False, atom("UTF8_STRING"), &type, &format, &n,
                               &after, &data) == Success &&
            data) {
            s.assign(reinterpret_cast<char*>(data), n);
            XFree(data);
        } else if (char* name = nullptr; XFetchName(d_, w, &name) && name) {
            // Without _NET_WM_NAME the plain name (SDL sets only that under the C locale, and
            // then in Latin-1: the dash of the mirror window's title does not survive).
            s = name;
            XFree(name);
        }
        return s;
    }
    // Top-level windows: children of the root, and their children once (a window manager's
    // frames hold the program's windows).
    std::vector<Window> windows_titled(const std::string& t) const {
        return find([&](Window w) { return title(w) == t; });
    }
    std::vector<Window> windows_ending(const std::string& t) const {
        return find([&](Window w) { return title(w).ends_with(t); });
    }
    // The process that owns the window (_NET_WM_PID), or 0.
    long pid_of(Window w) const {
        auto v = cardinals(w, "_NET_WM_PID");
        return v.size() == 1 ? static_cast<long>(v[0]) : 0;
    }
    std::vector<Window> windows_of(pid_t pid, const std::string& t) const {
        std::vector<Window> out;
        for (Window w : windows_titled(t))
            if (pid_of(w) == pid) out.push_back(w);
        return out;
    }
    bool viewable(Window w) const {
        XWindowAttributes a{};
        return XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable;
    }
    // A viewable top-level window of the process with the title, or 0.
    Window viewable_of(pid_t pid, const std::string& t) const {
        for (Window w : windows_of(pid, t))
            if (viewable(w)) return w;
        return 0;
    }
    std::pair<int, int> size(Window w) const {
        XWindowAttributes a{};
        XGetWindowAttributes(d_, w, &a);
        return {a.width, a.height};
    }
    // The window manager's view of a window: _NET_WM_STATE atoms and the active window.
    bool has_state(Window w, const char* state) const {
        const Atom want = atom(state);
        for (unsigned long a : atoms(w, "_NET_WM_STATE"))
            if (a == want) return true;
        return false;
    }
    bool maximized(Window w) const {
        return has_state(w, "_NET_WM_STATE_MAXIMIZED_VERT") && has_state(w, "_NET_WM_STATE_MAXIMIZED_HORZ");
    }
    bool minimized(Window w) const { return has_state(w, "_NET_WM_STATE_HIDDEN") || wm_state(w) == IconicState; }
    Window active_window() const {
        auto v = atoms(DefaultRootWindow(d_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        return v.empty() ? 0 : static_cast<Window>(v[0]);
    }
    // A window manager runs (it has announced itself on the root window).
    bool managed() const { return !atoms(DefaultRootWindow(d_), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty(); }

    // What a window manager's own buttons ask for (the requests go to the root window).
    void minimize(Window w) const {
        XIconifyWindow(d_, w, DefaultScreen(d_));
        XSync(d_, False);
    }
    void maximize(Window w) const {
        client_message(w, "_NET_WM_STATE", 1 /* add */, static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_VERT")),
                       static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_HORZ")));
    }

    void raise(Window w) const {
        XRaiseWindow(d_, w);
        XSync(d_, False);
    }
    // Where a point of the window is on the screen.
    std::pair<int, int> on_screen(Window w, int x, int y) const {
        int rx = 0, ry = 0;
        Window child = 0;
        XTranslateCoordinates(d_, w, DefaultRootWindow(d_), x, y, &rx, &ry, &child);
        return {rx, ry};
    }
    // As a person would: move there, press, release (the button held for `hold`).
    void click_at(Window w, int x, int y, std::chrono::milliseconds hold = std::chrono::milliseconds(60)) const {
        const auto [rx, ry] = on_screen(w, x, y);
        pointer_to(rx, ry);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        button(true);
        std::this_thread::sleep_for(hold);
        button(false);
    }
    // A drag as a hand makes it: press at (x, y) of the window, hold, carry the pointer `steps`
    // times by (dx, dy), release there.
    void drag_from(Window w, int x, int y, int dx, int dy, int steps) const {
        const auto [rx, ry] = on_screen(w, x, y);
        pointer_to(rx, ry);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        button(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        for (int i = 1; i <= steps; ++i) {
            pointer_to(rx + dx * i, ry + dy * i);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        button(false);
    }
    // What a window manager's close button sends.
    void request_close(Window w) const {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = atom("WM_PROTOCOLS");
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(atom("WM_DELETE_WINDOW"));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d_, w, False, NoEventMask, &e);
        XSync(d_, False);
    }

private:
    void pointer_to(int rx, int ry) const {
        XTestFakeMotionEvent(d_, -1, rx, ry, 0);
        XSync(d_, False);
    }
    void button(bool down) const {
        XTestFakeButtonEvent(d_, 1, down ? True : False, 0);
        XSync(d_, False);
    }
    std::vector<Window> find(const std::function<bool(Window)>& match) const {
        std::vector<Window> out;
        std::function<void(Window, int)> walk = [&](Window w, int depth) {
            Window root = 0, parent = 0, *kids = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(d_, w, &root, &parent, &kids, &n)) return;
            for (unsigned int i = 0; i < n; ++i) {
                if (match(kids[i])) out.push_back(kids[i]);
                if (depth < 1) walk(kids[i], depth + 1);
            }
            if (kids) XFree(kids);
        };
        walk(DefaultRootWindow(d_), 0);
        return out;
    }
    std::vector<unsigned long> atoms(Window w, const char* property, Atom type = XA_ATOM) const {
        Atom actual = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> out;
        if (XGetWindowProperty(d_, w, atom(property), 0, 64, False, type, &actual, &format, &n, &after, &data) ==
                Success &&
            data) {
            if (format == 32) {
                auto* v = reinterpret_cast<unsigned long*>(data);
                out.assign(v, v + n);
            }
            XFree(data);
        }
        return out;
    }
    std::vector<unsigned long> cardinals(Window w, const char* property) const {
        return atoms(w, property, XA_CARDINAL);
    }
    long wm_state(Window w) const {
        auto v = atoms(w, "WM_STATE", atom("WM_STATE"));
        return v.empty() ? WithdrawnState : static_cast<long>(v[0]);
    }
    void client_message(Window w, const char* type, long a, long b, long c) const {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = atom(type);
        e.xclient.format = 32;
        e.xclient.data.l[0] = a;
        e.xclient.data.l[1] = b;
        e.xclient.data.l[2] = c;
        e.xclient.data.l[3] = 1;  // from a normal application
        XSendEvent(d_, DefaultRootWindow(d_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XSync(d_, False);
    }

    Display* d_ = nullptr;
};

// A display of the test's own: Xvfb picks a free number, openbox manages it when asked. Both
// end with the object (the window manager first, as an X client must end before its server).
class OwnDisplay {
public:
    // `wm_env`: more of the window manager's environment ("NAME=value"), e.g. a config home
    // of the test's own.
    explicit OwnDisplay(bool window_manager, const std::vector<std::string>& wm_env = {}) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args{"Xvfb",         "-displayfd", "3",     "-screen",   "0",
                                      "1920x1080x24", "+extension", "RANDR", "-nolisten", "tcp"};
        xvfb_ = spawn("/usr/bin/Xvfb", args, &fa);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (::poll(&p, 1, 15000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) return;
        name_ = ":" + number;
        if (!window_manager) return;
        posix_spawn_file_actions_t wa;
        posix_spawn_file_actions_init(&wa);
        posix_spawn_file_actions_addopen(&wa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&wa, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> wm{"openbox", "--sm-disable"};
        std::vector<std::string> env{"DISPLAY=" + name_};
        env.insert(env.end(), wm_env.begin(), wm_env.end());
        openbox_ = spawn("/usr/bin/openbox", wm, &wa, env);
        posix_spawn_file_actions_destroy(&wa);
    }
    ~OwnDisplay() {
        for (pid_t pid : {openbox_, xvfb_})
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
            }
    }
    OwnDisplay(const OwnDisplay&) = delete;
    OwnDisplay& operator=(const OwnDisplay&) = delete;

    // ":N", or empty when Xvfb could not be started.
    const std::string& name() const { return name_; }
    bool has_window_manager() const { return openbox_ > 0; }

private:
    static pid_t spawn(const char* path, std::vector<std::string> args, posix_spawn_file_actions_t* fa,
                       const std::vector<std::string>& extra_env = {}) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string kv(*e);
            bool replaced = false;
            for (const auto& x : extra_env)
                if (kv.substr(0, kv.find('=')) == x.substr(0, x.find('='))) replaced = true;
            if (!replaced) env.push_back(kv);
        }
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawn(&pid, path, fa, nullptr, argv.data(), envp.data()) != 0) return 0;
        return pid;
    }

    std::string name_;
    pid_t xvfb_ = 0;
    pid_t openbox_ = 0;
};

}  // namespace tesk::app::testing
