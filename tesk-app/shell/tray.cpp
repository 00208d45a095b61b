#include "tesk-app/shell/tray.hpp"

#include <algorithm>

#include "tesk-runtime/log.hpp"

namespace tesk::app::shell {

namespace {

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

}  // namespace

TrayFactory system_tray_factory() {
    return [](std::function<void(platform::TrayEvent)> on_event) -> std::expected<std::shared_ptr<void>, std::string> {
        platform::TrayIconOptions o;
        o.tooltip = std::string(TRAY_TIP);
        auto icon = platform::TrayIcon::show(o, std::move(on_event));
        if (!icon) return std::unexpected(icon.error().to_string());
        return std::shared_ptr<void>(std::shared_ptr<platform::TrayIcon>(std::move(*icon)));
    };
}

void set_tray_factory(TrayFactory factory) {
    state().factory = std::move(factory);
}

void restore_from_tray(ui::App& app) {
    auto& s = state();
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
    if (std::find(s.hidden.begin(), s.hidden.end(), *active) == s.hidden.end()) s.hidden.push_back(*active);
    w->hide();
    if (s.icon) return;
    if (!s.factory) s.factory = system_tray_factory();
    auto executor = app.executor();
    ui::App* a = &app;
    auto icon = s.factory([executor, a](platform::TrayEvent e) {
        if (e == platform::TrayEvent::Activate || e == platform::TrayEvent::ContextMenu)
            executor->post([a] { restore_from_tray(*a); });
    });
    if (!icon) {
        log()->info("no tray available ({}); showing the window again", icon.error());
        executor->post([a] { restore_from_tray(*a); });
        return;
    }
    s.icon = std::move(*icon);
}

std::vector<ui::WindowId> hidden_windows() {
    return state().hidden;
}

bool tray_icon_shown() {
    return static_cast<bool>(state().icon);
}

}  // namespace tesk::app::shell
