#pragma once
// Flexbox layout of an element tree, in float logical px.
#include "tesk-ui/element.hpp"
#include "tesk-ui/text.hpp"

namespace tesk::ui {

struct LayoutContext {
    TextSystem& text;
    float rem = 16;  // the window's root font size
    Size viewport;   // the window's content size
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
