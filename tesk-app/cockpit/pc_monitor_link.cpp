// The start button's PC monitor: the PC-monitor service, driven from the workspace's fields.
#include "tesk-app/cockpit/cockpit.hpp"
#include "tesk-app/pc_monitor/adb_bridge.hpp"
#include "tesk-app/pc_monitor/monitors.hpp"
#include "tesk-app/pc_monitor/pc_monitor.hpp"

namespace tesk::app::cockpit {
bool carries_access_token(std::string_view line) {
    return line.find("?t=") != std::string_view::npos;
}

namespace {

pc_monitor::PcMonitor& service(TeskWorkspace& ws, WorkspaceContext& cx, const SharedEnv& env) {
    if (env->pc_monitor) return *env->pc_monitor;
    pc_monitor::PcMonitorDeps deps = pc_monitor::runtime_pc_monitor_deps(*ws.runtime, ws.adb);
    const ui::WeakEntity<TeskWorkspace> weak = cx.weak_entity();
    ui::App* app = &cx.app();
    std::shared_ptr<ui::UiExecutor> exec = cx.app().executor();
    // The service reports while the workspace is being updated: its lines and redraws are
    // applied in order on a later turn of the UI loop. A line that carries a viewer address
    // (with its access token) is shown in the activity log only, not copied to the diagnostic
    // log as the workspace's other lines are.
    deps.log = [weak, app, exec](std::string line) {
        exec->post([weak, app, line = std::move(line)]() mutable {
            (void)weak.update(*app, [&](TeskWorkspace& w, WorkspaceContext& c) {
                if (carries_access_token(line)) {
                    workspace::append_log(w.activity_log, std::move(line));
                } else {
                    w.push_log_line(std::move(line));
                }
                c.notify();
            });
        });
    };
    deps.redraw = [weak, app, exec] {
        exec->post([weak, app] { (void)weak.update(*app, [](TeskWorkspace&, WorkspaceContext& c) { c.notify(); }); });
    };
    deps.post_ui = [exec](std::function<void()> f) { exec->post(std::move(f)); };
    std::weak_ptr<CockpitEnv> weak_env = env;
    deps.phone = [weak_env]() -> std::optional<std::string> {
        auto e = weak_env.lock();
        if (!e || e->service_workspace == nullptr) return std::nullopt;
        return workspace::choose_device(*e->service_workspace);
    };
    if (ws.deps().enumerate_monitors) deps.enumerate = ws.deps().enumerate_monitors;
    env->pc_monitor = std::make_shared<pc_monitor::PcMonitor>(std::move(deps));
    return *env->pc_monitor;
}

struct Using {
    const SharedEnv& env;
    Using(const SharedEnv& e, const TeskWorkspace& ws) : env(e) { env->service_workspace = &ws; }
    ~Using() { env->service_workspace = nullptr; }
};

}  // namespace

void default_toggle_pc_monitor(TeskWorkspace& ws, WorkspaceContext& cx, const SharedEnv& env) {
    if (!ws.runtime) return;
    pc_monitor::PcMonitor& svc = service(ws, cx, env);
    Using in_use(env, ws);
    // The workspace dropped its handle (its teardown) while the service still ran: that run was
    // stopped through the shared flag; end it in the service too, without a line.
    if (svc.running() && !ws.pc_monitor_running) svc.teardown();
    svc.monitors = ws.monitors;
    svc.options = ws.pc_monitor_options;
    svc.toggle_pc_monitor();
    ws.monitors = svc.monitors;
    if (const auto& run = svc.running()) {
        pc_monitor::PcMonitorHandle h;
        h.usb_url = run->usb_url;
        h.wifi_url = run->wifi_url;
        h.stop = run->stop;
        h.live = run->live;
        h.port = run->port;
        ws.pc_monitor_running = std::move(h);
        ws.pc_monitor_reverse_serial = svc.reverse_serial();
    } else {
        ws.pc_monitor_running.reset();
        ws.pc_monitor_reverse_serial.reset();
    }
    cx.notify();
}

void default_reopen_pc_monitor(TeskWorkspace& ws, WorkspaceContext& cx, const SharedEnv& env) {
    if (!ws.runtime || !ws.pc_monitor_running) return;
    pc_monitor::PcMonitor& svc = service(ws, cx, env);
    Using in_use(env, ws);
    svc.reopen_on_phone();
}

}  // namespace tesk::app::cockpit
