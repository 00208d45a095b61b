#pragma once
// A connection to the X server, shared by the capture, input and monitor facilities.
#include <expected>
#include <memory>
#include <string>

struct _XDisplay;

namespace tesk::platform::x11 {

struct X11Error {
    enum class Kind { NoDisplay, MissingExtension, Capture, PixelFormat };
    Kind kind;
    std::string message;
    std::string to_string() const { return message; }
};

struct DisplayCloser {
    void operator()(_XDisplay* d) const;
};
using DisplayPtr = std::unique_ptr<_XDisplay, DisplayCloser>;

// Opens the display named by DISPLAY (or the given name).
std::expected<DisplayPtr, X11Error> open_display(const char* name = nullptr);

}  // namespace tesk::platform::x11
