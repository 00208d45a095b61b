#pragma once
// A notification-area icon. On Linux it is a StatusNotifierItem on the session bus, shown by
// whatever tray host the desktop runs (registered through org.kde.StatusNotifierWatcher).
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tesk-platform/shell/error.hpp"

namespace tesk::platform {

enum class TrayEvent {
    Activate,           // primary click on the icon
    SecondaryActivate,  // middle click
    ContextMenu,        // the host asks for the icon's menu (usually a right click)
};

// One size of the icon's picture: ARGB32 pixels, row by row, each pixel's bytes in the order
// alpha, red, green, blue (not premultiplied), as the tray hosts take them.
struct TrayPixmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> argb;  // width * height * 4 bytes
};

struct TrayIconOptions {
    std::string id = "tesk-halvane";  // stable id hosts may remember settings by
    std::string title = "Tesk Halvane";
    std::string tooltip;                                 // shown when the pointer rests on the icon
    std::string icon_name = "application-x-executable";  // an icon-theme name, used without pixmaps
    std::vector<TrayPixmap> pixmaps;                     // the icon's own pictures; they win over the name
};

// The icon is visible while the object lives. `on_event` runs on the tray's own thread (never the
// UI thread), so it must only post work to the thread that owns the windows; destroy the icon
// from that thread too, never from inside the callback. A tray host that restarts forgets the icon.
class TrayIcon {
public:
    using Callback = std::function<void(TrayEvent)>;

    // Connects to the session bus and registers the icon with the desktop's tray host. Fails
    // with TrayUnavailable when there is no bus or the desktop runs no tray host.
    static std::expected<std::unique_ptr<TrayIcon>, ShellError> show(TrayIconOptions options, Callback on_event);

    ~TrayIcon();  // removes the icon
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // The bus name the icon is registered under ("org.freedesktop.StatusNotifierItem-<pid>-<n>").
    const std::string& bus_name() const;

    struct Impl;

private:
    explicit TrayIcon(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tesk::platform
