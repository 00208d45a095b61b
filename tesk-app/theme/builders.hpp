#pragma once
// The small element builders the cockpit, the live panel and the PC-monitor card are made of.
// Each returns one styled element and keeps nothing: colours come from the current theme at the
// time of the call. Only link_pill attaches a listener; callers attach the others themselves and
// may refine the element further.
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tesk-ui/element.hpp"

namespace tesk::app::theme {

// 12 px at the default root size; scales with the root font size.
inline constexpr ui::Length CAPTION_SIZE = ui::rems(0.75f);
// Width of an option row's label.
inline constexpr float OPTION_LABEL_WIDTH = 78;

// A button: primary (accent fill, bold dark caption) or plain (transparent, line border).
ui::Element cockpit_button(std::string id, std::string caption, bool primary);

// A row of a 78 px label and a box in which the chips share the remaining width evenly.
ui::Element option_row(std::string caption, std::vector<ui::Element> chips);

// A chip with a 4 px bar above its caption: highlight when selected (or under the pointer).
ui::Element option_chip(std::string id, std::string caption, bool selected);

// A row with a dot and a caption, bold while on.
ui::Element feature_toggle_row(std::string id, std::string caption, bool on);

// Caption at the left edge, bold value at the right edge, a rule above.
ui::Element stream_summary_row(std::string caption, std::string value);

// A small bordered pill that opens `address` in the desktop's browser when clicked.
ui::Element link_pill(std::string id, std::string caption, std::string address);

// Where link pills send their address; tests replace it. The default opens the browser and
// drops a failure without a message.
using UrlOpener = std::function<void(std::string_view)>;
void set_url_opener(UrlOpener opener);

// One log line's element.
ui::Element activity_log_line_element(std::string line);

// At most `n` elements for the newest lines of `lines` (oldest first), newest first. The lines
// are not changed.
template <typename Lines>
std::vector<ui::Element> activity_log_line(const Lines& lines, std::size_t n) {
    std::vector<ui::Element> out;
    auto it = std::end(lines);
    const auto first = std::begin(lines);
    while (out.size() < n && it != first) {
        --it;
        out.push_back(activity_log_line_element(std::string(*it)));
    }
    return out;
}

}  // namespace tesk::app::theme
