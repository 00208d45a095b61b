// The update notice: one check per start, in the background.
#include <fmt/format.h>

#include "tesk-app/shell/update.hpp"
#include "tesk-app/workspace/internal.hpp"

namespace tesk::app::workspace {

// Asks the backend away from the UI thread whether an update is required and, if so, records the
// version, logs one line and asks for a redraw.
void TeskWorkspace::start_update_check(WorkspaceContext& cx) {
    auto check = deps().check_for_update;
    if (!check)
        check = [](const std::string& base, const std::optional<std::string>& key) {
            return shell::check_for_update(base, key);
        };
    cx.spawn([rt = runtime, base = backend_base_url, key = backend_api_key, check](ui::WeakEntity<TeskWorkspace> weak,
                                                                                   ui::App& app) -> ui::Task {
        auto r = co_await ui::await_blocking(*rt, [check, base, key] { return check(base, key); });
        // A failed call, a missing answer and an answer that requires no update all end here
        // without a log line. A required update with no version number is shown as "terbaru".
        if (!r || !*r || !(*r)->update_required) co_return;
        const std::string version = (*r)->required_version.value_or("terbaru");
        (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext& cx) {
            ws.update_version = version;
            ws.push_log_line(
                fmt::format("Versi terbaru tersedia (v{}). Silakan update untuk perbaikan terbaru.", version));
            cx.notify();
        });
    });
}

}  // namespace tesk::app::workspace
