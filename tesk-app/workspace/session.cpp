// Mirroring start, stop and teardown; the session supervisor and reconnection; the mirror
// window and recording operations.
#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "tesk-adb/server.hpp"
#include "tesk-app/workspace/internal.hpp"
#include "tesk-recorder/mkv.hpp"
#include "tesk-runtime/time.hpp"

namespace tesk::app::workspace {

using namespace std::chrono_literals;
using protocol::SessionState;

namespace detail {

namespace {
// Guards g_teardown_jobs, which counts for the whole process and not per workspace.
std::mutex g_teardown_mutex;
std::condition_variable g_teardown_cv;
int g_teardown_jobs = 0;
}  // namespace

// Must be called before the job is spawned; otherwise wait_for_teardown could see zero while a job
// is about to run.
void begin_teardown_job() {
    std::lock_guard lock(g_teardown_mutex);
    ++g_teardown_jobs;
}

void end_teardown_job() {
    {
        std::lock_guard lock(g_teardown_mutex);
        --g_teardown_jobs;
    }
    // Notified after the lock is released, so a woken waiter does not run straight into a held
    // mutex.
    g_teardown_cv.notify_all();
}

// Copies what a start needs, so the async work does not reach into the workspace while the UI
// changes it. The generation stays 0 here; the caller fills it in after cancel_pending has raised
// the counter.
StartInputs start_inputs(const TeskWorkspace& ws, std::optional<std::string> serial) {
    StartInputs in;
    in.adb = ws.adb;
    in.serial = std::move(serial);
    in.server_path = ws.server_path;
    in.config = ws.session_config_for_start();
    in.runtime = ws.runtime;
    in.frame_slot = ws.frame_slot;
    in.events = ws.event_tx;
    in.options = ws.deps().session_options;
    return in;
}

// Key mapper, gamepad and clipboard sync are switched on just for a display source; for other
// sources they are sent as off whatever the settings say. Both start paths call this before they
// store the handle.
void apply_session_switches(const TeskWorkspace& ws, const core::SessionHandle& handle, bool reconnect) {
    const bool display = ws.config.video_source == protocol::VideoSource::Display;
    handle.set_keymap_profile(ws.keymap_profile);
    handle.set_keymap_enabled(ws.keymap_enabled && display && !(reconnect && ws.keymap_editor_open));
    handle.set_gamepad_enabled(ws.config.gamepad_enabled && display);
    handle.set_audio_muted(ws.audio_muted);
    handle.set_clipboard_sync_enabled(ws.config.clipboard_sync && display);
    handle.set_video_rotation(protocol::quarter_turns(ws.config.video_rotation));
    handle.set_video_mirror(ws.config.video_mirror);
}

namespace {

// Stops a session whose result nobody wants any more.
void discard_handle(TeskWorkspace& ws, core::SessionHandle handle) {
    // Raising the mark makes accepts_state_from refuse late states of this session while no
    // current session is set. The max keeps the mark from moving backwards when an older session
    // is discarded after a newer one.
    ws.last_dead_session_id = std::max(ws.last_dead_session_id, handle.session_id());
    handle.stop();
}

void clear_session_flags(TeskWorkspace& ws) {
    ws.screen_off = false;
    ws.keymap_editor_open = false;
    ws.paused = false;
    ws.keymap_drag.reset();
}

// Takes the held handle (if any), records it as ended and raises its stop signal; the caller
// drops it.
std::optional<core::SessionHandle> take_handle(TeskWorkspace& ws) {
    // The exchange empties the field before stop is called, so a second call finds no handle and
    // cannot stop the session twice.
    std::optional<core::SessionHandle> h = std::exchange(ws.session_handle, std::nullopt);
    if (h) {
        ws.last_dead_session_id = std::max(ws.last_dead_session_id, h->session_id());
        h->stop();
    }
    // An id can be set without a handle: a Streaming event may arrive before the start's result
    // and record its id. That session has to be marked as ended as well.
    if (ws.current_session_id) ws.last_dead_session_id = std::max(ws.last_dead_session_id, *ws.current_session_id);
    ws.current_session_id.reset();
    return h;
}

// Calls off every start or reconnect under way: their results are stale from now on.
void cancel_pending(TeskWorkspace& ws) {
    // Each start remembers the generation it was given. If a start holds 4 and this raises the
    // counter to 5, its result no longer matches and its session is discarded on arrival.
    ++ws.start_generation;
    ws.pending_start_generation.reset();
    // The flag is shared with reconnect_after_delay, which reads it after its sleep; resetting the
    // pointer drops just the workspace's share.
    if (ws.reconnect_cancel) ws.reconnect_cancel->store(true);
    ws.reconnect_cancel.reset();
    ws.awaiting_resume_frame = false;
}

// True while a start has been issued and neither finished nor been called off.
bool pending_is_current(const TeskWorkspace& ws) {
    return ws.pending_start_generation && *ws.pending_start_generation == ws.start_generation;
}

// The result has layers: an empty optional means that no start was tried, and the inner expected
// holds the session or the reason why it could not start. The runtime adds an outer layer for a
// failure of the task itself, so callers unwrap three levels.
runtime::Task<std::optional<std::expected<core::SessionHandle, core::SessionError>>> reconnect_after_delay(
    StartInputs in, std::chrono::milliseconds delay, std::shared_ptr<std::atomic<bool>> cancelled) {
    co_await runtime::sleep(delay);
    // The flag is read after the delay, so a cancel during the back-off prevents the start. A
    // cancel that comes later is caught when the result reaches spawn_reconnect.
    if (!in.serial || cancelled->load()) co_return std::nullopt;
    co_return co_await core::start_session(in.adb, *in.serial, in.server_path, in.config, in.frame_slot, in.events,
                                           in.options);
}

void spawn_reconnect(TeskWorkspace& ws, WorkspaceContext& cx) {
    // Must come before the generation is read: it raises the counter, and a value taken earlier
    // would make the new attempt stale at once.
    cancel_pending(ws);
    // The serial of the session that ended goes first, so a changed selection in the device list
    // does not send the reconnect to another device.
    StartInputs in = start_inputs(ws, ws.session_serial ? ws.session_serial : ws.selected_serial);
    in.generation = ws.start_generation;
    ws.pending_start_generation = in.generation;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    ws.reconnect_cancel = cancelled;
    const auto delay = ws.deps().reconnect_delay;
    // Balanced by the decrement in the task's update, which runs for stale results too.
    ++ws.starts_in_flight;
    cx.spawn([in = std::move(in), delay, cancelled](ui::WeakEntity<TeskWorkspace> weak, ui::App& app) -> ui::Task {
        auto rt = in.runtime;
        const std::uint64_t generation = in.generation;
        auto outcome = co_await on_runtime(rt, reconnect_after_delay(in, delay, cancelled));
        auto ws_alive = weak.upgrade();
        if (!ws_alive) {
            // With the workspace gone nobody would own the new session, so it is stopped here.
            if (outcome && *outcome && **outcome) (**outcome)->stop();
            co_return;
        }
        ws_alive->update(app, [&](TeskWorkspace& ws, WorkspaceContext& cx) {
            --ws.starts_in_flight;
            // Decided once, before the workspace is changed below; both the handle branch and the
            // failure branch rely on it.
            const bool current = ws.start_generation == generation && !cancelled->load();
            if (current) ws.pending_start_generation.reset();
            if (outcome && *outcome && **outcome) {
                core::SessionHandle handle = std::move(***outcome);
                if (!current) {
                    discard_handle(ws, std::move(handle));
                } else {
                    apply_session_switches(ws, handle, true);
                    // A handle still held is stopped and marked as ended before the new one takes
                    // its place.
                    if (ws.session_handle) discard_handle(ws, std::move(*ws.session_handle));
                    ws.current_session_id = handle.session_id();
                    ws.session_handle.emplace(std::move(handle));
                }
            } else if (current && ws.reconnect_armed && !ws.stopped_by_user) {
                // The attempt could not start: it counts as one more end in a row.
                std::string text;
                if (!outcome)
                    text = outcome.error().to_string();
                else if (*outcome)
                    text = (**outcome).error().to_string();
                // In this branch the cancel flag was not set, so an empty result can come only
                // from a missing serial.
                if (outcome && !*outcome) {
                    // No serial to reconnect to: nothing to retry.
                    text = "Belum ada perangkat Android yang dipilih.";
                }
                ws.session_state = SessionState::failed(text);
                // Goes through the same path as a lost session, so the attempt counter rises and
                // either another delayed try or the final give-up follows.
                handle_session_end(ws, text, cx);
            }
            cx.notify();
        });
    });
}

}  // namespace

// Drops the handle, then either schedules another attempt or gives up. A retry needs three things:
// the user did not stop the session, the session had reached streaming (reconnect_armed), and
// attempts are left. The mirror window stays open across retries and is closed on giving up.
void handle_session_end(TeskWorkspace& ws, const std::optional<std::string>& failure, WorkspaceContext& cx) {
    if (auto h = take_handle(ws)) h.reset();
    ws.awaiting_resume_frame = false;
    if (!ws.stopped_by_user && ws.reconnect_armed && ws.reconnect_attempts < MAX_RECONNECT_ATTEMPTS) {
        // Raised before the spawn, so the log line shows the number of the attempt about to start:
        // the first loss gives 1.
        ++ws.reconnect_attempts;
        ws.push_log_line(fmt::format("Koneksi terputus — mencoba menyambung ulang ({}/{})...", ws.reconnect_attempts,
                                     MAX_RECONNECT_ATTEMPTS));
        spawn_reconnect(ws, cx);
    } else {
        // A session that ends without having used up its attempts, such as a first start that
        // failed, skips this line.
        if (ws.reconnect_attempts >= MAX_RECONNECT_ATTEMPTS)
            ws.push_log_str("Gagal menyambung ulang setelah 5 percobaan.");
        ws.reconnect_attempts = 0;
        ws.reconnect_armed = false;
        ws.close_mirror_window(cx);
    }
    // Runs for retries as well: pause, screen-off and an open key-map editor do not carry over
    // into the next session.
    clear_session_flags(ws);
    if (failure) ws.push_log_line(fmt::format("Error: {}", *failure));
}

}  // namespace detail

using namespace detail;

// Works on a copy, so the user's switches survive a spell with another video source and apply
// again when the display is chosen.
protocol::SessionConfig TeskWorkspace::session_config_for_start() const {
    protocol::SessionConfig c = config;
    if (c.video_source != protocol::VideoSource::Display) {
        c.clipboard_sync = false;
        c.hid_mode = false;
        c.gamepad_enabled = false;
    }
    return c;
}

// One button with three outcomes. A held handle is stopped; a start or stream whose handle has not
// arrived is called off; in other states a new session starts on the chosen device.
void TeskWorkspace::toggle_mirroring(WorkspaceContext& cx) {
    if (session_handle) {
        auto h = take_handle(*this);
        // Also outdates a start whose result has not arrived, so it cannot put a new handle in
        // place after this stop.
        cancel_pending(*this);
        stopped_by_user = true;
        reconnect_armed = false;
        reconnect_attempts = 0;
        close_mirror_window(cx);
        session_state = SessionState::idle();
        clear_session_flags(*this);
        push_log_str("Sesi mirroring dihentikan.");
        cx.notify();
        // The handle is kept until here, so it is destroyed after the workspace already shows the
        // stopped state.
        h.reset();
        return;
    }
    // A reconnect still in its back-off is called off first; the state then decides.
    if (reconnect_cancel) cancel_pending(*this);
    // No handle is held here, so these states belong to a start whose result is outstanding.
    // During a back-off the state is normally the Idle or Failed that ended the last session, and
    // the press goes on to start a new one.
    if (session_state.is_connecting() || session_state.is_streaming()) {
        cancel_pending(*this);
        // Set when the Streaming event came before the start's result; without the mark, more
        // states from that session could be taken for the next start's.
        if (current_session_id) last_dead_session_id = std::max(last_dead_session_id, *current_session_id);
        current_session_id.reset();
        stopped_by_user = true;
        reconnect_armed = false;
        reconnect_attempts = 0;
        session_state = SessionState::idle();
        screen_off = false;
        paused = false;
        close_mirror_window(cx);
        push_log_str("Penyambungan dibatalkan oleh pengguna.");
        cx.notify();
        return;
    }
    auto serial = choose_device(*this);
    if (!serial) {
        push_log_str("Belum ada perangkat Android yang dipilih.");
        cx.notify();
        return;
    }
    selected_serial = *serial;
    // Kept apart from selected_serial, which can change during the session; spawn_reconnect reads
    // this one first.
    session_serial = *serial;
    // Raises the generation, which is why start_inputs and the read of start_generation follow it.
    cancel_pending(*this);
    StartInputs in = start_inputs(*this, serial);
    in.generation = start_generation;
    pending_start_generation = in.generation;
    screen_off = in.config.turn_screen_off;
    // Stays off until a Streaming state arrives, so a first start that fails is reported and not
    // retried.
    reconnect_armed = false;
    paused = false;
    // Has to be cleared before the task's result comes in, because the result is treated as stale
    // while this is set.
    stopped_by_user = false;
    session_state = SessionState::connecting(fmt::format("Menghubungkan ke {}...", *serial));
    cx.notify();
    ++starts_in_flight;
    cx.spawn([in = std::move(in)](ui::WeakEntity<TeskWorkspace> weak, ui::App& app) -> ui::Task {
        auto rt = in.runtime;
        const std::uint64_t generation = in.generation;
        auto outcome = co_await on_runtime(rt, core::start_session(in.adb, *in.serial, in.server_path, in.config,
                                                                   in.frame_slot, in.events, in.options));
        auto ws_alive = weak.upgrade();
        if (!ws_alive) {
            // The workspace is gone, so the session that was just started has no owner and is
            // stopped.
            if (outcome && *outcome) outcome->value().stop();
            co_return;
        }
        ws_alive->update(app, [&](TeskWorkspace& ws, WorkspaceContext& cx) {
            --ws.starts_in_flight;
            // A user stop counts as stale too, in addition to the generation check.
            const bool current = ws.start_generation == generation && !ws.stopped_by_user;
            if (!current) {
                // Cancelled, stopped or replaced meanwhile: a started session ends at once.
                if (outcome && *outcome) discard_handle(ws, std::move(outcome->value()));
                // Idle is written just when nothing newer owns the state: a held session or
                // another pending start keeps what it has set.
                if (ws.stopped_by_user && !ws.session_handle && !pending_is_current(ws))
                    ws.session_state = SessionState::idle();
                cx.notify();
                return;
            }
            // From here on, states are no longer accepted merely for having a newer id; they must
            // match current_session_id, which the success branch sets.
            ws.pending_start_generation.reset();
            if (!outcome) {
                ws.session_state = SessionState::failed(outcome.error().to_string());
            } else if (!*outcome) {
                const std::string text = outcome->error().to_string();
                ws.session_state = SessionState::failed(text);
                ws.push_log_line(fmt::format("Gagal mulai mirroring: {}", text));
            } else {
                core::SessionHandle handle = std::move(outcome->value());
                // The switches go to the handle before it is stored, so the new session has the
                // workspace's settings by the time others can reach it.
                apply_session_switches(ws, handle, false);
                if (ws.session_handle) discard_handle(ws, std::move(*ws.session_handle));
                ws.current_session_id = handle.session_id();
                ws.session_handle.emplace(std::move(handle));
            }
            cx.notify();
        });
    });
}

namespace {

// Takes its arguments by value, so they live in the coroutine and the job does not depend on the
// workspace. Devices are handled one after another, and each result is ignored so that one failure
// does not keep the rest connected.
runtime::Task<void> disconnect_network_devices(adb::AdbClient adb, std::vector<std::string> serials) {
    for (auto& s : serials) {
        std::vector<std::string> args;
        args.push_back("disconnect");
        args.push_back(s);
        (void)co_await adb::run_adb(adb, std::move(args), adb.short_timeout());
    }
}

runtime::Task<void> remove_reverse_job(adb::AdbClient adb, std::string serial, std::uint16_t port) {
    co_await adb.remove_reverse(std::move(serial), port);
}

// Counts the job before spawning it and takes it off the count on completion, whatever the result.
// Without a runtime nothing is counted, so wait_for_teardown does not wait for a job that never
// ran.
void spawn_teardown_job(const std::shared_ptr<runtime::Runtime>& rt, runtime::Task<void> job) {
    if (!rt) return;
    begin_teardown_job();
    rt->spawn(std::move(job)).on_complete([](runtime::TaskResult<void>) { end_teardown_job(); });
}

}  // namespace

// Releases what the workspace holds: the session, the OTG session, the PC monitor, network devices
// and the mirror window. The adb commands run as counted jobs, so a caller that wants them
// finished calls wait_for_teardown afterwards.
void TeskWorkspace::teardown_session(WorkspaceContext& cx) {
    stopped_by_user = true;
    reconnect_armed = false;
    reconnect_attempts = 0;
    cancel_pending(*this);
    // A repeated call still blocks reconnects and calls off pending starts, but the resources are
    // released once.
    if (torn_down) return;
    torn_down = true;
    if (auto h = take_handle(*this)) h.reset();
    if (otg_session) {
        auto otg = std::move(otg_session);
        // The HID devices are unregistered while the OTG session is still open, hence before
        // close.
        otg->unregister_hids();
        otg->close();
    }
    if (pc_monitor_running) {
        pc_monitor::PcMonitorHandle pm = std::move(*pc_monitor_running);
        // Emptied right after the move, so the workspace no longer reports a running monitor while
        // it is being stopped.
        pc_monitor_running.reset();
        pm.stop.set();
        if (pc_monitor_reverse_serial) {
            // The serial is moved out before the field is reset; the job needs it together with
            // the monitor's port to remove the right reverse rule.
            std::string serial = std::move(*pc_monitor_reverse_serial);
            pc_monitor_reverse_serial.reset();
            spawn_teardown_job(runtime, remove_reverse_job(adb, std::move(serial), pm.port));
        }
    }
    std::vector<std::string> network;
    // adb names a device connected by host and port with a colon in its serial; those are the ones
    // to disconnect.
    for (const auto& d : device_list)
        if (d.serial.find(':') != std::string::npos) network.push_back(d.serial);
    if (!network.empty()) spawn_teardown_job(runtime, disconnect_network_devices(adb, std::move(network)));
    close_mirror_window(cx);
}

// Returns when the count reaches zero or the limit has passed, without telling which. Jobs still
// running at the limit are not cancelled.
void TeskWorkspace::wait_for_teardown(std::chrono::milliseconds limit) {
    std::unique_lock lock(g_teardown_mutex);
    g_teardown_cv.wait_for(lock, limit, [] { return g_teardown_jobs <= 0; });
}

// Runs after the window has gone, so the id is forgotten first and no close is requested. With a
// session held it then stops as toggle_mirroring does; with none, a start under way goes on.
void TeskWorkspace::log_mirror_window_closed(WorkspaceContext& cx) {
    mirror_window.reset();
    if (!session_handle) return;
    auto h = take_handle(*this);
    cancel_pending(*this);
    stopped_by_user = true;
    reconnect_armed = false;
    reconnect_attempts = 0;
    session_state = SessionState::idle();
    clear_session_flags(*this);
    push_log_str("Jendela mirror ditutup — sesi mirroring dihentikan.");
    cx.notify();
    h.reset();
}

// ---- supervisor ----

std::string clipboard_line(const std::string& text) {
    // The first 40 Unicode scalar values.
    std::size_t i = 0;
    int count = 0;
    while (i < text.size() && count < 40) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length, and a byte that is no valid lead counts as one.
        // Forty two-byte characters thus end at byte 80, not 40, and no character is cut in half.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        // Limits the step to what is left, so a sequence cut off at the end cannot push i past the
        // text.
        i += std::min(len, text.size() - i);
        ++count;
    }
    return fmt::format("Clipboard dari Android: \"{}\"", text.substr(0, i));
}

namespace {

bool elapsed_at_least(SteadyTime since, SteadyTime now, std::chrono::nanoseconds d) {
    // The first test keeps a `since` that lies after `now` from yielding a negative span; the
    // answer is then false.
    return now >= since && now - since >= d;
}

bool whole_seconds_at_least(SteadyTime since, SteadyTime now, int secs) {
    // Fractions are dropped: 1999 ms counts as 1 and does not reach a limit of 2.
    return now >= since && std::chrono::duration_cast<std::chrono::seconds>(now - since).count() >= secs;
}

// With a current session the id must match exactly. Without one, a state is accepted only while a
// start is pending and its id is above the last ended one: with a mark of 7, a late state from 7
// is refused and one from 8 is taken.
bool accepts_state_from(const TeskWorkspace& ws, std::uint64_t id) {
    if (ws.current_session_id) return id == *ws.current_session_id;
    return pending_is_current(ws) && id > ws.last_dead_session_id;
}

// Applies one session event to the workspace. States drive the session's life cycle, frames
// confirm a resumed stream, and the remaining kinds become activity lines.
void handle_event(TeskWorkspace& ws, core::SessionEventEnvelope env, WorkspaceContext& cx) {
    std::visit(
        [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, protocol::StateEvent>) {
                if (!accepts_state_from(ws, env.session_id)) return;
                auto& st = e.state;
                if (st.is_idle() || st.is_failed()) {
                    if (!ws.current_session_id || *ws.current_session_id == env.session_id)
                        ws.last_dead_session_id = std::max(ws.last_dead_session_id, env.session_id);
                    // The start under way has ended too: its result will find nothing to do.
                    if (!ws.session_handle) ws.pending_start_generation.reset();
                    std::optional<std::string> failure;
                    if (auto* f = std::get_if<protocol::SessionFailed>(&st.value)) failure = f->text;
                    handle_session_end(ws, failure, cx);
                    // Written after the end has been handled, so during a reconnect's back-off the
                    // workspace shows Idle or Failed until the new session reports a state.
                    ws.session_state = st;
                } else if (auto* s = std::get_if<protocol::SessionStreaming>(&st.value)) {
                    // The stream may report before the start's result is delivered; adopting the
                    // id now lets its later events match.
                    if (!ws.current_session_id) ws.current_session_id = env.session_id;
                    // After a reconnect the count stays until the resumed stream shows a frame.
                    if (ws.reconnect_attempts == 0)
                        ws.awaiting_resume_frame = false;
                    else
                        ws.awaiting_resume_frame = true;
                    // Having streamed once is what entitles a session to automatic reconnects.
                    ws.reconnect_armed = true;
                    // Called for each Streaming state: an open window is refitted to the new size,
                    // a missing one is opened.
                    ws.reopen_mirror_window(s->width, s->height, cx);
                    ws.refresh_battery(cx);
                    ws.session_state = st;
                } else {
                    ws.session_state = st;
                }
            } else if constexpr (std::is_same_v<E, protocol::FrameReadyEvent>) {
                // The attempt count returns to zero on a real frame and not on the Streaming
                // state. Otherwise a device that connects and drops again before any picture would
                // restart the count each time and be retried without end.
                if (ws.awaiting_resume_frame && ws.current_session_id && *ws.current_session_id == env.session_id) {
                    ws.awaiting_resume_frame = false;
                    ws.reconnect_attempts = 0;
                }
            } else if constexpr (std::is_same_v<E, protocol::DeviceClipboardEvent>) {
                // The log gets just the size in bytes; the text itself goes to the activity line,
                // shortened.
                log()->info("device clipboard text received chars={}", e.text.size());
                ws.push_log_line(clipboard_line(e.text));
            } else {
                ws.push_log_line(std::move(e.text));
            }
        },
        env.event);
}

}  // namespace

// Starts the periodic loop that polls devices and battery, drains session events and decides when
// to redraw. It ends when the main window or the workspace is gone.
void TeskWorkspace::start_supervisor(ui::WindowId main_window, WorkspaceContext& cx) {
    const auto tick = deps().supervisor_tick;
    cx.spawn([tick, main_window](ui::WeakEntity<TeskWorkspace> weak, ui::App& app) -> ui::Task {
        for (;;) {
            co_await app.timer(tick);
            if (!app.window(main_window)) co_return;
            auto r = weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext& cx) {
                const SteadyTime now = app.clock().now();
                bool redraw = false;
                if (ws.taskora_window && (!ws.taskora_window->open || !ws.taskora_window->open->load())) {
                    ws.taskora_window.reset();
                    redraw = true;
                }
                // The pending check keeps a slow device query from being overtaken by another one
                // every two seconds.
                if (!ws.device_refresh_pending && whole_seconds_at_least(ws.last_device_poll, now, 2)) {
                    ws.last_device_poll = now;
                    ws.refresh_devices_quiet(cx);
                }
                // Empties the whole queue on each tick, so several events lead to at most one
                // redraw.
                while (auto env = ws.event_rx.try_recv()) {
                    // A frame reaches the windows through their picture path, and the statistics
                    // follow the periodic redraw below: a frame alone redraws nothing.
                    const bool frame = std::holds_alternative<protocol::FrameReadyEvent>(env->event);
                    // Remembered so that the one frame that ends the wait after a reconnect still
                    // causes a redraw, since it changes the attempt count.
                    const bool awaiting = ws.awaiting_resume_frame;
                    handle_event(ws, std::move(*env), cx);
                    if (!frame || ws.awaiting_resume_frame != awaiting) redraw = true;
                }
                const int battery_secs = ws.session_state.is_streaming() ? 4 : 10;
                // choose_device is tested last, and the poll time is updated only when it finds a
                // device. A device that appears after a long gap is therefore queried on the next
                // tick.
                if (whole_seconds_at_least(ws.last_battery_poll, now, battery_secs) && choose_device(ws)) {
                    ws.last_battery_poll = now;
                    ws.refresh_battery(cx);
                }
                if (ws.session_state.is_streaming() || ws.pc_monitor_running) {
                    // While streaming or monitoring, a redraw comes at least about every 250 ms,
                    // as the tick allows, even without events. A redraw caused by an event does
                    // not move last_redraw.
                    if (elapsed_at_least(ws.last_redraw, now, 250ms)) {
                        ws.last_redraw = now;
                        cx.notify();
                    } else if (redraw) {
                        cx.notify();
                    }
                } else if (redraw) {
                    cx.notify();
                }
            });
            // The update fails once the workspace no longer exists, which ends the loop.
            if (!r) co_return;
        }
    });
}

// ---- mirror window and recording ----

ui::Size mirror_content_size(std::uint32_t w, std::uint32_t h) {
    // An unknown frame size gets a fixed portrait window.
    if (w == 0 || h == 0) return {420, 720};
    // Fits the frame into 1280 × 768 and never enlarges it: 1080 × 2400 gives a scale of 0.32 and
    // a window of 346 × 768.
    const float s = std::min({1280.0f / static_cast<float>(w), 768.0f / static_cast<float>(h), 1.0f});
    // Each side is held at 240 or more on its own, so a very narrow frame gets a window wider than
    // its proportions: 400 × 3200 scales to 96 × 768 and becomes 240 × 768.
    const auto side = [s](std::uint32_t v) { return std::round(std::max(static_cast<float>(v) * s, 240.0f)); };
    return {side(w), side(h)};
}

void TeskWorkspace::reopen_mirror_window(std::uint32_t w, std::uint32_t h, WorkspaceContext& cx) {
    if (!mirror()) return;
    if (mirror_window) {
        const ui::WindowId id = *mirror_window;
        cx.spawn([id, w, h](ui::WeakEntity<TeskWorkspace> weak, ui::App& app) -> ui::Task {
            (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext& cx) {
                if (!ws.mirror()) return;
                if (!ws.mirror()->refit(app, id, w, h)) {
                    // Cleared only if the field still holds the id that failed, so a window opened
                    // meanwhile is not forgotten. The call below then opens a new window, or
                    // refits the one now recorded.
                    if (ws.mirror_window == id) ws.mirror_window.reset();
                    ws.reopen_mirror_window(w, h, cx);
                }
            });
            co_return;
        });
        return;
    }
    const ui::Size content = mirror_content_size(w, h);
    cx.spawn([content, w, h](ui::WeakEntity<TeskWorkspace> weak, ui::App& app) -> ui::Task {
        (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext& cx) {
            // Two open requests can be queued before either runs; the second finds the id set and
            // leaves, so one window results.
            if (!ws.mirror() || ws.mirror_window) return;
            auto opened = ws.mirror()->open(app, cx.weak_entity(), content, w, h);
            if (opened)
                ws.mirror_window = *opened;
            else
                ws.push_log_line(fmt::format("Gagal membuka jendela mirror: {}", opened.error()));
            cx.notify();
        });
        co_return;
    });
}

void TeskWorkspace::close_mirror_window(WorkspaceContext& cx) {
    // The id is taken out at once although the close runs in a task. A reopen that follows
    // directly then asks for a new window instead of refitting the one being closed.
    auto id = std::exchange(mirror_window, std::nullopt);
    if (!id || !mirror()) return;
    const ui::WindowId window = *id;
    cx.spawn([window](ui::WeakEntity<TeskWorkspace> weak, ui::App& app) -> ui::Task {
        (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext&) {
            if (ws.mirror()) ws.mirror()->close(app, window);
        });
        co_return;
    });
}

void TeskWorkspace::focus_mirror_window(WorkspaceContext& cx) {
    // Without a recorded window there is nothing to bring forward, and none is opened.
    if (!mirror_window || !mirror()) return;
    const ui::WindowId window = *mirror_window;
    cx.spawn([window](ui::WeakEntity<TeskWorkspace> weak, ui::App& app) -> ui::Task {
        (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext&) {
            if (ws.mirror()) ws.mirror()->focus(app, window);
        });
        co_return;
    });
}

std::string recording_done_line(std::uint64_t bytes, std::uint64_t video_frames, const std::filesystem::path& path) {
    // One MB is counted as 1048576 bytes, so 5242880 bytes are shown as 5.00 MB.
    return fmt::format("Rekaman selesai ({:.2f} MB, {} frame): {}", static_cast<double>(bytes) / 1048576.0,
                       video_frames, path.string());
}

// Does nothing without a session. Whether to start or finish is decided by the session's own
// recording status, so the workspace keeps no second flag that could disagree.
void TeskWorkspace::toggle_recording(WorkspaceContext& cx) {
    if (!session_handle) return;
    const auto& h = *session_handle;
    if (h.recording_status().active) {
        std::optional<recorder::MkvRecorder> rec = h.take_recording();
        // The recorder may already be gone between the status check and the take; then no line is
        // logged.
        if (rec) {
            // Finishing takes ownership of the recorder and runs within this call; the size and
            // frame count for the log line come from its result.
            auto done = recorder::finish_recording(std::move(*rec));
            if (done) {
                push_log_line(recording_done_line(done->bytes_written, done->video_frames,
                                                  done->path.value_or(std::filesystem::path())));
            } else {
                push_log_line(fmt::format("Gagal menyimpan rekaman: {}", done.error().to_string()));
            }
        }
    } else {
        auto started = h.start_recording(std::nullopt);
        if (started)
            push_log_line(fmt::format("Mulai merekam ke {}", started->string()));
        else
            push_log_line(fmt::format("Gagal mulai merekam: {}", started.error().to_string()));
    }
    cx.notify();
}

}  // namespace tesk::app::workspace
