// Key presses paired with the text they type.
#include <gtest/gtest.h>

#include "tesk-ui/keys.hpp"

using namespace tesk::ui;

namespace {

// A compact rendering of the output: "down:name/text[+mods][r][*]" or "up:name[*]", where *
// marks composed text (AltGr, a dead key) and the release of its key.
std::string show(const std::vector<KeyEvent>& evs) {
    std::string s;
    for (const auto& e : evs) {
        if (!s.empty()) s += " ";
        if (auto* d = std::get_if<KeyDownEvent>(&e)) {
            // A press without text and one with empty text print alike, both with nothing after
            // the slash.
            s += "down:" + d->key + "/" + d->text.value_or("");
            if (d->modifiers.control) s += "+ctrl";
            if (d->modifiers.alt) s += "+alt";
            if (d->modifiers.shift) s += "+shift";
            // The repeat mark has no plus sign, so "down:a/ar" reads as the text "a" followed by
            // the mark.
            if (d->is_repeat) s += "r";
            if (d->composed) s += "*";
        } else {
            const auto& u = std::get<KeyUpEvent>(e);
            s += "up:" + u.key;
            if (u.composed) s += "*";
        }
    }
    return s;
}

// The kind decides which field counts: Down uses the whole raw press, Up only its key name, Text
// the string, and Flush neither.
struct Step {
    enum Kind { Down, Text, Up, Flush } kind;
    RawKeyDown down{};
    std::string text{};
};

// AltGr is passed as a flag of its own beside the modifiers, so a case can send Alt with or
// without it.
Step D(std::string key, Modifiers m = {}, bool repeat = false, bool altgr = false) {
    Step s{Step::Down};
    s.down = RawKeyDown{std::move(key), m, repeat, altgr};
    return s;
}
Step T(std::string text) {
    Step s{Step::Text};
    s.text = std::move(text);
    return s;
}
Step U(std::string key) {
    Step s{Step::Up};
    s.down.key = std::move(key);
    return s;
}
Step F() {
    return Step{Step::Flush};
}

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string expect;
};

TEST(KeyTextPairing, Table) {
    const Modifiers shift{.shift = true}, ctrl{.control = true};
    // Text that differs from the key name is not enough to be marked composed: Shift with "1"
    // gives a plain "!", while "é" from an unshifted "e" is marked. AltGr that types text also
    // loses its Alt, and the mark ends with the key's release, so the next plain "e" is unmarked.
    const std::vector<Case> cases = {
        {"shift_1_gives_name_1_and_text_bang", {D("1", shift), T("!"), U("1")}, "down:1/!+shift up:1"},
        {"ctrl_combination_has_no_text", {D("c", ctrl), U("c")}, "down:c/+ctrl up:c"},
        {"press_without_following_text_is_flushed", {D("f5"), F()}, "down:f5/"},
        {"repeats_arrive_as_more_downs", {D("a"), T("a"), D("a", {}, true), T("a"), U("a")}, "down:a/a down:a/ar up:a"},
        {"dead_key_then_letter_is_composed", {D("e"), T("é"), U("a"), U("e")}, "down:e/é* up:a up:e*"},
        {"dead_key_text_alone_is_a_synthetic_down", {T("é")}, "down:é/é*"},
        {"altgr_with_text_is_not_alt_and_composed",
         {D("q", Modifiers{.control = false, .alt = true}, false, true), T("@"), U("q")},
         "down:q/@* up:q*"},
        {"altgr_e_on_us_international",
         {D("e", {}, false, true), T("é"), U("e"), D("e"), T("e"), U("e")},
         "down:e/é* up:e* down:e/e up:e"},
        {"shifted_letter_is_the_key_itself", {D("a", shift), T("A"), U("a")}, "down:a/A+shift up:a"},
        {"alt_without_altgr_stays_alt", {D("f4", Modifiers{.alt = true}), F()}, "down:f4/+alt"},
        {"second_press_flushes_first", {D("shift", shift), D("a", shift), T("A")}, "down:shift/+shift down:a/A+shift"},
    };
    for (const Case& c : cases) {
        // A fresh pairer for each case keeps a held press or a composed mark from leaking into the
        // next one.
        KeyTextPairer p;
        std::vector<KeyEvent> out;
        for (const Step& s : c.steps) {
            std::vector<KeyEvent> got;
            switch (s.kind) {
                case Step::Down:
                    got = p.key_down(s.down);
                    break;
                case Step::Text:
                    got = p.text_input(s.text);
                    break;
                case Step::Up:
                    got = p.key_up(KeyUpEvent{s.down.key, {}});
                    break;
                case Step::Flush:
                    got = p.flush();
                    break;
            }
            // Events from all steps are joined, so a case fixes their order and content but not
            // the step that gave them out.
            out.insert(out.end(), got.begin(), got.end());
        }
        EXPECT_EQ(show(out), c.expect) << c.name;
        // Once text, a release or a flush has come last, no press may still be held; only a final
        // Down may leave one waiting. This reads the last step, so a case needs at least one.
        EXPECT_FALSE(p.holding() && c.steps.back().kind != Step::Down) << c.name;
    }
}

}  // namespace
