/*
 * Turns UTF-8 text into positioned glyphs, and single glyphs into bitmaps: fontconfig finds the
 * faces, HarfBuzz shapes, FreeType rasterises. The factory picks one primary face for each of four
 * weights before the system exists. Layout and the width queries split text at newlines, shape
 * each paragraph once through a shared cache, then work from its pen positions. The face ids they
 * hand out are indices into a list that grows as fallback faces are found, and the rasterise calls
 * take those ids back. One mutex covers the caches, the shaping buffer and the FreeType faces,
 * whose size and transform change with use.
 */
#include "tesk-ui/render/font_text_system.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include "tesk-runtime/log.hpp"
#include "tesk-ui/renderer.hpp"

namespace tesk::ui {
namespace {

// Marks a failed lookup. It is larger than any real index, so the range checks in the rasterise
// calls turn it away too.
constexpr std::uint32_t NO_FACE = std::numeric_limits<std::uint32_t>::max();
// HarfBuzz positions come back in 1/HB_UNITS logical px.
constexpr float HB_UNITS = 1024.0f;
// When the cache holds this many paragraphs it is emptied whole before the next insert; there is
// no per-entry eviction.
constexpr std::size_t MAX_CACHED_PARAGRAPHS = 8192;

// A loaded font file and its two library handles. The struct is copied freely and frees nothing
// itself; Impl's destructor releases the handles.
struct Face {
    std::string path;
    int index = 0;
    FT_Face ft = nullptr;
    hb_font_t* hb = nullptr;
    float line_height_em = 1.2f;  // ascender - descender + gap, per em
    float ascender_em = 0.95f;
    float descender_em = 0.25f;  // positive, below the baseline
};

// One shaped glyph of a paragraph (a '\n'-free piece of the text).
struct ParaGlyph {
    // Index into Impl::faces, not a FreeType or fontconfig id.
    std::uint32_t face;
    std::uint32_t glyph;
    float pen;              // pen x from the paragraph start, logical px
    float x;                // pen plus the glyph's own offset
    float y;                // vertical offset (up is negative, as the scene's y grows downwards)
    std::uint32_t cluster;  // byte offset in the paragraph
    bool mono;
    bool color;
};

// The cached result of shaping. It is unwrapped and starts at x = 0, so one entry serves every
// wrap width; layout cuts lines out of it without shaping again.
struct ShapedParagraph {
    std::vector<ParaGlyph> glyphs;
    float width = 0;
    // Pen x at every byte offset 0..size (cluster boundaries; bytes inside a cluster share the
    // cluster's start position).
    std::vector<float> x_at;
    // Words: [begin, end) byte ranges of non-space text.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> words;
};

// Lines break at ASCII spaces and tabs alone. A no-break space or a run of CJK text counts as part
// of a word.
bool is_break_space(char c) {
    return c == ' ' || c == '\t';
}

// Decodes one UTF-8 code point at `i`; invalid bytes give U+FFFD and advance by one.
char32_t decode_utf8(std::string_view s, std::size_t& i) {
    // Needs i < s.size(). For example the bytes E2 9A A1 give 0x2000 | 0x680 | 0x21 = U+26A1 and
    // move i by 3.
    const auto b0 = static_cast<unsigned char>(s[i]);
    // Gives the six payload bits of the byte k places on, or -1 if the text ends there or it is no
    // continuation byte. Callers test for -1 before combining the bits.
    auto cont = [&](std::size_t k) -> int {
        if (i + k >= s.size()) return -1;
        const auto c = static_cast<unsigned char>(s[i + k]);
        return (c & 0xC0) == 0x80 ? (c & 0x3F) : -1;
    };
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    if ((b0 & 0xE0) == 0xC0) {
        const int c1 = cont(1);
        // Lead bytes C0 and C1 could only encode ASCII in two bytes, an overlong form, so they
        // count as invalid.
        if (c1 >= 0 && b0 >= 0xC2) {
            i += 2;
            return static_cast<char32_t>(((b0 & 0x1F) << 6) | c1);
        }
    } else if ((b0 & 0xF0) == 0xE0) {
        const int c1 = cont(1), c2 = cont(2);
        if (c1 >= 0 && c2 >= 0) {
            const char32_t cp = static_cast<char32_t>(((b0 & 0x0F) << 12) | (c1 << 6) | c2);
            // Rejects overlong forms and UTF-16 surrogates, neither of which is valid UTF-8.
            if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
                i += 3;
                return cp;
            }
        }
    } else if ((b0 & 0xF8) == 0xF0) {
        const int c1 = cont(1), c2 = cont(2), c3 = cont(3);
        if (c1 >= 0 && c2 >= 0 && c3 >= 0) {
            const char32_t cp = static_cast<char32_t>(((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3);
            if (cp >= 0x10000 && cp <= 0x10FFFF) {
                i += 4;
                return cp;
            }
        }
    }
    // Advancing by a single byte keeps the caller's loop moving and lets decoding pick up again at
    // the next valid lead byte.
    ++i;
    return 0xFFFD;
}

// Code points that never pick a face of their own: they stay with the run they are in.
bool joins_previous_run(char32_t cp) {
    // Combining marks, variation selectors, zero-width joiners and the like. Keeping them in the
    // run lets HarfBuzz see a whole sequence: two emoji around U+200D end up in one run when both
    // use the same face, and can then form one glyph.
    return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x2060 && cp <= 0x206F) || cp == 0x20E3 || (cp >= 0xE0100 && cp <= 0xE01EF);
}

// Symbols that colour emoji fonts would draw in colour.
bool is_emoji_like(char32_t cp) {
    return (cp >= 0x2600 && cp <= 0x27BF) || (cp >= 0x2B00 && cp <= 0x2BFF) || (cp >= 0x1F000 && cp <= 0x1FAFF);
}

// Whether a code point is drawn in colour when a colour font has it: pictographs (U+1F000 on),
// and symbols that ask for emoji presentation with VS16 (U+FE0F). Other symbols (⚡, ✓, ★)
// stay monochrome and take the text colour.
bool wants_color(char32_t cp, char32_t next) {
    // A digit followed by U+FE0F is outside the emoji-like ranges, so it keeps its text face.
    return (cp >= 0x1F000 && cp <= 0x1FAFF) || (next == 0xFE0F && is_emoji_like(cp));
}

// Maps a weight to an index into the primary faces. Values between the named ones go to the
// nearest slot: 449 gives 0, 450 gives 1, 650 gives 3.
int weight_slot(FontWeight w) {
    switch (w) {
        case FontWeight::Normal:
            return 0;
        case FontWeight::Medium:
            return 1;
        case FontWeight::Semibold:
            return 2;
        case FontWeight::Bold:
            return 3;
    }
    const auto v = static_cast<int>(w);
    return v < 450 ? 0 : v < 550 ? 1 : v < 650 ? 2 : 3;
}

// The CSS weight asked of fontconfig for each slot, in the order weight_slot uses.
constexpr int SLOT_WEIGHTS[4] = {400, 500, 600, 700};

}  // namespace

// All state behind the text system. Its methods take no lock themselves: the public methods hold
// the mutex around them, and the factory calls them before the object is shared.
struct FontTextSystem::Impl {
    mutable std::mutex mutex;
    FT_Library library = nullptr;
    FcConfig* config = nullptr;
    // Grows while shaping, which may move the elements. Keep indices, not references, across
    // anything that can reach load_face.
    std::vector<Face> faces;
    std::unordered_map<std::string, std::uint32_t> face_by_file;  // "path#index"
    std::uint32_t primary[4] = {0, 0, 0, 0};
    std::unordered_map<std::uint64_t, std::uint32_t> fallback;  // (cp << 2 | slot) → face
    std::unordered_map<std::string, std::shared_ptr<const ShapedParagraph>> paragraphs;
    // One buffer reused for each run, so shaping must stay under the mutex.
    hb_buffer_t* buffer = nullptr;

    // Each HarfBuzz font holds a reference to its FreeType face, so fonts and faces must go before
    // the library: FT_Done_FreeType destroys the faces that are left, and a later release would
    // touch freed memory.
    ~Impl() {
        if (buffer) hb_buffer_destroy(buffer);
        for (auto& f : faces) {
            if (f.hb) hb_font_destroy(f.hb);
            if (f.ft) FT_Done_Face(f.ft);
        }
        if (library) FT_Done_FreeType(library);
        if (config) FcConfigDestroy(config);
    }

    // Returns the id of a face, loading it on first use. The same file and index give the same id,
    // so several weights or fallbacks can share one face. Failures are not remembered here.
    std::uint32_t load_face(const std::string& path, int index) {
        const std::string key = path + "#" + std::to_string(index);
        if (auto it = face_by_file.find(key); it != face_by_file.end()) return it->second;
        FT_Face ft = nullptr;
        if (FT_New_Face(library, path.c_str(), index, &ft) != 0 || !ft) return NO_FACE;
        // Outline faces, and colour bitmap faces (emoji), whose strikes are scaled when drawn.
        if (!FT_IS_SCALABLE(ft) && !(FT_HAS_COLOR(ft) && ft->num_fixed_sizes > 0)) {
            FT_Done_Face(ft);
            return NO_FACE;
        }
        Face f;
        f.path = path;
        f.index = index;
        f.ft = ft;
        // HarfBuzz's own font functions read the tables, so shaping does not depend on the
        // size the rasteriser set on the FreeType face last.
        hb_face_t* hb_face = hb_ft_face_create_referenced(ft);
        // The font keeps its own reference to the HarfBuzz face, so the local one is dropped right
        // after.
        f.hb = hb_font_create(hb_face);
        hb_face_destroy(hb_face);
        // Bitmap-only faces can report no units per em; 1000 stands in to avoid dividing by zero.
        const float upem = static_cast<float>(ft->units_per_EM ? ft->units_per_EM : 1000);
        f.ascender_em = static_cast<float>(ft->ascender) / upem;
        // FreeType gives the descender as a negative number below the baseline, hence the sign
        // change.
        f.descender_em = static_cast<float>(-ft->descender) / upem;
        // The line is at least as tall as ascender plus descender. With 1000 units per em,
        // ascender 950, descender -250 and height 1150, the result is 1.2 rather than 1.15.
        f.line_height_em = std::max(static_cast<float>(ft->height) / upem, f.ascender_em + f.descender_em);
        faces.push_back(f);
        const auto id = static_cast<std::uint32_t>(faces.size() - 1);
        face_by_file.emplace(key, id);
        return id;
    }

    // Copies the path out, because the string fontconfig returns belongs to the pattern and dies
    // with it. A pattern without an index means the first face of the file.
    static bool pattern_file(FcPattern* p, std::string& path, int& index) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch || !file) return false;
        path = reinterpret_cast<const char*>(file);
        index = 0;
        FcPatternGetInteger(p, FC_INDEX, 0, &index);
        return true;
    }

    // Finds and loads the upright face for one weight. FcFontMatch gives the closest font even
    // when the family is absent, so another family is accepted with a warning. NO_FACE means that
    // nothing matched or the file would not load.
    std::uint32_t match_primary(int css_weight) {
        FcPattern* pat = FcPatternCreate();
        FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>("Inter"));
        FcPatternAddInteger(pat, FC_WEIGHT, FcWeightFromOpenType(css_weight));
        FcPatternAddInteger(pat, FC_SLANT, FC_SLANT_ROMAN);
        FcPatternAddInteger(pat, FC_WIDTH, FC_WIDTH_NORMAL);
        // Both substitutions must run before matching: the first applies the user's configuration
        // rules, the second fills in the properties still unset.
        FcConfigSubstitute(config, pat, FcMatchPattern);
        FcDefaultSubstitute(pat);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(config, pat, &result);
        FcPatternDestroy(pat);
        std::uint32_t id = NO_FACE;
        if (match) {
            FcChar8* family = nullptr;
            if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch && family &&
                std::strcmp(reinterpret_cast<const char*>(family), "Inter") != 0) {
                runtime::logger("tesk_ui::text")
                    ->warn("Inter is not installed, using another family family={} weight={}",
                           reinterpret_cast<const char*>(family), css_weight);
            }
            std::string path;
            int index = 0;
            if (pattern_file(match, path, index)) id = load_face(path, index);
            FcPatternDestroy(match);
        }
        return id;
    }

    // The first face fontconfig offers that has a glyph for `cp`: a colour face, or not.
    std::uint32_t find_fallback(char32_t cp, int slot, bool color = false) {
        // The low two bits hold the slot, the third the colour wish and the rest the code point,
        // so a symbol can have both a monochrome and a colour answer cached.
        const std::uint64_t key =
            (static_cast<std::uint64_t>(cp) << 3) | (color ? 4u : 0u) | static_cast<std::uint64_t>(slot);
        if (auto it = fallback.find(key); it != fallback.end()) return it->second;
        std::uint32_t found = NO_FACE;
        FcPattern* pat = FcPatternCreate();
        FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
        FcCharSet* cs = FcCharSetCreate();
        FcCharSetAddChar(cs, static_cast<FcChar32>(cp));
        FcPatternAddCharSet(pat, FC_CHARSET, cs);
        FcPatternAddInteger(pat, FC_WEIGHT, FcWeightFromOpenType(SLOT_WEIGHTS[slot]));
        FcPatternAddInteger(pat, FC_SLANT, FC_SLANT_ROMAN);
        FcConfigSubstitute(config, pat, FcMatchPattern);
        FcDefaultSubstitute(pat);
        FcResult result = FcResultNoMatch;
        // Asks for the untrimmed list. Trimming drops fonts whose characters are covered by
        // earlier ones, and that could remove the one face with the wanted colour property.
        FcFontSet* set = FcFontSort(config, pat, FcFalse, nullptr, &result);
        if (set) {
            for (int i = 0; i < set->nfont && found == NO_FACE; ++i) {
                FcPattern* p = set->fonts[i];
                FcCharSet* fcs = nullptr;
                if (FcPatternGetCharSet(p, FC_CHARSET, 0, &fcs) != FcResultMatch || !FcCharSetHasChar(fcs, cp))
                    continue;
                FcBool is_color = FcFalse;
                if (FcPatternGetBool(p, FC_COLOR, 0, &is_color) != FcResultMatch) is_color = FcFalse;
                if (static_cast<bool>(is_color) != color) continue;
                std::string path;
                int index = 0;
                if (!pattern_file(p, path, index)) continue;
                const auto id = load_face(path, index);
                // The pattern's claims are checked again on the opened face, since fontconfig's
                // data and FreeType's view of the file may differ. If they do, the search goes on.
                if (id != NO_FACE && static_cast<bool>(FT_HAS_COLOR(faces[id].ft)) == color &&
                    FT_Get_Char_Index(faces[id].ft, cp) != 0)
                    found = id;
            }
            FcFontSetDestroy(set);
        }
        FcCharSetDestroy(cs);
        FcPatternDestroy(pat);
        // Misses are cached as well, so a character that no font has costs one fontconfig search
        // per slot and colour wish.
        fallback.emplace(key, found);
        return found;
    }

    // Shapes one paragraph, or returns it from the cache. Text is first split into runs that share
    // a face, then each run goes through HarfBuzz with a pen that carries on from run to run, and
    // last come the per-byte positions and the word list.
    std::shared_ptr<const ShapedParagraph> shape(std::string_view text, const FontSpec& font) {
        std::string key;
        // The key is the raw bytes of size and weight, then the text. The prefix has a fixed
        // length, so it cannot be confused with the text after it.
        key.resize(sizeof(float) + sizeof(std::uint16_t));
        std::memcpy(key.data(), &font.size, sizeof(float));
        const auto w = static_cast<std::uint16_t>(font.weight);
        std::memcpy(key.data() + sizeof(float), &w, sizeof w);
        key.append(text);
        if (auto it = paragraphs.find(key); it != paragraphs.end()) return it->second;

        auto para = std::make_shared<ShapedParagraph>();
        const int slot = weight_slot(font.weight);
        const std::uint32_t primary_face = primary[slot];

        // Split into runs of one face each.
        struct Run {
            std::uint32_t face;
            std::size_t begin, end;
            bool mono;
            bool color;
        };
        std::vector<Run> runs;
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t start = i;
            const char32_t cp = decode_utf8(text, i);
            std::size_t peek = i;
            // Looks one code point ahead without consuming it, so that a following U+FE0F can
            // influence this one.
            const char32_t next = i < text.size() ? decode_utf8(text, peek) : 0;
            std::uint32_t face = primary_face;
            // At the start of a paragraph there is no run to join, so such a code point goes
            // through the normal face choice.
            if (joins_previous_run(cp) && !runs.empty()) {
                runs.back().end = i;
                continue;
            }
            bool color = false;
            if (cp >= 0x20 && wants_color(cp, next)) {
                const auto fb = find_fallback(cp, slot, true);
                if (fb != NO_FACE) {
                    face = fb;
                    color = true;
                }
            }
            // Glyph index 0 means the face lacks the character. Control characters such as tab are
            // left with the primary face instead of starting a search.
            if (!color && FT_Get_Char_Index(faces[primary_face].ft, cp) == 0 && cp >= 0x20) {
                auto fb = find_fallback(cp, slot);
                if (fb == NO_FACE && is_emoji_like(cp)) {
                    // No monochrome face has it: the colour one is better than nothing.
                    fb = find_fallback(cp, slot, true);
                    color = fb != NO_FACE;
                }
                // With no fallback at all the primary face stays, and its missing-glyph shape is
                // what gets drawn.
                if (fb != NO_FACE) face = fb;
            }
            const bool mono = !color && is_emoji_like(cp);
            // The flags are compared as well as the face, because they are copied from the run to
            // each of its glyphs.
            if (!runs.empty() && runs.back().face == face && runs.back().mono == mono && runs.back().color == color) {
                runs.back().end = i;
            } else {
                runs.push_back({face, start, i, mono, color});
            }
        }

        // Scaling the size by HB_UNITS keeps fractions of a pixel in HarfBuzz's integers: at size
        // 16 the scale is 16384, and an advance of half an em returns as 8192, or 8 px.
        const int hb_scale = static_cast<int>(std::lround(font.size * HB_UNITS));
        float pen = 0;
        for (const auto& run : runs) {
            Face& f = faces[run.face];
            hb_font_set_scale(f.hb, hb_scale, hb_scale);
            hb_buffer_clear_contents(buffer);
            // Passes the whole paragraph with the run as a range. HarfBuzz then sees the context
            // around the run, and clusters come back as paragraph offsets rather than run offsets.
            hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), static_cast<unsigned>(run.begin),
                               static_cast<int>(run.end - run.begin));
            hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
            // Fills in only what is unset, here script and language; the direction set above stays
            // left to right. That keeps clusters rising, which the backward walk below relies on.
            hb_buffer_guess_segment_properties(buffer);
            hb_shape(f.hb, buffer, nullptr, 0);
            unsigned n = 0;
            // After shaping, the codepoint field of each info holds a glyph id, no longer a
            // character.
            const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
            const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
            for (unsigned g = 0; g < n; ++g) {
                para->glyphs.push_back(
                    {run.face, info[g].codepoint, pen, pen + static_cast<float>(pos[g].x_offset) / HB_UNITS,
                     -static_cast<float>(pos[g].y_offset) / HB_UNITS, info[g].cluster, run.mono, run.color});
                pen += static_cast<float>(pos[g].x_advance) / HB_UNITS;
            }
        }
        para->width = pen;

        // Pen position at each byte: that of the first glyph whose cluster starts at or after it.
        para->x_at.assign(text.size() + 1, pen);
        {
            // Walks bytes and glyphs backwards together. With glyphs at clusters 0 and 2, pens 0
            // and 9, and a total width of 15 over 3 bytes, x_at becomes 0, 9, 9, 15.
            std::size_t gi = para->glyphs.size();
            float next = pen;
            for (std::size_t b = text.size(); b-- > 0;) {
                while (gi > 0 && para->glyphs[gi - 1].cluster >= b) next = para->glyphs[--gi].pen;
                para->x_at[b] = next;
            }
        }
        for (std::size_t i = 0; i < text.size();) {
            while (i < text.size() && is_break_space(text[i])) ++i;
            // Each word ends where the next space or the text does: "ab  cd" gives [0, 2) and [4,
            // 6).
            const std::size_t b = i;
            while (i < text.size() && !is_break_space(text[i])) ++i;
            if (i > b) para->words.emplace_back(static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(i));
        }

        // Paragraphs already handed out survive the clearing, as their callers hold shared
        // pointers.
        if (paragraphs.size() >= MAX_CACHED_PARAGRAPHS) paragraphs.clear();
        paragraphs.emplace(std::move(key), para);
        return para;
    }

    float line_height(const FontSpec& font) const { return font.size * faces[primary[0]].line_height_em; }
};

namespace {

// The paragraphs of a text: the byte ranges between '\n's.
std::vector<std::pair<std::size_t, std::size_t>> split_paragraphs(std::string_view text) {
    // A "\r" before the break is left out of the range. "a\r\nb\n" gives [0, 1), [3, 4) and the
    // empty [5, 5), so a final newline adds an empty paragraph, and empty text gives one.
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n') {
            std::size_t end = i;
            if (end > start && text[end - 1] == '\r') --end;
            out.emplace_back(start, end);
            start = i + 1;
        }
    }
    return out;
}

// Width of a paragraph's content without trailing spaces.
float content_width(const ShapedParagraph& p) {
    // Leading spaces count, as positions are measured from the paragraph start. Text made of
    // spaces alone has width 0.
    if (p.words.empty()) return 0;
    return p.x_at[p.words.back().second];
}

}  // namespace

FontTextSystem::FontTextSystem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl type.
FontTextSystem::~FontTextSystem() = default;

// Breaks text into lines greedily at spaces, and only when wrapping is on and a maximum width is
// given. Byte offsets in the result refer to the whole request text, not to the paragraph.
TextLayout FontTextSystem::layout(const TextRequest& request) {
    std::lock_guard lock(impl_->mutex);
    TextLayout out;
    const FontSpec& font = request.font;
    // Use this reference only before the first call to shape, which may load a fallback face and
    // move the list.
    const Face& primary = impl_->faces[impl_->primary[0]];
    const float natural = font.size * (primary.ascender_em + primary.descender_em);
    out.line_height = request.line_height.value_or(impl_->line_height(font));
    // Splits the spare height evenly above and below the text. At size 16 with ascender 0.95,
    // descender 0.25 and a line height of 24, the text takes 19.2, so the baseline lies at 2.4 +
    // 15.2 = 17.6.
    out.ascent = (out.line_height - natural) / 2 + font.size * primary.ascender_em;
    // Empty text yields no lines, but line height and ascent are already set for the caller.
    if (request.text.empty()) return out;

    const bool wrap = request.wrap == TextWrap::Wrap && request.max_width.has_value();
    // The small allowance keeps text from wrapping through float rounding when the width given is
    // the text's own measured width.
    const float limit = wrap ? *request.max_width + 1e-3f : 0;
    for (const auto& [pb, pe] : split_paragraphs(request.text)) {
        const auto para = impl_->shape(request.text.substr(pb, pe - pb), font);
        // Cuts the bytes [lb, le) out of the paragraph as one line, shifting its glyphs so that
        // the line starts at x = 0.
        auto emit = [&](std::size_t lb, std::size_t le) {
            ShapedLine line;
            const float x0 = para->x_at[lb];
            for (const auto& g : para->glyphs) {
                if (g.cluster >= lb && g.cluster < le) {
                    line.glyphs.push_back({g.face, g.glyph, g.x - x0, g.y, g.mono, g.color, pb + g.cluster});
                }
            }
            line.width = std::max(0.0f, para->x_at[le] - x0);
            line.byte_begin = pb + lb;
            line.byte_end = pb + le;
            out.width = std::max(out.width, line.width);
            out.lines.push_back(std::move(line));
        };
        std::size_t line_begin = 0;
        std::size_t line_end = 0;  // end of the last word on the line
        bool has_word = false;
        for (const auto& [wb, we] : para->words) {
            // Spaces at a break belong to neither line. With 10 px characters and a limit of 55,
            // "aa bb cc" reaches 50 after "bb" and 80 after "cc", so the lines are "aa bb" and
            // "cc". Since a line needs a word before it can break, a word wider than the limit
            // overflows instead of looping.
            if (wrap && has_word && para->x_at[we] - para->x_at[line_begin] > limit) {
                emit(line_begin, line_end);
                line_begin = wb;
            }
            line_end = we;
            has_word = true;
        }
        // Emits the last line. A paragraph without words gives an empty line, which still takes up
        // its line height.
        emit(line_begin, has_word ? line_end : line_begin);
    }
    out.height = out.line_height * static_cast<float>(out.lines.size());
    return out;
}

// The widest single word: below this width, wrapping can no longer keep every word inside.
float FontTextSystem::min_content_width(std::string_view text, const FontSpec& font) {
    std::lock_guard lock(impl_->mutex);
    float w = 0;
    for (const auto& [pb, pe] : split_paragraphs(text)) {
        const auto para = impl_->shape(text.substr(pb, pe - pb), font);
        for (const auto& [wb, we] : para->words) w = std::max(w, para->x_at[we] - para->x_at[wb]);
    }
    return w;
}

// The widest paragraph when nothing wraps, with trailing spaces left out as layout does.
float FontTextSystem::max_content_width(std::string_view text, const FontSpec& font) {
    std::lock_guard lock(impl_->mutex);
    float w = 0;
    for (const auto& [pb, pe] : split_paragraphs(text)) {
        w = std::max(w, content_width(*impl_->shape(text.substr(pb, pe - pb), font)));
    }
    return w;
}

float FontTextSystem::default_line_height(const FontSpec& font) {
    std::lock_guard lock(impl_->mutex);
    return impl_->line_height(font);
}

// Draws a glyph's outline as 8-bit coverage. An unknown face, a size of zero or less, or a
// FreeType error gives an untouched, default bitmap.
GlyphBitmap FontTextSystem::rasterize(std::uint32_t face, std::uint32_t glyph_id, float pixel_size,
                                      int subpixel_bucket) {
    std::lock_guard lock(impl_->mutex);
    GlyphBitmap out;
    if (face >= impl_->faces.size() || pixel_size <= 0) return out;
    FT_Face ft = impl_->faces[face].ft;
    // FreeType takes sizes in 1/64 units; at 72 dpi a point equals a pixel, so 16 px is passed as
    // 1024.
    if (FT_Set_Char_Size(ft, 0, static_cast<FT_F26Dot6>(std::lround(pixel_size * 64.0f)), 72, 72) != 0) return out;
    // Moves the outline right by the bucket's fraction of a pixel, also in 1/64 steps, before it
    // is rendered.
    FT_Vector delta{static_cast<FT_Pos>(subpixel_bucket * 64 / SUBPIXEL_BUCKETS), 0};
    FT_Set_Transform(ft, nullptr, &delta);
    const FT_Error err = FT_Load_Glyph(ft, glyph_id, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP);
    // The transform stays on the shared face until replaced, so it is reset before the error
    // check; otherwise a failed load would leave later glyphs shifted.
    FT_Set_Transform(ft, nullptr, nullptr);
    if (err != 0) return out;
    FT_GlyphSlot slot = ft->glyph;
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return out;
    const FT_Bitmap& bm = slot->bitmap;
    out.width = static_cast<int>(bm.width);
    out.height = static_cast<int>(bm.rows);
    out.left = slot->bitmap_left;
    out.top = slot->bitmap_top;
    out.coverage.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    for (int y = 0; y < out.height; ++y) {
        // Rows lie pitch bytes apart, which may differ from the width because of padding.
        const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
        for (int x = 0; x < out.width; ++x) {
            std::uint8_t v = 0;
            if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
                v = row[x];
            else if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
                v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
            out.coverage[static_cast<std::size_t>(y * out.width + x)] = v;
        }
    }
    return out;
}

// Gives a glyph as straight-alpha BGRA pixels. A face without colour, or a glyph that does not
// render to BGRA, gives an empty bitmap.
ColorGlyphBitmap FontTextSystem::rasterize_color(std::uint32_t face, std::uint32_t glyph_id, float pixel_size) {
    std::lock_guard lock(impl_->mutex);
    ColorGlyphBitmap out;
    if (face >= impl_->faces.size() || pixel_size <= 0) return out;
    FT_Face ft = impl_->faces[face].ft;
    if (!FT_HAS_COLOR(ft)) return out;
    // The strike nearest above the wanted size (or the largest), scaled down to it.
    float strike_ppem = 0;
    if (ft->num_fixed_sizes > 0) {
        int best = 0;
        for (int i = 0; i < ft->num_fixed_sizes; ++i) {
            // Strike sizes are in 1/64 px. With strikes of 32, 64 and 128, a wanted size of 40
            // picks 64 and a wanted size of 200 picks 128.
            const float ppem = static_cast<float>(ft->available_sizes[i].y_ppem) / 64.0f;
            const float best_ppem = static_cast<float>(ft->available_sizes[best].y_ppem) / 64.0f;
            if ((ppem >= pixel_size && (best_ppem < pixel_size || ppem < best_ppem)) ||
                (best_ppem < pixel_size && ppem > best_ppem))
                best = i;
        }
        if (FT_Select_Size(ft, best) != 0) return out;
        strike_ppem = static_cast<float>(ft->available_sizes[best].y_ppem) / 64.0f;
    } else {
        if (FT_Set_Char_Size(ft, 0, static_cast<FT_F26Dot6>(std::lround(pixel_size * 64.0f)), 72, 72) != 0) return out;
        strike_ppem = pixel_size;
    }
    if (FT_Load_Glyph(ft, glyph_id, FT_LOAD_COLOR) != 0) return out;
    FT_GlyphSlot slot = ft->glyph;
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return out;
    const FT_Bitmap& bm = slot->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0 || bm.rows == 0 || strike_ppem <= 0) return out;
    const int sw = static_cast<int>(bm.width), sh = static_cast<int>(bm.rows);
    // Capped at 1, so a strike smaller than the wanted size keeps its own pixel size and is not
    // enlarged.
    const float scale = std::min(1.0f, pixel_size / strike_ppem);
    out.width = std::max(1, static_cast<int>(std::lround(static_cast<float>(sw) * scale)));
    out.height = std::max(1, static_cast<int>(std::lround(static_cast<float>(sh) * scale)));
    out.left = static_cast<int>(std::lround(static_cast<float>(slot->bitmap_left) * scale));
    out.top = static_cast<int>(std::lround(static_cast<float>(slot->bitmap_top) * scale));
    out.bgra.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4, 0);
    // Box filter over the premultiplied strike pixels, then back to straight alpha.
    for (int y = 0; y < out.height; ++y) {
        // The source rows this output row averages, at least one so that the division by n holds.
        // Five rows reduced to two give [0, 2) and [2, 5).
        const int y0 = y * sh / out.height, y1 = std::max(y0 + 1, (y + 1) * sh / out.height);
        for (int x = 0; x < out.width; ++x) {
            const int x0 = x * sw / out.width, x1 = std::max(x0 + 1, (x + 1) * sw / out.width);
            std::uint32_t acc[4] = {0, 0, 0, 0};
            std::uint32_t n = 0;
            for (int yy = y0; yy < y1; ++yy) {
                const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(yy) * bm.pitch;
                for (int xx = x0; xx < x1; ++xx, ++n)
                    for (int c = 0; c < 4; ++c) acc[c] += row[xx * 4 + c];
            }
            std::uint8_t* o = out.bgra.data() + (static_cast<std::size_t>(y) * out.width + x) * 4;
            const std::uint32_t a = (acc[3] + n / 2) / n;
            o[3] = static_cast<std::uint8_t>(a);
            // Dividing by the summed alpha undoes the premultiplication. An opaque pixel of value
            // 200 averaged with a clear one gives alpha 128 and still 200, not a darkened 100. A
            // nonzero average also means the divisor is nonzero.
            if (a > 0)
                for (int c = 0; c < 3; ++c)
                    o[c] =
                        static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (acc[c] * 255 + acc[3] / 2) / acc[3]));
        }
    }
    return out;
}

std::string FontTextSystem::face_path(std::uint32_t face) const {
    std::lock_guard lock(impl_->mutex);
    return face < impl_->faces.size() ? impl_->faces[face].path : std::string{};
}

// Takes no lock: the primary ids are set in the factory before the object exists and do not change
// afterwards.
std::uint32_t FontTextSystem::primary_face(FontWeight weight) const {
    return impl_->primary[weight_slot(weight)];
}

std::size_t FontTextSystem::face_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->faces.size();
}

// Builds the system, or returns null if FreeType fails to start or no regular face loads. On
// failure Impl's destructor releases what was set up so far.
std::shared_ptr<TextSystem> make_font_text_system() {
    auto impl = std::make_unique<FontTextSystem::Impl>();
    if (FT_Init_FreeType(&impl->library) != 0) {
        runtime::logger("tesk_ui::text")->error("FreeType could not be initialised");
        return nullptr;
    }
    impl->config = FcInitLoadConfigAndFonts();
    impl->buffer = hb_buffer_create();
    for (int s = 0; s < 4; ++s) impl->primary[s] = impl->match_primary(SLOT_WEIGHTS[s]);
    for (int s = 0; s < 4; ++s) {
        // A weight that failed to load uses the regular face. With the check below, each slot then
        // holds a valid index, which is why shaping and layout index the faces without testing.
        if (impl->primary[s] == NO_FACE) impl->primary[s] = impl->primary[0];
    }
    if (impl->primary[0] == NO_FACE) {
        runtime::logger("tesk_ui::text")->error("no font could be loaded");
        return nullptr;
    }
    return std::make_shared<FontTextSystem>(std::move(impl));
}

}  // namespace tesk::ui
