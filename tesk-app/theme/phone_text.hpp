#pragma once
// Texts that come from the phone (device names, models, serials, package and app names, file
// names, notification texts) are shown on one line, cut with an ellipsis to their box, so that
// a long or hostile name stays in its place.
#include <string>
#include <string_view>

#include "tesk-ui/element.hpp"

namespace tesk::app::theme {

// The text made safe to draw: every control character (C0, DEL, C1, the bidirectional
// embedding, override and isolate marks, the line and paragraph separators) and every byte that
// is not valid UTF-8 becomes U+FFFD. Everything else is kept as it is; with `keep_newlines`,
// so is '\n' (texts shown on several lines).
std::string phone_text(std::string_view raw, bool keep_newlines = false);

// A text element of phone_text(raw) on one line, cut with an ellipsis to its box.
ui::Element phone_label(std::string_view raw);

}  // namespace tesk::app::theme
