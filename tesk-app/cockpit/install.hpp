#pragma once
// What the executable calls to put the cockpit, its title bar, help overlay and launcher modal
// into the main window.
#include "tesk-app/cockpit/cockpit.hpp"

namespace tesk::app::cockpit {

// With the cockpit's default reach: the desktop mode of tesk-app/taskora (when built), the
// PC-monitor service, libusb, the desktop's browser, display settings and tray.
inline void install_main_window_parts(workspace::MainWindowParts& parts) {
    install_main_window_parts(parts, CockpitDeps{});
}

}  // namespace tesk::app::cockpit
