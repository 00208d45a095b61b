#pragma once
// SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, Ctrl+C) end the program the way its close
// button does. The signal handler only writes the signal's number to a pipe; a watcher thread
// reads it and posts `on_request` to the UI thread, where the teardown runs. A second signal
// while that is under way ends the process at once (exit status 128 + the signal's number).
#include <functional>
#include <memory>

#include "tesk-ui/app.hpp"
#include "tesk-ui/task.hpp"

namespace tesk::app::shell {

// Installs the handlers (once per process; later calls do nothing). Call it after the UI
// platform has started, so that these handlers take the place of any the UI library set.
void install_termination_signals(std::shared_ptr<ui::UiExecutor> ui_executor,
                                 std::function<void(int signal)> on_request);

// What a termination signal does, on the UI thread: the main window closes as by its close
// button (its close hook runs the teardown), then every other window with its own hook (the
// desktop's app windows end their sessions), and the UI loop ends.
void close_for_termination(ui::App& app, ui::WindowId main_window);

}  // namespace tesk::app::shell
