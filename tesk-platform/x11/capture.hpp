#pragma once
// Screen capture of one rectangle of the X screen with the mouse cursor drawn in.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>

#include "tesk-platform/x11/display.hpp"

namespace tesk::platform::x11 {

struct CaptureRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// Grabs with XShmGetImage (plain XGetImage when the server offers no shared memory) into a
// buffer allocated once; the cursor comes from XFixes and is blended in after each grab.
// Pixels are 4 bytes each in memory order B, G, R, X (the fourth byte is undefined).
class ScreenCapture {
public:
    static std::expected<std::unique_ptr<ScreenCapture>, X11Error> open(CaptureRect rect);
    ~ScreenCapture();
    ScreenCapture(const ScreenCapture&) = delete;
    ScreenCapture& operator=(const ScreenCapture&) = delete;

    // Copies the rectangle as it is now, then draws the cursor when it lies within 32 pixels
    // of the rectangle (clipped to it).
    std::expected<void, X11Error> grab();

    const std::uint8_t* pixels() const;
    int width() const;
    int height() const;
    std::size_t stride() const;  // bytes per row
    bool uses_shared_memory() const;

    struct Impl;

private:
    explicit ScreenCapture(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Blends a premultiplied ARGB cursor image (one 32-bit value per pixel, as XFixes gives it)
// into a B, G, R, X picture at (x, y), clipped to the picture.
void blend_cursor(std::uint8_t* picture, int width, int height, std::size_t stride, const std::uint32_t* cursor,
                  int cursor_width, int cursor_height, int x, int y);

}  // namespace tesk::platform::x11
