#pragma once
// Flexbox layout of an element tree, in float logical px.
#include <cstdint>
#include <memory>

#include "tesk-ui/element.hpp"
#include "tesk-ui/text.hpp"

namespace tesk::ui {

class LayoutCache;

struct LayoutContext {
    TextSystem& text;
    float rem = 16;  // the window's root font size
    Size viewport;   // the window's content size
    // Measurements and text layouts kept from earlier passes (none: everything is measured).
    LayoutCache* cache = nullptr;
};

// What one window keeps across layout passes: per element key, the measurements and text layouts
// of the element, valid while the hash of its subtree's layout inputs (styles that affect sizes,
// texts, inherited text properties, image sizes, the rem) stays the same.
class LayoutCache {
public:
    LayoutCache();
    ~LayoutCache();
    LayoutCache(const LayoutCache&) = delete;
    LayoutCache& operator=(const LayoutCache&) = delete;

    struct Stats {
        std::uint64_t measurements = 0;  // measurements computed (not found) in the last pass
        std::uint64_t text_layouts = 0;  // text layouts made in the last pass
        std::uint64_t reused = 0;        // elements whose kept state was valid in the last pass
    };
    const Stats& stats() const { return stats_; }
    void clear();

    struct Impl;
    Impl& impl() { return *impl_; }
    Stats stats_;

private:
    std::unique_ptr<Impl> impl_;
};

// Window defaults for the inherited text properties.
ResolvedText default_text_style(float rem);

// Resolves the inherited text properties (without state looks) and the stable keys of every
// element, then lays the tree out: the root fills the viewport unless its style sets a size.
// Fills frame().offset, frame().size, frame().content_size and, for text, frame().text_layout.
void layout_tree(Element& root, LayoutContext& cx);

// The stable key of a child: from its id if it has one, else from its position.
std::uint64_t child_key(std::uint64_t parent_key, const Element& child, std::size_t index);
std::uint64_t root_key(const Element& root);

}  // namespace tesk::ui
