#pragma once
// A window of the app: its root view, the last frame (element tree, scene, hit-test nodes) and
// the per-key state that survives rebuilds (hover, click arming, scroll offsets, drag-over, focus).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tesk-ui/element.hpp"
#include "tesk-ui/events.hpp"
#include "tesk-ui/platform.hpp"
#include "tesk-ui/scene.hpp"

namespace tesk::ui {

class App;
class LayoutCache;
struct EntitySlotBase;

using WindowId = std::uint64_t;
using EntityId = std::uint64_t;

// One laid-out element of the last frame, in tree (paint) order.
struct FrameNode {
    Element* element = nullptr;
    int parent = -1;
    Bounds bounds;  // absolute border box (after scrolling)
    Clip clip;      // the clip the element is drawn with (its ancestors' clips)
    bool hit_opaque = false;
    bool visible_hit(Point p) const;
};

// What the window did, since it opened (tests, benchmarks).
struct FrameStats {
    std::uint64_t builds = 0;          // root view renders (embedded views included in one build)
    std::uint64_t layouts = 0;         // layout passes
    std::uint64_t paints = 0;          // paint passes (a build, a repaint after hover or scroll)
    std::uint64_t presents = 0;        // scenes handed to the platform
    std::uint64_t picture_frames = 0;  // presents of the last scene for new picture frames alone
};

class Window {
public:
    Window(App& app, WindowId id, std::unique_ptr<PlatformWindow> platform, std::shared_ptr<TextSystem> text);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    WindowId id() const { return id_; }
    App& app() { return app_; }

    // Size and scale.
    Size viewport_size() const;
    float scale() const;
    float rem_size() const { return rem_; }
    void set_rem_size(float rem);
    void resize(Size content_size);

    // Window operations (the system may refuse some).
    void minimize();
    void maximize();
    void restore();
    bool is_maximized() const;
    void toggle_fullscreen();
    bool is_fullscreen() const;
    void hide();
    void show();
    bool is_visible() const;
    void activate();
    bool is_active() const { return active_; }
    // Starts the system move loop; the press that started it is forgotten.
    void begin_move();
    void set_title(std::string_view title);
    std::optional<Bounds> display_bounds() const;
    std::optional<Bounds> primary_display_bounds() const;
    // Closes the window after the current update or event.
    void remove_window();
    PlatformWindow& platform_window() { return *platform_; }

    // Redraw and observation. refresh() builds, lays out and paints the next frame; redraw()
    // only presents the last one again (the system lost the window's pixels, e.g. on expose).
    void refresh();
    void redraw();
    bool is_dirty() const { return dirty_; }
    void observe(EntityId entity);
    bool watches(EntityId entity) const;

    // Focus.
    void focus(const FocusHandle& handle);
    void focus_id(std::uint64_t id);
    void blur();
    std::uint64_t focused_id() const { return focused_; }

    // Event dispatch (called by the platform or a test).
    void dispatch_mouse_down(const MouseDownEvent& e);
    void dispatch_mouse_up(const MouseUpEvent& e);
    void dispatch_mouse_move(const MouseMoveEvent& e);
    void dispatch_mouse_leave();
    void dispatch_scroll(const ScrollWheelEvent& e);
    bool dispatch_key_down(const KeyDownEvent& e);
    bool dispatch_key_up(const KeyUpEvent& e);
    void dispatch_drag_over(std::optional<Point> point);  // none = the drag left or ended
    void dispatch_drop(const FileDropEvent& e);
    void set_active(bool active);
    // Ends listener walks for the current event.
    void stop_propagation() { propagation_ = false; }

    // Builds, lays out and paints one frame, and presents it.
    void draw();
    // Paints again from the last layout (hover, scroll changes).
    void repaint();
    // Presents the last scene again because picture sources drawn in it have new frames
    // (nothing is built, laid out or painted).
    void present_pictures();
    // Whether a picture source drawn in the last frame has a frame not presented yet.
    bool pictures_pending() const;
    bool needs_present() const { return needs_present_; }
    const FrameStats& frame_stats() const { return stats_; }
    // What layout kept across frames (measurements, text layouts), or null when turned off.
    LayoutCache* layout_cache() { return layout_cache_.get(); }
    // Turns keeping layout state across frames on (the default) or off.
    void set_layout_cache_enabled(bool on);

    // The last frame.
    const Scene& scene() const { return scene_; }
    Element* root_element() { return root_element_.get(); }
    const std::vector<FrameNode>& nodes() const { return nodes_; }
    const FrameNode* find(std::string_view id) const;
    const FrameNode* node_of(const Element& e) const;
    // The topmost hit-opaque node under the point, or -1.
    int hit_test(Point p) const;
    CursorStyle cursor() const { return cursor_; }
    std::optional<Point> pointer() const { return pointer_; }
    float scroll_offset(std::uint64_t key) const;
    bool is_hovered_key(std::uint64_t key) const { return hovered_.contains(key); }

    // Root view plumbing (set by App::open_window).
    void set_root(std::shared_ptr<EntitySlotBase> root, std::type_index type,
                  std::function<Element(Window&, App&)> render);
    const std::shared_ptr<EntitySlotBase>& root() const { return root_; }
    std::type_index root_type() const { return root_type_; }
    void note_read(EntityId id) { reads_.insert(id); }

private:
    friend class App;
    class PictureFlag;
    void expand_view(Element& e, std::vector<EntityId>& stack);
    void prepaint();
    void paint();
    void update_hover();
    void apply_cursor();
    std::vector<int> path_to(int node) const;  // node → root
    void run_listeners(int node, ListenerKind kind, Phase phase, std::optional<MouseButton> button, const void* event,
                       bool require_over, Point p);
    void after_event();
    template <typename F>
    void dispatch_batch(F&& f);
    // Capture runs root → target, bubble target → root, both until propagation stops.
    void capture_walk(const std::vector<int>& path, ListenerKind kind, std::optional<MouseButton> button,
                      const void* event, Point p);
    void bubble_walk(const std::vector<int>& path, ListenerKind kind, std::optional<MouseButton> button,
                     const void* event, Point p, bool require_over);
    bool dispatch_key(ListenerKind kind, const void* event);

    App& app_;
    WindowId id_;
    std::unique_ptr<PlatformWindow> platform_;
    std::shared_ptr<TextSystem> text_;
    float rem_ = 16;
    bool dirty_ = true;
    bool needs_repaint_ = false;
    bool needs_present_ = false;
    bool active_ = false;
    bool propagation_ = true;

    std::shared_ptr<EntitySlotBase> root_;
    std::type_index root_type_ = typeid(void);
    std::function<Element(Window&, App&)> render_;
    std::unordered_set<EntityId> observed_;
    std::unordered_set<EntityId> reads_;

    std::unique_ptr<Element> root_element_;
    std::vector<FrameNode> nodes_;
    Scene scene_;
    std::shared_ptr<PictureFlag> pictures_;
    std::unique_ptr<LayoutCache> layout_cache_;
    std::vector<const PictureSource*> drawn_pictures_;  // by the last frame's tree, which keeps them
    FrameStats stats_;

    std::optional<Point> pointer_;
    std::optional<Point> drag_point_;
    std::unordered_set<std::uint64_t> hovered_;
    std::unordered_set<std::uint64_t> drag_over_;
    std::unordered_set<std::uint64_t> armed_;
    std::optional<Point> press_point_;
    int buttons_down_ = 0;
    struct ScrollState {
        float offset = 0;
        bool seen = false;
    };
    std::unordered_map<std::uint64_t, ScrollState> scroll_;
    std::uint64_t focused_ = 0;
    CursorStyle cursor_ = CursorStyle::Arrow;
    std::optional<CursorStyle> applied_cursor_;
};

}  // namespace tesk::ui
