#pragma once
// The scene: what one window paints in one frame, as plain data. The paint pass appends
// primitives in paint order (tree order: later elements above earlier ones); the renderer draws
// them in exactly that order. Everything is in logical pixels; the renderer scales.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "tesk-ui/color.hpp"
#include "tesk-ui/geometry.hpp"
#include "tesk-ui/text.hpp"

namespace tesk::ui {

// One rounded clip rectangle. A primitive is visible only inside every mask it carries.
struct ContentMask {
    Bounds bounds;
    Corners radii;
    friend bool operator==(const ContentMask&, const ContentMask&) = default;
};

// The clip of a primitive: the intersection of all rectangular clips of its ancestors (`rect`),
// plus the rounded clips among them (innermost last; at most MAX_ROUNDED_MASKS are honoured).
struct Clip {
    static constexpr int MAX_ROUNDED_MASKS = 3;
    Bounds rect{{-1e9f, -1e9f}, {2e9f, 2e9f}};
    ContentMask rounded[MAX_ROUNDED_MASKS]{};
    int rounded_count = 0;
};

// A box: fill, per-side border widths in one colour, per-corner radii. Borders follow the
// curve; the fill covers the whole border box (under the border).
struct Quad {
    Bounds bounds;
    Rgba background;
    Rgba border_color;
    Edges border_widths;
    Corners radii;
    Clip clip;
};

// One outer box shadow; the paint pass has already applied offset and spread to `bounds`
// (radii grown or shrunk with the spread). Gaussian with sigma = blur / 2.
struct Shadow {
    Bounds bounds;
    Corners radii;
    float blur = 0;
    Rgba color;
    Clip clip;
};

// A shaped line of text; glyph positions are relative to `origin`, which is the left end of
// the baseline. The renderer rasterises the glyphs (at size × scale) into its atlas.
struct TextRun {
    Point origin;
    FontSpec font;
    Rgba color;
    std::vector<ShapedGlyph> glyphs;
    Clip clip;
};

// An SVG icon from the asset source, rendered as an alpha mask and tinted with `color`.
struct Icon {
    Bounds bounds;
    std::string path;
    Rgba color;
    Clip clip;
};

// Tightly packed BGRA pixels (sRGB, straight alpha), immutable once shared. A new frame is a
// new PixelImage with a new id.
struct PixelImage {
    std::uint64_t id = 0;  // unique per image content; next_pixel_image_id() gives fresh ones
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;  // width * height * 4 bytes
    bool opaque = false;             // every pixel's alpha is 255 (video frames)
};
std::uint64_t next_pixel_image_id();

class PictureSource;

// Who is told when a picture source gets a new frame (windows that drew it). Called on the
// thread that set the frame.
class PictureWatcher {
public:
    virtual ~PictureWatcher() = default;
    // `size_changed`: the new frame's width or height differs from the previous one's.
    virtual void picture_changed(const PictureSource& source, bool size_changed) = 0;
};

// A slot for pictures that change often (video frames, live previews): the view creates one,
// keeps it, and binds an image element to it (`picture(source)`); whoever produces frames calls
// set(), from any thread. A new frame of the same size re-uploads and redraws only that image
// from the window's last layout and scene: no render, no layout, no paint of the rest. A frame of
// another size lays the window out again (the element may be sized by its picture).
class PictureSource {
public:
    static std::shared_ptr<PictureSource> create() { return std::make_shared<PictureSource>(); }

    void set(std::shared_ptr<const PixelImage> frame) {
        std::vector<std::weak_ptr<PictureWatcher>> watchers;
        bool size_changed;
        {
            std::lock_guard lock(mutex_);
            size_changed = !frame_ || !frame || frame_->width != frame->width || frame_->height != frame->height;
            frame_ = std::move(frame);
            ++version_;
            watchers = watchers_;
        }
        for (auto& w : watchers)
            if (auto s = w.lock()) s->picture_changed(*this, size_changed);
    }
    // The frame to draw now (null before the first set()).
    std::shared_ptr<const PixelImage> current() const {
        std::lock_guard lock(mutex_);
        return frame_;
    }
    // How many frames were set so far.
    std::uint64_t version() const {
        std::lock_guard lock(mutex_);
        return version_;
    }
    // Registers a watcher (once; expired ones are dropped here).
    void watch(const std::shared_ptr<PictureWatcher>& watcher) {
        std::lock_guard lock(mutex_);
        std::erase_if(watchers_, [](const std::weak_ptr<PictureWatcher>& w) { return w.expired(); });
        for (auto& w : watchers_)
            if (w.lock() == watcher) return;
        watchers_.push_back(watcher);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const PixelImage> frame_;
    std::uint64_t version_ = 0;
    std::vector<std::weak_ptr<PictureWatcher>> watchers_;
};

// Where an image's pixels come from: a pixel buffer; a file path (PNG, JPEG, WebP) that the
// renderer's image cache decodes off the UI thread (nothing is drawn until it is decoded, or
// when it cannot be decoded); or a picture source whose current frame is drawn.
using ImageSource = std::variant<std::shared_ptr<const PixelImage>, std::string, std::shared_ptr<PictureSource>>;

enum class ObjectFit : std::uint8_t { Fill, Contain, Cover };

// An image drawn into `bounds` with the fit (contain: centred, whole image; cover: centred
// crop), rounded by `radii`. `texture_key` is the drawing element's stable key: the renderer
// keeps one texture per key and re-uploads only when the image id changes; a key absent from a
// frame releases its texture after that frame.
struct Image {
    Bounds bounds;
    ImageSource source;
    ObjectFit fit = ObjectFit::Fill;
    Corners radii;
    std::uint64_t texture_key = 0;
    Clip clip;
};

using Primitive = std::variant<Quad, Shadow, TextRun, Icon, Image>;

struct Scene {
    Rgba clear_color{0, 0, 0, 1};
    std::vector<Primitive> primitives;
    // Changes whenever the primitives change (each paint gives a fresh one; 0 = unknown): a
    // renderer may keep what it made of a scene while the version stays, and then only refresh
    // the pictures of its picture sources.
    std::uint64_t version = 0;
    void clear() {
        primitives.clear();
        version = 0;
    }
};
// A fresh scene version (never 0), unique in the process.
std::uint64_t next_scene_version();

}  // namespace tesk::ui
