#pragma once
// Reads every text of a laid-out frame together with the ground it is drawn on, for contrast
// tables.
#include <string>
#include <vector>

#include "tesk-ui/window.hpp"

namespace tesk::ui::testing {

struct TextOnGround {
    std::string where;  // the id of the text or of its nearest ancestor with one
    std::string text;
    Rgba color;   // as painted, composited over the ground
    Rgba ground;  // the element's and its ancestors' backgrounds composited over `base`
    float ratio = 1;
};

// Every text with painted glyphs in the window's last frame. The ground is what the
// backgrounds of the text's ancestors and of the text itself give when laid over each other,
// from `base` (what lies under the window's root) up; a text whose box is clipped away is left out.
std::vector<TextOnGround> texts_on_grounds(const Window& window, Rgba base);

// The texts of texts_on_grounds whose contrast is below `min_ratio`, one line each
// ("where: text colour on ground = ratio"), for a test's failure message.
std::vector<std::string> low_contrast_texts(const Window& window, Rgba base, float min_ratio = 3.0f);

class TestAppContext;

// Puts the pointer on every shown element with an id and a hover look, in turn, and gives the
// lines of low_contrast_texts that the hover adds ("hovered {id}: ..."). The pointer is left
// outside the window.
std::vector<std::string> low_contrast_texts_hovered(TestAppContext& ui, Rgba base, float min_ratio = 3.0f);

}  // namespace tesk::ui::testing
