/*
 * Gives a test both ends of the library: TestAppContext builds an App over a HeadlessPlatform,
 * keeps a plain pointer to that platform, feeds input through Window and reads results from the
 * last frame or from a FakeWindow. The platform shares one FakeDisplays with the windows it opens,
 * so a changed layout also shows in windows already open. Input and queries go to the window last
 * opened or chosen with use_window, so one must be open first. The clock stands still until the
 * test or HeadlessPlatform::run moves it.
 */
#pragma once
// Headless app for tests: no SDL, no GL. Fake windows record their operations, a manual clock
// drives every timer, the executor runs when the test says so, and text has fixed advances.
#include <atomic>
#include <chrono>
#include <unordered_map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tesk-ui/app.hpp"
#include "tesk-ui/testing/stub_text.hpp"

namespace tesk::ui::testing {

// Holds a steady time, which deadlines are compared with, and a wall time. advance() moves both by
// the same amount; set_wall() changes the time of day without bringing a deadline nearer.
class ManualClock final : public Clock {
public:
    std::chrono::steady_clock::time_point now() const override { return now_; }
    std::chrono::system_clock::time_point wall_now() const override { return wall_; }
    void advance(std::chrono::nanoseconds d) {
        // The cast drops what the clock's tick cannot hold: on a clock that counts microseconds,
        // 1500 ns moves it by 1 µs.
        now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
        wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    }
    void set_wall(std::chrono::system_clock::time_point t) { wall_ = t; }

private:
    // A default-constructed time_point therefore lies an hour in the past.
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
    // A fixed start keeps results that depend on the wall time equal from run to run.
    std::chrono::system_clock::time_point wall_{std::chrono::seconds(1'700'000'000)};
};

// Shared by the fake windows of one platform: the display layout.
struct FakeDisplays {
    std::optional<Bounds> display = Bounds{{0, 0}, {1920, 1080}};
    std::optional<Bounds> primary = Bounds{{0, 0}, {1920, 1080}};
    // The display less its panels; none: the whole display.
    std::optional<Bounds> usable;
};

class FakeWindow final : public PlatformWindow {
public:
    // `displays` must not be null: the constructor body and the display queries dereference it.
    FakeWindow(const WindowOptions& o, float scale, std::shared_ptr<FakeDisplays> displays)
        : size_(o.size), scale_(scale), title_(o.title), visible_(o.show), displays_(std::move(displays)) {
        // Placed as the real platform places it: where asked, else centred on the primary display.
        if (o.position) {
            position_ = *o.position;
        } else if (const auto& p = displays_->primary) {
            // A 100 × 50 window on the default 1920 × 1080 display lands at (910, 515). With
            // neither a position nor a primary display it stays at (0, 0).
            position_ = {p->origin.x + (p->size.width - o.size.width) / 2,
                         p->origin.y + (p->size.height - o.size.height) / 2};
        }
    }

    Size content_size() const override { return size_; }
    void set_content_size(Size s) override {
        size_ = s;
        ops.push_back("resize");
    }
    float scale() const override { return scale_; }
    // Leaves maximized_ alone, so a window can be both until restore() clears the two together.
    void minimize() override {
        minimized = true;
        ops.push_back("minimize");
    }
    void maximize() override {
        maximized_ = true;
        ops.push_back("maximize");
    }
    void restore() override {
        maximized_ = false;
        minimized = false;
        ops.push_back("restore");
    }
    bool is_maximized() const override { return maximized_; }
    void set_fullscreen(bool on) override {
        fullscreen_ = on;
        ops.push_back(on ? "fullscreen" : "windowed");
    }
    bool is_fullscreen() const override { return fullscreen_; }
    void hide() override {
        visible_ = false;
        ops.push_back("hide");
    }
    void show() override {
        visible_ = true;
        ops.push_back("show");
    }
    bool is_visible() const override { return visible_; }
    void activate() override { ops.push_back("raise"); }
    void begin_move() override { ops.push_back("move"); }
    // Title, cursor and capture keep their latest value and stay out of `ops`, so tests can
    // compare the whole list of operations without them.
    void set_title(std::string_view t) override { title_ = std::string(t); }
    void set_cursor(CursorStyle c) override { cursor = c; }
    void capture_mouse(bool on) override { captured = on; }
    std::optional<Bounds> display_bounds() const override { return displays_->display; }
    std::optional<Bounds> primary_display_bounds() const override { return displays_->primary; }
    std::optional<Bounds> usable_display_bounds() const override {
        // Still empty when neither area is known.
        return displays_->usable ? displays_->usable : displays_->display;
    }
    std::optional<Point> position() const override { return position_; }
    void set_position(Point p) override {
        position_ = p;
        ops.push_back("place");
    }
    // The scene is not kept; tests read it from Window::scene().
    void present(const Scene&) override { ++presents; }

    // Operations in call order. Nothing here clears the list, so it grows for the window's whole
    // life.
    std::vector<std::string> ops;
    CursorStyle cursor = CursorStyle::Arrow;
    bool captured = false;
    bool minimized = false;
    int presents = 0;
    const std::string& title() const { return title_; }

private:
    Size size_;
    Point position_{};
    float scale_;
    std::string title_;
    bool maximized_ = false;
    bool fullscreen_ = false;
    bool visible_;
    std::shared_ptr<FakeDisplays> displays_;
};

// The public fields are switches for tests. `refuse_windows` and `scale` are read when a window
// opens, so a later change of `scale` misses open windows, while `displays` is shared and reaches
// them.
class HeadlessPlatform final : public Platform {
public:
    HeadlessPlatform();
    std::expected<std::unique_ptr<PlatformWindow>, std::string> open_window(std::uint64_t window_id,
                                                                            const WindowOptions& options) override;
    std::shared_ptr<TextSystem> text_system() override { return text_; }
    const Clock& clock() const override { return clock_; }
    void wake() override { ++wakes; }
    void run(App& app) override;
    std::string clipboard_text() override { return clipboard; }
    bool set_clipboard_text(std::string_view text) override {
        // A failed write leaves the old clipboard text in place.
        if (clipboard_fails) return false;
        clipboard = std::string(text);
        return true;
    }

    ManualClock clock_;
    std::string clipboard;
    bool clipboard_fails = false;                 // the clipboard is held by someone else
    std::optional<std::string> refuse_windows{};  // set: every window is refused with this reason
    std::shared_ptr<StubTextSystem> text_;
    std::shared_ptr<FakeDisplays> displays = std::make_shared<FakeDisplays>();
    float scale = 1;
    // Atomic so that wake() can be counted from whichever thread calls it.
    std::atomic<int> wakes{0};
    std::unordered_map<std::uint64_t, FakeWindow*> windows;
};

class TestAppContext {
public:
    TestAppContext();
    ~TestAppContext();

    App& app() { return *app_; }
    HeadlessPlatform& platform() { return *platform_; }
    ManualClock& clock() { return platform_->clock_; }
    StubTextSystem& text() { return *platform_->text_; }

    // Opens a window of the given logical size whose root view `build(Window&, App&)` returns,
    // and draws its first frame.
    template <typename F>
    WindowId open_window(Size size, F&& build, float rem = 16) {
        WindowOptions o;
        o.size = size;
        // value() throws when the platform refuses the window; tests of a refusal call
        // app().open_window() and inspect the result.
        const WindowId id = app_->open_window(o, std::forward<F>(build)).value();
        // Set before the loop runs below, so the frame drawn there uses this rem size.
        app_->window(id)->set_rem_size(rem);
        last_ = id;
        run_until_idle();
        return id;
    }
    // The current window must still be open: for a closed one App::window() gives null. After a
    // close, ask app().window(id) instead.
    Window& window() { return *app_->window(last_); }
    Window& window(WindowId id) { return *app_->window(id); }
    // Throws std::out_of_range for an id that was never opened.
    FakeWindow& fake(WindowId id) { return *platform_->windows.at(id); }
    FakeWindow& fake() { return fake(last_); }
    void use_window(WindowId id) { last_ = id; }

    void run_until_idle() { app_->run_until_idle(); }
    void advance_clock(std::chrono::nanoseconds d) {
        // The loop sees the clock only after the whole step, so a repeating timer is best stepped
        // with one call per period.
        clock().advance(d);
        run_until_idle();
    }
    // Runs the loop until `done()` or the timeout (for work finished by other threads).
    template <typename P>
    bool run_until(P done, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        // Measured in real time, since the manual clock does not move while other threads work.
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            // Checked after done() has failed, so a result that arrives late but before this check
            // still counts as success.
            if (std::chrono::steady_clock::now() > end) return false;
            app_->executor()->wait_for(std::chrono::milliseconds(10));
            run_until_idle();
        }
        return true;
    }

    // Queries on the last frame of the current window.
    const FrameNode* find(std::string_view id) { return window().find(id); }
    // The node belongs to the last frame: fetch it again after anything that may redraw.
    const FrameNode& get(std::string_view id);
    Bounds bounds(std::string_view id) { return get(id).bounds; }
    const ElementFrame::Look& look(std::string_view id) { return get(id).element->frame().look; }
    // The text of the element and its descendants, in tree order.
    std::string text_of(std::string_view id);
    Point center(std::string_view id);

    // Input (each runs the loop afterwards).
    void mouse_down(Point p, MouseButton b = MouseButton::Left, Modifiers m = {});
    void mouse_up(Point p, MouseButton b = MouseButton::Left, Modifiers m = {});
    void mouse_move(Point p, std::optional<MouseButton> pressed = std::nullopt);
    void mouse_leave();
    void click(Point p);
    void click(std::string_view id) { click(center(id)); }
    void scroll(Point p, float dx, float dy, bool in_lines = true);
    bool key_down(std::string key, std::optional<std::string> text = std::nullopt, Modifiers m = {},
                  bool repeat = false);
    bool key_up(std::string key, Modifiers m = {});
    void drag_over(std::optional<Point> p);
    void drop(Point p, std::vector<std::string> paths);
    void request_close() {
        // Takes the route of a close asked for by the system, which consults the close hook;
        // Window::remove_window() does not.
        app_->request_close_from_system(last_);
        run_until_idle();
    }

private:
    // Not owned: the App was given the platform, so this pointer is good only while app_ lives.
    HeadlessPlatform* platform_;
    std::unique_ptr<App> app_;
    WindowId last_ = 0;
};

}  // namespace tesk::ui::testing
