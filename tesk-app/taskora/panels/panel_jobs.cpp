// The panels' phone work: listings, pulls, notification reads, screenshots, sending files, the
// battery read and the browser intent. Each runs on the async runtime through the bridge; a UI
// task awaits it and applies the result through a weak handle to the view.
#include <fmt/format.h>

#include <mutex>

#include "tesk-adb/local_files.hpp"
#include "tesk-adb/parsers.hpp"
#include "tesk-adb/transport.hpp"
#include "tesk-app/taskora/panels/panels.hpp"
#include "tesk-app/workspace/seams.hpp"
#include "tesk-ui/runtime_bridge.hpp"

namespace tesk::app::taskora::panels {

using namespace std::chrono_literals;

namespace {

// A UI task bound to the view: it ends at its next resumption once the view is gone.
template <typename F>
void spawn_for(ui::App& app, ui::WeakEntity<View> weak, F f) {
    std::weak_ptr<ui::EntitySlot<View>> alive = weak.slot();
    ui::App* a = &app;
    app.spawn_owned([alive] { return !alive.expired(); },
                    std::function<ui::Task()>([f = std::move(f), weak, a]() mutable { return f(weak, *a); }));
}

template <typename T>
std::expected<T, std::string> flatten(const ui::Outcome<adb::AdbResult<T>>& outcome) {
    if (!outcome) return std::unexpected(outcome.error().to_string());
    if (!*outcome) return std::unexpected(outcome->error().to_string());
    return **outcome;
}

std::mutex& prompt_mutex() {
    static std::mutex m;
    return m;
}
PathPrompt& prompt_slot() {
    static PathPrompt prompt;
    return prompt;
}
PathPrompt current_prompt() {
    std::lock_guard lock(prompt_mutex());
    if (prompt_slot()) return prompt_slot();
    return [](const platform::PathPromptOptions& o) -> std::expected<std::vector<fs::path>, std::string> {
        auto answer = platform::prompt_open_paths(o);
        if (!answer)
            return std::unexpected(answer.error().kind == platform::ShellError::Kind::NoProgram
                                       ? std::string(workspace::NO_FILE_DIALOG_LINE)
                                       : std::string());
        return *answer;
    };
}

void toast_on_view(ui::App& app, ui::WeakEntity<View> weak, std::string text) {
    (void)weak.update(app, [&](View& v, VCx& cx) {
        show_toast(v.state, v.services, std::move(text));
        cx.notify();
    });
}

// One file of a batch on the runtime: installed when it is an APK, else pushed into the
// phone's Download folder; the failure text, or none.
adb::Task<std::optional<std::string>> transfer_file_job(adb::AdbClient adb, std::string serial, fs::path path) {
    if (is_apk(path)) {
        auto r = co_await adb.install_apk(serial, path);
        if (!r) co_return r.error().to_string();
    } else {
        auto r = co_await adb.push_file(serial, path, "/sdcard/Download");
        if (!r) co_return r.error().to_string();
    }
    co_return std::nullopt;
}

adb::Task<adb::AdbResult<std::vector<adb::DeviceNotification>>> fetch_notifications_job(adb::AdbClient adb,
                                                                                        std::string serial) {
    // Read only as far as its parser looks (a dump can run to many megabytes).
    co_return co_await adb.read_notifications(serial);
}

adb::Task<std::vector<adb::MediaFile>> list_phone_files_job(adb::AdbClient adb, std::string serial) {
    co_return co_await adb.list_media_files(serial);
}

adb::Task<adb::AdbResult<std::string>> send_url_job(adb::AdbClient adb, std::string serial, std::string command) {
    std::vector<std::string> args{"-s", serial, "shell", std::move(command)};
    co_return co_await adb::run_adb(adb, std::move(args));
}

}  // namespace

void set_path_prompt(PathPrompt prompt) {
    std::lock_guard lock(prompt_mutex());
    prompt_slot() = std::move(prompt);
}

void refresh_phone_files(View& v, VCx& cx) {
    const std::uint64_t request = begin_files_listing(v.state);
    cx.notify();
    auto rt = v.opening.runtime;
    if (!rt) return;
    spawn_for(cx.app(), cx.weak_entity(),
              [rt, adb = v.opening.adb, serial = v.state.serial, request](ui::WeakEntity<View> weak,
                                                                          ui::App& app) -> ui::Task {
                  auto listed = co_await ui::await_runtime(rt->spawn(list_phone_files_job(adb, serial)));
                  std::optional<std::vector<adb::MediaFile>> files;
                  if (listed) files = std::move(*listed);
                  (void)weak.update(app, [&](View& v, VCx& cx) {
                      if (apply_files_listing(v.state, request, files)) cx.notify();
                  });
              });
}

void refresh_notifications(View& v, VCx& cx) {
    const std::uint64_t request = begin_notifications_read(v.state);
    cx.notify();
    auto rt = v.opening.runtime;
    if (!rt) return;
    spawn_for(cx.app(), cx.weak_entity(),
              [rt, adb = v.opening.adb, serial = v.state.serial, request](ui::WeakEntity<View> weak,
                                                                          ui::App& app) -> ui::Task {
                  auto read = flatten(co_await ui::await_runtime(rt->spawn(fetch_notifications_job(adb, serial))));
                  (void)weak.update(app, [&](View& v, VCx& cx) {
                      if (apply_notifications(v.state, v.services, request, read)) cx.notify();
                  });
              });
}

void pull_phone_file(View& v, VCx& cx, std::string phone_path) {
    const auto slash = phone_path.rfind('/');
    std::string name = slash == std::string::npos ? phone_path : phone_path.substr(slash + 1);
    show_toast(v.state, v.services, fmt::format("Menarik {} ke PC...", name));
    cx.notify();
    auto rt = v.opening.runtime;
    if (!rt) return;
    spawn_for(cx.app(), cx.weak_entity(),
              [rt, adb = v.opening.adb, serial = v.state.serial, phone_path = std::move(phone_path),
               name = std::move(name)](ui::WeakEntity<View> weak, ui::App& app) -> ui::Task {
                  auto pulled = flatten(co_await ui::await_runtime(rt->spawn(adb.pull_file(serial, phone_path))));
                  toast_on_view(app, weak, pull_result_text(name, pulled));
              });
}

void take_phone_screenshot(View& v, VCx& cx) {
    auto& s = v.state;
    std::shared_ptr<void> mark = begin_screenshot(s.serial);
    if (!mark) {
        show_toast(s, v.services, "Screenshot masih diproses...");
        cx.notify();
        return;
    }
    show_toast(s, v.services, "Mengambil screenshot HP...");
    cx.notify();
    auto rt = v.opening.runtime;
    if (!rt) return;
    // Not bound to the view: the shot runs to its end (and drops its mark) after the window closed.
    ui::App* app = &cx.app();
    app->spawn([rt, adb = v.opening.adb, serial = s.serial, weak = cx.weak_entity(), app, mark]() mutable -> ui::Task {
        auto shot = flatten(co_await ui::await_runtime(rt->spawn(adb.take_screenshot(serial))));
        mark.reset();
        toast_on_view(*app, weak, screenshot_result_text(shot));
    });
}

void push_files_to_phone(View& v, VCx& cx, std::vector<fs::path> paths) {
    if (paths.empty()) return;
    show_toast(v.state, v.services, fmt::format("Memproses {} file ke HP...", paths.size()));
    cx.notify();
    auto rt = v.opening.runtime;
    if (!rt) return;
    // Not bound to the view: every file is tried, one at a time and in order, even when the
    // desktop window closes meanwhile. Each file is its own runtime task, so that one whose task
    // fails is counted as failed and the next one is still tried.
    ui::App* app = &cx.app();
    app->spawn([rt, adb = v.opening.adb, serial = v.state.serial, paths = std::move(paths), weak = cx.weak_entity(),
                app]() -> ui::Task {
        BatchOutcome batch;
        for (const auto& path : paths) {
            auto done = co_await ui::await_runtime(rt->spawn(transfer_file_job(adb, serial, path)));
            record_transfer(batch, transfer_display_name(path), is_apk(path),
                            done ? *done : std::optional<std::string>(done.error().to_string()));
        }
        (void)weak.update(*app, [&](View& v, VCx& cx) {
            show_toast(v.state, v.services, batch_toast(batch));
            if (batch.installed) v.refresh_app_list(cx);
            if (v.state.files_open) refresh_phone_files(v, cx);
            cx.notify();
        });
    });
}

void prompt_files_to_send(View& v, VCx& cx, bool single_apk) {
    auto rt = v.opening.runtime;
    if (!rt) return;
    platform::PathPromptOptions options;
    options.multiple = !single_apk;
    options.title = single_apk ? "Pilih File APK untuk Di-install" : "Pilih File untuk Dikirim ke HP";
    PathPrompt prompt = current_prompt();
    spawn_for(cx.app(), cx.weak_entity(), [rt, options, prompt](ui::WeakEntity<View> weak, ui::App& app) -> ui::Task {
        auto job = [options, prompt] { return prompt(options); };
        auto handle = rt->spawn_blocking(std::move(job));
        auto answer = co_await ui::await_runtime(std::move(handle));
        if (answer && !*answer && !(*answer).error().empty()) {
            toast_on_view(app, weak, (*answer).error());
            co_return;
        }
        if (!answer || !*answer || (*answer)->empty()) co_return;
        std::vector<fs::path> chosen = **answer;
        (void)weak.update(app, [&](View& v, VCx& cx) { push_files_to_phone(v, cx, std::move(chosen)); });
    });
}

void desktop_file_drop(View& v, VCx& cx, const std::vector<std::string>& paths) {
    std::vector<fs::path> list(paths.begin(), paths.end());
    push_files_to_phone(v, cx, std::move(list));
}

void install_panel_services(View& v, VCx& cx) {
    auto rt = v.opening.runtime;
    ui::App* app = &cx.app();
    const ui::WeakEntity<View> weak = cx.weak_entity();
    DesktopState* state = &v.state;
    DesktopServices* services = &v.services;
    const std::string host = configured_web_search_host();
    services->open_web_search = [state, services, app, rt, adb = v.opening.adb, host] {
        auto address = submit_web_search(*state, *services, host);
        if (!address || !rt) return;
        // Not bound to the view: the intent goes out even when the desktop window closes during
        // the wait.
        app->spawn([rt, adb, serial = state->serial, command = browser_intent_command(*address), app]() -> ui::Task {
            co_await app->timer(900ms);
            (void)co_await ui::await_runtime(rt->spawn(send_url_job(adb, serial, command)));
        });
    };
    if (!rt) return;
    services->refresh_telemetry = [state, app, weak, rt, adb = v.opening.adb] {
        // At most one read at a time: a slow phone still answers each read it gets.
        if (!begin_telemetry_read(*state)) return;
        app->spawn([rt, adb, serial = state->serial, weak, app]() -> ui::Task {
            auto read = flatten(co_await ui::await_runtime(rt->spawn(adb.battery_info(serial))));
            (void)weak.update(*app, [&](View& v, VCx& cx) {
                end_telemetry_read(v.state, read ? std::optional(*read) : std::nullopt);
                if (read) cx.notify();
            });
        });
    };
}

}  // namespace tesk::app::taskora::panels
