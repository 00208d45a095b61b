/*
 * Computes the position and size of every element in a tree, using block, flexbox and absolute
 * positioning, and keeps results between passes. A first walk gives each element an index, a key,
 * its inherited text style and a hash of its whole subtree. Layouter then loads the cached results
 * whose key and hash match, lays the tree out from the root down, and stores the results again.
 * Within it, measure answers what size an element would take and leaves frames alone, while
 * perform writes the frames; flex serves both. The per-element tables are addressed by the index
 * from the first walk, so that walk must come before everything else and storing must come last.
 */
#include "tesk-ui/layout.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <string_view>
#include <unordered_map>

namespace tesk::ui {
namespace {

using Opt = std::optional<float>;
constexpr float INF = std::numeric_limits<float>::infinity();

// Continues from the hash passed in as h, so calls can be chained: child_key starts from the
// parent's key and adds its own bytes. With n = 0 the hash comes back unchanged.
std::uint64_t fnv(std::uint64_t h, const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

// The lower bound is applied last and so wins when the bounds cross: clampf(5, 8, 6) is max(8,
// min(5, 6)) = 8. A minimum size therefore beats a smaller maximum. std::clamp would be undefined
// for such bounds.
float clampf(float v, float lo, float hi) {
    return std::max(lo, std::min(v, hi));
}

// What a parent asks of a child's measurement.
struct Req {
    Opt known_w, known_h;    // border-box sizes the parent has fixed
    Opt parent_w, parent_h;  // percentage bases
    Opt avail_w;             // width available for an auto width (fit-content); none = max-content
    // Asks for the narrowest width the content can take. Text answers with height 0 in this mode,
    // so only the width of the result means anything there.
    bool min_content = false;
    bool ignore_w = false;  // measure the content, not the specified width / height
    bool ignore_h = false;
};

// Padding and border of one element after lengths are resolved. ph and pv are the totals to
// subtract from a border box to reach its content box: 8 of padding and 1 of border on each side
// make ph 18, so a box 100 wide has 82 for content.
struct Resolved {
    Edges padding;  // px
    Edges border;
    float ph() const { return padding.left + padding.right + border.left + border.right; }
    float pv() const { return padding.top + padding.bottom + border.top + border.bottom; }
};

struct Margins {
    Edges m;
    bool auto_top = false, auto_right = false, auto_bottom = false, auto_left = false;
};

// An absolutely positioned child waiting for its containing block. flex collects these during the
// in-flow layout, and perform_uncached of the containing block places them afterwards, when its
// own size and the parents' origins are known.
struct PendingAbsolute {
    Element* element;
    Point parent_origin;  // the parent's border-box origin in the containing block
    Point static_pos;     // the parent's content-box origin in the containing block
};

// Per-element measurement memo for one layout pass.
struct Memo {
    // The normalised request that measure builds, with its answer. NaN in a float key stands for a
    // value the request did not give.
    struct Entry {
        float known_w, known_h, avail_w, parent_w, parent_h;
        std::uint8_t flags;
        Size result;
    };
    static constexpr int ENTRIES = 4;
    Entry entries[ENTRIES];
    std::uint8_t count = 0;
    // The slot the next result goes into. It wraps at ENTRIES, so once all slots are used the
    // oldest result is overwritten.
    std::uint8_t next = 0;
    // Text laid out at a width (text elements): measuring and the final layout share it.
    float text_width[2] = {-1, -1};
    // Slot 0 holds the newest layout and slot 1 the one before it; a width of -1 marks a slot not
    // yet used.
    std::shared_ptr<TextLayout> text[2];
};

}  // namespace

// The outcome of laying an element out at a size: what its children got.
struct Performed {
    // False until perform has recorded a result. Without it the other fields may be leftovers,
    // because the tables are reused between passes.
    bool valid = false;
    Size size;
    float parent_w = 0;  // the percentage base of its padding (NaN: none)
    Edges padding;
    Size content_size;
    std::shared_ptr<TextLayout> text_layout;
    std::vector<std::pair<Point, Size>> children;  // offset and size of each child
};

// What survives from one pass to the next. keys and kept run in parallel: kept[i] belongs to the
// element whose key is keys[i].
struct LayoutCache::Impl {
    struct Kept {
        std::uint64_t hash = 0;
        // Set once load has moved the contents out. Siblings with the same id share a key, and
        // without this flag the second one would pick up the emptied entry.
        bool taken = false;
        Memo memo;
        Performed performed;
    };
    // The last pass's elements in tree order: a tree built the same way finds its elements at
    // the same places; others are looked up by key.
    std::vector<std::uint64_t> keys;
    std::vector<Kept> kept;
    // From key to position in kept, built by load at its first miss. It is current only while
    // indexed is true.
    std::unordered_map<std::uint64_t, std::uint32_t> index;
    bool indexed = false;
    // A pass's per-element tables, kept so that their memory is reused.
    std::vector<Memo> memo;
    // previous holds what load took from the last pass, performed what this pass produces; perform
    // moves an entry from one to the other when it can be reused.
    std::vector<Performed> previous, performed;
    // These pointers do not own the elements. layout_tree clears the list before filling it, so
    // pointers from an earlier pass are not followed.
    std::vector<Element*> order;
};

LayoutCache::LayoutCache() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is a complete type, because destroying the pointer to it needs the full
// definition.
LayoutCache::~LayoutCache() = default;
// After this the next load finds no match and everything is measured anew. The map keeps its old
// content, but clearing indexed forces a rebuild before it is read again.
void LayoutCache::clear() {
    impl_->keys.clear();
    impl_->kept.clear();
    impl_->indexed = false;
}

namespace {

// The state of one layout pass. Create one per pass, call load, then perform on the root, then
// store.
class Layouter {
public:
    // element_count must be the number of indexes the first walk handed out, since each table is
    // addressed by frame index. With a cache the references bind to its tables, otherwise to the
    // members of this object.
    Layouter(LayoutContext& cx, std::size_t element_count)
        : cx_(cx),
          memo_(cx.cache ? cx.cache->impl().memo : own_memo_),
          previous_(cx.cache ? cx.cache->impl().previous : own_previous_),
          performed_(cx.cache ? cx.cache->impl().performed : own_performed_) {
        // Fresh entries for this pass, in storage that earlier passes allocated.
        memo_.assign(element_count, Memo{});
        // Resized instead of refilled, so that entries can keep memory they already own. Old
        // contents stay behind, and clearing valid below is what stops perform from using them.
        previous_.resize(element_count);
        performed_.resize(element_count);
        for (auto& p : previous_) p.valid = false;
        for (auto& p : performed_) p.valid = false;
    }

    // Takes what the cache kept for elements whose subtree did not change.
    void load(const std::vector<Element*>& elements) {
        if (!cx_.cache) return;
        auto& impl = cx_.cache->impl();
        std::uint64_t reused = 0;
        for (Element* e : elements) {
            const ElementFrame& f = e->frame();
            LayoutCache::Impl::Kept* k = nullptr;
            // The cheap test comes first: same place, same key. Inserting one element shifts the
            // index of every element after it, and those then go through the map.
            if (f.index < impl.keys.size() && impl.keys[f.index] == f.key) {
                k = &impl.kept[f.index];
            } else {
                // Built only when the first element has moved, so an unchanged tree does not pay
                // for it. With duplicate keys try_emplace keeps the first position.
                if (!impl.indexed) {
                    impl.index.clear();
                    for (std::uint32_t i = 0; i < impl.keys.size(); ++i) impl.index.try_emplace(impl.keys[i], i);
                    impl.indexed = true;
                }
                if (auto it = impl.index.find(f.key); it != impl.index.end()) k = &impl.kept[it->second];
            }
            // The hash covers the element and everything below it, so a match means no hashed
            // input of the subtree changed. A change deep in the tree makes its ancestors miss,
            // while untouched sibling subtrees still match.
            if (k && !k->taken && k->hash == f.layout_hash) {
                k->taken = true;
                memo_[f.index] = std::move(k->memo);
                previous_[f.index] = std::move(k->performed);
                ++reused;
            }
        }
        cx_.cache->stats_.reused = reused;
    }
    // Keeps this pass's measurements for the next one (elements absent now are dropped).
    void store(const std::vector<Element*>& elements) {
        if (!cx_.cache) return;
        auto& impl = cx_.cache->impl();
        // Indexes run from 0 to size - 1 without gaps, so the loop below overwrites every slot and
        // nothing of the former tree remains. Positions have changed, hence the map is marked out
        // of date.
        impl.keys.resize(elements.size());
        impl.kept.resize(elements.size());
        impl.indexed = false;
        for (Element* e : elements) {
            const ElementFrame& f = e->frame();
            impl.keys[f.index] = f.key;
            auto& k = impl.kept[f.index];
            k.hash = f.layout_hash;
            k.taken = false;
            k.memo = std::move(memo_[f.index]);
            k.performed = std::move(performed_[f.index]);
        }
        // Counts calls that had to compute; requests answered from the memo are not included.
        cx_.cache->stats_.measurements = measurements_;
        cx_.cache->stats_.text_layouts = text_layouts_;
    }

    // Gives no value when the length cannot be resolved against this base. Callers then fall back
    // to the content size, to 0 (len0) or to no limit (max_w, max_h).
    Opt len(const Length& l, Opt base) const { return l.resolve(base, cx_.rem); }
    float len0(const Length& l, Opt base) const { return len(l, base).value_or(0); }

    // All four paddings take the parent's width as percentage base, top and bottom too: a top
    // padding of 10% in a parent 200 wide is 20, whatever the parent's height.
    Resolved box(const Element& e, Opt parent_w) const {
        const Style& s = e.style();
        Resolved r;
        r.padding = {len0(s.padding.top, parent_w), len0(s.padding.right, parent_w), len0(s.padding.bottom, parent_w),
                     len0(s.padding.left, parent_w)};
        r.border = s.border_widths;
        return r;
    }

    Margins margins(const Element& e, Opt parent_w) const {
        const auto& m = e.style().margin;
        Margins r;
        r.m = {len0(m.top, parent_w), len0(m.right, parent_w), len0(m.bottom, parent_w), len0(m.left, parent_w)};
        r.auto_top = m.top.is_auto();
        r.auto_right = m.right.is_auto();
        r.auto_bottom = m.bottom.is_auto();
        r.auto_left = m.left.is_auto();
        return r;
    }

    float min_w(const Element& e, Opt base) const { return len(e.style().min_width, base).value_or(0); }
    float min_h(const Element& e, Opt base) const { return len(e.style().min_height, base).value_or(0); }
    // A missing maximum, or one that cannot be resolved, becomes infinity, so callers can clamp
    // without asking whether there is a limit.
    float max_w(const Element& e, Opt base) const {
        return e.style().max_width ? len(*e.style().max_width, base).value_or(INF) : INF;
    }
    float max_h(const Element& e, Opt base) const {
        return e.style().max_height ? len(*e.style().max_height, base).value_or(INF) : INF;
    }

    // --- text ------------------------------------------------------------------------------

    Size text_size(Element& e, Opt inner_w, Opt avail_inner, bool min_content) {
        // Picks the width first and then asks for the height at that width. A width set by the
        // caller wins; after that come cut text, nowrap text and finally wrapping text.
        const ResolvedText& t = e.frame().text;
        const std::string& s = e.text_content();
        float width;
        if (inner_w) {
            width = *inner_w;
        } else if (t.max_lines > 0) {
            // Cut text takes the room it has and gives all of it up when asked to.
            width = min_content ? 0.0f : cx_.text.max_content_width(s, t.font);
            if (avail_inner) width = std::min(width, *avail_inner);
        } else {
            const float maxc = cx_.text.max_content_width(s, t.font);
            if (t.wrap == TextWrap::NoWrap) {
                width = maxc;
            } else if (min_content) {
                width = cx_.text.min_content_width(s, t.font);
            } else if (avail_inner) {
                const float minc = cx_.text.min_content_width(s, t.font);
                // Fit-content: with a max-content width of 300 and a min-content width of 80, 200
                // available gives 200, 500 gives 300, and 50 gives 80, which overflows instead of
                // breaking a word.
                width = std::min(maxc, std::max(minc, *avail_inner));
            } else {
                width = maxc;
            }
        }
        if (min_content) return {width, 0};  // min-content passes only ask for widths
        // The returned width is the one chosen above, not that of the laid-out lines. Nowrap text
        // without a line limit is looked up by its own width, so different box widths share one
        // layout.
        return {width, text_at(e, width_matters(t) ? width : nowrap_width(e))->height};
    }

    // Returns the layout for this width, made on first use. The reference points into the memo,
    // and a later call for the same element with a new width can change what it refers to. Widths
    // are compared exactly, so measuring and final layout share a result only if both arrive at
    // the same float.
    const std::shared_ptr<TextLayout>& text_at(Element& e, float width) {
        Memo& f = memo_[e.frame().index];
        for (int i = 0; i < 2; ++i)
            if (f.text_width[i] == width) return f.text[i];
        const ResolvedText& t = e.frame().text;
        TextRequest rq{e.text_content(), t.font,     t.wrap, width_matters(t) ? Opt(width) : std::nullopt,
                       t.line_height,    t.max_lines};
        // Moves the newest layout to slot 1 before slot 0 is overwritten; whatever slot 1 held is
        // dropped.
        f.text_width[1] = f.text_width[0];
        f.text[1] = std::move(f.text[0]);
        f.text_width[0] = width;
        f.text[0] = std::make_shared<TextLayout>(layout_text(cx_.text, rq));
        ++text_layouts_;
        return f.text[0];
    }

    // --- measurement -----------------------------------------------------------------------

    // Wrapped and cut text is laid out at its box's width; other nowrap text at its own.
    static bool width_matters(const ResolvedText& t) { return t.wrap == TextWrap::Wrap || t.max_lines > 0; }
    float nowrap_width(Element& e) { return cx_.text.max_content_width(e.text_content(), e.frame().text.font); }

    // NaN is free to mean "none" because 0 and infinity are both usable as real sizes.
    static float key_of(Opt v) { return v ? *v : std::numeric_limits<float>::quiet_NaN(); }
    // NaN does not equal itself, so with a plain == a request lacking any value would miss the
    // memo each time.
    static bool same(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

    // Returns the border-box size the element would take for a request. The request is first
    // reduced to what can affect this element, so that requests differing only in irrelevant
    // values share one memo entry.
    Size measure(Element& e, const Req& rq) {
        const ElementFrame& f = e.frame();
        Memo& mm = memo_[f.index];
        const float kw = key_of(rq.known_w), kh = key_of(rq.known_h), aw = key_of(rq.avail_w);
        // The parent's sizes matter only to the element's own percentages.
        const float pw = f.percent_w ? key_of(rq.parent_w) : 0.0f;
        const float ph = f.percent_h ? key_of(rq.parent_h) : 0.0f;
        // Ignoring a size only matters where the style sets one.
        const bool iw = rq.ignore_w && !e.style().width.is_auto() && !rq.known_w;
        const bool ih = rq.ignore_h && !e.style().height.is_auto() && !rq.known_h;
        // One bit per mode: 1 for min-content, 2 for an ignored width, 4 for an ignored height.
        const std::uint8_t flags = static_cast<std::uint8_t>((rq.min_content ? 1 : 0) | (iw ? 2 : 0) | (ih ? 4 : 0));
        for (int i = 0; i < mm.count; ++i) {
            const auto& m = mm.entries[i];
            if (m.flags == flags && same(m.known_w, kw) && same(m.known_h, kh) && same(m.avail_w, aw) &&
                same(m.parent_w, pw) && same(m.parent_h, ph))
                return m.result;
        }
        const Size r = measure_uncached(e, rq);
        ++measurements_;
        // next is read only now because measure_uncached may call measure on this same element for
        // its min-content width, which fills a slot and moves next. The reference mm stays good
        // meanwhile, as the table is not resized during a pass.
        mm.entries[mm.next] = {kw, kh, aw, pw, ph, flags, r};
        mm.next = static_cast<std::uint8_t>((mm.next + 1) % Memo::ENTRIES);
        mm.count = static_cast<std::uint8_t>(std::min(Memo::ENTRIES, mm.count + 1));
        return r;
    }

    // Settles what it can from the request and the style, and visits the content only for what is
    // left. Known sizes are taken as they are, without the element's own minimum and maximum,
    // since the parent has already decided them.
    Size measure_uncached(Element& e, const Req& rq) {
        const Style& s = e.style();
        const Resolved b = box(e, rq.parent_w);
        Opt w = rq.known_w;
        Opt h = rq.known_h;
        if (!w && !rq.ignore_w) {
            if (auto v = len(s.width, rq.parent_w)) w = clampf(*v, min_w(e, rq.parent_w), max_w(e, rq.parent_w));
        }
        if (!h && !rq.ignore_h) {
            if (auto v = len(s.height, rq.parent_h)) h = clampf(*v, min_h(e, rq.parent_h), max_h(e, rq.parent_h));
        }
        // A border box cannot be smaller than its padding and border: a width of 10 with ph 16
        // becomes 16. This also keeps inner_w from going below 0.
        if (w) w = std::max(*w, b.ph());
        if (h) h = std::max(*h, b.pv());
        // With both sizes settled the content cannot change the answer, so the subtree is not
        // visited.
        if (w && h) return {*w, *h};

        const Opt inner_w = w ? Opt(*w - b.ph()) : std::nullopt;
        const Opt inner_h = h ? Opt(*h - b.pv()) : std::nullopt;
        const Opt avail_inner = rq.avail_w ? Opt(std::max(0.0f, *rq.avail_w - b.ph())) : std::nullopt;

        Size content{};
        switch (e.kind()) {
            case ElementKind::Text:
                content = text_size(e, inner_w, avail_inner, rq.min_content);
                break;
            case ElementKind::Image:
            case ElementKind::Svg:
                content = intrinsic(e, inner_w, inner_h);
                break;
            case ElementKind::Container: {
                // The style's limits are for the border box, but flex works on the content box: a
                // minimum height of 100 with pv 20 becomes 80. An infinite maximum stays infinite.
                const float max_inner_h = max_h(e, rq.parent_h) - b.pv();
                const float min_inner_h = min_h(e, rq.parent_h) - b.pv();
                const float max_inner_w = max_w(e, rq.parent_w) - b.ph();
                const float min_inner_w = min_w(e, rq.parent_w) - b.ph();
                content = flex(e, inner_w, inner_h, avail_inner, rq.min_content, {min_inner_w, max_inner_w},
                               {min_inner_h, max_inner_h}, nullptr, {});
                // An auto width is fit-content: no wider than the space available unless its
                // min-content is, and the height is the one at that width.
                if (!w && avail_inner && !rq.min_content && content.width > *avail_inner + 0.001f) {
                    // This request has min_content set, which keeps the nested call out of this
                    // branch, so the recursion stops there. For content 500 wide with 300
                    // available and a min-content width of 120, fit is max(120, 300) = 300; with a
                    // min-content width of 350 it is 350 and the element overflows.
                    Req min_rq;
                    min_rq.known_h = rq.known_h;
                    min_rq.parent_w = rq.parent_w;
                    min_rq.parent_h = rq.parent_h;
                    min_rq.min_content = true;
                    const float min_inner = std::max(0.0f, measure(e, min_rq).width - b.ph());
                    const float fit = std::max(min_inner, *avail_inner);
                    // The first pass gave the height for the wider content. Laying out again at
                    // the fitted width gives the height after text has wrapped and items have
                    // shrunk.
                    if (fit < content.width)
                        content = flex(e, fit, inner_h, fit, false, {min_inner_w, max_inner_w},
                                       {min_inner_h, max_inner_h}, nullptr, {});
                    content.width = std::min(content.width, fit);
                }
                break;
            }
        }
        Size out;
        // Limits apply here only to sizes that came from content; the others were clamped above or
        // set by the parent. The padding floor comes after the clamp, so a small maximum cannot
        // cut into padding and border.
        out.width = w ? *w : clampf(content.width + b.ph(), min_w(e, rq.parent_w), max_w(e, rq.parent_w));
        out.height = h ? *h : clampf(content.height + b.pv(), min_h(e, rq.parent_h), max_h(e, rq.parent_h));
        out.width = std::max(out.width, b.ph());
        out.height = std::max(out.height, b.pv());
        return out;
    }

    // Keeps the picture's proportions when one side is known: 400 by 200 pixels at an inner width
    // of 100 gives 100 by 50. The checks for sizes above 0 also prevent a division by zero.
    // Without pixels the natural size is 0 by 0, and a known side alone does not change that.
    static Size intrinsic(const Element& e, Opt inner_w, Opt inner_h) {
        float iw = 0, ih = 0;
        std::shared_ptr<const PixelImage> pixels;
        if (const auto* p = std::get_if<std::shared_ptr<const PixelImage>>(&e.image_source()))
            pixels = *p;
        else if (const auto* s = std::get_if<std::shared_ptr<PictureSource>>(&e.image_source()); s && *s)
            pixels = (*s)->current();
        if (pixels) {
            iw = static_cast<float>(pixels->width);
            ih = static_cast<float>(pixels->height);
        }
        if (inner_w && iw > 0) return {*inner_w, *inner_w * ih / iw};
        if (inner_h && ih > 0) return {*inner_h * iw / ih, *inner_h};
        return {iw, ih};
    }

    // --- flexbox ---------------------------------------------------------------------------

    struct Item {
        Element* e;
        Margins mg;
        float m_main_start, m_main_end, m_cross_start, m_cross_end;
        bool auto_main_start, auto_main_end, auto_cross_start, auto_cross_end;
        Opt cross_known;  // definite cross size before line sizing
        bool stretch;
        float grow;
        // base is the size before flexing, hypo is base clamped to min_main and max_main, and
        // target further down is the size after flexing. Lines are broken using hypo.
        float base, hypo, min_main, max_main, min_cross, max_cross;
        float target = 0;
        float cross = 0;
        // Set by resolve_flexible once target is final, so that later rounds leave the item alone.
        bool frozen = false;
        bool min_pending = false;  // automatic minimum not measured yet (needed only to shrink)
        // The request to measure with if min_pending has to be settled; it is filled in only
        // together with that flag.
        Req min_req;
        // The outer sizes include margins. Auto margins count as 0 here and receive space only
        // when items are positioned.
        float outer_hypo() const { return hypo + m_main_start + m_main_end; }
        float outer_target() const { return target + m_main_start + m_main_end; }
        float outer_cross() const { return cross + m_cross_start + m_cross_end; }
    };

    // A half-open range of items, from begin up to but not including end. offset is the distance
    // from the start of the content box along the cross axis.
    struct Line {
        std::size_t begin, end;
        float cross = 0;
        float offset = 0;
    };

    // Minimum and maximum of the container's content box, used along the main axis when that size
    // is not definite.
    struct Range {
        float min, max;
    };

    struct Placement {
        // Null means there is no enclosing list to report to, and perform_uncached then makes the
        // element a containing block itself. layout_tree and place_absolute start their subtrees
        // that way.
        std::vector<PendingAbsolute>* absolutes = nullptr;
        Point origin_in_cb;  // this element's border-box origin in its containing block
    };

    // Lays out the in-flow children of `e` inside its content box. Returns the content size.
    // With `perform`, positions the children and lays them out recursively.
    Size flex(Element& e, Opt inner_w, Opt inner_h, Opt avail_inner_w, bool min_content, Range w_range, Range h_range,
              const Resolved* perform_box, Placement place) {
        const Style& s = e.style();
        // Block layout runs through the same code as a column that does not wrap, with stretched
        // children, no gaps and no growing or shrinking.
        const bool block = s.display == Display::Block;
        const bool row = !block && s.direction == FlexDirection::Row;
        const bool wrap = !block && s.wrap == FlexWrap::Wrap;
        const AlignItems align = block ? AlignItems::Stretch : s.align_items;
        const Opt main_inner = row ? inner_w : inner_h;
        const Opt cross_inner = row ? inner_h : inner_w;
        const float gap_main = block ? 0 : len0(row ? s.column_gap : s.row_gap, main_inner);
        const float gap_cross = block ? 0 : len0(row ? s.row_gap : s.column_gap, cross_inner);
        const Range main_range = row ? w_range : h_range;

        // Each nesting level has its own scratch vectors, because measuring a child can re-enter
        // flex while this call still uses its items. scratch_items must come first: it also grows
        // scratch_lines_, which the next line indexes.
        std::vector<Item>& items = scratch_items(depth_);
        std::vector<Line>& lines = scratch_lines_[depth_];
        items.clear();
        lines.clear();
        // Raised after this level has picked its vectors and before any child is measured. The
        // guard lowers it again on every way out.
        ++depth_;
        struct DepthGuard {
            int& d;
            ~DepthGuard() { --d; }
        } guard{depth_};

        for (Element& c : e.child_elements()) {
            if (c.style().position == Position::Absolute) continue;
            items.push_back(make_item(c, row, block, align, inner_w, inner_h, main_inner, cross_inner, avail_inner_w,
                                      min_content, wrap));
        }

        // Lines.
        Opt line_limit = main_inner;
        // With no definite size, a finite maximum still limits the lines: a wrapping row of auto
        // width with a maximum of 300 breaks at 300.
        if (!line_limit && std::isfinite(main_range.max)) line_limit = main_range.max;
        // A limit of 0 breaks before each further item that takes up room, so the width reported
        // is that of the widest item instead of the sum.
        if (wrap && min_content && row) line_limit = 0.0f;
        {
            std::size_t begin = 0;
            float used = 0;
            for (std::size_t i = 0; i < items.size(); ++i) {
                // The gap counts only between items of one line. With limit 100, gap 10 and items
                // of 40, 40 and 30, the first two use 90, the third would make 130, and so it
                // starts a new line. The test i > begin keeps an item wider than the limit on a
                // line of its own, so no empty line arises.
                const float add = items[i].outer_hypo() + (i > begin ? gap_main : 0);
                if (wrap && line_limit && i > begin && used + add > *line_limit + 0.001f) {
                    lines.push_back({begin, i});
                    begin = i;
                    used = items[i].outer_hypo();
                } else {
                    used += add;
                }
            }
            // Runs even with no items, so there is at least one line; lines[0] and lines.size() -
            // 1 below depend on that.
            lines.push_back({begin, items.size()});
        }

        // Flexible lengths per line.
        float content_main = 0;
        for (Line& ln : lines) {
            float sum_hypo = 0;
            for (std::size_t i = ln.begin; i < ln.end; ++i) sum_hypo += items[i].outer_hypo();
            // The check for an empty line matters because the counts are unsigned and 0 - 1 would
            // wrap to a huge number.
            const float gaps = ln.end > ln.begin ? gap_main * static_cast<float>(ln.end - ln.begin - 1) : 0;
            float target_main;
            if (main_inner) {
                target_main = *main_inner;
            } else {
                // Without a definite size the container takes its items' sum within its limits. A
                // column of auto height with 120 of content and a content-box minimum of 200 gets
                // 200, which leaves 80 for items that grow.
                target_main = clampf(sum_hypo + gaps, main_range.min, main_range.max);
            }
            if (block) {
                for (std::size_t i = ln.begin; i < ln.end; ++i) items[i].target = items[i].hypo;
            } else {
                // Gaps are taken off first, because the items' outer sizes contain margins but no
                // gaps.
                resolve_flexible(items, ln, target_main - gaps, row);
            }
            float used = gaps;
            for (std::size_t i = ln.begin; i < ln.end; ++i) used += items[i].outer_target();
            content_main = std::max(content_main, used);
        }

        // Cross sizes.
        for (Line& ln : lines) {
            float line_cross = 0;
            for (std::size_t i = ln.begin; i < ln.end; ++i) {
                Item& it = items[i];
                if (it.cross_known) {
                    it.cross = *it.cross_known;
                } else if (min_content && row) {
                    it.cross = 0;  // a min-content pass only asks for the width
                } else {
                    // Measured only after the main sizes are final, because the height of wrapped
                    // text in a row depends on the width its item ended up with.
                    it.cross = hypothetical_cross(it, row, inner_w, inner_h, cross_inner, avail_inner_w, min_content);
                }
                line_cross = std::max(line_cross, it.outer_cross());
            }
            ln.cross = line_cross;
        }
        // A single-line container's line fills the cross size; a wrapping container's lines
        // share it as align-content says.
        float lines_lead = 0, lines_between = 0;
        if (!wrap && cross_inner) lines[0].cross = *cross_inner;
        if (wrap && cross_inner) {
            float total = 0;
            for (auto& ln : lines) total += ln.cross;
            total += gap_cross * static_cast<float>(lines.size() - 1);
            // Negative when the lines overflow. Two lines of 60 in a cross size of 100 give -20:
            // Center then starts them at -10, while Stretch and SpaceBetween leave them at the
            // start.
            const float extra = *cross_inner - total;
            const float n = static_cast<float>(lines.size());
            switch (s.align_content) {
                case AlignContent::Stretch:
                    if (extra > 0)
                        for (auto& ln : lines) ln.cross += extra / n;
                    break;
                case AlignContent::Start:
                    break;
                case AlignContent::Center:
                    lines_lead = extra / 2;
                    break;
                case AlignContent::End:
                    lines_lead = extra;
                    break;
                case AlignContent::SpaceBetween:
                    if (extra > 0 && lines.size() > 1) lines_between = extra / (n - 1);
                    break;
            }
        }
        for (Line& ln : lines) {
            for (std::size_t i = ln.begin; i < ln.end; ++i) {
                Item& it = items[i];
                // Stretching waits until align-content has enlarged the lines. Items with a known
                // cross size were settled earlier and are left alone.
                if (it.stretch && !it.cross_known) {
                    it.cross = clampf(ln.cross - it.m_cross_start - it.m_cross_end, it.min_cross, it.max_cross);
                }
            }
        }
        float content_cross = 0;
        for (std::size_t l = 0; l < lines.size(); ++l) {
            // lines_lead and lines_between move the lines but are not added to content_cross, so
            // the returned size covers only the lines and the gaps between them.
            lines[l].offset = content_cross + lines_lead + lines_between * static_cast<float>(l);
            content_cross += lines[l].cross + (l + 1 < lines.size() ? gap_cross : 0);
        }
        // The one line of an empty container may have been given the whole cross size above; with
        // nothing in it the content is still 0.
        if (lines.size() == 1 && items.empty()) content_cross = 0;

        // When only measuring, perform_box is null and the sizes are all that is wanted. From here
        // on frames are written.
        if (perform_box) {
            const Resolved& b = *perform_box;
            const float main_start = row ? b.padding.left + b.border.left : b.padding.top + b.border.top;
            const float cross_start = row ? b.padding.top + b.border.top : b.padding.left + b.border.left;
            const float main_size = main_inner.value_or(content_main);
            for (Line& ln : lines) {
                const std::size_t n = ln.end - ln.begin;
                float used = n > 0 ? gap_main * static_cast<float>(n - 1) : 0;
                int auto_count = 0;
                for (std::size_t i = ln.begin; i < ln.end; ++i) {
                    used += items[i].outer_target();
                    // An item adds 0, 1 or 2 here, one for each auto margin on the main axis.
                    auto_count += items[i].auto_main_start + items[i].auto_main_end;
                }
                float free = main_size - used;
                float lead = 0, between = 0, per_auto = 0;
                // Auto margins take the free space before justify is considered. With 60 free and
                // one item that has both margins auto, each gets 30 and the item is centred. When
                // the items overflow, nothing is handed out and they run past the end from the
                // start edge.
                if (auto_count > 0 && free > 0) {
                    per_auto = free / static_cast<float>(auto_count);
                } else if (free > 0) {
                    if (s.justify == JustifyContent::Center)
                        lead = free / 2;
                    else if (s.justify == JustifyContent::SpaceBetween && n > 1)
                        between = free / static_cast<float>(n - 1);
                }
                float cursor = main_start + lead;
                for (std::size_t i = ln.begin; i < ln.end; ++i) {
                    Item& it = items[i];
                    cursor += it.m_main_start + (it.auto_main_start ? per_auto : 0);
                    const float main_pos = cursor;
                    cursor += it.target + it.m_main_end + (it.auto_main_end ? per_auto : 0) + gap_main + between;

                    float cross_off;
                    // The room left in the line after the item and its margins. Auto cross margins
                    // take precedence over align: two of them centre the item, and one at the
                    // start pushes it to the end.
                    const float slack = ln.cross - it.outer_cross();
                    if (it.auto_cross_start && it.auto_cross_end)
                        cross_off = slack / 2;
                    else if (it.auto_cross_start)
                        cross_off = slack;
                    else if (it.auto_cross_end)
                        cross_off = 0;
                    else if (align == AlignItems::Center)
                        cross_off = slack / 2;
                    else if (align == AlignItems::End)
                        cross_off = slack;
                    else
                        cross_off = 0;
                    const float cross_pos = cross_start + ln.offset + it.m_cross_start + cross_off;

                    ElementFrame& cf = it.e->frame();
                    // Offsets are relative to this element's border box, since main_start and
                    // cross_start already include its border and padding.
                    cf.offset = row ? Point{main_pos, cross_pos} : Point{cross_pos, main_pos};
                    cf.size = row ? Size{it.target, it.cross} : Size{it.cross, it.target};
                    // Recursing here leaves items and lines intact, because the child's flex works
                    // at the next scratch depth. The origin passed on is the running sum of
                    // offsets since the containing block.
                    perform(
                        *it.e, cf.size, inner_w, inner_h,
                        {place.absolutes, {place.origin_in_cb.x + cf.offset.x, place.origin_in_cb.y + cf.offset.y}});
                }
            }
            // Absolutely positioned children go to the nearest containing block.
            for (Element& c : e.child_elements()) {
                if (c.style().position != Position::Absolute) continue;
                // Both points are in the containing block's coordinates: the origin to convert the
                // offset back to this parent, and the content corner as the position when no inset
                // is set. The list is not null here because perform_uncached always supplies one.
                place.absolutes->push_back({&c,
                                            place.origin_in_cb,
                                            {place.origin_in_cb.x + b.padding.left + b.border.left,
                                             place.origin_in_cb.y + b.padding.top + b.border.top}});
            }
        }

        return row ? Size{content_main, content_cross} : Size{content_cross, content_main};
    }

    // Translates a child's style to the main and cross axes and works out its base, minimum,
    // maximum and hypothetical size. It may measure the child, which is the costly part, so the
    // automatic minimum of a row item sized by its content is put off.
    Item make_item(Element& c, bool row, bool block, AlignItems align, Opt inner_w, Opt inner_h, Opt main_inner,
                   Opt cross_inner, Opt avail_inner_w, bool min_content, bool wrap) {
        const Style& cs = c.style();
        Item it{};
        it.e = &c;
        // Percentage margins use the container's inner width on all four sides, the vertical ones
        // included.
        it.mg = margins(c, inner_w);
        const Edges& m = it.mg.m;
        if (row) {
            it.m_main_start = it.mg.auto_left ? 0 : m.left;
            it.m_main_end = it.mg.auto_right ? 0 : m.right;
            it.m_cross_start = it.mg.auto_top ? 0 : m.top;
            it.m_cross_end = it.mg.auto_bottom ? 0 : m.bottom;
            it.auto_main_start = it.mg.auto_left;
            it.auto_main_end = it.mg.auto_right;
            it.auto_cross_start = it.mg.auto_top;
            it.auto_cross_end = it.mg.auto_bottom;
        } else {
            it.m_main_start = it.mg.auto_top ? 0 : m.top;
            it.m_main_end = it.mg.auto_bottom ? 0 : m.bottom;
            it.m_cross_start = it.mg.auto_left ? 0 : m.left;
            it.m_cross_end = it.mg.auto_right ? 0 : m.right;
            it.auto_main_start = it.mg.auto_top;
            it.auto_main_end = it.mg.auto_bottom;
            it.auto_cross_start = it.mg.auto_left;
            it.auto_cross_end = it.mg.auto_right;
        }
        const Resolved b = box(c, inner_w);
        const float pb_main = row ? b.ph() : b.pv();
        const float pb_cross = row ? b.pv() : b.ph();

        const Length& main_len = row ? cs.width : cs.height;
        const Length& cross_len = row ? cs.height : cs.width;
        it.min_cross = row ? min_h(c, inner_h) : min_w(c, inner_w);
        it.max_cross = row ? max_h(c, inner_h) : max_w(c, inner_w);
        it.grow = cs.grow;
        // An explicit cross size or an auto margin on that axis rules out stretching; the margin
        // takes the slack instead.
        it.stretch = align == AlignItems::Stretch && cross_len.is_auto() && !it.auto_cross_start && !it.auto_cross_end;
        // Centred text spans its container's width, as a block would: it stretches across a
        // column and takes the free space of a row.
        if (c.kind() == ElementKind::Text && c.frame().text.align == TextAlign::Center && !block) {
            if (!row && cross_len.is_auto() && !it.auto_cross_start && !it.auto_cross_end) it.stretch = true;
            if (row && main_len.is_auto() && cs.basis.is_auto()) it.grow = std::max(it.grow, 1.0f);
        }
        if (auto v = len(cross_len, cross_inner)) {
            it.cross_known = std::max(clampf(*v, it.min_cross, it.max_cross), pb_cross);
        } else if (it.stretch && cross_inner && !wrap) {
            // In a container that does not wrap, a stretched item's cross size is known at once,
            // which lets the child be measured at its final size. A wrapping container has to wait
            // for its line: with a cross size of 100 and margins of 5 on both sides, the item here
            // gets 90.
            it.cross_known = std::max(
                clampf(*cross_inner - it.m_cross_start - it.m_cross_end, it.min_cross, it.max_cross), pb_cross);
        }

        // The measurement request for content sizes along the main axis. A row item's width
        // depends on its height only for images and wrapping columns.
        const bool width_needs_height =
            c.kind() == ElementKind::Image || (cs.direction == FlexDirection::Column && cs.wrap == FlexWrap::Wrap);
        // Builds the request for the item's main size. With want_min the style's own size is
        // ignored so that the content's minimum is measured. A column item also needs its width,
        // either known or the available one less its margins, because its height follows from it.
        auto main_request = [&](bool want_min) {
            Req rq;
            rq.parent_w = inner_w;
            rq.parent_h = inner_h;
            if (row) {
                if (width_needs_height) rq.known_h = it.cross_known;
                rq.min_content = want_min;
                rq.ignore_w = want_min;
                return rq;
            }
            rq.ignore_h = want_min;
            rq.known_w = it.cross_known;
            rq.min_content = min_content;
            if (!it.cross_known) rq.avail_w = cross_inner ? cross_inner : avail_inner_w;
            if (rq.avail_w) *rq.avail_w = std::max(0.0f, *rq.avail_w - it.m_cross_start - it.m_cross_end);
            return rq;
        };
        auto main_of = [row](Size sz) { return row ? sz.width : sz.height; };

        // The base comes from the basis, then from the width or height, then from the content.
        // Block children skip the basis.
        Opt base = block ? std::nullopt : len(cs.basis, main_inner);
        const Opt main_specified = len(main_len, main_inner);
        if (!base) base = main_specified;
        const bool content_based = !base;
        if (!base) {
            // A min-content pass over a column only asks for widths; wrapping needs heights.
            base = (min_content && !row && !wrap) ? 0.0f : main_of(measure(c, main_request(min_content)));
        }
        it.base = std::max(*base, pb_main);

        const Length& min_len = row ? cs.min_width : cs.min_height;
        const Overflow ov = row ? cs.overflow_x : cs.overflow_y;
        it.max_main = row ? max_w(c, main_inner) : max_h(c, main_inner);
        // An explicit minimum replaces the automatic one. In its absence a clipped or scrolled
        // item and an image may shrink to 0, apart from padding and border, while a block child
        // stays at its base.
        if (auto v = len(min_len, main_inner)) {
            it.min_main = *v;
        } else if (block || ov != Overflow::Visible || c.kind() == ElementKind::Image) {
            it.min_main = block ? it.base : 0;
        } else if (content_based && !row) {
            // A column item's content height is both its min- and max-content height.
            it.min_main = std::min(it.base, it.max_main);
        } else if (content_based) {
            // At most the base: it matters only when the line shrinks.
            it.min_pending = true;
            // Measuring min-content is costly and a growing line has no use for it, so
            // resolve_flexible does it on demand with the request saved here.
            it.min_req = main_request(true);
            it.min_main = 0;
        } else {
            // An item sized by its style shrinks no further than its content, and its own size
            // caps that: a width of 200 with min-content 80 gives a minimum of 80, with
            // min-content 300 it gives 200.
            float auto_min = main_of(measure(c, main_request(true)));
            if (main_specified) auto_min = std::min(auto_min, *main_specified);
            it.min_main = std::min(auto_min, it.max_main);
        }
        it.min_main = std::max(it.min_main, pb_main);
        // min_main already includes padding and border, and clampf lets the minimum win, so hypo
        // cannot fall below them even with a smaller maximum.
        it.hypo = clampf(it.base, it.min_main, it.max_main);
        return it;
    }

    // The cross size an item would take at its final main size, before any stretching. In a row
    // that is the height at the target width; in a column it is the width at the target height,
    // fitted into the available width less margins.
    float hypothetical_cross(Item& it, bool row, Opt inner_w, Opt inner_h, Opt cross_inner, Opt avail_inner_w,
                             bool min_content) {
        Req rq;
        rq.parent_w = inner_w;
        rq.parent_h = inner_h;
        if (row) {
            rq.known_w = it.target;
            return clampf(measure(*it.e, rq).height, it.min_cross, it.max_cross);
        }
        rq.known_h = it.target;
        rq.min_content = min_content;
        rq.avail_w = cross_inner ? cross_inner : avail_inner_w;
        if (rq.avail_w) *rq.avail_w = std::max(0.0f, *rq.avail_w - it.m_cross_start - it.m_cross_end);
        return clampf(measure(*it.e, rq).width, it.min_cross, it.max_cross);
    }

    // Resolves the flexible lengths of one line against the space for its items' outer sizes.
    void resolve_flexible(std::vector<Item>& items, const Line& ln, float space, bool row) {
        float sum_hypo = 0;
        for (std::size_t i = ln.begin; i < ln.end; ++i) sum_hypo += items[i].outer_hypo();
        const bool growing = sum_hypo < space;
        if (!growing) {
            for (std::size_t i = ln.begin; i < ln.end; ++i) {
                Item& it = items[i];
                // This has to run before sharing, because the minimum decides how far an item can
                // give way. An item with shrink 0 keeps its hypothetical size, so its minimum is
                // not needed.
                if (!it.min_pending || it.e->style().shrink == 0) continue;
                it.min_pending = false;
                const Size m = measure(*it.e, it.min_req);
                it.min_main = std::max(it.min_main, std::min(row ? m.width : m.height, it.max_main));
            }
        }
        for (std::size_t i = ln.begin; i < ln.end; ++i) {
            Item& it = items[i];
            const float factor = growing ? it.grow : it.e->style().shrink;
            // Frozen from the start are items with no factor and items whose limit already works
            // against the direction, such as a growing item whose maximum has put hypo below base.
            it.frozen = factor == 0 || (growing && it.base > it.hypo) || (!growing && it.base < it.hypo);
            it.target = it.frozen ? it.hypo : it.base;
        }
        // A round with a violation freezes at least one item, so this normally ends by itself. The
        // cap bounds the work; items still open after it keep the target of the last round.
        for (int guard = 0; guard < 64; ++guard) {
            float used = 0, sum_factor = 0, sum_scaled = 0;
            bool any = false;
            for (std::size_t i = ln.begin; i < ln.end; ++i) {
                Item& it = items[i];
                if (it.frozen) {
                    used += it.outer_target();
                } else {
                    any = true;
                    // Open items count with their base, not the target of the last round, because
                    // each round shares the space afresh.
                    used += it.base + it.m_main_start + it.m_main_end;
                    sum_factor += growing ? it.grow : it.e->style().shrink;
                    sum_scaled += it.e->style().shrink * it.base;
                }
            }
            if (!any) break;
            float free = space - used;
            // Factors that add up to less than 1 hand out only that fraction: a single item with
            // grow 0.5 and 100 free takes 50.
            if (sum_factor < 1) {
                const float scaled = (space - sum_hypo) * sum_factor;
                if (std::abs(scaled) < std::abs(free)) free = scaled;
            }
            float violation = 0;
            for (std::size_t i = ln.begin; i < ln.end; ++i) {
                Item& it = items[i];
                if (it.frozen) continue;
                float t = it.base;
                if (growing) {
                    if (sum_factor > 0) t += free * it.grow / sum_factor;
                } else if (sum_scaled > 0) {
                    // Shrinking is weighted by base size, so large items give up more. Bases 100
                    // and 200 with shrink 1 in a space of 200 lose 33.3 and 66.7.
                    t += free * it.e->style().shrink * it.base / sum_scaled;
                }
                // A positive sum means the minimums added more than the maximums removed. If the
                // 200 item above has a minimum of 150, its 133.3 becomes 150 and the sum is +16.7.
                // It is then frozen at 150, and the next round takes the remaining 50 from the
                // other item, which ends at 50.
                const float clamped = clampf(t, it.min_main, it.max_main);
                violation += clamped - t;
                it.target = clamped;
            }
            for (std::size_t i = ln.begin; i < ln.end; ++i) {
                Item& it = items[i];
                if (it.frozen) continue;
                if (std::abs(violation) < 1e-4f) {
                    it.frozen = true;
                } else if (violation > 0 && it.target <= it.min_main) {
                    it.frozen = true;
                } else if (violation < 0 && it.target >= it.max_main) {
                    it.frozen = true;
                }
            }
        }
    }

    // Lays out the children of `e` at its final border-box size.
    void perform(Element& e, Size size, Opt parent_w, Opt parent_h, Placement place) {
        ElementFrame& f = e.frame();
        f.size = size;
        // The same subtree at the same size: its children go where they went last time.
        Performed& prev = previous_[f.index];
        const float pw_key = key_of(parent_w);
        if (prev.valid && !f.contains_absolute && prev.size == size && same(prev.parent_w, pw_key) &&
            prev.children.size() == e.child_elements().size()) {
            f.padding = prev.padding;
            f.content_size = prev.content_size;
            // The walk before layout reset the frame's text layout, so it has to be put back here.
            f.text_layout = prev.text_layout;
            const float iw = std::max(0.0f, size.width - prev.padding.left - prev.padding.right -
                                                e.style().border_widths.left - e.style().border_widths.right);
            const float ih = std::max(0.0f, size.height - prev.padding.top - prev.padding.bottom -
                                                e.style().border_widths.top - e.style().border_widths.bottom);
            // The children still need their own frames written, so each is visited with its
            // recorded size, and can in turn reuse its own record.
            auto& cs = e.child_elements();
            for (std::size_t i = 0; i < cs.size(); ++i) {
                ElementFrame& cf = cs[i].frame();
                cf.offset = prev.children[i].first;
                perform(cs[i], prev.children[i].second, iw, ih,
                        {place.absolutes, {place.origin_in_cb.x + cf.offset.x, place.origin_in_cb.y + cf.offset.y}});
            }
            // Hands the record on so that store keeps it for the next pass. This comes last
            // because the loop above reads prev.
            performed_[f.index] = std::move(prev);
            return;
        }
        perform_uncached(e, size, parent_w, parent_h, place);
        // Leaves valid false, as the constructor set it, so the next pass works this element out
        // again.
        if (!cx_.cache || f.contains_absolute) return;
        Performed& rec = performed_[f.index];
        rec.valid = true;
        rec.size = size;
        rec.parent_w = pw_key;
        rec.padding = f.padding;
        rec.content_size = f.content_size;
        rec.text_layout = f.text_layout;
        rec.children.clear();
        // Read from the frames, which flex has just filled. No child is missing a position,
        // because elements with absolute children returned above.
        for (const Element& c : e.child_elements()) rec.children.emplace_back(c.frame().offset, c.frame().size);
    }

    // Computes the element's frame contents for a size that is already decided. Text takes its
    // layout, pictures fill their content box, and containers run flex in its positioning mode.
    void perform_uncached(Element& e, Size size, Opt parent_w, Opt /*parent_h*/, Placement place) {
        ElementFrame& f = e.frame();
        const Resolved b = box(e, parent_w);
        f.padding = b.padding;
        const float iw = std::max(0.0f, size.width - b.ph());
        const float ih = std::max(0.0f, size.height - b.pv());
        switch (e.kind()) {
            case ElementKind::Text: {
                // Nowrap text does not depend on the width: reuse what measuring laid out.
                f.text_layout = text_at(e, width_matters(f.text) ? iw : nowrap_width(e));
                f.content_size = {f.text_layout->width, f.text_layout->height};
                return;
            }
            case ElementKind::Image:
            case ElementKind::Svg:
                f.content_size = {iw, ih};
                return;
            case ElementKind::Container:
                break;
        }
        // Any element that is not static holds the absolute elements below it, up to the next such
        // element. Without a list from above, a static one does so as well.
        const bool is_cb = e.style().position != Position::Static || place.absolutes == nullptr;
        std::vector<PendingAbsolute> own;
        Placement inner = place;
        if (is_cb) {
            inner.absolutes = &own;
            inner.origin_in_cb = {0, 0};
        }
        // Both inner sizes are definite here, so the ranges do not limit anything; the element's
        // own limits went into size earlier.
        const Size content = flex(e, iw, ih, iw, false, {0, INF}, {0, INF}, &b, inner);
        f.content_size = content;
        if (is_cb) {
            // Done after flex, when the list is complete. place_absolute starts its subtree with a
            // null list, so nested absolute elements go into a list of their own and this one does
            // not grow.
            for (std::size_t i = 0; i < own.size(); ++i) place_absolute(own[i], size, b, own);
        }
    }

    // Settles width, then height, then position. The order matters: an automatic height is
    // measured at the final width, and the right and bottom insets need the final size.
    void place_absolute(const PendingAbsolute& pa, Size cb_size, const Resolved& cb_box,
                        std::vector<PendingAbsolute>& /*list*/) {
        Element& c = *pa.element;
        const Style& s = c.style();
        // Insets and percentages refer to the padding box, which is the border box without its
        // borders.
        const float cb_w = std::max(0.0f, cb_size.width - cb_box.border.left - cb_box.border.right);
        const float cb_h = std::max(0.0f, cb_size.height - cb_box.border.top - cb_box.border.bottom);
        const Opt l = len(s.inset_left, cb_w), r = len(s.inset_right, cb_w);
        const Opt t = len(s.inset_top, cb_h), bo = len(s.inset_bottom, cb_h);
        const Margins mg = margins(c, cb_w);
        const float mh = mg.m.left + mg.m.right, mv = mg.m.top + mg.m.bottom;
        const Resolved cbx = box(c, cb_w);

        Opt w = len(s.width, cb_w);
        // Opposite insets define an automatic width: 300 wide with left 10, right 20 and no
        // margins leaves 270.
        if (!w && l && r) w = cb_w - *l - *r - mh;
        if (!w) {
            Req rq;
            rq.parent_w = cb_w;
            rq.parent_h = cb_h;
            // Otherwise the width fits the content, within the room that the insets and margins
            // leave.
            rq.avail_w = std::max(0.0f, cb_w - l.value_or(0) - r.value_or(0) - mh);
            if (auto hh = len(s.height, cb_h)) rq.known_h = *hh;
            w = measure(c, rq).width;
        }
        w = std::max(clampf(*w, min_w(c, cb_w), max_w(c, cb_w)), cbx.ph());
        Opt h = len(s.height, cb_h);
        if (!h && t && bo) h = cb_h - *t - *bo - mv;
        if (!h) {
            Req rq;
            rq.known_w = w;
            rq.parent_w = cb_w;
            rq.parent_h = cb_h;
            h = measure(c, rq).height;
        }
        h = std::max(clampf(*h, min_h(c, cb_h), max_h(c, cb_h)), cbx.pv());

        float x, y;  // in the containing block's border box
        // When both insets are set together with a width, left wins and right has no effect; top
        // wins over bottom in the same way. With neither, the element starts at its parent's
        // content corner.
        if (l)
            x = cb_box.border.left + *l + mg.m.left;
        else if (r)
            x = cb_box.border.left + cb_w - *r - *w - mg.m.right;
        else
            x = pa.static_pos.x + mg.m.left;
        if (t)
            y = cb_box.border.top + *t + mg.m.top;
        else if (bo)
            y = cb_box.border.top + cb_h - *bo - *h - mg.m.bottom;
        else
            y = pa.static_pos.y + mg.m.top;

        ElementFrame& cf = c.frame();
        // Frames store offsets from the parent, not from the containing block, so the parent's
        // origin is taken off: x = 50 with the parent at 30 gives 20.
        cf.offset = {x - pa.parent_origin.x, y - pa.parent_origin.y};
        perform(c, {*w, *h}, cb_w, cb_h, {nullptr, {}});
    }

    // Grows both deques together, so scratch_lines_ may be indexed at this depth only after this
    // call.
    std::vector<Item>& scratch_items(int depth) {
        if (static_cast<std::size_t>(depth) >= scratch_.size()) {
            scratch_.resize(depth + 1);
            scratch_lines_.resize(depth + 1);
        }
        return scratch_[depth];
    }

private:
    LayoutContext& cx_;
    // Used only when the context has no cache; otherwise they stay empty and the references below
    // point into the cache.
    std::vector<Memo> own_memo_;
    std::vector<Performed> own_previous_, own_performed_;
    std::vector<Memo>& memo_;
    std::vector<Performed>& previous_;   // kept from the last pass, by element index
    std::vector<Performed>& performed_;  // this pass's, by element index
    std::uint64_t measurements_ = 0;
    std::uint64_t text_layouts_ = 0;
    int depth_ = 0;
    // Deques, because adding at the end keeps references to existing elements valid. The outer
    // flex calls hold such references while deeper ones add levels; a vector could move its
    // elements on growth.
    std::deque<std::vector<Item>> scratch_;
    std::deque<std::vector<Line>> scratch_lines_;
};

// A quick hash of the inputs of layout (not a fingerprint for storage).
struct Hasher {
    std::uint64_t h = 0x84222325CBF29CE4ull;
    // Multiplying after each value makes the result depend on order, so swapping two fields, such
    // as width and height, changes the hash.
    void add(std::uint64_t v) {
        h = (h ^ v) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    void add(float v) { add(static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(v))); }
    void add(const Length& l) {
        // The unit goes into the upper half and the bits of the value into the lower, so 10 pixels
        // and 10 percent differ.
        add((static_cast<std::uint64_t>(l.unit) << 32) | std::bit_cast<std::uint32_t>(l.value));
    }
    void add(const std::optional<Length>& l) {
        // An absent length still adds a marker, which keeps it distinct from fields that are
        // present.
        if (l)
            add(*l);
        else
            add(std::uint64_t{0xABCD});
    }
    void add(const LengthEdges& e) {
        add(e.top);
        add(e.right);
        add(e.bottom);
        add(e.left);
    }
    // std::hash may give other values in another run of the program, so these hashes are good only
    // in memory.
    void add(std::string_view s) { add(static_cast<std::uint64_t>(std::hash<std::string_view>{}(s))); }
};

// The style properties and texts that sizes depend on (colours, radii and shadows do not).
void hash_layout_inputs(Hasher& hs, const Element& e, const ResolvedText& t) {
    // Any property that affects sizes or positions has to be added here. If one is left out,
    // changing it keeps the hash the same and load brings back the old layout.
    const Style& s = e.style();
    // Each value gets its own 8 bits, so small enums can share one word without overlapping.
    hs.add(static_cast<std::uint64_t>(e.kind()) | (static_cast<std::uint64_t>(s.display) << 8) |
           (static_cast<std::uint64_t>(s.direction) << 16) | (static_cast<std::uint64_t>(s.wrap) << 24) |
           (static_cast<std::uint64_t>(s.align_items) << 32) | (static_cast<std::uint64_t>(s.justify) << 40) |
           (static_cast<std::uint64_t>(s.align_content) << 48) | (static_cast<std::uint64_t>(s.position) << 56));
    hs.add(static_cast<std::uint64_t>(s.overflow_x) | (static_cast<std::uint64_t>(s.overflow_y) << 8) |
           (static_cast<std::uint64_t>(t.align) << 16) | (static_cast<std::uint64_t>(t.wrap) << 24) |
           (static_cast<std::uint64_t>(t.font.weight) << 32) | (static_cast<std::uint64_t>(t.max_lines) << 48));
    hs.add(s.grow);
    hs.add(s.shrink);
    hs.add(s.basis);
    hs.add(s.row_gap);
    hs.add(s.column_gap);
    hs.add(s.width);
    hs.add(s.height);
    hs.add(s.min_width);
    hs.add(s.min_height);
    hs.add(s.max_width);
    hs.add(s.max_height);
    hs.add(s.padding);
    hs.add(s.margin);
    hs.add(s.inset_top);
    hs.add(s.inset_right);
    hs.add(s.inset_bottom);
    hs.add(s.inset_left);
    hs.add(s.border_widths.top);
    hs.add(s.border_widths.right);
    hs.add(s.border_widths.bottom);
    hs.add(s.border_widths.left);
    hs.add(t.font.size);
    // -1 stands for a line height that is not set.
    hs.add(t.line_height.value_or(-1.0f));
    switch (e.kind()) {
        case ElementKind::Text:
            hs.add(std::string_view(e.text_content()));
            break;
        case ElementKind::Image: {
            std::shared_ptr<const PixelImage> pixels;
            if (const auto* p = std::get_if<std::shared_ptr<const PixelImage>>(&e.image_source()))
                pixels = *p;
            else if (const auto* src = std::get_if<std::shared_ptr<PictureSource>>(&e.image_source()); src && *src)
                pixels = (*src)->current();
            // Only the dimensions count, so a new picture of the same size, such as the next frame
            // of an animation, keeps the layout.
            hs.add(pixels
                       ? (static_cast<std::uint64_t>(pixels->width) << 32) | static_cast<std::uint32_t>(pixels->height)
                       : std::uint64_t{0});
            break;
        }
        case ElementKind::Svg:
        case ElementKind::Container:
            break;
    }
}

// Prepares the frames of a subtree. Index, key and text style are set on the way down, since
// children need them from their parent; the hash and contains_absolute are completed on the way
// up. An element's index equals its position in order, which load and store rely on.
void resolve_text_and_keys(Element& e, const ResolvedText& parent, float rem, std::uint64_t key, std::uint32_t& index,
                           std::vector<Element*>& order) {
    ElementFrame& f = e.frame();
    f.key = key;
    f.index = index++;
    order.push_back(&e);
    {
        // measure leaves the parent's width or height out of its memo key when the matching flag
        // is false. A percentage property missing here would let a result for one parent size
        // answer for another.
        const Style& st = e.style();
        auto pc = [](const Length& l) { return l.unit == Length::Unit::Percent; };
        auto pco = [&](const std::optional<Length>& l) { return l && pc(*l); };
        // (The basis is resolved by the parent's flex pass, not by the element's measurement.)
        f.percent_w = pc(st.width) || pc(st.min_width) || pco(st.max_width) || pc(st.padding.top) ||
                      pc(st.padding.right) || pc(st.padding.bottom) || pc(st.padding.left) || pc(st.margin.top) ||
                      pc(st.margin.right) || pc(st.margin.bottom) || pc(st.margin.left) || pc(st.column_gap) ||
                      pc(st.row_gap);
        f.percent_h = pc(st.height) || pc(st.min_height) || pco(st.max_height) || pc(st.row_gap);
    }
    f.hovered = false;
    f.drag_over = false;
    f.text_layout.reset();
    ResolvedText t = parent;
    const TextStyle& ts = e.style().text;
    // A relative font size refers to the parent's font size, not to the element's own.
    if (ts.size) t.font.size = ts.size->resolve(parent.font.size, rem).value_or(parent.font.size);
    if (ts.weight) t.font.weight = *ts.weight;
    if (ts.color) t.color = *ts.color;
    // Comes after the size, because a relative line height refers to the element's new font size.
    if (ts.line_height) t.line_height = ts.line_height->resolve(t.font.size, rem);
    if (ts.align) t.align = *ts.align;
    if (ts.wrap) t.wrap = *ts.wrap;
    if (ts.max_lines) t.max_lines = *ts.max_lines;
    f.text = t;
    Hasher hs;
    // Lengths are hashed by unit and value only, so rem goes in separately; a change of rem then
    // invalidates the sizes that depend on it.
    hs.add(rem);
    hash_layout_inputs(hs, e, t);
    auto& cs = e.child_elements();
    hs.add(static_cast<std::uint64_t>(cs.size()));
    f.contains_absolute = false;
    for (std::size_t i = 0; i < cs.size(); ++i) {
        resolve_text_and_keys(cs[i], t, rem, child_key(key, cs[i], i), index, order);
        // Folding in each child's hash carries any change below up to the root.
        hs.add(cs[i].frame().layout_hash);
        f.contains_absolute =
            f.contains_absolute || cs[i].frame().contains_absolute || cs[i].style().position == Position::Absolute;
    }
    f.layout_hash = hs.h;
}

}  // namespace

// An empty id leaves the starting value as the key, so a root without an id has the same key in
// each pass.
std::uint64_t root_key(const Element& root) {
    std::uint64_t h = 1469598103934665603ull;
    const std::string& id = root.element_id();
    return fnv(h, id.data(), id.size());
}

// A child with an id gets a key from its path alone and keeps its cached results when siblings are
// inserted before it. A child without an id is keyed by its position and takes a different key
// when it moves. Siblings with equal ids get equal keys.
std::uint64_t child_key(std::uint64_t parent_key, const Element& child, std::size_t index) {
    std::uint64_t h = fnv(parent_key, "/", 1);
    const std::string& id = child.element_id();
    if (!id.empty()) return fnv(h, id.data(), id.size());
    h = fnv(h, "#", 1);
    return fnv(h, &index, sizeof index);
}

// What the root inherits: a font size of one rem, normal weight and black, with the other text
// properties at their defaults.
ResolvedText default_text_style(float rem) {
    ResolvedText t;
    t.font = FontSpec{rem, FontWeight::Normal};
    t.color = Rgba{0, 0, 0, 1};
    return t;
}

void layout_tree(Element& root, LayoutContext& cx) {
    std::uint32_t count = 0;
    std::vector<Element*> own_order;
    std::vector<Element*>& order = cx.cache ? cx.cache->impl().order : own_order;
    order.clear();
    // Leaves the number of elements in count, which sizes the tables of the Layouter below.
    resolve_text_and_keys(root, default_text_style(cx.rem), cx.rem, root_key(root), count, order);
    Layouter l(cx, count);
    l.load(order);
    const Style& s = root.style();
    const Opt vw = cx.viewport.width, vh = cx.viewport.height;
    // A root without a size of its own fills the viewport.
    float w = s.width.resolve(vw, cx.rem).value_or(cx.viewport.width);
    float h = s.height.resolve(vh, cx.rem).value_or(cx.viewport.height);
    root.frame().offset = {0, 0};
    // The null list makes the root the containing block for absolute elements that have no
    // positioned ancestor nearer to them.
    l.perform(root, {w, h}, vw, vh, {nullptr, {}});
    // Moves the pass's tables into the cache, so the Layouter must not be used for layout after
    // this.
    l.store(order);
}

}  // namespace tesk::ui
