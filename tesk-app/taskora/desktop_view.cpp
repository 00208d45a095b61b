// The desktop view: creation from the opening arguments, its services (session starts, bridge
// commands, clipboard, pictures), the catalogue tasks and the 8 ms loop.
#include "tesk-app/taskora/desktop_view.hpp"

#include <stdexcept>
#include <fmt/format.h>

#include "tesk-adb/text.hpp"
#include "tesk-app/settings/settings.hpp"
#include "tesk-app/taskora/catalog_jobs.hpp"
#include "tesk-app/taskora/clock.hpp"
#include "tesk-app/taskora/wallpaper.hpp"
#include "tesk-app/workspace/seams.hpp"
#include "tesk-platform/paths.hpp"
#include "tesk-app/taskora/panels/panels.hpp"
#include "tesk-platform/shell/path_prompt.hpp"
#include "tesk-runtime/runtime.hpp"
#include "tesk-ui/runtime_bridge.hpp"

namespace tesk::app::taskora {

namespace fs = std::filesystem;
using View = TaskoraDesktopView;
using namespace std::chrono_literals;

namespace {

// A UI task bound to the view: it ends at its next resumption once the view is gone.
template <typename F>
void spawn_for(ui::App& app, ui::WeakEntity<View> weak, F f) {
    // The slot expires together with the view, so the check given to spawn_owned needs no access
    // to the view itself.
    std::weak_ptr<ui::EntitySlot<View>> alive = weak.slot();
    ui::App* a = &app;
    // A coroutine lambda reads its captures from the closure object, so f is moved into the
    // function that starts the task and must outlive the suspended task. std::function also
    // requires f to be copyable, so move-only captures do not compile here.
    app.spawn_owned([alive] { return !alive.expired(); },
                    std::function<ui::Task()>([f = std::move(f), weak, a]() mutable { return f(weak, *a); }));
}

// A missing or non-UTF-8 profile path falls back to the relative folder "recordings", which
// resolves against the current working directory.
fs::path recording_folder() {
    if (auto profile = platform::user_profile_dir(); profile && adb::is_valid_utf8(profile->string())) {
        return *profile / "Downloads" / "Tesk Halvane";
    }
    return "recordings";
}

// Fetches the missing icons batch by batch. Each batch is written by a job on the runtime and
// applied on the UI thread before the next one starts, so icons appear in steps instead of all at
// the end.
void start_icon_load(ui::App& app, ui::WeakEntity<View> weak, std::vector<std::string> missing, adb::AdbClient adb,
                     std::string serial, std::shared_ptr<runtime::Runtime> rt, fs::path folder) {
    spawn_for(app, weak,
              [batches = icon_batches(missing), adb, serial, rt, folder](ui::WeakEntity<View> weak,
                                                                         ui::App& app) -> ui::Task {
                  for (const auto& batch : batches) {
                      auto written = co_await ui::await_runtime(rt->spawn(dump_icons_job(adb, serial, batch, folder)));
                      // A batch that failed or wrote nothing is skipped, and the later batches
                      // still run.
                      if (!written || written->empty()) continue;
                      auto stored = weak.update(app, [&](View& v, ui::Context<View>& cx) {
                          apply_icons(v.state, *written);
                          cx.notify();
                      });
                      // A false update means the view is gone, so the remaining batches are not
                      // started.
                      if (!stored) co_return;
                  }
              });
}

// Copies what the job needs out of the view before the first suspension, so the job never reads
// view state from another thread. Results come back through weak.update.
void start_catalog_load(ui::App& app, ui::WeakEntity<View> weak, const View& v) {
    spawn_for(app, weak,
              [adb = v.opening.adb, serial = v.state.serial, server = v.state.server_path, rt = v.opening.runtime,
               folder = v.icon_folder](ui::WeakEntity<View> weak, ui::App& app) -> ui::Task {
                  // The result has two layers: the outer one is empty when the runtime task gave
                  // no answer, the inner one carries the job's own error.
                  auto result = co_await ui::await_runtime(rt->spawn(list_apps_job(adb, serial, server)));
                  (void)weak.update(app, [&](View& v, ui::Context<View>& cx) {
                      // The gate is finished before the result is looked at, so a failed load
                      // frees it too. The loading flag stays set when another load follows at
                      // once.
                      const bool again = v.state.catalog_gate.finish();
                      v.state.apps_loading = again;
                      if (result) {
                          if (!*result) {
                              apply_catalog_error(v.state, result->error().to_string());
                          } else {
                              // The catalogue is shown without waiting for icons; the packages
                              // that still lack one go to a separate task.
                              auto missing = apply_catalog(v.state, **result);
                              if (!missing.empty()) {
                                  start_icon_load(app, weak, std::move(missing), adb, serial, rt, folder);
                              }
                          }
                      }
                      // A refresh asked for during this load runs now, once.
                      if (again) start_catalog_load(app, weak, v);
                      cx.notify();
                  });
              });
}

}  // namespace

// model_ is declared before the references, so it exists when they bind to it. The defaulted move
// constructor hands over the pointer and copies the references, which still name the same heap
// object afterwards.
TaskoraDesktopView::TaskoraDesktopView(DesktopOpening o, ui::Window& window, ui::Context<View>& cx)
    : model_(std::make_unique<DesktopModel>()),
      state(model_->state),
      services(model_->services),
      opening(model_->opening),
      icon_folder(model_->icon_folder),
      pictures(model_->pictures),
      focus_handle(ui::FocusHandle::create()) {
    // The arguments go into the model first, because the steps below and the service closures read
    // them from there.
    opening = std::move(o);
    focus_handle.focus(window);
    {
        // The hook holds a weak reference, so a window that closes after its view has gone does
        // nothing here. The sessions are closed in a deferred call and not inside the hook itself.
        const ui::WeakEntity<View> weak = cx.weak_entity();
        ui::App* app = &cx.app();
        app->set_close_hook(window.id(), [weak, app](ui::Window&, ui::App&) {
            app->defer([weak, app] {
                (void)weak.update(*app, [](View& v, ui::Context<View>&) { close_all_app_windows(v.state); });
            });
            return true;
        });
    }
    auto& s = state;
    // The path stays in the state because save_sticky_note and rotate_app_window later write to
    // the same file that is loaded here.
    s.settings_file = opening.settings_file.empty() ? settings::settings_path() : opening.settings_file;
    const settings::Settings loaded = settings::load_settings_from(s.settings_file);
    // A list given in the opening replaces the default candidates even when it is empty.
    s.wallpapers = build_wallpaper_gallery(
        opening.wallpaper_folders ? *opening.wallpaper_folders : wallpaper_candidates(platform::executable_dir()));
    // A stored theme above the maximum is lowered to the maximum.
    s.glass_theme = std::min<GlassTheme>(loaded.taskora_glass_theme, GLASS_THEME_MAX);
    s.wallpaper_path = initial_wallpaper(loaded.taskora_wallpaper_path, s.wallpapers);
    icon_folder = opening.icon_folder ? *opening.icon_folder : icon_cache_dir();
    s.app_icons = read_icon_cache(icon_folder);

    const std::time_t wall = std::chrono::system_clock::to_time_t(cx.app().clock().wall_now());
    const Instant now = cx.app().clock().now();
    s.caret_blink_at = now;
    // Ten seconds back lies beyond the six-second telemetry period in pump_tick, so the first tick
    // already asks for a reading.
    s.telemetry_at = now - 10s;
    s.clock_text = clock_text(wall);
    s.date_text = date_text(wall);
    s.clock_at = now;
    s.status_line = std::string(READY_STATUS);

    s.serial = opening.serial;
    s.device_label = opening.device_label;
    s.server_path = opening.server_path;
    s.session_config = opening.session_config;
    s.open_marker = opening.open_marker;
    s.pinned_taskbar = loaded.taskora_pinned_taskbar;
    s.pinned_desktop = loaded.taskora_pinned_desktop;
    s.app_presets = app_presets_from_settings(loaded.taskora_app_presets);
    s.show_search_widget = loaded.taskora_show_google;
    s.show_clock_widget = loaded.taskora_show_clock;
    s.show_telemetry_widget = loaded.taskora_show_telemetry;
    s.show_notes_widget = loaded.taskora_show_notes;
    s.sticky_note = loaded.taskora_sticky_note;
    s.apps_loading = false;

    // The services come after the serial and server path are stored and before the first load and
    // reading, which depend on both. The loop starts last, once the state is filled.
    install_services(cx, window.id());
    panels::install_panel_services(*this, cx);
    if (opening.load_catalog) refresh_app_list(cx);
    // The service is empty without a runtime, hence the test. This call also gives a reading when
    // start_loop is false.
    if (services.refresh_telemetry) services.refresh_telemetry();
    if (opening.start_loop) spawn_desktop_pump_loop(cx.app(), cx.weak_entity(), window.id());
}

TaskoraDesktopView::~TaskoraDesktopView() {
    // The references of a moved-from view still point to the live model. Without this return,
    // destroying the empty shell would clear the marker and close the sessions of the view that
    // took over.
    if (!model_) return;  // moved from
    if (state.open_marker) state.open_marker->store(false);
    close_all_app_windows(state);
}

// Fills the service table in two parts: the services before the runtime check work without a
// phone, the ones after it stay empty when there is no runtime. The closures hold m, app, the weak
// reference or copies, and must not capture this, because the view moves after construction.
void TaskoraDesktopView::install_services(ui::Context<View>& cx, ui::WindowId window) {
    ui::App* app = &cx.app();
    const ui::WeakEntity<View> weak = cx.weak_entity();
    DesktopModel* m = model_.get();
    // pump_tick and show_toast call now without testing it, so it is set before the early return.
    services.now = [app] { return app->clock().now(); };
    services.wall = [app] { return std::chrono::system_clock::to_time_t(app->clock().wall_now()); };
    services.recording_folder = &recording_folder;
    // Nothing has to be freed by hand: the image is shared, and the deleter given in pump_tick
    // runs when its last holder lets go.
    services.release_image = [](const std::shared_ptr<const ui::PixelImage>&) {};
    services.show_picture = [m](std::uint32_t id, const std::shared_ptr<const ui::PixelImage>& image) {
        // Indexing creates an empty entry for an unknown id, which the next line fills. A known id
        // keeps its source, so whoever displays that source sees the new image.
        auto& p = m->pictures[id];
        if (!p) p = ui::PictureSource::create();
        p->set(image);
    };
    services.toggle_fullscreen = [app, window] {
        // The window is looked up by id at each call, since it may have closed since the service
        // was installed.
        if (auto* w = app->window(window)) w->toggle_fullscreen();
    };
    services.read_clipboard = [m, app]() -> std::optional<std::string> {
        if (m->opening.clipboard) return m->opening.clipboard->read_text();
        std::string text = app->platform().clipboard_text();
        // Empty text from the platform clipboard is reported as no text.
        if (text.empty()) return std::nullopt;
        return text;
    };
    services.save_sticky_note = [m](const std::string& text) {
        settings::update_settings_at(m->state.settings_file,
                                     [&](settings::Settings& f) { f.taskora_sticky_note = text; });
    };
    services.open_web_search = [m] {
        m->state.search_text.clear();
        m->state.search_focused = false;
        open_app_window(m->state, m->services, "com.android.chrome");
    };
    auto rt = opening.runtime;
    if (!rt) return;  // no runtime: nothing reaches the phone (views under test)
    // The client and serial are copied when the service is installed. Each key runs as its own
    // task and its result is dropped, so a failed key press is not reported.
    services.send_keyevent = [app, weak, rt, adb = opening.adb, serial = opening.serial](std::uint32_t code) {
        spawn_for(*app, weak, [rt, adb, serial, code](ui::WeakEntity<View>, ui::App&) -> ui::Task {
            (void)co_await ui::await_runtime(rt->spawn(adb.send_keyevent(serial, code)));
        });
    };
    services.refresh_telemetry = [app, weak, rt, adb = opening.adb, serial = opening.serial] {
        spawn_for(*app, weak, [rt, adb, serial](ui::WeakEntity<View> weak, ui::App& app) -> ui::Task {
            auto battery = co_await ui::await_runtime(rt->spawn(adb.battery_info(serial)));
            // A failed reading keeps the last battery values instead of clearing them.
            if (!battery || !*battery) co_return;
            (void)weak.update(app, [&](View& v, ui::Context<View>& cx) {
                v.state.battery = **battery;
                cx.notify();
            });
        });
    };
    // Starts a session for a window that is already in the list. The event channel and the picture
    // are set up first, so pump_tick can read events while the start is still under way; the
    // handle arrives later through store_session_started.
    services.start_session = [m, app, weak, rt](std::uint32_t id) {
        auto& state = m->state;
        TaskoraAppWindow* w = find_window(state, id);
        if (!w) return;
        // The last argument is true when this is the sole window in the list. Callers add the
        // window first, so the first one opened sees a size of 1 and the second a size of 2.
        auto config = app_window_config(state.session_config, w->package, id, w->preset, w->orientation,
                                        state.windows.size() == 1);
        auto [tx, rx] = runtime::unbounded_channel<core::SessionEventEnvelope>();
        // Replacing the receiver drops events still queued from an earlier session, so they cannot
        // change the state of the new one.
        w->events.emplace(std::move(rx));
        m->pictures[id] = ui::PictureSource::create();
        // The frame slot is shared: the session gets it for its frames, and pump_tick takes them
        // from the window's copy of the pointer.
        spawn_for(*app, weak,
                  [rt, adb = m->opening.adb, serial = state.serial, server = state.server_path,
                   config = std::move(config), slot = w->frame_slot, tx = std::move(tx),
                   options = m->opening.session_options, id](ui::WeakEntity<View> weak, ui::App& app) -> ui::Task {
                      auto started = co_await ui::await_runtime(
                          rt->spawn(core::start_session(adb, serial, server, config, slot, tx, options)));
                      (void)weak.update(app, [&](View& v, ui::Context<View>& cx) {
                          // Three outcomes: the runtime task gave no result, the session refused
                          // to start, or it started. The flag differs between the two failures, so
                          // the status line changes just for a refused start.
                          if (!started) {
                              store_session_failed(v.state, id, started.error().to_string(), false);
                          } else if (!*started) {
                              store_session_failed(v.state, id, started->error().to_string(), true);
                          } else {
                              // The handle is moved out because it owns the session. The window
                              // may have closed meanwhile, which store_session_started handles.
                              store_session_started(v.state, id, std::move(**started));
                          }
                          cx.notify();
                      });
                  });
    };
}

void TaskoraDesktopView::refresh_app_list(ui::Context<View>& cx) {
    state.apps_loading = true;
    cx.notify();
    // A refused request is not lost: finish() tells the running load that another was asked for,
    // and that load starts it.
    if (!opening.runtime || !state.catalog_gate.request()) return;
    start_catalog_load(cx.app(), cx.weak_entity(), *this);
}

void TaskoraDesktopView::pick_wallpaper_file(ui::Context<View>& cx) {
    if (!opening.runtime) return;
    spawn_for(cx.app(), cx.weak_entity(), [rt = opening.runtime](ui::WeakEntity<View> weak, ui::App& app) -> ui::Task {
        // The dialog blocks until the user answers, so it runs off the UI thread and the desktop
        // loop keeps ticking.
        auto answer = co_await ui::await_blocking(*rt, [] {
            platform::PathPromptOptions options;
            options.title = "Pilih Gambar Wallpaper Tesk Taskora";
            return platform::prompt_open_paths(options);
        });
        // Only a missing dialog program is reported by toast. Other errors, like an empty
        // selection, end the task silently below.
        if (answer && !*answer && (*answer).error().kind == platform::ShellError::Kind::NoProgram) {
            (void)weak.update(app, [](View& v, ui::Context<View>& cx) {
                show_toast(v.state, v.services, std::string(workspace::NO_FILE_DIALOG_LINE));
                cx.notify();
            });
            co_return;
        }
        if (!answer || !*answer || (*answer)->empty()) co_return;
        // One wallpaper is used, so further selected files are ignored. The path is copied because
        // the update closure needs it after the answer is unpacked.
        const fs::path chosen = (*answer)->front();
        (void)weak.update(app, [&](View& v, ui::Context<View>& cx) {
            choose_wallpaper_file(v.state, v.services, chosen);
            cx.notify();
        });
    });
}

bool TaskoraDesktopView::tick() {
    // The redraw answer is kept until the pictures are pruned. Window ids count up, so without the
    // pruning the map would gain an entry for each window ever opened.
    const bool redraw = pump_tick(state, services);
    // Pictures of closed windows go.
    std::erase_if(pictures, [&](const auto& entry) { return find_window(state, entry.first) == nullptr; });
    return redraw;
}

void spawn_desktop_pump_loop(ui::App& app, ui::WeakEntity<View> view, ui::WindowId window) {
    spawn_for(app, view, [window](ui::WeakEntity<View> weak, ui::App& app) -> ui::Task {
        for (;;) {
            // The wait starts again after each tick, so a slow tick delays the next one instead of
            // piling ticks up. At 8 ms this gives at most 125 ticks a second.
            co_await app.timer(8ms);
            if (!app.window(window)) co_return;
            auto ticked = weak.update(app, [](View& v, ui::Context<View>& cx) {
                // The root is redrawn just when the tick asks for it; a new frame in a window that
                // already has an image reaches the screen through its picture source.
                if (v.tick()) cx.notify();
            });
            if (!ticked) co_return;
        }
    });
}

ui::WindowId open_desktop_window(ui::App& app, DesktopOpening opening) {
    ui::WindowOptions options;
    options.title = std::string(DESKTOP_WINDOW_TITLE);
    options.size = DESKTOP_WINDOW_SIZE;
    // The closures capture by reference, so they have to run before open_window returns. The
    // opening is moved out, so they can serve one window only.
    auto opened = app.open_window(options, [&](ui::Window& window, ui::App& a) {
        return a.new_entity<View>([&](ui::Context<View>& cx) { return View(std::move(opening), window, cx); });
    });
    // The opener reports a refused window as it reports any other failure to open.
    if (!opened) throw std::runtime_error(opened.error().to_string());
    return *opened;
}

}  // namespace tesk::app::taskora
