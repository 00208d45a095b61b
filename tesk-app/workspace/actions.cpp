// Device actions: listings, battery, Wi-Fi, navigation keys, stay awake, launcher lists, app
// launch, file pull, file sends. Each spawner checks on the UI thread, starts a UI task that
// awaits one bridge job on the runtime, and applies the result if the workspace still exists.
#include <fmt/format.h>

#include "tesk-app/settings/settings.hpp"
#include "tesk-app/workspace/internal.hpp"
#include "tesk-protocol/wire.hpp"
#include "tesk-runtime/time.hpp"

namespace tesk::app::workspace {

using namespace detail;
using namespace std::chrono_literals;

namespace {

// Compares position by position, so the same devices in another order count as a change. Used by
// the quiet poll to decide whether a redraw is needed.
bool same_serials_and_states(const std::vector<adb::AdbDevice>& a, const std::vector<adb::AdbDevice>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].serial != b[i].serial || a[i].state != b[i].state) return false;
    return true;
}

runtime::Task<adb::AdbResult<std::vector<adb::AdbDevice>>> list_job(adb::AdbClient adb) {
    co_return co_await adb.list_devices();
}

}  // namespace

// ---- listings and battery ----

void TeskWorkspace::refresh_devices(WorkspaceContext& cx) {
    // The number is taken when the request starts, not when it ends, and is shared with the quiet
    // poll. If this refresh takes 5 and a poll takes 6 and answers first, `listing_applied`
    // becomes 6 and the late answer 5 no longer replaces the list.
    const std::uint64_t number = ++listing_generation;
    cx.spawn([adb = adb, rt = runtime, number](ui::WeakEntity<TeskWorkspace> weak, ui::App& app) -> ui::Task {
        // The result has two layers: `r` fails when the job itself could not be completed on the
        // runtime, `*r` fails when ADB reported an error. The outer one must be tested before the
        // inner one is read. Most spawners below follow this pattern.
        auto r = co_await on_runtime(rt, list_job(adb));
        (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext& cx) {
            ++ws.listings_finished;
            // Only an answer newer than the one the list holds is applied: one that comes back
            // after a later listing (a quiet poll or another refresh) changes no data, but the
            // user still gets this refresh's line and battery read.
            const bool newest = number > ws.listing_applied;
            // Moves forward on an ADB error too, because that is an answer about the devices and
            // empties the list below. A runtime failure says nothing about them, so it leaves both
            // the number and the list alone.
            if (newest && r) ws.listing_applied = number;
            if (!r) {
                ws.push_log_line(fmt::format("Runtime error: {}", r.error().to_string()));
            } else if (!*r) {
                if (newest) ws.device_list.clear();
                ws.push_log_line(fmt::format("ADB: {}", r->error().to_string()));
            } else {
                // Read before the list is moved from below, otherwise the log line could report 0
                // devices.
                const std::size_t found = (*r)->size();
                if (newest) {
                    ws.device_list = std::move(**r);
                    // The selection is worked out again from the new list, so it has to follow the
                    // assignment above. `refresh_battery` comes later still, because it picks its
                    // device from the updated state.
                    ws.selected_serial = serial_after_listing(ws.selected_serial, ws.device_list);
                }
                ws.push_log_line(fmt::format("Ditemukan {} perangkat Android (USB/Wi-Fi).", found));
                ws.refresh_battery(cx);
            }
            cx.notify();
        });
    });
}

void TeskWorkspace::refresh_devices_quiet(WorkspaceContext& cx) {
    // Marks a poll as under way. The completion clears it as its first step, ahead of the early
    // returns, so a failed or outdated answer cannot leave it set.
    device_refresh_pending = true;
    const std::uint64_t number = ++listing_generation;
    cx.spawn([adb = adb, rt = runtime, number](ui::WeakEntity<TeskWorkspace> weak, ui::App& app) -> ui::Task {
        auto r = co_await on_runtime(rt, list_job(adb));
        (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext& cx) {
            ws.device_refresh_pending = false;
            ++ws.listings_finished;
            // Unlike `refresh_devices`, a failed poll writes no log line and keeps the current
            // list. An answer whose number is not above the applied one is dropped as well.
            if (!r || !*r || number <= ws.listing_applied) return;
            // Recorded before the comparison, so an unchanged list still counts as the newest
            // answer and an older one arriving later is refused.
            ws.listing_applied = number;
            if (same_serials_and_states(**r, ws.device_list)) return;
            ws.device_list = std::move(**r);
            ws.selected_serial = serial_after_listing(ws.selected_serial, ws.device_list);
            cx.notify();
        });
    });
}

void TeskWorkspace::refresh_battery(WorkspaceContext& cx) {
    // With no device to ask, the old reading is dropped, so the charge of a phone that is gone is
    // not kept. This path does not notify; the caller does its own redraw.
    auto serial = choose_device(*this);
    if (!serial) {
        battery.reset();
        return;
    }
    const std::uint64_t number = ++battery_generation;
    cx.spawn([adb = adb, rt = runtime, serial = *serial, number](ui::WeakEntity<TeskWorkspace> weak,
                                                                 ui::App& app) -> ui::Task {
        auto r = co_await on_runtime(rt, adb.battery_info(serial));
        (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext& cx) {
            ++ws.battery_reads_finished;
            // Only the latest request may set the battery. If reads 3 and 4 are both running, the
            // answer to 3 is counted as finished and then ignored, whichever comes first. This
            // matters when the selection changed between them.
            if (number < ws.battery_generation) return;
            if (r && *r)
                ws.battery = **r;
            else
                ws.battery.reset();
            cx.notify();
        });
    });
}

// ---- Wi-Fi ----

void TeskWorkspace::switch_to_wifi(WorkspaceContext& cx) {
    auto serial = choose_wifi_device(*this);
    if (!serial) {
        push_log_str("Colokkan HP lewat USB terlebih dahulu untuk pindah ke Wi-Fi.");
        cx.notify();
        return;
    }
    // A serial with a colon has the host:port form ADB gives network devices, so this one is
    // already on Wi-Fi and there is nothing to switch. USB serials carry no colon.
    if (serial->find(':') != std::string::npos) {
        push_log_line(fmt::format("Perangkat sudah terhubung lewat Wi-Fi ({}).", *serial));
        cx.notify();
        return;
    }
    // Both fields are set before the job starts, so code running on the UI thread during the
    // switch already sees them. A failed switch does not put them back.
    stopped_by_user = true;
    reconnect_attempts = 0;
    push_log_str("Mengaktifkan ADB Wi-Fi (port 5555) & membaca IP wlan0 HP...");
    cx.notify();
    cx.spawn([adb = adb, rt = runtime, serial = *serial](ui::WeakEntity<TeskWorkspace> weak, ui::App& app) -> ui::Task {
        auto r = co_await on_runtime(rt, adb.switch_device_to_wifi(serial));
        (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext& cx) {
            if (r && *r) {
                const std::string address = **r;
                ws.last_wifi_addr = address;
                // The update touches just this one field of the settings file. The address is thus
                // available after a restart, while the member above serves the running workspace.
                settings::update_settings_at(ws.settings_file(),
                                             [&](settings::Settings& s) { s.last_wifi_addr = address; });
                // Selected before `refresh_devices`, so that the new listing judges the Wi-Fi
                // address and not the USB serial the phone had until now.
                ws.selected_serial = address;
                ws.push_log_line(fmt::format("Berhasil terhubung Wi-Fi ({})! Kabel USB sudah boleh dicabut.", address));
                ws.refresh_devices(cx);
            } else {
                // The inner error is already a string here, while the runtime error needs
                // `to_string`; that is why the two branches differ.
                ws.push_log_line(fmt::format("Gagal pindah ke Wi-Fi: {}", r ? r->error() : r.error().to_string()));
            }
            cx.notify();
        });
    });
}

// Connects to a known address without the USB step. On success the address becomes the selection
// and a visible refresh follows; a failure leaves selection and list as they were and is only
// logged.
void TeskWorkspace::reconnect_last_wifi(std::string address, WorkspaceContext& cx) {
    cx.spawn([adb = adb, rt = runtime, address = std::move(address)](ui::WeakEntity<TeskWorkspace> weak,
                                                                     ui::App& app) -> ui::Task {
        auto r = co_await on_runtime(rt, adb.connect_device(address));
        (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext& cx) {
            if (!r) {
                ws.push_log_line(fmt::format("Gagal sambung Wi-Fi: {}", r.error().to_string()));
            } else if (!*r) {
                ws.push_log_line(fmt::format("Gagal sambung Wi-Fi {}: {}", address, r->error().to_string()));
            } else {
                ws.selected_serial = address;
                ws.push_log_line(fmt::format("Terhubung kembali ke Wi-Fi {}!", address));
                ws.refresh_devices(cx);
            }
            cx.notify();
        });
    });
}

namespace {

// "disconnect" for each address in turn; the failures, as (address, text).
runtime::Task<std::vector<std::pair<std::string, std::string>>> disconnect_addresses(adb::AdbClient adb,
                                                                                     std::vector<std::string> list) {
    // Addresses are handled one after another, and a failure is collected instead of ending the
    // loop, so one unreachable phone does not keep the rest connected. An empty result means that
    // no address failed.
    std::vector<std::pair<std::string, std::string>> failures;
    for (auto& a : list) {
        std::vector<std::string> args;
        args.push_back("disconnect");
        args.push_back(a);
        auto r = co_await adb::run_adb(adb, std::move(args), adb.short_timeout());
        if (!r) {
            // The command can also run to its end and describe the problem in its output, so the
            // text is searched as well. Such output is trimmed before it becomes part of a log
            // line.
            failures.emplace_back(a, r.error().to_string());
        } else if (r->find("error") != std::string::npos || r->find("no such device") != std::string::npos) {
            failures.emplace_back(a, trim_copy(*r));
        }
    }
    co_return failures;
}

}  // namespace

void TeskWorkspace::disconnect_wifi(std::vector<std::string> addresses, WorkspaceContext& cx) {
    cx.spawn([adb = adb, rt = runtime, addresses = std::move(addresses)](ui::WeakEntity<TeskWorkspace> weak,
                                                                         ui::App& app) -> ui::Task {
        auto r = co_await on_runtime(rt, disconnect_addresses(adb, addresses));
        (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext& cx) {
            if (!r) {
                ws.push_log_line(fmt::format("Gagal putuskan Wi-Fi: {}", r.error().to_string()));
            } else {
                for (auto& [address, text] : *r)
                    ws.push_log_line(fmt::format("Gagal putuskan Wi-Fi {}: {}", address, text));
                if (r->empty()) ws.push_log_str("Koneksi Wi-Fi berhasil diputuskan.");
            }
            // Runs after failures too, because some of the addresses may have been disconnected
            // even if others were not. The quiet form is used so that no device count is logged
            // after the disconnect message.
            ws.refresh_devices_quiet(cx);
            cx.notify();
        });
    });
}

// ---- navigation keys and stay awake ----

void TeskWorkspace::send_nav_key(std::uint32_t keycode, std::string label, WorkspaceContext& cx) {
    // A running session takes the key over its control channel, which avoids starting an ADB job
    // for each press. That path logs nothing, and `label` is used only by the ADB fallback for its
    // error text.
    if (session_handle) {
        // 4 is Android's BACK key. It has a session call of its own that can also turn the screen
        // on, so it must not go through the plain key events below.
        if (keycode == 4) {
            session_handle->press_back_or_screen_on();
        } else {
            // Android's action 0 is key down and 1 is key up, and a press needs both in this
            // order. Keycode 3, for example, sends {0, 3, 0, 0} and then {1, 3, 0, 0}.
            for (std::uint8_t action : {std::uint8_t{0}, std::uint8_t{1}})
                session_handle->send_control(protocol::InjectKeycode{action, keycode, 0, 0});
        }
        return;
    }
    auto serial = choose_device(*this);
    if (!serial) return;
    cx.spawn([adb = adb, rt = runtime, serial = *serial, keycode, label = std::move(label)](
                 ui::WeakEntity<TeskWorkspace> weak, ui::App& app) -> ui::Task {
        auto r = co_await on_runtime(rt, adb.send_keyevent(serial, keycode));
        if (r && !*r) {
            (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext& cx) {
                ws.push_log_line(fmt::format("{} gagal: {}", label, r->error().to_string()));
                cx.notify();
            });
        }
    });
}

void TeskWorkspace::toggle_stay_awake(WorkspaceContext& cx) {
    // The setting is flipped and saved whether or not a phone is connected, and a device error
    // later does not flip it back. The phone itself is told only while a session is running.
    config.stay_awake = !config.stay_awake;
    persist_workspace_settings();
    if (session_handle) {
        if (auto serial = choose_device(*this)) {
            // A copy of the new value, so the command and its message still match this click if
            // the setting is toggled again before the job ends.
            const bool on = config.stay_awake;
            cx.spawn([adb = adb, rt = runtime, serial = *serial, on](ui::WeakEntity<TeskWorkspace> weak,
                                                                     ui::App& app) -> ui::Task {
                auto r = co_await on_runtime(rt, adb.set_stay_on(serial, on));
                (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext& cx) {
                    if (!r) return;
                    if (*r)
                        ws.push_log_str(on ? "Stay Awake diaktifkan (layar tetap menyala)."
                                           : "Stay Awake dinonaktifkan.");
                    else
                        ws.push_log_line(fmt::format("Gagal ubah Stay Awake: {}", r->error().to_string()));
                    cx.notify();
                });
            });
        }
    }
    cx.notify();
}

// ---- launcher lists, launch and pull ----

void TeskWorkspace::open_apps_list(WorkspaceContext& cx) {
    auto serial = choose_device(*this);
    if (!serial) {
        push_log_str("Belum ada perangkat Android yang terhubung.");
        cx.notify();
        return;
    }
    launcher_mode = LAUNCHER_APPS;
    launcher_loading = true;
    // Remembers which device the list belongs to, as the selection can change while the launcher
    // is open.
    launcher_serial = *serial;
    cx.notify();
    cx.spawn([adb = adb, rt = runtime, serial = *serial](ui::WeakEntity<TeskWorkspace> weak, ui::App& app) -> ui::Task {
        auto r = co_await on_runtime(rt, adb.list_packages(serial));
        (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext& cx) {
            // Cleared before the result is examined, so that an error also ends the loading state.
            ws.launcher_loading = false;
            if (!r)
                ws.push_log_line(fmt::format("Task error: {}", r.error().to_string()));
            else if (!*r)
                ws.push_log_line(fmt::format("Gagal muat aplikasi: {}", r->error().to_string()));
            else
                ws.launcher_apps = std::move(**r);
            cx.notify();
        });
    });
}

// Works like `open_apps_list`, except that the file listing has no ADB error layer: once `r` holds
// a value, `*r` is the list itself. An ADB problem can therefore not be logged separately here.
void TeskWorkspace::open_pull_file_list(WorkspaceContext& cx) {
    auto serial = choose_device(*this);
    if (!serial) {
        push_log_str("Belum ada perangkat Android yang terhubung.");
        cx.notify();
        return;
    }
    launcher_mode = LAUNCHER_FILES;
    launcher_loading = true;
    launcher_serial = *serial;
    cx.notify();
    cx.spawn([adb = adb, rt = runtime, serial = *serial](ui::WeakEntity<TeskWorkspace> weak, ui::App& app) -> ui::Task {
        auto r = co_await on_runtime(rt, adb.list_media_files(serial));
        (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext& cx) {
            ws.launcher_loading = false;
            if (!r)
                ws.push_log_line(fmt::format("Task error: {}", r.error().to_string()));
            else
                ws.launcher_files = std::move(*r);
            cx.notify();
        });
    });
}

// Changes just the mode. Loaded lists stay in memory, and a listing still running will store its
// result without opening the launcher again.
void TeskWorkspace::close_launcher(WorkspaceContext& cx) {
    launcher_mode = LAUNCHER_CLOSED;
    cx.notify();
}

// Decides whether a name may be passed to the launch command. "com.a1" passes; "com.1a" fails
// because a digit may not begin a segment, "com..a" because of the empty segment, and "com."
// because it ends where a segment should start. A single segment such as "abc" is accepted.
bool is_valid_package_name(std::string_view name) {
    // Java-style segments of letters, digits and '_', joined by '.'.
    if (name.empty() || name.size() > 255) return false;
    bool segment_start = true;
    for (char c : name) {
        // Explicit ASCII ranges keep the answer independent of the locale and shut out spaces,
        // quotes and other shell characters.
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        if (c == '.') {
            if (segment_start) return false;
            segment_start = true;
        } else if (letter || (digit && !segment_start)) {
            segment_start = false;
        } else {
            return false;
        }
    }
    return !segment_start;
}

void TeskWorkspace::launch_app(std::string serial, std::string package, WorkspaceContext& cx) {
    // Checked before the task is spawned, so a rejected name never reaches ADB. `{:?}` prints it
    // quoted and escaped, which keeps control characters in it from breaking up the log line.
    if (!is_valid_package_name(package)) {
        push_log_line(fmt::format("Gagal buka app: invalid package name {:?}", package));
        cx.notify();
        return;
    }
    cx.spawn([adb = adb, rt = runtime, serial = std::move(serial), package = std::move(package)](
                 ui::WeakEntity<TeskWorkspace> weak, ui::App& app) -> ui::Task {
        auto r = co_await on_runtime(rt, adb.launch_on_server_display(serial, package));
        (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext& cx) {
            if (r && !*r) ws.push_log_line(fmt::format("Gagal buka app: {}", r->error().to_string()));
            cx.notify();
        });
    });
}

void TeskWorkspace::show_notice(std::string text, WorkspaceContext& cx) {
    status_notice = text;
    // Ties the timer below to this notice. If notice A takes 7 and B takes 8 before A's delay is
    // over, A's timer finds 8 and leaves B in place; B's own timer clears it later.
    const std::uint64_t mine = ++notice_generation;
    const auto delay = deps().notice_clear_delay;
    cx.spawn([mine, delay, text = std::move(text)](ui::WeakEntity<TeskWorkspace> weak, ui::App& app) -> ui::Task {
        co_await app.timer(delay);
        (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext& cx) {
            // Another notice (or a text set without a number) replaced it: that one stays.
            if (ws.notice_generation != mine || ws.status_notice != text) return;
            ws.status_notice.reset();
            cx.notify();
        });
    });
}

namespace {
// Sets the status notice and clears it again later, unless another text replaced it.
void set_notice_for_a_while(TeskWorkspace& ws, std::string text, WorkspaceContext& cx) {
    ws.show_notice(std::move(text), cx);
}
}  // namespace

// The device is given by the caller and not chosen again here, so the file comes from the phone it
// was listed on even if the selection has moved. The short notice shows the file's name, the log
// the full local path.
void TeskWorkspace::pull_file(std::string serial, adb::MediaFile file, WorkspaceContext& cx) {
    cx.spawn([adb = adb, rt = runtime, serial = std::move(serial), file = std::move(file)](
                 ui::WeakEntity<TeskWorkspace> weak, ui::App& app) -> ui::Task {
        auto r = co_await on_runtime(rt, adb.pull_file(serial, file.path));
        (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext& cx) {
            if (!r) {
                ws.push_log_line(fmt::format("Task error: {}", r.error().to_string()));
            } else if (*r) {
                set_notice_for_a_while(ws, fmt::format("Tersimpan: {}", file.name), cx);
                ws.push_log_line(fmt::format("Tersimpan ke {}", (*r)->string()));
            } else {
                set_notice_for_a_while(ws, "Gagal tarik file", cx);
                ws.push_log_line(fmt::format("Gagal tarik {}: {}", file.name, r->error().to_string()));
            }
            cx.notify();
        });
    });
}

// ---- file sends ----

bool is_apk_path(const std::filesystem::path& p) {
    const std::string name = p.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string ext = name.substr(dot + 1);
    // `std::tolower` is undefined for negative values other than EOF, which a plain char can hold
    // for non-ASCII bytes, hence the cast to unsigned char.
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "apk";
}

namespace {

std::string display_name(const std::filesystem::path& p) {
    std::string n = p.filename().string();
    // A path that ends in a separator has an empty filename; the fallback keeps messages from
    // showing a blank name.
    return n.empty() ? std::string("file") : n;
}

// The result for one file: `text` is the finished log line, `ok` decides whether it may also serve
// as the closing notice.
struct SendOutcome {
    std::string text;
    bool ok = false;
};

runtime::Task<std::vector<SendOutcome>> install_or_push_files(adb::AdbClient adb, std::string serial,
                                                              std::vector<std::filesystem::path> paths) {
    std::vector<SendOutcome> out;
    // Files go one at a time and a failure does not stop the rest. There is one outcome per path
    // in the order given, which the caller relies on when it takes the last one for its notice.
    for (const auto& p : paths) {
        const std::string n = display_name(p);
        if (is_apk_path(p)) {
            auto r = co_await adb.install_apk(serial, p);
            out.push_back(r ? SendOutcome{fmt::format("Terinstall: {}", n), true}
                            : SendOutcome{fmt::format("Gagal install {}: {}", n, r.error().to_string()), false});
        } else {
            auto r = co_await adb.push_file(serial, p, "/sdcard/Download");
            out.push_back(r ? SendOutcome{fmt::format("Terkirim: {}", n), true}
                            : SendOutcome{fmt::format("Gagal kirim {}: {}", n, r.error().to_string()), false});
        }
    }
    co_return out;
}

}  // namespace

void TeskWorkspace::pick_transfer_file(bool apk_mode, WorkspaceContext& cx) {
    platform::PathPromptOptions o;
    // `apk_mode` changes only the title, the filter order and whether several files can be picked.
    // What happens to a file is decided later by its extension, so an ordinary file chosen in APK
    // mode is still pushed to the download folder.
    if (apk_mode) {
        o.title = "Pilih File APK untuk Diinstall ke Android";
        o.filters = {{"Android APK (*.apk)", {"apk"}}, {"Semua File (*.*)", {}}};
        o.multiple = false;
    } else {
        o.title = "Pilih File untuk Dikirim ke /sdcard/Download";
        o.filters = {{"Semua File (*.*)", {}}, {"Android APK (*.apk)", {"apk"}}};
        o.multiple = true;
    }
    prompts();  // the prompts exist before the blocking job reads them
    std::shared_ptr<FilePrompts> prompts_ptr = deps_->prompts;
    // The job owns copies of the options and of the shared pointer, so the blocking thread never
    // touches the workspace, which may be gone before the user answers.
    std::function<std::expected<std::vector<std::filesystem::path>, PromptFailure>()> job = [o, prompts_ptr] {
        return prompts_ptr->open_paths(o);
    };
    cx.spawn([rt = runtime, job](ui::WeakEntity<TeskWorkspace> weak, ui::App& app) -> ui::Task {
        auto r = co_await ui::await_blocking(*rt, job);
        // The one failure that is reported: without a file chooser the button would otherwise seem
        // dead. Other failures and an empty choice end quietly below.
        if (r && !*r && (*r).error().no_chooser) {
            (void)weak.update(app, [](TeskWorkspace& ws, WorkspaceContext& cx) {
                ws.push_log_line(std::string(NO_FILE_DIALOG_LINE));
                cx.notify();
            });
            co_return;
        }
        if (!r || !*r || (*r)->empty()) co_return;
        auto paths = std::move(**r);
        (void)weak.update(
            app, [&](TeskWorkspace& ws, WorkspaceContext& cx) { ws.send_files_to_device(std::move(paths), cx); });
    });
}

void TeskWorkspace::send_files_to_device(std::vector<std::filesystem::path> paths, WorkspaceContext& cx) {
    // The device is checked before the paths, so a missing phone is reported in any case. An empty
    // list with a phone present returns without a trace, and `front` below is only reached with at
    // least one path.
    auto serial = choose_device(*this);
    if (!serial) {
        push_log_str("Gagal: belum ada perangkat Android yang terhubung.");
        status_notice = "Tidak ada perangkat";
        // A new number makes any timer still pending from `show_notice` leave this text alone,
        // even if its own text happens to be the same. The same applies to the two later
        // increments in this method.
        ++notice_generation;
        cx.notify();
        return;
    }
    if (paths.empty()) return;
    const std::string first = display_name(paths.front());
    const std::string line =
        is_apk_path(paths.front()) ? fmt::format("Menginstall {}...", first) : fmt::format("Mengirim {}...", first);
    status_notice = line;
    ++notice_generation;
    push_log_line(line);
    cx.notify();
    cx.spawn([adb = adb, rt = runtime, serial = *serial, paths = std::move(paths)](ui::WeakEntity<TeskWorkspace> weak,
                                                                                   ui::App& app) -> ui::Task {
        auto r = co_await on_runtime(rt, install_or_push_files(adb, serial, paths));
        (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext& cx) {
            if (!r) {
                ws.push_log_line(fmt::format("Task error: {}", r.error().to_string()));
                ws.status_notice = "Transfer gagal";
            } else {
                for (const auto& o : *r) ws.push_log_line(o.text);
                // Each file has its own log line, but there is room for one notice, so the last
                // outcome supplies it. No timer is started here: the text stays until another
                // notice replaces it.
                if (!r->empty()) ws.status_notice = r->back().ok ? r->back().text : std::string("Transfer gagal");
            }
            ++ws.notice_generation;
            cx.notify();
        });
    });
}

}  // namespace tesk::app::workspace
