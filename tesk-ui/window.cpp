/*
 * Runs one window's frame cycle and its input. A frame renders the root view, expands embedded
 * views, lays out the tree, flattens it into nodes with clips, works out hover, paints a scene and
 * presents it. Events that call listeners run inside an app batch: they find a target by hit
 * testing the flattened nodes, follow parent links from there, and hover is recomputed afterwards.
 * State that must outlive a rebuild is held by element key, while nodes hold raw pointers into the
 * current tree and are cleared before that tree is replaced.
 */
#include "tesk-ui/window.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "tesk-runtime/log.hpp"
#include "tesk-ui/app.hpp"
#include "tesk-ui/layout.hpp"
#include "tesk-ui/paint.hpp"

namespace tesk::ui {

bool Element::has_listener(ListenerKind k) const {
    return std::any_of(listeners_.begin(), listeners_.end(), [k](const ListenerEntry& l) { return l.kind == k; });
}

// Key listeners are left out because keys follow focus, not the pointer: they alone do not make an
// element a target for hit testing.
bool Element::has_pointer_listener() const {
    return std::any_of(listeners_.begin(), listeners_.end(), [](const ListenerEntry& l) {
        return l.kind != ListenerKind::KeyDown && l.kind != ListenerKind::KeyUp;
    });
}

namespace {
// Whether the point lies inside the rounded rectangle (corner arcs included).
bool inside_rounded(const ContentMask& m, Point p) {
    const Bounds& b = m.bounds;
    if (!b.contains(p)) return false;
    auto outside_corner = [&](float r, float cx, float cy) {
        const float dx = p.x - cx, dy = p.y - cy;
        return dx * dx + dy * dy > r * r;
    };
    const Corners& r = m.radii;
    // A corner can exclude the point only inside its own radius-sized square. With radius 10 and
    // the box's top left at (0, 0), point (2, 2) is 8 away from the arc centre on both axes: 128 >
    // 100, so it is outside. Point (3, 3) gives 98 and is inside.
    if (p.x < b.left() + r.top_left && p.y < b.top() + r.top_left &&
        outside_corner(r.top_left, b.left() + r.top_left, b.top() + r.top_left))
        return false;
    if (p.x > b.right() - r.top_right && p.y < b.top() + r.top_right &&
        outside_corner(r.top_right, b.right() - r.top_right, b.top() + r.top_right))
        return false;
    if (p.x > b.right() - r.bottom_right && p.y > b.bottom() - r.bottom_right &&
        outside_corner(r.bottom_right, b.right() - r.bottom_right, b.bottom() - r.bottom_right))
        return false;
    if (p.x < b.left() + r.bottom_left && p.y > b.bottom() - r.bottom_left &&
        outside_corner(r.bottom_left, b.left() + r.bottom_left, b.bottom() - r.bottom_left))
        return false;
    return true;
}
}  // namespace

// The element's own border box is tested as a plain rectangle. Rounded corners count only through
// the clip, which comes from its ancestors.
bool FrameNode::visible_hit(Point p) const {
    if (!bounds.contains(p) || !clip.rect.contains(p)) return false;
    for (int i = 0; i < clip.rounded_count; ++i)
        if (!inside_rounded(clip.rounded[i], p)) return false;
    return true;
}

// Set by picture sources (from any thread) and read by the UI thread's loop.
class Window::PictureFlag final : public PictureWatcher {
public:
    explicit PictureFlag(std::shared_ptr<UiExecutor> executor) : executor_(std::move(executor)) {}
    void picture_changed(const PictureSource& source, bool size_changed) override {
        {
            std::lock_guard lock(mutex_);
            // One entry per source, however often it reports before the next take(). A size change
            // sticks: a later report without one does not erase it.
            auto it = std::find_if(changed_.begin(), changed_.end(), [&](const auto& c) { return c.first == &source; });
            if (it == changed_.end())
                changed_.emplace_back(&source, size_changed);
            else
                it->second = it->second || size_changed;
            // Set under the same lock as the list, so take() cannot clear the flag while leaving a
            // new entry behind.
            pending.store(true);
        }
        // Posted after the lock is released, so the executor is not entered with the mutex held.
        executor_->post([] {});  // wakes the loop
    }
    // The sources that changed since the last call, with whether their size changed.
    std::vector<std::pair<const PictureSource*, bool>> take() {
        std::lock_guard lock(mutex_);
        pending.store(false);
        return std::exchange(changed_, {});
    }
    std::atomic<bool> pending{false};

private:
    std::shared_ptr<UiExecutor> executor_;
    std::mutex mutex_;
    std::vector<std::pair<const PictureSource*, bool>> changed_;
};

// The picture flag is shared because paint() hands it to picture sources, which may call it from
// other threads.
Window::Window(App& app, WindowId id, std::unique_ptr<PlatformWindow> platform, std::shared_ptr<TextSystem> text)
    : app_(app),
      id_(id),
      platform_(std::move(platform)),
      text_(std::move(text)),
      pictures_(std::make_shared<PictureFlag>(app.executor())),
      layout_cache_(std::make_unique<LayoutCache>()) {}

// Turning the cache on again keeps what it already holds; turning it off discards it.
void Window::set_layout_cache_enabled(bool on) {
    if (on && !layout_cache_)
        layout_cache_ = std::make_unique<LayoutCache>();
    else if (!on)
        layout_cache_.reset();
}

Window::~Window() {
    // Listeners may hold the last strong handles of views: drop the tree before the root.
    nodes_.clear();
    root_element_.reset();
    render_ = nullptr;
    root_.reset();
}

Size Window::viewport_size() const {
    return platform_->content_size();
}
float Window::scale() const {
    return platform_->scale();
}

void Window::set_rem_size(float rem) {
    if (rem_ != rem) {
        rem_ = rem;
        refresh();
    }
}

void Window::resize(Size content_size) {
    // Leaves the maximized state first, so the new size is applied to the restored window.
    if (platform_->is_maximized()) platform_->restore();
    platform_->set_content_size(content_size);
    refresh();
}

void Window::minimize() {
    platform_->minimize();
}
void Window::maximize() {
    platform_->maximize();
    refresh();
}
void Window::restore() {
    platform_->restore();
    refresh();
}
bool Window::is_maximized() const {
    return platform_->is_maximized();
}
void Window::toggle_fullscreen() {
    platform_->set_fullscreen(!platform_->is_fullscreen());
    refresh();
}
bool Window::is_fullscreen() const {
    return platform_->is_fullscreen();
}
void Window::hide() {
    platform_->hide();
}
void Window::show() {
    platform_->show();
    refresh();
}
bool Window::is_visible() const {
    return platform_->is_visible();
}
void Window::activate() {
    platform_->activate();
}
void Window::set_title(std::string_view title) {
    platform_->set_title(title);
}
std::optional<Bounds> Window::display_bounds() const {
    return platform_->display_bounds();
}
std::optional<Bounds> Window::primary_display_bounds() const {
    return platform_->primary_display_bounds();
}

void Window::begin_move() {
    if (platform_->is_maximized()) platform_->restore();
    platform_->begin_move();
    // The system's move loop eats the release of the press that started it: answer it
    // ourselves once this event is handled, so gestures and click arming end.
    App& app = app_;
    // The deferred call keeps the id, not the window pointer: the window may be closed before it
    // runs, and the lookup then finds nothing.
    const WindowId id = id_;
    app_.defer([&app, id] {
        if (Window* w = app.window(id)) {
            w->armed_.clear();  // a move is not a click
            // If the pointer position is unknown, the release is placed at (-1, -1).
            MouseUpEvent up{MouseButton::Left, w->pointer_.value_or(Point{-1, -1}), {}};
            w->dispatch_mouse_up(up);
        }
    });
}

void Window::remove_window() {
    App& app = app_;
    const WindowId id = id_;
    // Deferred, so the window is still there when this method returns to the listener or update
    // that called it.
    app_.defer([&app, id] { app.close_window_now(id); });
}

void Window::refresh() {
    dirty_ = true;
}
void Window::redraw() {
    needs_present_ = true;
}
void Window::observe(EntityId entity) {
    observed_.insert(entity);
}
bool Window::watches(EntityId entity) const {
    // observed_ lasts across frames, while reads_ is refilled by each build and so covers only
    // what the last one used.
    return observed_.contains(entity) || reads_.contains(entity);
}

void Window::focus(const FocusHandle& handle) {
    focus_id(handle.id());
}
void Window::focus_id(std::uint64_t id) {
    if (focused_ != id) {
        focused_ = id;
        refresh();
    }
}
// Id 0 stands for no focus; dispatch_key() then targets the root element.
void Window::blur() {
    focus_id(0);
}

void Window::set_root(std::shared_ptr<EntitySlotBase> root, std::type_index type,
                      std::function<Element(Window&, App&)> render) {
    root_ = std::move(root);
    root_type_ = type;
    render_ = std::move(render);
    dirty_ = true;
}

void Window::set_active(bool active) {
    active_ = active;
}

// --- frame -------------------------------------------------------------------------------

void Window::draw() {
    // The flags are cleared before rendering, not after, so a refresh() called by a view during
    // this build still asks for another frame.
    dirty_ = false;
    needs_repaint_ = false;
    needs_present_ = false;
    (void)pictures_->take();
    if (!render_) return;
    reads_.clear();
    Element tree;
    {
        // The app knows which window is rendering only during this block. The guard resets that
        // even if a render function throws.
        app_.set_rendering(this);
        struct Reset {
            App& a;
            ~Reset() { a.set_rendering(nullptr); }
        } reset{app_};
        tree = render_(*this, app_);
        std::vector<EntityId> stack;
        // Seeding the stack with the root's id lets expand_view() also catch a root view that
        // embeds itself.
        if (root_) stack.push_back(root_->id);
        expand_view(tree, stack);
    }
    ++stats_.builds;
    // The previous tree's listeners may hold state; release it only now.
    nodes_.clear();
    // The tree gets its final address here, before prepaint() stores pointers to its elements.
    root_element_ = std::make_unique<Element>(std::move(tree));
    LayoutContext lc{*text_, rem_, viewport_size(), layout_cache_.get()};
    layout_tree(*root_element_, lc);
    ++stats_.layouts;
    // The order matters: hover needs the bounds and clips from prepaint(), and its flags must be
    // on the elements before paint(). update_hover() may request a repaint, which paint() then
    // clears, since the new hover state is already in this scene.
    prepaint();
    update_hover();
    paint();
    apply_cursor();
    ++stats_.presents;
    platform_->present(scene_);
}

void Window::expand_view(Element& e, std::vector<EntityId>& stack) {
    if (!e.embedded_view()) {
        for (Element& c : e.child_elements()) expand_view(c, stack);
        return;
    }
    // Held locally, so the view object outlives the element it came from, which is overwritten
    // below.
    const std::unique_ptr<EmbeddedView> view = e.take_embedded_view();
    // The stack holds only the views being expanded around this one. The same view may therefore
    // appear twice side by side, but A inside B inside A is replaced by an empty container, which
    // ends the recursion.
    if (std::find(stack.begin(), stack.end(), view->entity) != stack.end()) {
        runtime::logger("tesk_ui::window")->error("view embeds itself entity={}", view->entity);
        e = Element(ElementKind::Container);
        return;
    }
    // The embedding counts as a read: the view's notify redraws this window while it is shown.
    note_read(view->entity);
    stack.push_back(view->entity);
    e = view->render(*this, app_);
    // Expands the result itself and not just its children, because a view may return another
    // embedded view directly.
    expand_view(e, stack);
    stack.pop_back();
}

// Reuses the last layout's sizes and offsets, but recomputes absolute bounds and clips, since a
// changed scroll offset moves everything inside its container.
void Window::repaint() {
    needs_repaint_ = false;
    needs_present_ = false;
    if (!root_element_) return;
    prepaint();
    update_hover();
    paint();
    apply_cursor();
    ++stats_.presents;
    platform_->present(scene_);
}

bool Window::pictures_pending() const {
    return pictures_->pending.load();
}

void Window::present_pictures() {
    // Presents the last scene again: for an expose (redraw()), or for new frames of the
    // pictures it draws.
    const bool asked = std::exchange(needs_present_, false);
    bool relayout = false, drawn = false;
    if (pictures_pending()) {
        for (const auto& [source, size_changed] : pictures_->take()) {
            // Sources are matched by address against those in the last scene. A change in a
            // picture no longer drawn causes no present.
            if (std::find(drawn_pictures_.begin(), drawn_pictures_.end(), source) == drawn_pictures_.end()) continue;
            drawn = true;
            relayout = relayout || size_changed;
        }
    }
    if (relayout) {
        // A picture of another size may change the layout.
        draw();
        return;
    }
    // Also reached when all the changes came from pictures that are not drawn: they have been
    // taken from the list, and nothing is presented.
    if ((!drawn && !asked) || !root_element_) return;
    ++stats_.presents;
    if (drawn) ++stats_.picture_frames;
    platform_->present(scene_);
}

namespace {

// Decides which elements end the search in hit_test(). A visible background or border is enough,
// so a plain panel keeps the pointer from what lies beneath it. Other elements can still receive
// events as ancestors of the one hit.
bool is_hit_opaque(const Element& e) {
    const Style& s = e.style();
    return e.has_pointer_listener() || s.cursor.has_value() || !s.background.is_transparent() ||
           (!s.border_widths.is_zero() && !s.border_color.is_transparent()) || s.overflow_y == Overflow::Scroll;
}

struct PrepaintWalk {
    std::vector<FrameNode>& nodes;
    float rem;
    std::function<float&(std::uint64_t)> scroll_of;

    // Visits parents before children, so a parent's index is lower than its children's, and later
    // nodes lie on top of earlier ones. hit_test() relies on this order.
    void walk(Element& e, int parent, Point origin, const Clip& clip, bool transparent = false) {
        ElementFrame& f = e.frame();
        // The layout offset is relative to the parent, and origin already includes the scrolling
        // of the containers around it.
        const Point abs{origin.x + f.offset.x, origin.y + f.offset.y};
        f.bounds = Bounds{abs, f.size};
        // The parent is passed on as an index because nodes grows during the walk, which can move
        // its entries.
        const int idx = static_cast<int>(nodes.size());
        // Inherited: once an ancestor is transparent to the pointer, nothing below it can be hit.
        transparent = transparent || e.style().pointer_transparent;
        nodes.push_back(FrameNode{&e, parent, f.bounds, clip, !transparent && is_hit_opaque(e)});
        if (e.child_elements().empty()) return;

        const Style& s = e.style();
        Clip inner = clip;
        Point child_origin = abs;
        if (s.overflow_x != Overflow::Visible || s.overflow_y != Overflow::Visible) {
            const Edges& bw = s.border_widths;
            // Content is clipped to the area inside the borders, so it cannot cover them.
            Bounds pad{{abs.x + bw.left, abs.y + bw.top},
                       {std::max(0.0f, f.size.width - bw.left - bw.right),
                        std::max(0.0f, f.size.height - bw.top - bw.bottom)}};
            Bounds r = inner.rect;
            if (s.overflow_x != Overflow::Visible) {
                // Each axis is narrowed on its own, so clipping x leaves y as the ancestors set
                // it. If the ranges do not meet, the size becomes 0: a clip of 0 to 100 and an
                // area of 120 to 180 give 100 - 120 = -20, raised to 0.
                const float l = std::max(r.left(), pad.left()), rr = std::min(r.right(), pad.right());
                r.origin.x = l;
                r.size.width = std::max(0.0f, rr - l);
            }
            if (s.overflow_y != Overflow::Visible) {
                const float t = std::max(r.top(), pad.top()), b = std::min(r.bottom(), pad.bottom());
                r.origin.y = t;
                r.size.height = std::max(0.0f, b - t);
            }
            inner.rect = r;
            const Corners radii = resolve_radii(s, f.size, rem);
            // Once MAX_ROUNDED_MASKS are in use, further ancestors clip by their rectangle only.
            if (!radii.is_zero() && inner.rounded_count < Clip::MAX_ROUNDED_MASKS) {
                inner.rounded[inner.rounded_count++] = ContentMask{f.bounds, radii};
            }
            if (s.overflow_y == Overflow::Scroll) {
                // A reference to the stored offset, so clamping also corrects the saved value;
                // dispatch_scroll() counts on this. With content 500 high, padding of 10 above and
                // below and an inner height of 300, the maximum is 520 - 300 = 220. An offset of
                // 250 becomes 220, and the children move up by that much.
                float& off = scroll_of(f.key);
                const float content_h = f.content_size.height + f.padding.top + f.padding.bottom;
                const float max_off = std::max(0.0f, content_h - pad.size.height);
                off = std::clamp(off, 0.0f, max_off);
                child_origin.y -= off;
            }
        }
        for (Element& c : e.child_elements()) walk(c, idx, child_origin, inner, transparent);
    }
};

}  // namespace

void Window::prepaint() {
    nodes_.clear();
    for (auto& [k, st] : scroll_) st.seen = false;
    PrepaintWalk w{nodes_, rem_, [this](std::uint64_t key) -> float& {
                       // Creates a missing entry, which starts at offset 0.
                       auto& st = scroll_[key];
                       st.seen = true;
                       return st.offset;
                   }};
    w.walk(*root_element_, -1, {0, 0}, Clip{});
    // A scroll area that was absent from this frame starts at the top when it comes back.
    std::erase_if(scroll_, [](const auto& kv) { return !kv.second.seen; });
}

// For -1, the result of a failed hit test, the path is empty and the walks over it call nothing.
std::vector<int> Window::path_to(int node) const {
    std::vector<int> path;
    for (int n = node; n >= 0; n = nodes_[n].parent) path.push_back(n);
    return path;
}

int Window::hit_test(Point p) const {
    // Goes backwards because later nodes are painted over earlier ones.
    for (int i = static_cast<int>(nodes_.size()) - 1; i >= 0; --i) {
        if (nodes_[i].hit_opaque && nodes_[i].visible_hit(p)) return i;
    }
    return -1;
}

void Window::update_hover() {
    std::unordered_set<std::uint64_t> hovered;
    cursor_ = CursorStyle::Arrow;
    bool cursor_set = false;
    if (pointer_) {
        // The whole chain up to the root counts as hovered. It starts at the element hit, so the
        // innermost one with a cursor style decides the cursor.
        for (int n : path_to(hit_test(*pointer_))) {
            const Element& e = *nodes_[n].element;
            hovered.insert(e.frame().key);
            if (!cursor_set && e.style().cursor) {
                cursor_ = *e.style().cursor;
                cursor_set = true;
            }
        }
    }
    std::unordered_set<std::uint64_t> dragged;
    if (drag_point_) {
        for (int n : path_to(hit_test(*drag_point_))) {
            const Element& e = *nodes_[n].element;
            // Only elements with a drag-over style are tracked, so dragging across others causes
            // no repaint.
            if (e.drag_over_style()) dragged.insert(e.frame().key);
        }
    }
    if (hovered != hovered_ || dragged != drag_over_) needs_repaint_ = true;
    hovered_ = std::move(hovered);
    drag_over_ = std::move(dragged);
    // Written even when the sets are unchanged, because after a build these are new elements
    // without the flags.
    for (FrameNode& n : nodes_) {
        ElementFrame& f = n.element->frame();
        f.hovered = hovered_.contains(f.key);
        f.drag_over = drag_over_.contains(f.key);
    }
}

void Window::paint() {
    needs_repaint_ = false;
    scene_.clear();
    if (!nodes_.empty()) paint_tree(*root_element_, nodes_, rem_, scene_, Bounds{{0, 0}, viewport_size()});
    // Changes with each paint; presenting the last scene again keeps its version.
    scene_.version = next_scene_version();
    ++stats_.paints;
    // Picture sources drawn in this scene tell the window about their next frames.
    drawn_pictures_.clear();
    // (Also those drawn at size 0: their first frame may give them a size.)
    for (const FrameNode& n : nodes_) {
        if (n.element->kind() != ElementKind::Image) continue;
        // Images with another kind of source, or with a null picture, are skipped.
        const auto* source = std::get_if<std::shared_ptr<PictureSource>>(&n.element->image_source());
        if (source && *source) {
            (*source)->watch(pictures_);
            drawn_pictures_.push_back(source->get());
        }
    }
}

void Window::apply_cursor() {
    // applied_cursor_ starts empty, so the first call reaches the platform even for the default
    // arrow.
    if (applied_cursor_ != cursor_) {
        applied_cursor_ = cursor_;
        platform_->set_cursor(cursor_);
    }
}

float Window::scroll_offset(std::uint64_t key) const {
    // Uses find() so that asking about an unknown key does not create an entry.
    auto it = scroll_.find(key);
    return it == scroll_.end() ? 0 : it->second.offset;
}

// If several elements share an id, the first in tree order is returned.
const FrameNode* Window::find(std::string_view id) const {
    for (const FrameNode& n : nodes_)
        if (n.element->element_id() == id) return &n;
    return nullptr;
}

const FrameNode* Window::node_of(const Element& e) const {
    for (const FrameNode& n : nodes_)
        if (n.element == &e) return &n;
    return nullptr;
}

// --- events ------------------------------------------------------------------------------

void Window::run_listeners(int node, ListenerKind kind, Phase phase, std::optional<MouseButton> button,
                           const void* event, bool require_over, Point p) {
    // The node and its listener list belong to the current frame, so a listener must not rebuild
    // the tree while it runs. refresh() only marks the window dirty, which leaves them in place.
    const FrameNode& n = nodes_[node];
    if (require_over && !n.visible_hit(p)) return;
    // stop_propagation() is checked between nodes by the walks, so the remaining matching
    // listeners on this node still run.
    for (const ListenerEntry& l : n.element->listeners()) {
        if (l.kind != kind || l.phase != phase) continue;
        // A listener without a button accepts any button.
        if (l.button && button && *l.button != *button) continue;
        l.call(event, *this, app_);
    }
}

void Window::capture_walk(const std::vector<int>& path, ListenerKind kind, std::optional<MouseButton> button,
                          const void* event, Point p) {
    // Callers reset propagation_ before this walk but not after it, so a stop here also prevents
    // the bubble walk that follows.
    for (auto it = path.rbegin(); it != path.rend() && propagation_; ++it)
        run_listeners(*it, kind, Phase::Capture, button, event, false, p);
}

void Window::bubble_walk(const std::vector<int>& path, ListenerKind kind, std::optional<MouseButton> button,
                         const void* event, Point p, bool require_over) {
    for (int n : path) {
        if (!propagation_) break;
        run_listeners(n, kind, Phase::Bubble, button, event, require_over, p);
    }
}

void Window::after_event() {
    if (!nodes_.empty()) update_hover();
    apply_cursor();
}

// The batch's effects may close this window (a close button's listener): after it, nothing of
// the window is touched unless it is still open.
template <typename F>
void Window::dispatch_batch(F&& f) {
    // Copied to locals because the members cannot be read once the batch has destroyed the window.
    App& app = app_;
    const WindowId self = id_;
    app.batch(std::forward<F>(f));
    if (app.window(self)) after_event();
}

namespace {
int button_bit(MouseButton b) {
    return 1 << static_cast<int>(b);
}
}  // namespace

void Window::dispatch_mouse_down(const MouseDownEvent& e) {
    dispatch_batch([&] {
        pointer_ = e.position;
        // The mouse is captured with the first button and released with the last. After left down,
        // right down, left up, the right button's bit is still set and the capture stays.
        if (buttons_down_ == 0) platform_->capture_mouse(true);
        buttons_down_ |= button_bit(e.button);
        if (nodes_.empty()) return;
        const std::vector<int> path = path_to(hit_test(e.position));
        if (e.button == MouseButton::Left) {
            armed_.clear();
            press_point_ = e.position;
        }
        propagation_ = true;
        capture_walk(path, ListenerKind::MouseDown, e.button, &e, e.position);
        for (int n : path) {
            if (!propagation_) break;
            // Arms by key, since a rebuild between press and release replaces the nodes. It comes
            // before the listeners, so an element that stops propagation is still armed for a
            // click, while its ancestors are not.
            if (e.button == MouseButton::Left) armed_.insert(nodes_[n].element->frame().key);
            run_listeners(n, ListenerKind::MouseDown, Phase::Bubble, e.button, &e, true, e.position);
        }
    });
}

void Window::dispatch_mouse_up(const MouseUpEvent& e) {
    dispatch_batch([&] {
        pointer_ = e.position;
        buttons_down_ &= ~button_bit(e.button);
        if (buttons_down_ == 0) platform_->capture_mouse(false);
        if (nodes_.empty()) return;
        propagation_ = true;
        // Releases outside an element reach its "up outside" listeners first, in tree order.
        for (int i = 0; i < static_cast<int>(nodes_.size()) && propagation_; ++i) {
            if (!nodes_[i].element->has_listener(ListenerKind::MouseUpOut)) continue;
            // Only the element's own bounds count here; being clipped or covered does not make a
            // release an outside one.
            if (nodes_[i].bounds.contains(e.position)) continue;
            run_listeners(i, ListenerKind::MouseUpOut, Phase::Capture, e.button, &e, false, e.position);
        }
        const std::vector<int> path = path_to(hit_test(e.position));
        // A stop in the pass above ends only that pass; the ordinary release still goes through
        // its walks.
        propagation_ = true;
        capture_walk(path, ListenerKind::MouseUp, e.button, &e, e.position);
        bubble_walk(path, ListenerKind::MouseUp, e.button, &e, e.position, true);
        if (e.button == MouseButton::Left) {
            const ClickEvent click{press_point_.value_or(e.position), e.position, e.modifiers};
            // Reset once more, so stopping the release does not cancel the click.
            propagation_ = true;
            // Moved out before the click listeners run, so the arming is used up whatever they do.
            auto armed = std::move(armed_);
            armed_.clear();
            for (int n : path) {
                if (!propagation_) break;
                // A click needs both press and release on the element. Pressing a button's label
                // arms the label, the button and their ancestors; releasing on the button beside
                // the label clicks the button but not the label.
                if (!armed.contains(nodes_[n].element->frame().key)) continue;
                run_listeners(n, ListenerKind::Click, Phase::Bubble, MouseButton::Left, &click, true, e.position);
            }
            press_point_.reset();
        }
    });
}

// Moves have no capture phase and go to whatever is under the pointer, even while a button is
// held.
void Window::dispatch_mouse_move(const MouseMoveEvent& e) {
    dispatch_batch([&] {
        pointer_ = e.position;
        if (nodes_.empty()) return;
        const std::vector<int> path = path_to(hit_test(e.position));
        propagation_ = true;
        bubble_walk(path, ListenerKind::MouseMove, std::nullopt, &e, e.position, true);
    });
}

// With no pointer, the hovered set becomes empty and the cursor returns to the arrow. No listener
// runs, so no batch is needed.
void Window::dispatch_mouse_leave() {
    pointer_.reset();
    after_event();
}

void Window::dispatch_scroll(const ScrollWheelEvent& e) {
    dispatch_batch([&] {
        pointer_ = e.position;
        if (nodes_.empty()) return;
        const std::vector<int> path = path_to(hit_test(e.position));
        propagation_ = true;
        for (int n : path) {
            // A listener on an inner element can stop the event here before it reaches the scroll
            // container.
            if (!propagation_) break;
            run_listeners(n, ListenerKind::ScrollWheel, Phase::Bubble, std::nullopt, &e, true, e.position);
            const Element& el = *nodes_[n].element;
            if (el.style().overflow_y == Overflow::Scroll) {
                // The innermost scroll container takes the wheel; nothing beneath sees it.
                auto& st = scroll_[el.frame().key];
                st.seen = true;
                // The offset may leave its range here; prepaint() clamps it on the repaint
                // requested below. With an offset of 50, a pixel_dy() of 30 scrolls up to 20, and
                // -30 scrolls down to 80.
                st.offset -= e.pixel_dy();
                needs_repaint_ = true;
                break;
            }
        }
    });
}

bool Window::dispatch_key(ListenerKind kind, const void* event) {
    bool consumed = false;
    dispatch_batch([&] {
        if (nodes_.empty()) return;
        // Keys follow the path from the root to the element tracking the focused handle.
        int target = 0;
        // Without focus, or when no element in this frame has the focused id, the target stays at
        // node 0, the root.
        if (focused_ != 0) {
            for (int i = 0; i < static_cast<int>(nodes_.size()); ++i) {
                if (nodes_[i].element->focus_id() == focused_) {
                    target = i;
                    break;
                }
            }
        }
        const std::vector<int> path = path_to(target);
        propagation_ = true;
        // Keys have no position. The empty point goes unused, because neither walk checks that the
        // pointer is over the element.
        capture_walk(path, kind, std::nullopt, event, {});
        bubble_walk(path, kind, std::nullopt, event, {}, false);
        consumed = !propagation_;
    });
    // A local, so it can still be returned if the batch closed the window.
    return consumed;
}

bool Window::dispatch_key_down(const KeyDownEvent& e) {
    return dispatch_key(ListenerKind::KeyDown, &e);
}
bool Window::dispatch_key_up(const KeyUpEvent& e) {
    return dispatch_key(ListenerKind::KeyUp, &e);
}

// Only updates the highlight; files are delivered by dispatch_drop().
void Window::dispatch_drag_over(std::optional<Point> point) {
    drag_point_ = point;
    after_event();
}

void Window::dispatch_drop(const FileDropEvent& e) {
    dispatch_batch([&] {
        // Cleared first, so the update after the batch removes the drag-over highlight even if
        // nothing takes the drop.
        drag_point_.reset();
        if (nodes_.empty()) return;
        for (int n : path_to(hit_test(e.position))) {
            if (!nodes_[n].element->has_listener(ListenerKind::FileDrop)) continue;
            run_listeners(n, ListenerKind::FileDrop, Phase::Bubble, std::nullopt, &e, false, e.position);
            break;  // the innermost listening element handles the drop, once
        }
    });
}

}  // namespace tesk::ui
