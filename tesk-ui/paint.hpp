#pragma once
// The paint pass: turns a laid-out, prepainted element tree into scene primitives.
#include <optional>
#include <vector>

#include "tesk-ui/element.hpp"
#include "tesk-ui/scene.hpp"
#include "tesk-ui/window.hpp"

namespace tesk::ui {

// Per-corner radii in px, each clamped so that a huge radius (9999) gives a pill or a circle.
Corners resolve_radii(const Style& style, Size size, float rem);

// Appends the primitives of the tree to the scene, in tree order. `nodes` are the prepaint
// nodes of the same tree (pre-order). With `visible` (the window's area), primitives that lie
// wholly outside it or outside their clip are left out (scrolled-away rows cost nothing to draw).
void paint_tree(Element& root, const std::vector<FrameNode>& nodes, float rem, Scene& scene,
                std::optional<Bounds> visible = std::nullopt);

}  // namespace tesk::ui
