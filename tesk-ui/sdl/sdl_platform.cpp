/*
 * Runs the UI on SDL2: one platform object holds the event loop and the state its windows share,
 * and each window object pairs an SDL window with its own GL context and renderer. The loop ticks
 * the app, sleeps until an event or the next due time, and turns SDL's events into calls on the
 * app's windows, found through SDL's window id. Raw X messages are decoded beside SDL's own
 * events, for button positions and drags. Sizes and positions are logical towards the app and
 * physical pixels towards SDL, so code that crosses over multiplies or divides by the scale.
 */
#include "tesk-ui/sdl/sdl_platform.hpp"

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <vector>

#include "tesk-platform/window/window.hpp"
#include "tesk-runtime/log.hpp"
#include "tesk-ui/app.hpp"
#include "tesk-ui/keys.hpp"
#include "tesk-ui/sdl/back_buffer.hpp"
#include "tesk-ui/sdl/x11_bridge.hpp"

namespace tesk::ui::sdl {

namespace pw = tesk::platform::window;

// SDL's keycodes name a key without its modifiers, so Shift with the A key still gives "a". An
// empty result means the key has no name here, and the caller then sends no key event for it.
std::string key_name(int k) {
    if (k >= 'a' && k <= 'z') return std::string(1, static_cast<char>(k));
    if (k >= '0' && k <= '9') return std::string(1, static_cast<char>(k));
    switch (k) {
        case SDLK_SPACE:
            return "space";
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return "enter";
        case SDLK_ESCAPE:
            return "escape";
        case SDLK_TAB:
            return "tab";
        case SDLK_BACKSPACE:
            return "backspace";
        case SDLK_DELETE:
            return "delete";
        case SDLK_HOME:
            return "home";
        case SDLK_END:
            return "end";
        case SDLK_PAGEUP:
            return "pageup";
        case SDLK_PAGEDOWN:
            return "pagedown";
        case SDLK_UP:
            return "up";
        case SDLK_DOWN:
            return "down";
        case SDLK_LEFT:
            return "left";
        case SDLK_RIGHT:
            return "right";
        case SDLK_LSHIFT:
        case SDLK_RSHIFT:
            return "shift";
        case SDLK_LCTRL:
        case SDLK_RCTRL:
            return "control";
        case SDLK_LALT:
        case SDLK_RALT:
            return "alt";
        default:
            break;
    }
    // SDL numbers these keys in a row: for F5 the difference is 4, which gives "f5".
    if (k >= SDLK_F1 && k <= SDLK_F12) return "f" + std::to_string(k - SDLK_F1 + 1);
    if (k > 32 && k < 127) return std::string(1, static_cast<char>(k));
    // Layout keys outside ASCII carry their code point.
    if (k >= 0xA0 && k < 0x110000 && !(k & SDLK_SCANCODE_MASK)) {
        // Written out as UTF-8 by hand, with two, three or four bytes by size. The key é has code
        // 0xE9: the lead byte is 0xC0 | 3 = 0xC3 and the second is 0x80 | 0x29 = 0xA9.
        const auto c = static_cast<std::uint32_t>(k);
        std::string s;
        if (c < 0x800) {
            s += static_cast<char>(0xC0 | (c >> 6));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += static_cast<char>(0xE0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (c >> 18));
            s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
        return s;
    }
    // Keys such as Insert end here: their keycodes carry SDL's scancode bit and stand for no
    // character.
    return {};
}

namespace {

auto log() {
    return runtime::logger("tesk_ui::sdl");
}

constexpr int EDGE_BAND = 6;     // logical px along the edges that resize the window
constexpr int CORNER_REACH = 3;  // corner zones run this many bands along each edge

// 16 × 16 hand cursors: '#' outline, '.' fill.
constexpr const char* OPEN_HAND[16] = {"       ##       ", "   ## #..###    ", "  #..##..#..#   ", "  #..##..#..# # ",
                                       "   #..#..#..##.#", "   #..#..#..#..#", " ## #.......#..#", "#..##..........#",
                                       "#...#.........# ", " #............# ", "  #...........# ", "  #..........#  ",
                                       "   #.........#  ", "    #........#  ", "     #......#   ", "     #......#   "};
constexpr const char* CLOSED_HAND[16] = {
    "                ", "                ", "                ", "    ## ## ##    ",
    "   #..#..#..##  ", "   #........#.# ", "    #.........# ", "   ##.........# ",
    "  #...........# ", "  #...........# ", "  #..........#  ", "   #.........#  ",
    "    #........#  ", "     #......#   ", "     #......#   ", "                "};

// Paints the character rows into an RGBA surface and makes a cursor of it with the hot spot in the
// middle, at (8, 8). Characters other than the two drawn ones stay transparent. The caller owns
// the result, which is null when SDL could not make the surface or the cursor.
SDL_Cursor* make_bitmap_cursor(const char* const rows[16]) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 16, 16, 32, SDL_PIXELFORMAT_RGBA32);
    if (!s) return nullptr;
    auto* px = static_cast<std::uint8_t*>(s->pixels);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Rows are stepped by the surface's pitch, which SDL may make longer than 16 * 4
            // bytes.
            std::uint8_t* p = px + y * s->pitch + x * 4;
            const char c = rows[y][x];
            const std::uint8_t v = c == '.' ? 255 : 0;
            p[0] = p[1] = p[2] = v;
            p[3] = (c == '#' || c == '.') ? 255 : 0;
        }
    }
    SDL_Cursor* cur = SDL_CreateColorCursor(s, 8, 8);
    SDL_FreeSurface(s);
    return cur;
}

// Declared ahead because a window refers to its platform. The window methods that call into it are
// defined below the platform class.
class SdlPlatform;

// What a window's hit test needs: its scale and which of its edges resize it.
struct EdgeHitData {
    float scale = 1;
    EdgeResize mode = EdgeResize::AllEdges;
};

// Owns the SDL window, the GL context and the renderer, and takes them down in that need's order
// in the destructor. SDL's hit test holds a pointer to edges_, so the object must stay at one
// address for as long as the SDL window exists.
class SdlWindow final : public PlatformWindow {
public:
    SdlWindow(SdlPlatform& p, std::uint64_t id, SDL_Window* w, SDL_GLContext gl, float scale,
              std::unique_ptr<Renderer> renderer)
        : platform_(p),
          id_(id),
          window_(w),
          xid_(native_window(w).xid),
          gl_(gl),
          scale_(scale),
          renderer_(std::move(renderer)) {}
    ~SdlWindow() override;

    // Asked from SDL on each call, so it follows resizes made by the window manager.
    Size content_size() const override {
        int w = 0, h = 0;
        SDL_GetWindowSize(window_, &w, &h);
        return {static_cast<float>(w) / scale_, static_cast<float>(h) / scale_};
    }
    // Rounds to whole pixels, so the size read back can differ a little: 333 at scale 1.25 is
    // 416.25, set as 416, and content_size then gives 332.8.
    void set_content_size(Size s) override {
        SDL_SetWindowSize(window_, static_cast<int>(std::lround(s.width * scale_)),
                          static_cast<int>(std::lround(s.height * scale_)));
    }
    float scale() const override { return scale_; }
    void minimize() override { SDL_MinimizeWindow(window_); }
    void maximize() override { SDL_MaximizeWindow(window_); }
    void restore() override { SDL_RestoreWindow(window_); }
    bool is_maximized() const override { return SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED; }
    void set_fullscreen(bool on) override {
        SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        fullscreen_ = on;
    }
    // The remembered request counts beside SDL's flag, so the answer does not wait for SDL's state
    // to follow. Desktop fullscreen contains the plain fullscreen bit, so the one test covers both
    // kinds.
    bool is_fullscreen() const override {
        return fullscreen_ || (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
    }
    void hide() override {
        SDL_HideWindow(window_);
        visible_ = false;
    }
    void show() override {
        SDL_ShowWindow(window_);
        visible_ = true;
    }
    bool is_visible() const override { return visible_; }
    // X gives the input focus only to a viewable window, so restoring and showing come before
    // raising and the focus request.
    void activate() override {
        if (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(window_);
        SDL_ShowWindow(window_);
        visible_ = true;
        SDL_RaiseWindow(window_);
        // The window manager may refuse the focus; that is accepted, not retried.
        (void)SDL_SetWindowInputFocus(window_);
    }
    void begin_move() override;
    // A string view need not end in a zero byte, which SDL's C string has to, hence the copy.
    void set_title(std::string_view t) override { SDL_SetWindowTitle(window_, std::string(t).c_str()); }
    void set_cursor(CursorStyle c) override;
    void capture_mouse(bool on) override { SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE); }
    std::optional<Bounds> display_bounds() const override {
        const int idx = SDL_GetWindowDisplayIndex(window_);
        SDL_Rect r;
        if (idx < 0 || SDL_GetDisplayBounds(idx, &r) != 0) return std::nullopt;
        return to_logical(r);
    }
    std::optional<Bounds> primary_display_bounds() const override;
    // The display without panels and docks; when SDL cannot tell, the full display bounds stand in
    // for it.
    std::optional<Bounds> usable_display_bounds() const override {
        const int idx = SDL_GetWindowDisplayIndex(window_);
        SDL_Rect r;
        if (idx < 0 || SDL_GetDisplayUsableBounds(idx, &r) != 0) return display_bounds();
        return to_logical(r);
    }
    std::optional<Point> position() const override {
        int x = 0, y = 0;
        SDL_GetWindowPosition(window_, &x, &y);
        return Point{static_cast<float>(x) / scale_, static_cast<float>(y) / scale_};
    }
    void set_position(Point p) override {
        SDL_SetWindowPosition(window_, static_cast<int>(std::lround(p.x * scale_)),
                              static_cast<int>(std::lround(p.y * scale_)));
    }
    // Draws the scene and brings to the window only what changed. The order matters: the context
    // is made current first, the back buffer's age is given before drawing, and the renderer is
    // asked what changed only after the last draw. Without a renderer, or with an empty drawable,
    // it just swaps.
    void present(const Scene& scene) override {
        // Each window has its own context, and another window's may be current from the last frame
        // or opening. If the switch fails, this frame is skipped.
        if (SDL_GL_MakeCurrent(window_, gl_) != 0) return;
        int pw = 0, ph = 0;
        SDL_GL_GetDrawableSize(window_, &pw, &ph);
        if (renderer_ && pw > 0 && ph > 0) {
            if (!back_buffer_) back_buffer_ = back_buffer_kind();
            renderer_->set_back_buffer_age(back_buffer_age(*back_buffer_));
            // Both cases need the whole window drawn: a capture reads all of the back buffer, and
            // lost pixels cannot be built upon.
            if (capture_requested_ || pixels_lost_) renderer_->invalidate_window();
            // Cleared before the frame goes out, because a failed present_surface further down
            // sets it again for the next frame.
            pixels_lost_ = false;
            renderer_->draw(scene, pw, ph, scale_);
            // The presented size starts at 0 by 0, so the first frame in this mode takes this path
            // as well as the first one after a resize.
            if (*back_buffer_ == BackBufferKind::GlxCopySub && (pw != presented_width_ || ph != presented_height_)) {
                // A surface that is never swapped keeps the size it had: one swap makes the
                // driver take the window's new size, and the frame is drawn again into it.
                presented_width_ = pw;
                presented_height_ = ph;
                SDL_GL_SwapWindow(window_);
                // After a swap the back buffer's contents are undefined, so the second draw must
                // not keep anything of the first.
                renderer_->invalidate_window();
                renderer_->draw(scene, pw, ph, scale_);
            }
            // Read after the last draw and before the frame goes to the window, while the back
            // buffer holds it. It also has to stand before the return for an unchanged window, or
            // a capture of a still scene would never be filled.
            if (capture_requested_) {
                capture_requested_ = false;
                capture_ = Capture{pw, ph, renderer_->read_pixels(pw, ph)};
            }
            // A scene that came out as the window shows it is not swapped: the window keeps
            // its pixels, and no copy of the whole window goes to the display.
            if (!renderer_->window_changed()) return;
            const Bounds area =
                renderer_->window_area().value_or(Bounds{{0, 0}, {static_cast<float>(pw), static_cast<float>(ph)}});
            // Rounded outwards so that partly covered pixels are copied too: an area from 10.4 to
            // 20.2 starts at 10, ends at 21 and is 11 pixels wide.
            const int x = static_cast<int>(std::floor(area.left())), y = static_cast<int>(std::floor(area.top()));
            if (!present_surface(window_, *back_buffer_, x, y, static_cast<int>(std::ceil(area.right())) - x,
                                 static_cast<int>(std::ceil(area.bottom())) - y, ph)) {
                // The next present swaps, which gives the surface the window's size, and copies
                // all of the window.
                presented_width_ = presented_height_ = 0;
                // The zeroed size above matches no real drawable, so the copying mode takes its
                // swap path next time, and this mark makes the renderer draw everything.
                pixels_lost_ = true;
            }
            return;
        }
        SDL_GL_SwapWindow(window_);
    }
    // An expose: the display lost the window's pixels; the next present brings all of them.
    void pixels_lost() { pixels_lost_ = true; }
    // Answered by the next present that has a renderer and a non-empty drawable.
    void request_capture() override { capture_requested_ = true; }
    // Hands the capture out once; later calls give nothing until another requested frame was
    // drawn.
    std::optional<Capture> take_capture() override { return std::exchange(capture_, std::nullopt); }

    Bounds to_logical(const SDL_Rect& r) const {
        return {{static_cast<float>(r.x) / scale_, static_cast<float>(r.y) / scale_},
                {static_cast<float>(r.w) / scale_, static_cast<float>(r.h) / scale_}};
    }
    // Takes a point in screen pixels to logical window coordinates: with the window at x 300 and
    // scale 2, screen x 500 gives (500 - 300) / 2 = 100. The window's position is read anew, since
    // it may have moved.
    Point to_local(int root_x, int root_y) const {
        int wx = 0, wy = 0;
        SDL_GetWindowPosition(window_, &wx, &wy);
        return {static_cast<float>(root_x - wx) / scale_, static_cast<float>(root_y - wy) / scale_};
    }
    // The manual move when no window manager runs the move loop.
    void step_manual_move() {
        if (!moving_) return;
        int gx = 0, gy = 0;
        // The pointer is asked in screen coordinates: a position inside the window would shift
        // with each step, as the window itself moves.
        const Uint32 buttons = SDL_GetGlobalMouseState(&gx, &gy);
        if (!(buttons & SDL_BUTTON_LMASK)) {
            moving_ = false;
            return;
        }
        // Keeps the grabbed point under the pointer: grabbed 40 pixels from the left edge, a
        // pointer at x 500 puts the window at x 460.
        SDL_SetWindowPosition(window_, gx - grab_x_, gy - grab_y_);
    }
    bool moving() const { return moving_; }

    SDL_Window* sdl() const { return window_; }
    unsigned long xid() const { return xid_; }  // 0 when it is no X window
    EdgeHitData* edge_hit_data() { return &edges_; }
    std::uint64_t id() const { return id_; }
    Renderer* renderer() { return renderer_.get(); }
    pw::DragTracker drag;
    // True while the last drag-over given to the view had a position. The loop then wakes more
    // often and takes the look back when the drag goes quiet.
    bool drag_shown = false;
    // Paths gathered between SDL's begin and complete events of one drop, given to the view
    // together.
    std::vector<std::string> dropped;

private:
    SdlPlatform& platform_;
    std::uint64_t id_;
    SDL_Window* window_;
    unsigned long xid_;
    SDL_GLContext gl_;
    std::optional<BackBufferKind> back_buffer_;  // found at the first present
    float scale_;
    std::unique_ptr<Renderer> renderer_;
    bool fullscreen_ = false;
    bool visible_ = true;
    // Set only by begin_move when no window manager took the move over; cleared once the left
    // button is found up.
    bool moving_ = false;
    // The pointer's offset from the window's top left corner in physical pixels, valid only while
    // moving_ is set.
    int grab_x_ = 0, grab_y_ = 0;
    bool capture_requested_ = false;
    bool pixels_lost_ = false;
    int presented_width_ = 0, presented_height_ = 0;  // the surface's size at its last swap
    std::optional<Capture> capture_;
    EdgeHitData edges_;
};

// SDL asks this for a point in window pixels, with the EdgeHitData that open_window registered.
// For a resize result SDL starts the resize with the window manager itself; a normal result leaves
// the point to the views.
SDL_HitTestResult SDLCALL hit_test(SDL_Window* win, const SDL_Point* p, void* data) {
    const auto& edges = *static_cast<const EdgeHitData*>(data);
    // A maximized or fullscreen window has no free edges to pull, so its whole area goes to the
    // content.
    if (SDL_GetWindowFlags(win) & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_FULLSCREEN)) return SDL_HITTEST_NORMAL;
    int w = 0, h = 0;
    SDL_GetWindowSize(win, &w, &h);
    // The band is given in logical pixels and tested in physical ones: 6 at scale 1.5 makes 9.
    const int band = static_cast<int>(std::lround(EDGE_BAND * edges.scale));
    switch (edge_zone(p->x, p->y, w, h, band, edges.mode)) {
        case EdgeZone::TopLeft:
            return SDL_HITTEST_RESIZE_TOPLEFT;
        case EdgeZone::TopRight:
            return SDL_HITTEST_RESIZE_TOPRIGHT;
        case EdgeZone::BottomLeft:
            return SDL_HITTEST_RESIZE_BOTTOMLEFT;
        case EdgeZone::BottomRight:
            return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
        case EdgeZone::Top:
            return SDL_HITTEST_RESIZE_TOP;
        case EdgeZone::Bottom:
            return SDL_HITTEST_RESIZE_BOTTOM;
        case EdgeZone::Left:
            return SDL_HITTEST_RESIZE_LEFT;
        case EdgeZone::Right:
            return SDL_HITTEST_RESIZE_RIGHT;
        case EdgeZone::None:
            break;
    }
    return SDL_HITTEST_NORMAL;
}

// Holds what the windows share: SDL's video subsystem, the cursors, the key and button pairing,
// and the map from SDL window ids to windows. The map does not own its windows. Each one takes
// itself out through forget in its destructor, so the platform must outlive them.
class SdlPlatform final : public Platform {
public:
    explicit SdlPlatform(SdlPlatformOptions o) : options_(std::move(o)) {}
    // The cursors go before the video subsystem that made them. A style whose cursor could not be
    // made is stored as null and passed over.
    ~SdlPlatform() override {
        for (auto& [k, c] : cursors_)
            if (c) SDL_FreeCursor(c);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // The hints and the input method variable are set before SDL starts, since SDL reads the
    // variable while it sets up. The 0 given to setenv leaves a value already in the environment
    // alone. Returns an error, or nothing on success.
    std::optional<SdlError> init() {
        // Without this SDL would report a quit when the last window closes; here the app alone
        // decides when to end.
        SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        // The click that gives a window the focus also reaches its view, where SDL would otherwise
        // swallow it.
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        // Text comes through synchronous XIM lookups, not a D-Bus input method that would deliver
        // it late and type twice.
        setenv("SDL_IM_MODULE", "xim", 0);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return SdlError{SDL_GetError()};
        // An event type of our own for wake(). No case in handle takes it: its whole effect is to
        // end the loop's wait.
        wake_type_ = SDL_RegisterEvents(1);
        // SDL leaves these events off by default. They bring the raw X messages that handle
        // decodes into button positions and drag positions.
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        SDL_StartTextInput();
        return std::nullopt;
    }

    // The window is created hidden, so its size, place and icon are set before it is seen. `id` is
    // the app's own number for the window, while SDL's number is the key in by_sdl_id_. Failures
    // of the window or the context are logged, undone and returned as text.
    std::expected<std::unique_ptr<PlatformWindow>, std::string> open_window(std::uint64_t id,
                                                                            const WindowOptions& o) override {
        // SDL applies these attributes when it creates a window and its context, so they have to
        // be set first.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        const Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN;
        // The scale is looked up through a window's display connection, so the window starts at
        // its logical size, at least 1 by 1, and gets its physical size below.
        SDL_Window* w = SDL_CreateWindow(o.title.c_str(), 0, 0, std::max(1, static_cast<int>(o.size.width)),
                                         std::max(1, static_cast<int>(o.size.height)), flags);
        if (!w) {
            std::string why = fmt::format("SDL_CreateWindow failed: {}", SDL_GetError());
            log()->error("cannot open a window error={}", why);
            return std::unexpected(std::move(why));
        }
        // Looked up for the first window and then kept, so all windows of this platform share one
        // scale.
        if (!scale_) scale_ = pw::ui_scale(native_window(w).display);
        const float scale = *scale_;
        const int pw_ = static_cast<int>(std::lround(o.size.width * scale));
        const int ph_ = static_cast<int>(std::lround(o.size.height * scale));
        SDL_SetWindowSize(w, pw_, ph_);
        if (o.position) {
            SDL_SetWindowPosition(w, static_cast<int>(o.position->x * scale), static_cast<int>(o.position->y * scale));
        } else if (auto b = primary_physical(w)) {
            // Centred on the primary monitor, whose origin need not be 0: at x 1920 and 2560 wide,
            // a window 1000 wide goes to 1920 + 1560 / 2 = 2700.
            SDL_SetWindowPosition(w, b->x + (b->w - pw_) / 2, b->y + (b->h - ph_) / 2);
        } else {
            SDL_SetWindowPosition(w, 0, 0);
        }
        SDL_GLContext gl = SDL_GL_CreateContext(w);
        if (!gl) {
            // The message is taken before the window is destroyed, as a later SDL call may replace
            // SDL's error text.
            std::string why = fmt::format("cannot create an OpenGL 3.3 context: {}", SDL_GetError());
            log()->error("cannot open a window error={}", why);
            SDL_DestroyWindow(w);
            return std::unexpected(std::move(why));
        }
        // The swap interval belongs to the current context, and the renderer made below finds its
        // context current too.
        SDL_GL_MakeCurrent(w, gl);
        // Several windows each blocking in a vsync'd swap would starve the timer loops: swap
        // at once and pace frames in the loop.
        SDL_GL_SetSwapInterval(0);
        std::unique_ptr<Renderer> renderer;
        if (options_.make_renderer) {
            // The app is taken as it stands now, so attach has to come before the first window is
            // opened; without an app the callback only wakes the loop.
            App* app = app_;
            // The refresh is posted as a job and does not touch the window here. The job looks the
            // window up by id when it runs, so one closed in the meantime is passed over. The wake
            // then ends the loop's wait, so that the job does not sit until the timeout.
            RendererResources res{options_.text, options_.assets, [this, app, id] {
                                      if (app)
                                          app->executor()->post([app, id] {
                                              if (Window* win = app->window(id)) win->refresh();
                                          });
                                      wake();
                                  }};
            renderer = options_.make_renderer(std::move(res));
        }
        if (o.icon && o.icon->width > 0) {
            // The surface only borrows the icon's pixels, and the cast is there because SDL takes
            // a non-const pointer. SDL_SetWindowIcon makes its own copy, so the surface can go at
            // once.
            SDL_Surface* s =
                SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(o.icon->bgra.data()), o.icon->width,
                                                   o.icon->height, 32, o.icon->width * 4, SDL_PIXELFORMAT_BGRA32);
            if (s) {
                SDL_SetWindowIcon(w, s);
                SDL_FreeSurface(s);
            }
        }
        auto win = std::make_unique<SdlWindow>(*this, id, w, gl, scale, std::move(renderer));
        *win->edge_hit_data() = EdgeHitData{scale, o.edge_resize};
        // A failure here costs only the resizing at the edges; the window opens all the same.
        if (SDL_SetWindowHitTest(w, hit_test, win->edge_hit_data()) != 0)
            log()->debug("edge resize unavailable error={}", SDL_GetError());
        // Entered before the window is shown or activated, so that the events this causes find it.
        by_sdl_id_[SDL_GetWindowID(w)] = win.get();
        if (o.show) win->show();
        if (o.focus) win->activate();
        return std::unique_ptr<PlatformWindow>(std::move(win));
    }

    std::shared_ptr<TextSystem> text_system() override { return options_.text; }
    const Clock& clock() const override { return clock_; }
    // SDL_PushEvent may be called from other threads, so a worker can end the loop's wait through
    // this.
    void wake() override {
        SDL_Event e{};
        e.type = wake_type_;
        SDL_PushEvent(&e);
    }

    void run(App& app) override;
    // SDL's string is the caller's to free; a null result becomes empty text.
    std::string clipboard_text() override {
        char* t = SDL_GetClipboardText();
        std::string s = t ? t : "";
        SDL_free(t);
        return s;
    }
    bool set_clipboard_text(std::string_view text) override {
        // Any open window serves for the flush, since they share SDL's one display connection.
        if (SDL_SetClipboardText(std::string(text).c_str()) == 0) {
            // SDL leaves the selection request in Xlib's buffer; without a swap to send it (a
            // frame copied to the window in part, or none) other programs would not see the
            // new owner until the next request goes out.
            if (!by_sdl_id_.empty()) flush_requests(by_sdl_id_.begin()->second->sdl());
            return true;
        }
        log()->warn("cannot set the clipboard error={}", SDL_GetError());
        return false;
    }

    // Called from the window's destructor. Events still queued for that window then find nothing
    // in the map and are dropped.
    void forget(SdlWindow* w) {
        std::erase_if(by_sdl_id_, [w](const auto& kv) { return kv.second == w; });
        buttons_.forget(w->xid());
    }
    ButtonEvents& buttons() { return buttons_; }
    // Makes a cursor at its first use and keeps it until the platform goes. A failure is stored as
    // null, so it is not tried again and the cursor shown before stays.
    SDL_Cursor* cursor(CursorStyle c) {
        auto it = cursors_.find(c);
        if (it != cursors_.end()) return it->second;
        SDL_Cursor* cur = nullptr;
        switch (c) {
            case CursorStyle::Arrow:
                cur = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
                break;
            case CursorStyle::PointingHand:
                cur = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
                break;
            case CursorStyle::IBeam:
                cur = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM);
                break;
            case CursorStyle::ResizeNwse:
                cur = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENWSE);
                break;
            case CursorStyle::OpenHand:
                cur = make_bitmap_cursor(OPEN_HAND);
                break;
            case CursorStyle::ClosedHand:
                cur = make_bitmap_cursor(CLOSED_HAND);
                break;
        }
        cursors_[c] = cur;
        return cur;
    }
    // SDL has one cursor for all windows, so the current style is remembered here and not in each
    // window.
    void set_cursor(CursorStyle c) {
        if (current_cursor_ == c) return;
        current_cursor_ = c;
        if (SDL_Cursor* cur = cursor(c)) SDL_SetCursor(cur);
    }
    // In physical pixels. The window system's own primary monitor comes first, SDL's display 0 is
    // the fallback, and nothing is returned when neither is known.
    std::optional<SDL_Rect> primary_physical(SDL_Window* w) const {
        if (auto r = pw::primary_monitor(native_window(w).display)) return SDL_Rect{r->x, r->y, r->width, r->height};
        SDL_Rect r;
        if (SDL_GetNumVideoDisplays() > 0 && SDL_GetDisplayBounds(0, &r) == 0) return r;
        return std::nullopt;
    }
    void attach(App& app) override { app_ = &app; }

private:
    void handle(App& app, const SDL_Event& e);
    void dispatch_keys(App& app, const std::vector<KeyEvent>& evs);
    SdlWindow* find(Uint32 sdl_id) {
        auto it = by_sdl_id_.find(sdl_id);
        return it == by_sdl_id_.end() ? nullptr : it->second;
    }
    // The second step of the lookup, from the platform's window to the app's. Null when either
    // side no longer knows the window, so handlers check it before they dispatch.
    Window* ui_window(App& app, SdlWindow* w) { return w ? app.window(w->id()) : nullptr; }

    SdlPlatformOptions options_;
    SystemClock clock_;
    Uint32 wake_type_ = 0;
    std::optional<float> scale_;
    std::unordered_map<Uint32, SdlWindow*> by_sdl_id_;
    std::unordered_map<CursorStyle, SDL_Cursor*> cursors_;
    std::optional<CursorStyle> current_cursor_;
    // Keeps a key press back until it is clear whether text follows it; handle and run flush it
    // when none does.
    KeyTextPairer keys_;
    ButtonEvents buttons_;
    // SDL's id of the window that dispatch_keys sends to. A held press goes there too, so it has
    // to stay right until the press is out.
    Uint32 key_window_ = 0;
    App* app_ = nullptr;
};

// Out of the platform's map first, so no event finds a window half taken down. The renderer needs
// the context, and the context needs the window, so they go in that order.
SdlWindow::~SdlWindow() {
    platform_.forget(this);
    SDL_GL_MakeCurrent(window_, gl_);
    renderer_.reset();  // GL objects go while their context is current
    SDL_GL_DeleteContext(gl_);
    SDL_DestroyWindow(window_);
}

void SdlWindow::set_cursor(CursorStyle c) {
    platform_.set_cursor(c);
}

std::optional<Bounds> SdlWindow::primary_display_bounds() const {
    if (auto r = platform_.primary_physical(window_)) return to_logical(*r);
    return std::nullopt;
}

// Starts a move with the pointer, either handed to the window manager or followed here by
// step_manual_move. It is meant to run while the left button is down.
void SdlWindow::begin_move() {
    // X lets only one client hold the pointer, so SDL's capture has to end before a window manager
    // can grab it.
    SDL_CaptureMouse(SDL_FALSE);
    int gx = 0, gy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    // Asked before the window manager can take the pointer. A button let go by then has sent
    // its release here already, and there is nothing to move: a window manager given the move
    // would carry the window until the next click, and keep that click.
    if (xid_ && !left_button_held(window_)) return;
    if (pw::begin_move(native_window(window_), gx, gy)) {
        // The window manager now holds the pointer and gets this press's release: SDL is told
        // of a release here, or it would drop the next press. The framework answers the
        // release to the views itself, so that one reaches no view.
        send_left_release(window_);
        platform_.buttons().expect_sent_release(xid_);
        return;
    }
    // No window manager: follow the pointer ourselves while the left button is held.
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(window_, &wx, &wy);
    grab_x_ = gx - wx;
    grab_y_ = gy - wy;
    moving_ = true;
}

// SDL's combined masks cover the left and the right key of each kind, so either one sets the flag.
Modifiers modifiers_of(Uint16 mod) {
    return Modifiers{(mod & KMOD_CTRL) != 0, (mod & KMOD_ALT) != 0, (mod & KMOD_SHIFT) != 0, (mod & KMOD_GUI) != 0};
}

// Extra buttons give nothing, and handle then sends no event for them.
std::optional<MouseButton> button_of(Uint8 b) {
    switch (b) {
        case SDL_BUTTON_LEFT:
            return MouseButton::Left;
        case SDL_BUTTON_RIGHT:
            return MouseButton::Right;
        case SDL_BUTTON_MIDDLE:
            return MouseButton::Middle;
        default:
            return std::nullopt;
    }
}

// Sends to the window in key_window_, whatever event is being handled, so a press held for one
// window must be flushed before that field changes. If the window is gone, the events are dropped.
void SdlPlatform::dispatch_keys(App& app, const std::vector<KeyEvent>& evs) {
    Window* w = ui_window(app, find(key_window_));
    if (!w) return;
    for (const KeyEvent& e : evs) {
        if (auto* d = std::get_if<KeyDownEvent>(&e))
            w->dispatch_key_down(*d);
        else
            w->dispatch_key_up(std::get<KeyUpEvent>(e));
    }
}

// Turns one SDL event into calls on the app or its window. A held key press goes out before an
// event that is neither key nor text, so the views get both in the order they happened.
void SdlPlatform::handle(App& app, const SDL_Event& e) {
    // A held key press takes only the text that directly follows it.
    if (e.type != SDL_TEXTINPUT && e.type != SDL_KEYDOWN && e.type != SDL_KEYUP && keys_.holding())
        dispatch_keys(app, keys_.flush());

    switch (e.type) {
        case SDL_MOUSEMOTION: {
            SdlWindow* sw = find(e.motion.windowID);
            // Stepped on each motion as well as once per loop turn, so the window keeps up while a
            // burst of events is handled.
            if (sw) sw->step_manual_move();
            if (Window* w = ui_window(app, sw)) {
                const float s = sw->scale();
                MouseMoveEvent m;
                m.position = {static_cast<float>(e.motion.x) / s, static_cast<float>(e.motion.y) / s};
                m.left_pressed = e.motion.state & SDL_BUTTON_LMASK;
                m.right_pressed = e.motion.state & SDL_BUTTON_RMASK;
                m.middle_pressed = e.motion.state & SDL_BUTTON_MMASK;
                // One button is named even when several are down: left goes before right, and
                // right before middle.
                if (m.left_pressed)
                    m.pressed_button = MouseButton::Left;
                else if (m.right_pressed)
                    m.pressed_button = MouseButton::Right;
                else if (m.middle_pressed)
                    m.pressed_button = MouseButton::Middle;
                // SDL's mouse events carry no modifiers, so the keyboard's present state is asked.
                m.modifiers = modifiers_of(SDL_GetModState());
                w->dispatch_mouse_move(m);
            }
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            SdlWindow* sw = find(e.button.windowID);
            const bool down = e.type == SDL_MOUSEBUTTONDOWN;
            // Asked before the exits below, so that the pairing also sees buttons that are then
            // dropped, such as extra ones or those of an unknown window.
            const auto verdict =
                buttons_.on_sdl_button(sw ? sw->xid() : 0, down, e.button.button, e.button.which == SDL_TOUCH_MOUSEID);
            Window* w = ui_window(app, sw);
            const auto b = button_of(e.button.button);
            if (!w || !b || !verdict.pass) break;
            const float s = sw->scale();
            // Either position is in physical window pixels, so one division fits both: (300, 200)
            // at scale 2 becomes (150, 100).
            const auto [px, py] = verdict.at.value_or(std::pair{e.button.x, e.button.y});
            const Point p{static_cast<float>(px) / s, static_cast<float>(py) / s};
            const Modifiers m = modifiers_of(SDL_GetModState());
            if (down)
                w->dispatch_mouse_down(MouseDownEvent{*b, p, m, e.button.clicks});
            else
                w->dispatch_mouse_up(MouseUpEvent{*b, p, m});
            break;
        }
        case SDL_MOUSEWHEEL: {
            SdlWindow* sw = find(e.wheel.windowID);
            Window* w = ui_window(app, sw);
            if (!w) break;
            // SDL reverses the deltas when the direction is flipped. This turns them back, so -1
            // flipped reaches the view as 1. The deltas are wheel steps, not pixels, and are not
            // divided by the scale.
            const float flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
            const float s = sw->scale();
            w->dispatch_scroll(
                ScrollWheelEvent{{static_cast<float>(e.wheel.mouseX) / s, static_cast<float>(e.wheel.mouseY) / s},
                                 e.wheel.preciseX * flip,
                                 e.wheel.preciseY * flip,
                                 true,
                                 modifiers_of(SDL_GetModState())});
            break;
        }
        case SDL_KEYDOWN: {
            std::string name = key_name(e.key.keysym.sym);
            // Only the key event is dropped; text the key types still comes as SDL_TEXTINPUT.
            if (name.empty()) break;
            // A press held for another window goes out while key_window_ still names that window;
            // after the change it would reach the wrong one.
            if (key_window_ != e.key.windowID) dispatch_keys(app, keys_.flush());
            key_window_ = e.key.windowID;
            const Uint16 mod = e.key.keysym.mod;
            // The last value says that right Alt or the mode key is down. Many layouts type
            // characters with these, so such a press is not simply an Alt shortcut.
            dispatch_keys(app, keys_.key_down(RawKeyDown{std::move(name), modifiers_of(mod), e.key.repeat != 0,
                                                         (mod & (KMOD_RALT | KMOD_MODE)) != 0}));
            break;
        }
        case SDL_KEYUP: {
            std::string name = key_name(e.key.keysym.sym);
            if (name.empty()) break;
            key_window_ = e.key.windowID;
            dispatch_keys(app, keys_.key_up(KeyUpEvent{std::move(name), modifiers_of(e.key.keysym.mod)}));
            break;
        }
        case SDL_TEXTINPUT:
            // While a press is held, the text belongs to it and to its window. Text that comes
            // alone brings its own window.
            if (!keys_.holding()) key_window_ = e.text.windowID;
            dispatch_keys(app, keys_.text_input(e.text.text));
            break;
        case SDL_WINDOWEVENT: {
            SdlWindow* sw = find(e.window.windowID);
            Window* w = ui_window(app, sw);
            if (!w) break;
            switch (e.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    // The close goes to the app as a request; nothing is destroyed here.
                    app.request_close_from_system(w->id());
                    break;
                case SDL_WINDOWEVENT_FOCUS_GAINED:
                    w->set_active(true);
                    break;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    w->set_active(false);
                    break;
                case SDL_WINDOWEVENT_LEAVE:
                    w->dispatch_mouse_leave();
                    break;
                case SDL_WINDOWEVENT_EXPOSED:
                    sw->pixels_lost();
                    w->redraw();  // the pixels, not the content, were lost
                    break;
                default:
                    // Shown, restored, resized...: the window may have lost its pixels too.
                    sw->pixels_lost();
                    w->refresh();
                    break;
            }
            break;
        }
        case SDL_DROPBEGIN:
            // Starts empty, so paths left from a drop that never completed do not join the new
            // one.
            if (SdlWindow* sw = find(e.drop.windowID)) sw->dropped.clear();
            break;
        case SDL_DROPFILE: {
            if (SdlWindow* sw = find(e.drop.windowID); sw && e.drop.file) sw->dropped.emplace_back(e.drop.file);
            // SDL hands over ownership of the path, so it is freed even when no window took a
            // copy.
            SDL_free(e.drop.file);
            break;
        }
        case SDL_DROPCOMPLETE: {
            SdlWindow* sw = find(e.drop.windowID);
            Window* w = ui_window(app, sw);
            if (!w || sw->dropped.empty()) break;
            Point p{};
            // The last drag message gives the place of the drop in screen pixels. If none was
            // seen, the pointer's present position is used.
            if (auto last = sw->drag.last_position()) {
                p = sw->to_local(last->first, last->second);
            } else {
                int gx = 0, gy = 0;
                SDL_GetGlobalMouseState(&gx, &gy);
                p = sw->to_local(gx, gy);
            }
            // The drag's state is cleared before the drop is dispatched, so the loop does not
            // report the end of the same drag again.
            sw->drag.clear_last();
            sw->drag_shown = false;
            auto paths = std::move(sw->dropped);
            // A moved-from vector holds unspecified contents, so it is cleared before the next
            // drop uses it.
            sw->dropped.clear();
            w->dispatch_drop(FileDropEvent{p, std::move(paths)});
            break;
        }
        case SDL_SYSWMEVENT: {
            // SDL passes the X message on before its own button event, so this is noted in time
            // for the pairing in the button case above.
            if (auto button = decode_button(e.syswm.msg)) {
                buttons_.on_x_button(*button);
                break;
            }
            auto m = decode_drag_message(e.syswm.msg);
            if (!m) break;
            for (auto& [sid, sw] : by_sdl_id_) {
                // A drag message names its window by X id, not by SDL's, so the map is searched
                // for the match.
                if (native_window(sw->sdl()).xid != m->xid) continue;
                sw->drag.on_message(m->kind, m->root_x, m->root_y, std::chrono::steady_clock::now());
                if (Window* w = ui_window(app, sw)) {
                    const auto pos = sw->drag.position(std::chrono::steady_clock::now());
                    sw->drag_shown = pos.has_value();
                    // No position tells the view that the drag is no longer over it.
                    w->dispatch_drag_over(pos ? std::optional<Point>(sw->to_local(pos->first, pos->second))
                                              : std::nullopt);
                }
            }
            break;
        }
        case SDL_QUIT:
            app.quit();
            break;
        default:
            break;
    }
}

// One turn ticks the app, works out how long it may sleep, waits, handles all queued events, and
// then steps moves and quiet drags. The exit is checked again right after the tick, so an app that
// quits in it does not wait once more.
void SdlPlatform::run(App& app) {
    while (!app.should_exit()) {
        app.tick();
        if (app.should_exit()) break;
        // The longest wait in milliseconds. The conditions below only ever shorten it.
        int timeout = 250;
        bool moving = false;
        for (auto& [sid, sw] : by_sdl_id_) {
            moving = moving || sw->moving();
            // A drag can end without a message, so the loop looks at least about ten times a
            // second while one is shown.
            if (sw->drag_shown) timeout = std::min(timeout, 100);
        }
        // At 8 ms the window follows the pointer up to about 125 times a second, even when no
        // motion event comes.
        if (moving) timeout = std::min(timeout, 8);
        if (app.has_pending_frames() || app.executor()->has_jobs()) timeout = 0;
        if (auto d = app.next_deadline()) {
            const auto left = *d - clock_.now();
            // Rounded up, because with 0.4 ms left a 0 would make the loop spin until the
            // deadline. A deadline in the past is negative and becomes 0, and one 900 ms away is
            // held to the timeout found so far.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            timeout = std::clamp(static_cast<int>(ms), 0, timeout);
        }
        SDL_Event e;
        // The wait gives only the first event. The loop inside empties the queue, so one tick
        // answers a whole burst.
        if (SDL_WaitEventTimeout(&e, timeout)) {
            handle(app, e);
            for (;;) {
                while (SDL_PollEvent(&e)) handle(app, e);
                if (!keys_.holding()) break;
                // A key press waits for the text that SDL sends right after it.
                SDL_PumpEvents();
                SDL_Event next;
                // Only looks and does not remove, so the text event is still there for
                // SDL_PollEvent on the next round. If anything else comes next, or nothing, the
                // press goes out without text and does not sit through another wait.
                if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 &&
                    next.type == SDL_TEXTINPUT)
                    continue;
                dispatch_keys(app, keys_.flush());
                break;
            }
        }
        // Drags that went quiet for a second end their drag-over look.
        const auto now = std::chrono::steady_clock::now();
        for (auto& [sid, sw] : by_sdl_id_) {
            // Needed beside the step in the motion case: a pointer that has left the window may
            // send it no motion, and the button's release would go unseen.
            sw->step_manual_move();
            if (sw->drag_shown && !sw->drag.position(now)) {
                sw->drag_shown = false;
                if (Window* w = ui_window(app, sw)) w->dispatch_drag_over(std::nullopt);
            }
        }
    }
}

}  // namespace

// Works in any one unit; hit_test passes physical pixels. With band 6 in a window 800 wide, the
// left band is x 0 to 5 and the right one 794 to 799. Corners are tested first, as a corner point
// lies in two bands. Where bands overlap in a tiny window, the order of the tests lets left win
// over right and top over bottom.
EdgeZone edge_zone(int x, int y, int width, int height, int band, EdgeResize mode) {
    const bool l = x < band, r = x >= width - band, t = y < band, b = y >= height - band;
    if (mode == EdgeResize::AllEdges) {
        if (t && l) return EdgeZone::TopLeft;
        if (t && r) return EdgeZone::TopRight;
        if (b && l) return EdgeZone::BottomLeft;
        if (b && r) return EdgeZone::BottomRight;
        if (t) return EdgeZone::Top;
        if (b) return EdgeZone::Bottom;
        if (l) return EdgeZone::Left;
        if (r) return EdgeZone::Right;
        return EdgeZone::None;
    }
    // Corners reach a little along both edges so that they can be found; the sides and the
    // bottom between them stay the content's.
    const int reach = band * CORNER_REACH;
    // With band 6 the reach is 18. In an 800 by 600 window, (10, 2) lies in the top band near the
    // left and is a corner; (10, 10) lies in no band; (2, 100) lies in the left band but far from
    // a corner, so it stays the content's.
    const bool near_l = x < reach, near_r = x >= width - reach, near_t = y < reach, near_b = y >= height - reach;
    if ((t && near_l) || (l && near_t)) return EdgeZone::TopLeft;
    if ((t && near_r) || (r && near_t)) return EdgeZone::TopRight;
    if ((b && near_l) || (l && near_b)) return EdgeZone::BottomLeft;
    if ((b && near_r) || (r && near_b)) return EdgeZone::BottomRight;
    if (t) return EdgeZone::Top;
    return EdgeZone::None;
}

// Starting SDL can fail, so it is kept apart from the constructor. On failure the platform is
// destroyed here and the caller gets SDL's message.
std::expected<std::unique_ptr<Platform>, SdlError> make_sdl_platform(SdlPlatformOptions options) {
    auto p = std::make_unique<SdlPlatform>(std::move(options));
    if (auto err = p->init()) return std::unexpected(*err);
    return std::unique_ptr<Platform>(std::move(p));
}

}  // namespace tesk::ui::sdl
