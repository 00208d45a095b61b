#pragma once
// Hiding windows to the notification area and bringing them back. All of it runs on the UI
// thread; the tray icon's events arrive on its own thread and are posted to the UI thread.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tesk-platform/shell/tray.hpp"
#include "tesk-ui/app.hpp"

namespace tesk::app::shell {

inline constexpr std::string_view TRAY_TIP = "Tesk Halvane — Klik untuk buka kembali";

// Shows a tray icon that calls `on_event` (from any thread) and removes it when the returned
// token is dropped; an error when the desktop has no tray host.
using TrayFactory =
    std::function<std::expected<std::shared_ptr<void>, std::string>(std::function<void(platform::TrayEvent)> on_event)>;
// What the default factory shows: the tip and the program's own icon (the embedded logo, at
// its full size and at 32 × 32).
platform::TrayIconOptions tray_icon_options();
// The default factory: platform::TrayIcon (a StatusNotifierItem).
TrayFactory system_tray_factory();
void set_tray_factory(TrayFactory factory);

// The title bar's tray button: hides the app's active window and shows the tray icon (once,
// for every window hidden while it is up). Without a tray host the window is shown again at
// once. A click on the icon (primary, or the context-menu request) restores every hidden
// window and removes the icon.
void hide_to_tray(ui::App& app);
// Restores every hidden window and removes the icon.
void restore_from_tray(ui::App& app);
// What a second start of the program asks of the main window: shown (also when it is hidden to
// the tray), restored to its normal size when minimised or maximised, raised and focused. The
// icon and the list of hidden windows stay as they are; a click on the icon still restores.
void bring_back_window(ui::App& app, ui::WindowId id);
std::vector<ui::WindowId> hidden_windows();
bool tray_icon_shown();

}  // namespace tesk::app::shell
