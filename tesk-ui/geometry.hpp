/*
 * Plain value types for points, sizes, rectangles, corner radii and side widths, shared by layout
 * and other code that handles boxes. Every field starts at 0, and equality compares floats
 * exactly, without tolerance. Bounds stores only an origin and a size and derives its edges from
 * them.
 */
#pragma once
// Geometry in logical pixels (floats). The renderer multiplies by the window's scale.
#include <algorithm>

namespace tesk::ui {

struct Point {
    float x = 0;
    float y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    float width = 0;
    float height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Bounds {
    Point origin;
    Size size;

    float left() const { return origin.x; }
    float top() const { return origin.y; }
    float right() const { return origin.x + size.width; }
    float bottom() const { return origin.y + size.height; }
    // Left and top edges are inside, right and bottom are outside, so of two boxes spanning x 0 to
    // 10 and 10 to 20, only the second contains x = 10.
    bool contains(Point p) const { return p.x >= left() && p.x < right() && p.y >= top() && p.y < bottom(); }
    bool empty() const { return size.width <= 0 || size.height <= 0; }
    // Boxes that do not overlap give a size of 0, not a negative one: 0 to 10 against 20 to 30
    // yields left 20 and width max(0, 10 - 20) = 0.
    Bounds intersect(const Bounds& o) const {
        const float l = std::max(left(), o.left()), t = std::max(top(), o.top());
        const float r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
        return Bounds{{l, t}, {std::max(0.0f, r - l), std::max(0.0f, b - t)}};
    }
    friend bool operator==(const Bounds&, const Bounds&) = default;
};

// Per-corner radii: top-left, top-right, bottom-right, bottom-left.
struct Corners {
    float top_left = 0;
    float top_right = 0;
    float bottom_right = 0;
    float bottom_left = 0;
    static Corners all(float r) { return {r, r, r, r}; }
    bool is_zero() const { return top_left == 0 && top_right == 0 && bottom_right == 0 && bottom_left == 0; }
    friend bool operator==(const Corners&, const Corners&) = default;
};

// Per-side widths: top, right, bottom, left.
struct Edges {
    float top = 0;
    float right = 0;
    float bottom = 0;
    float left = 0;
    static Edges all(float w) { return {w, w, w, w}; }
    bool is_zero() const { return top == 0 && right == 0 && bottom == 0 && left == 0; }
    friend bool operator==(const Edges&, const Edges&) = default;
};

}  // namespace tesk::ui
