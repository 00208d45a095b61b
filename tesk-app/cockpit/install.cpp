/*
 * Fills the main window's slots with the cockpit's renderers. The dependencies are completed first
 * and stored in one shared environment. The title bar, body and help overlay closures hold that
 * same environment, so its state is common to them and lives as long as any of them; the launcher
 * and theme slots work without it.
 */
#include "tesk-app/cockpit/cockpit.hpp"
#include "tesk-app/shell/tray.hpp"
#include "tesk-app/theme/builders.hpp"
#include "tesk-app/theme/palette.hpp"
#include "tesk-app/theme/workspace_titlebar.hpp"

// The desktop mode, when it is part of the build.
#if __has_include("tesk-app/taskora/taskora_mode.hpp")
#include "tesk-app/taskora/taskora_mode.hpp"
#define TESK_COCKPIT_HAS_TASKORA 1
#endif

namespace tesk::app::cockpit {

SharedEnv make_env(CockpitDeps deps) {
    auto env = std::make_shared<CockpitEnv>();
#ifdef TESK_COCKPIT_HAS_TASKORA
    // Defaults go only into empty callbacks, so those given by the caller survive.
    if (!deps.start_taskora_mode) {
        deps.start_taskora_mode = [](TeskWorkspace& ws, WorkspaceContext& cx) { taskora::start_taskora_mode(ws, cx); };
    }
#endif
    if (!deps.hide_to_tray) deps.hide_to_tray = [](ui::Window&, ui::App& app) { shell::hide_to_tray(app); };
    // Must run before deps is moved into the environment, which would leave open_url unusable
    // here.
    if (deps.open_url) theme::set_url_opener(deps.open_url);
    env->deps = std::move(deps);
    return env;
}

void install_main_window_parts(workspace::MainWindowParts& parts, CockpitDeps deps) {
    const SharedEnv env = make_env(std::move(deps));
    parts.title_bar = [env](TeskWorkspace& ws, ui::Window&, WorkspaceContext& cx) {
        return theme::render_workspace_titlebar(ws, theme::WindowKind::Main, ws.session_state.is_streaming(), cx,
                                                env->deps.hide_to_tray);
    };
    parts.cockpit_body = [env](TeskWorkspace& ws, ui::Window& window, WorkspaceContext& cx) {
        return render_cockpit(ws, window, cx, env);
    };
    parts.help_overlay = [env](TeskWorkspace& ws, ui::Window&, WorkspaceContext& cx) {
        return render_help_overlay(ws, cx, env);
    };
    parts.launcher_modal = [](TeskWorkspace& ws, ui::Window&, WorkspaceContext& cx) {
        return render_launcher_modal(ws, ws.launcher_mode, cx);
    };
    parts.apply_theme = [](bool light) { theme::set_light_theme(light); };
}

}  // namespace tesk::app::cockpit
