/*
 * Copies a rectangle of the root window into one reusable image and draws the pointer over it.
 * open() checks the rectangle, sets up a shared memory image or falls back to an ordinary one, and
 * refuses a pixel layout that blend_cursor() could not write. Each grab() refills that same image,
 * and pixels() with stride() exposes it in place. Nothing here takes a lock, so callers have to
 * keep grab() and the reading of pixels on one object from overlapping.
 */
#include "tesk-platform/x11/capture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tesk::platform::x11 {

// shm_attached picks the grab call, and a non-null shm.shmaddr means image->data points into the
// shared segment rather than the heap. The destructor relies on both, so they must change together
// with image.
struct ScreenCapture::Impl {
    DisplayPtr display;
    CaptureRect rect;
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
    bool shm_attached = false;
    bool have_xfixes = false;
    std::vector<std::uint32_t> cursor_pixels;

    // The server lets go of the segment first, and XSync waits for that before the memory is
    // unmapped here. With the heap image shmaddr is null, so XDestroyImage frees the pixel buffer
    // too. The display member closes after this body, which keeps d usable throughout.
    ~Impl() {
        Display* d = display.get();
        if (shm_attached) {
            XShmDetach(d, &shm);
            XSync(d, False);
        }
        if (image != nullptr) {
            if (shm.shmaddr != nullptr) {
                image->data = nullptr;  // the segment is not Xlib's to free
            }
            XDestroyImage(image);
        }
        if (shm.shmaddr != nullptr) shmdt(shm.shmaddr);
    }
};

namespace {

X11Error capture_error(std::string text) {
    return X11Error{X11Error::Kind::Capture, std::move(text)};
}

// With blue in the lowest byte and the least significant byte first, memory holds B, G, R and an
// unused byte, the order blend_cursor() writes.
bool supported_format(const XImage* img) {
    return img->bits_per_pixel == 32 && img->red_mask == 0xff0000 && img->green_mask == 0xff00 &&
           img->blue_mask == 0xff && img->byte_order == LSBFirst;
}

}  // namespace

void blend_cursor(std::uint8_t* picture, int width, int height, std::size_t stride, const std::uint32_t* cursor,
                  int cursor_width, int cursor_height, int x, int y) {
    // The clip keeps both loops inside the picture, and a cursor wholly outside gives empty loops.
    // For x = -5, a cursor 24 wide and a picture 100 wide, px runs from 0 to 18 and reads cursor
    // columns 5 to 23.
    const int x0 = std::max(0, x);
    const int y0 = std::max(0, y);
    const int x1 = std::min(width, x + cursor_width);
    const int y1 = std::min(height, y + cursor_height);
    for (int py = y0; py < y1; ++py) {
        std::uint8_t* row = picture + static_cast<std::size_t>(py) * stride;
        const std::uint32_t* src = cursor + static_cast<std::size_t>(py - y) * static_cast<std::size_t>(cursor_width);
        for (int px = x0; px < x1; ++px) {
            const std::uint32_t argb = src[px - x];
            const std::uint32_t a = argb >> 24;
            if (a == 0) continue;
            std::uint8_t* p = row + static_cast<std::size_t>(px) * 4;
            // Adding 127 rounds the division to nearest. With alpha 128, a blue of 64 over 200
            // gives inv = 127, (200 * 127 + 127) / 255 = 100, and so 164. The cap at 255 stops a
            // colour larger than its alpha from wrapping in the byte.
            const std::uint32_t inv = 255 - a;
            // Premultiplied: out = src + dst * (1 - a).
            p[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (argb & 0xff) + (p[0] * inv + 127) / 255));
            p[1] = static_cast<std::uint8_t>(
                std::min<std::uint32_t>(255, ((argb >> 8) & 0xff) + (p[1] * inv + 127) / 255));
            p[2] = static_cast<std::uint8_t>(
                std::min<std::uint32_t>(255, ((argb >> 16) & 0xff) + (p[2] * inv + 127) / 255));
        }
    }
}

ScreenCapture::ScreenCapture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ScreenCapture::~ScreenCapture() = default;

std::expected<std::unique_ptr<ScreenCapture>, X11Error> ScreenCapture::open(CaptureRect rect) {
    auto display = open_display();
    if (!display) return std::unexpected(display.error());
    auto impl = std::make_unique<Impl>();
    impl->display = std::move(*display);
    impl->rect = rect;
    Display* d = impl->display.get();
    const int screen = DefaultScreen(d);
    const int root_w = DisplayWidth(d, screen);
    const int root_h = DisplayHeight(d, screen);
    // The X server refuses to read outside the root window, so the rectangle must fit entirely;
    // touching the edge is fine. On a root 1920 wide, left 1820 with width 100 passes and left
    // 1821 does not.
    if (rect.width <= 0 || rect.height <= 0 || rect.left < 0 || rect.top < 0 || rect.left + rect.width > root_w ||
        rect.top + rect.height > root_h) {
        return std::unexpected(capture_error("capture rectangle " + std::to_string(rect.width) + "x" +
                                             std::to_string(rect.height) + "+" + std::to_string(rect.left) + "+" +
                                             std::to_string(rect.top) + " lies outside the screen"));
    }
    Visual* visual = DefaultVisual(d, screen);
    const unsigned depth = static_cast<unsigned>(DefaultDepth(d, screen));

    if (XShmQueryExtension(d) != 0) {
        XImage* img = XShmCreateImage(d, visual, depth, ZPixmap, nullptr, &impl->shm, static_cast<unsigned>(rect.width),
                                      static_cast<unsigned>(rect.height));
        if (img != nullptr) {
            impl->image = img;
            // Xlib chooses the row length, so the image is created without data first and the
            // segment is sized from it.
            const std::size_t bytes =
                static_cast<std::size_t>(img->bytes_per_line) * static_cast<std::size_t>(img->height);
            impl->shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
            if (impl->shm.shmid >= 0) {
                void* addr = shmat(impl->shm.shmid, nullptr, 0);
                if (addr != reinterpret_cast<void*>(-1)) {
                    impl->shm.shmaddr = static_cast<char*>(addr);
                    img->data = impl->shm.shmaddr;
                    impl->shm.readOnly = False;
                    impl->shm_attached = XShmAttach(d, &impl->shm) != 0;
                    // The server must have attached by id before the segment is marked for removal
                    // below.
                    XSync(d, False);
                }
                shmctl(impl->shm.shmid, IPC_RMID, nullptr);  // freed once both sides detach
            }
            // Undo the shared image entirely: a null image selects the fallback below, and a null
            // shmaddr keeps ~Impl from unmapping twice.
            if (!impl->shm_attached) {
                if (impl->shm.shmaddr != nullptr) {
                    img->data = nullptr;
                    shmdt(impl->shm.shmaddr);
                    impl->shm.shmaddr = nullptr;
                }
                XDestroyImage(img);
                impl->image = nullptr;
            }
        }
    }
    if (impl->image == nullptr) {
        // No shared memory: a client-side image that XGetSubImage fills on every grab.
        const int pad = 32;
        const std::size_t stride = static_cast<std::size_t>(rect.width) * 4;
        // The image takes over this buffer and XDestroyImage releases it with free, hence calloc;
        // it is freed by hand only when no image was made.
        char* data = static_cast<char*>(std::calloc(stride * static_cast<std::size_t>(rect.height), 1));
        XImage* img = XCreateImage(d, visual, depth, ZPixmap, 0, data, static_cast<unsigned>(rect.width),
                                   static_cast<unsigned>(rect.height), pad, static_cast<int>(stride));
        if (img == nullptr) {
            std::free(data);
            return std::unexpected(capture_error("cannot create the capture image"));
        }
        impl->image = img;
    }
    if (!supported_format(impl->image)) {
        return std::unexpected(X11Error{
            X11Error::Kind::PixelFormat,
            "unsupported screen pixel format (" + std::to_string(impl->image->bits_per_pixel) + " bits per pixel)"});
    }
    int ev = 0;
    int er = 0;
    impl->have_xfixes = XFixesQueryExtension(d, &ev, &er) != 0;
    return std::unique_ptr<ScreenCapture>(new ScreenCapture(std::move(impl)));
}

std::expected<void, X11Error> ScreenCapture::grab() {
    Impl& s = *impl_;
    Display* d = s.display.get();
    Window root = DefaultRootWindow(d);
    // The new copy overwrites the whole rectangle, so the cursor drawn by the previous grab leaves
    // no trace.
    if (s.shm_attached) {
        if (XShmGetImage(d, root, s.image, s.rect.left, s.rect.top, AllPlanes) == 0) {
            return std::unexpected(capture_error("XShmGetImage failed"));
        }
    } else {
        if (XGetSubImage(d, root, s.rect.left, s.rect.top, static_cast<unsigned>(s.rect.width),
                         static_cast<unsigned>(s.rect.height), AllPlanes, ZPixmap, s.image, 0, 0) == nullptr) {
            return std::unexpected(capture_error("XGetSubImage failed"));
        }
    }
    if (s.have_xfixes) {
        XFixesCursorImage* cur = XFixesGetCursorImage(d);
        if (cur != nullptr) {
            // XFixes reports the hot spot, while blending needs the image's top-left corner. With
            // the pointer at 500, xhot 4 and left 400, x is 96 and hx is 100.
            const int x = cur->x - cur->xhot - s.rect.left;
            const int y = cur->y - cur->yhot - s.rect.top;
            const int hx = cur->x - s.rect.left;
            const int hy = cur->y - s.rect.top;
            if (hx >= -32 && hx < s.rect.width + 32 && hy >= -32 && hy < s.rect.height + 32) {
                // XFixes hands out one unsigned long per pixel; only its low 32 bits hold ARGB.
                const std::size_t n = static_cast<std::size_t>(cur->width) * cur->height;
                s.cursor_pixels.resize(n);
                for (std::size_t i = 0; i < n; ++i) s.cursor_pixels[i] = static_cast<std::uint32_t>(cur->pixels[i]);
                blend_cursor(reinterpret_cast<std::uint8_t*>(s.image->data), s.rect.width, s.rect.height, stride(),
                             s.cursor_pixels.data(), cur->width, cur->height, x, y);
            }
            XFree(cur);
        }
    }
    return {};
}

// The address stays the same for the object's lifetime, but the next grab() overwrites what it
// points to.
const std::uint8_t* ScreenCapture::pixels() const {
    return reinterpret_cast<const std::uint8_t*>(impl_->image->data);
}
int ScreenCapture::width() const {
    return impl_->rect.width;
}
int ScreenCapture::height() const {
    return impl_->rect.height;
}
std::size_t ScreenCapture::stride() const {
    return static_cast<std::size_t>(impl_->image->bytes_per_line);
}
bool ScreenCapture::uses_shared_memory() const {
    return impl_->shm_attached;
}

}  // namespace tesk::platform::x11
