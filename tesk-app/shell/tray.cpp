/*
 * Keeps the list of windows hidden to the tray and the token that holds the icon up. hide_to_tray
 * adds a window and, when no icon is up, asks the factory for one. The icon's events are posted to
 * the UI thread, where restore_from_tray empties the list and drops the token. This state is
 * shared by the whole process and has no lock, so the calls must stay on the UI thread.
 */
#include "tesk-app/shell/tray.hpp"

#include <algorithm>

#include "tesk-app/shell/assets.hpp"
#include "tesk-runtime/log.hpp"
#include "tesk-ui/render/image_decode.hpp"

namespace tesk::app::shell {

namespace {

// An empty factory means the system one is picked at the next hide. The icon is up for as long as
// its token is held here.
struct TrayState {
    TrayFactory factory;
    std::vector<ui::WindowId> hidden;
    std::shared_ptr<void> icon;
};

TrayState& state() {
    static TrayState s;
    return s;
}

std::shared_ptr<spdlog::logger> log() {
    static auto l = runtime::logger("tesk_app::tray");
    return l;
}

constexpr std::string_view LOGO_PATH = "icons/tesk-logo.png";

// Reorders each pixel for the tray: the bytes 10, 20, 30, 255 (B, G, R, A) become 255, 30, 20, 10.
platform::TrayPixmap argb_pixmap(const ui::PixelImage& image) {
    platform::TrayPixmap pm;
    pm.width = image.width;
    pm.height = image.height;
    pm.argb.resize(image.bgra.size());
    for (std::size_t i = 0; i + 3 < image.bgra.size(); i += 4) {
        pm.argb[i] = image.bgra[i + 3];
        pm.argb[i + 1] = image.bgra[i + 2];
        pm.argb[i + 2] = image.bgra[i + 1];
        pm.argb[i + 3] = image.bgra[i];
    }
    return pm;
}

}  // namespace

platform::TrayIconOptions tray_icon_options() {
    platform::TrayIconOptions o;
    o.tooltip = std::string(TRAY_TIP);
    // Built once and kept, also when it comes out empty because the logo is missing or does not
    // decode.
    static const std::vector<platform::TrayPixmap> pixmaps = [] {
        std::vector<platform::TrayPixmap> out;
        auto bytes = EmbeddedAssets{}.load(LOGO_PATH);
        if (!bytes) return out;
        auto image = ui::decode_image(*bytes);
        if (!image) {
            log()->warn("the program icon does not decode: {}", image.error().to_string());
            return out;
        }
        out.push_back(argb_pixmap(*image));
        if (image->width > 32) out.push_back(argb_pixmap(ui::downscale_to_cover(*image, 32, 32)));
        return out;
    }();
    o.pixmaps = pixmaps;
    return o;
}

TrayFactory system_tray_factory() {
    return [](std::function<void(platform::TrayEvent)> on_event) -> std::expected<std::shared_ptr<void>, std::string> {
        platform::TrayIconOptions o = tray_icon_options();
        auto icon = platform::TrayIcon::show(o, std::move(on_event));
        if (!icon) return std::unexpected(icon.error().to_string());
        // The void pointer still destroys a TrayIcon, because a shared_ptr keeps the deleter it
        // was created with.
        return std::shared_ptr<void>(std::shared_ptr<platform::TrayIcon>(std::move(*icon)));
    };
}

void set_tray_factory(TrayFactory factory) {
    state().factory = std::move(factory);
}

void restore_from_tray(ui::App& app) {
    auto& s = state();
    // The list is emptied before any window is touched, so a hide that happens during the loop
    // starts a new one. Ids of windows closed meanwhile find no window and are skipped.
    auto windows = std::exchange(s.hidden, {});
    s.icon.reset();
    for (ui::WindowId id : windows) {
        if (ui::Window* w = app.window(id)) {
            w->show();
            w->restore();
            w->activate();
        }
    }
}

void bring_back_window(ui::App& app, ui::WindowId id) {
    ui::Window* w = app.window(id);
    if (!w) return;
    w->show();
    w->restore();
    w->activate();
}

void hide_to_tray(ui::App& app) {
    auto active = app.active_window();
    if (!active) {
        // Without a focused window the main window is the one to hide.
        auto ids = app.window_ids();
        if (ids.empty()) return;
        active = ids.front();
    }
    ui::Window* w = app.window(*active);
    if (!w) return;
    auto& s = state();
    // Hiding the same window twice must not list it twice.
    if (std::find(s.hidden.begin(), s.hidden.end(), *active) == s.hidden.end()) s.hidden.push_back(*active);
    w->hide();
    if (s.icon) return;
    if (!s.factory) s.factory = system_tray_factory();
    auto executor = app.executor();
    ui::App* a = &app;
    // The callback keeps a plain pointer to the app, which must outlive the icon and the posted
    // task. Posting also means the icon is not destroyed from inside its own callback.
    auto icon = s.factory([executor, a](platform::TrayEvent e) {
        if (e == platform::TrayEvent::Activate || e == platform::TrayEvent::ContextMenu)
            executor->post([a] { restore_from_tray(*a); });
    });
    // The window is already hidden here, so it has to come back or the user could not reach it.
    // The token stays empty, and the next hide tries the factory again.
    if (!icon) {
        log()->info("no tray available ({}); showing the window again", icon.error());
        executor->post([a] { restore_from_tray(*a); });
        return;
    }
    s.icon = std::move(*icon);
}

// A copy. Ids leave the list through restore_from_tray alone, so a window that was closed or
// brought back singly is still in it.
std::vector<ui::WindowId> hidden_windows() {
    return state().hidden;
}

bool tray_icon_shown() {
    return static_cast<bool>(state().icon);
}

}  // namespace tesk::app::shell
