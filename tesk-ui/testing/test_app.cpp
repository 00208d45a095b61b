/*
 * Turns calls made by a test into events for an App and its fake windows. Each input method builds
 * one event, gives it to the current window's dispatch function and then runs the loop until idle,
 * so handlers and deferred work have finished when it returns. The run loop never sleeps: with
 * nothing to do it moves the manual clock straight to the next deadline. Queries look an element
 * up by id in the last frame and throw when it is absent.
 */
#include "tesk-ui/testing/test_app.hpp"

#include <stdexcept>

namespace tesk::ui::testing {

HeadlessPlatform::HeadlessPlatform() : text_(std::make_shared<StubTextSystem>()) {}

std::expected<std::unique_ptr<PlatformWindow>, std::string> HeadlessPlatform::open_window(
    std::uint64_t window_id, const WindowOptions& options) {
    if (refuse_windows) return std::unexpected(*refuse_windows);
    auto w = std::make_unique<FakeWindow>(options, scale, displays);
    // The map keeps a plain pointer while ownership goes to the caller, so an entry is usable only
    // as long as the caller keeps the window.
    windows[window_id] = w.get();
    return std::unique_ptr<PlatformWindow>(std::move(w));
}

void HeadlessPlatform::run(App& app) {
    while (!app.should_exit()) {
        if (!app.tick()) {
            // Nothing to do now: jump the clock to the next timer, or stop when there is none.
            auto next = app.next_deadline();
            if (!next) return;
            // With a timer due in 100 ms the clock jumps exactly 100 ms, so the next tick finds it
            // due.
            clock_.advance(*next - clock_.now());
        }
    }
}

TestAppContext::TestAppContext() {
    auto p = std::make_unique<HeadlessPlatform>();
    platform_ = p.get();
    app_ = std::make_unique<App>(std::move(p));
}

TestAppContext::~TestAppContext() {
    app_.reset();
}

const FrameNode& TestAppContext::get(std::string_view id) {
    const FrameNode* n = find(id);
    if (!n) throw std::runtime_error("no element with id " + std::string(id));
    return *n;
}

namespace {
// Pre-order walk: an element's own text comes before that of its children.
void collect_text(const Element& e, std::string& out) {
    if (e.kind() == ElementKind::Text) out += e.text_content();
    for (const Element& c : e.child_elements()) collect_text(c, out);
}
}  // namespace

std::string TestAppContext::text_of(std::string_view id) {
    std::string s;
    collect_text(*get(id).element, s);
    return s;
}

Point TestAppContext::center(std::string_view id) {
    const Bounds b = bounds(id);
    return {b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
}

void TestAppContext::mouse_down(Point p, MouseButton b, Modifiers m) {
    window().dispatch_mouse_down(MouseDownEvent{b, p, m, 1});
    run_until_idle();
}

void TestAppContext::mouse_up(Point p, MouseButton b, Modifiers m) {
    window().dispatch_mouse_up(MouseUpEvent{b, p, m});
    run_until_idle();
}

void TestAppContext::mouse_move(Point p, std::optional<MouseButton> pressed) {
    MouseMoveEvent e;
    e.position = p;
    e.pressed_button = pressed;
    // An empty `pressed` equals no button, so all three flags stay false for a plain move.
    e.left_pressed = pressed == MouseButton::Left;
    e.right_pressed = pressed == MouseButton::Right;
    e.middle_pressed = pressed == MouseButton::Middle;
    window().dispatch_mouse_move(e);
    run_until_idle();
}

void TestAppContext::mouse_leave() {
    window().dispatch_mouse_leave();
    run_until_idle();
}

void TestAppContext::click(Point p) {
    // The loop runs between press and release, so the release may meet a rebuilt tree. The press
    // must not close the window.
    mouse_down(p);
    mouse_up(p);
}

void TestAppContext::scroll(Point p, float dx, float dy, bool in_lines) {
    window().dispatch_scroll(ScrollWheelEvent{p, dx, dy, in_lines, {}});
    run_until_idle();
}

bool TestAppContext::key_down(std::string key, std::optional<std::string> text, Modifiers m, bool repeat) {
    const bool r = window().dispatch_key_down(KeyDownEvent{std::move(key), std::move(text), m, repeat});
    run_until_idle();
    return r;
}

bool TestAppContext::key_up(std::string key, Modifiers m) {
    const bool r = window().dispatch_key_up(KeyUpEvent{std::move(key), m});
    run_until_idle();
    return r;
}

void TestAppContext::drag_over(std::optional<Point> p) {
    window().dispatch_drag_over(p);
    run_until_idle();
}

void TestAppContext::drop(Point p, std::vector<std::string> paths) {
    window().dispatch_drop(FileDropEvent{p, std::move(paths)});
    run_until_idle();
}

}  // namespace tesk::ui::testing
