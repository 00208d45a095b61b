// Texts, tables and state handlers of the desktop panels and widgets.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cmath>
#include <map>
#include <memory>

#include "tesk-adb/local_files.hpp"
#include "tesk-adb/quoting.hpp"
#include "tesk-adb/text.hpp"
#include "tesk-app/settings/settings.hpp"
#include "tesk-app/taskora/panels/panels.hpp"

namespace tesk::app::taskora::panels {

// ---- dock and widgets ----

long whole_degrees(float celsius) {
    // nearbyint rounds in the default mode: to nearest, ties to even.
    return static_cast<long>(std::nearbyint(static_cast<double>(celsius)));
}

// The dash stands until the first reading arrives. The level is printed as reported, while the
// telemetry card caps it at 100 through capped_level. With level 85, charging and 36.5 degrees the
// text is "85%+ • 36°C", since whole_degrees rounds the tie to the even 36.
std::string dock_battery_text(const std::optional<adb::BatteryInfo>& battery) {
    if (!battery) return "\u2014";
    return fmt::format("{}%{} \u2022 {}\u00B0C", battery->level, battery->charging ? "+" : "",
                       whole_degrees(battery->temperature));
}

// The width follows the desktop less 360 px, held between 240 and 370; the box is centred but
// starts no further left than 115. For w = 1280 that gives width 370 at x = 455; for w = 460 it
// gives width 240, and the centred 110 becomes 115.
SearchBoxPlace search_box_place(float w) {
    const float width = std::min(std::max(w - 360.0f, 240.0f), 370.0f);
    return {std::max((w - width) / 2.0f, 115.0f), width};
}

namespace {
// No reading counts as level 0, so the telemetry bar starts out red and at its minimum width.
unsigned capped_level(const std::optional<adb::BatteryInfo>& battery) {
    return battery ? std::min<unsigned>(battery->level, 100) : 0;
}
}  // namespace

std::string telemetry_battery_text(const std::optional<adb::BatteryInfo>& battery) {
    if (!battery) return "Membaca perangkat...";
    return fmt::format("Baterai {}%{}", capped_level(battery), battery->charging ? " \u26A1" : "");
}

std::string telemetry_temperature_text(const std::optional<adb::BatteryInfo>& battery) {
    if (!battery) return "\u2014";
    return fmt::format("{}\u00B0C", whole_degrees(battery->temperature));
}

// The limit is tested on the unrounded value: 41.6 is displayed as "42°C" and is still green. No
// reading is green too.
ui::Rgba telemetry_temperature_colour(const std::optional<adb::BatteryInfo>& battery) {
    return battery && battery->temperature >= 42.0f ? TEMPERATURE_AMBER : BATTERY_GREEN;
}

// Level 50 gives 98 px. The floor of 4 px keeps a stub visible at levels 0 to 2 and before the
// first reading.
float battery_fill_width(const std::optional<adb::BatteryInfo>& battery) {
    const float level = static_cast<float>(capped_level(battery));
    return std::min(std::max(level / 100.0f * 196.0f, 4.0f), 196.0f);
}

// Red covers levels 0 to 20, and so also the time before the first reading.
ui::Rgba battery_fill_colour(const std::optional<adb::BatteryInfo>& battery) {
    return capped_level(battery) < 21 ? ALERT_RED : BATTERY_GREEN;
}

std::string note_body_text(const DesktopState& s) {
    // The caret goes into the returned text; sticky_note, the string that gets saved, is not
    // touched.
    if (!s.sticky_note.empty()) {
        return s.note_editing && s.caret_visible ? s.sticky_note + "|" : s.sticky_note;
    }
    if (!s.note_editing) return "Klik untuk menulis catatan cepat...";
    return s.caret_visible ? "| Ketik catatan di sini..." : "  Ketik catatan di sini...";
}

// ---- sending files ----

bool is_apk(const fs::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    // A leading dot is part of the name, so ".apk" is no APK, while "a.b.APK" is one by its last
    // dot.
    if (dot == std::string::npos || dot == 0) return false;
    const std::string ext = name.substr(dot + 1);
    if (!adb::is_valid_utf8(ext)) return false;
    return ascii_lower(ext) == "apk";
}

// The name ends up in a toast, so it has to be valid UTF-8. A path that ends in a slash has no
// file name and gets "file" as well.
std::string transfer_display_name(const fs::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || !adb::is_valid_utf8(name)) return "file";
    return name;
}

// last_text is overwritten by each file, while first_failure keeps the earliest error; batch_toast
// picks between the two. A failed file raises total but not ok.
void record_transfer(BatchOutcome& batch, std::string_view name, bool apk, const std::optional<std::string>& error) {
    ++batch.total;
    if (error) {
        batch.last_text = fmt::format("Gagal {}: {}", name, *error);
        if (!batch.first_failure) batch.first_failure = fmt::format("{}: {}", name, *error);
        return;
    }
    ++batch.ok;
    if (apk) {
        batch.installed = true;
        batch.last_text = fmt::format("APK terpasang: {}", name);
    } else {
        batch.last_text = fmt::format("Terkirim ke /sdcard/Download/{}", name);
    }
}

// Three files of which the second fails give "2 dari 3 file terkirim; gagal: " and that file's
// error. Without a failure the toast names just the last file of the batch.
std::string batch_toast(const BatchOutcome& batch) {
    if (!batch.first_failure) return batch.last_text;
    return fmt::format("{} dari {} file terkirim; gagal: {}", batch.ok, batch.total, *batch.first_failure);
}

// A bare file name has an empty parent, which counts as relative and is shown as ".". An absolute
// folder is not spelled out: the fixed label takes its place.
std::string saved_folder_label(const fs::path& local_file) {
    const fs::path folder = local_file.parent_path();
    if (folder.is_relative()) {
        const std::string text = adb::path_text(folder);
        return text.empty() ? "." : text;
    }
    return "Downloads/Tesk Halvane";
}

// ---- web search ----

std::string encode_query_byte(unsigned char b) {
    // Explicit ranges keep the result independent of the C locale. Bytes from 0x80 up are escaped
    // one by one, so C3 A9 becomes "%C3%A9".
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_') {
        return std::string(1, static_cast<char>(b));
    }
    // A typed "+" falls through to "%2B", which keeps it distinct from a space.
    if (b == ' ') return "+";
    return fmt::format("%{:02X}", b);
}

std::string web_search_host_from(const char* setting) {
    if (!setting) return std::string(DEFAULT_WEB_SEARCH_HOST);
    std::string_view v(setting);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    const bool plain = !v.empty() && v.size() <= 253 && v.front() != '-' && v.front() != '.' &&
                       std::all_of(v.begin(), v.end(),
                                   [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == ':'; });
    return plain ? std::string(v) : std::string(DEFAULT_WEB_SEARCH_HOST);
}

std::string configured_web_search_host() {
    return web_search_host_from(std::getenv("TESK_WEB_SEARCH_HOST"));
}

std::string web_search_address(std::string_view q, std::string_view host) {
    if (q.starts_with("http://") || q.starts_with("https://")) return std::string(q);
    // Expects q to be trimmed, as a space anywhere in it turns it into a search: "3.14" is taken
    // as an address, "pi 3.14" as a search.
    if (q.find('.') != std::string_view::npos && q.find(' ') == std::string_view::npos) {
        return "https://" + std::string(q);
    }
    std::string encoded;
    for (char c : q) encoded += encode_query_byte(static_cast<unsigned char>(c));
    return fmt::format("https://{}/search?q={}", host, encoded);
}

// The phone's shell parses this as one command line, so the address is quoted; a bare "&" from a
// query string would otherwise end the command there.
std::string browser_intent_command(std::string_view address) {
    return fmt::format("am start --user 0 -a android.intent.action.VIEW -d {} -p {}", adb::shell_quote(address),
                       BROWSER_PACKAGE);
}

// ---- handlers ----

namespace {
// The save goes first, because note_editing is both its condition and the flag cleared next.
void end_typing(DesktopState& s, const DesktopServices& svc) {
    if (s.note_editing && svc.save_sticky_note) svc.save_sticky_note(s.sticky_note);
    s.note_editing = false;
    s.search_focused = false;
}
void close_five(DesktopState& s) {
    s.drawer_open = s.notifications_open = s.wallpaper_picker_open = false;
    s.quick_settings_open = s.files_open = false;
}
}  // namespace

void on_dock_apps(DesktopState& s, const DesktopServices& svc) {
    s.drawer_open = !s.drawer_open;
    if (s.drawer_open) {
        s.notifications_open = s.wallpaper_picker_open = false;
        // Typing goes to the drawer from now on, not to the note or the search box.
        end_typing(s, svc);
    } else {
        // The next opening then starts with the full list.
        s.drawer_query.clear();
    }
}

// The other panels close in both directions of the toggle. The result tells the caller whether to
// start a new listing.
bool on_dock_files(DesktopState& s) {
    s.drawer_open = s.notifications_open = s.wallpaper_picker_open = false;
    s.search_focused = s.quick_settings_open = s.note_editing = false;
    s.files_open = !s.files_open;
    return s.files_open;
}

void on_dock_quick_settings(DesktopState& s) {
    s.drawer_open = s.notifications_open = s.wallpaper_picker_open = false;
    s.search_focused = s.files_open = s.note_editing = false;
    s.quick_settings_open = !s.quick_settings_open;
}

void on_dock_wallpaper(DesktopState& s) {
    s.wallpaper_picker_open = !s.wallpaper_picker_open;
    if (s.wallpaper_picker_open) s.drawer_open = s.notifications_open = false;
}

bool on_dock_notifications(DesktopState& s) {
    s.notifications_open = !s.notifications_open;
    if (s.notifications_open) s.drawer_open = s.wallpaper_picker_open = false;
    return s.notifications_open;
}

void on_preset_chip(DesktopState& s, WindowPreset preset) {
    s.new_window_preset = preset;
}

void on_drawer_close(DesktopState& s) {
    s.drawer_open = false;
    s.drawer_query.clear();
}

void on_drawer_search_press(DesktopState& s, const DesktopServices& svc) {
    end_typing(s, svc);
    s.caret_visible = true;
    // Restarts the blink with the caret shown, so that it is visible right after the press.
    s.caret_blink_at = svc.now();
}

void on_qs_close(DesktopState& s) {
    s.quick_settings_open = false;
}

void on_qs_wallpaper(DesktopState& s) {
    s.quick_settings_open = false;
    s.wallpaper_picker_open = true;
}

// The index order has to match on_qs_widget_toggle and WIDGET_CAPTIONS, which the quick settings
// row reads with the same index; 3 is handled by the default case.
bool widget_shown(const DesktopState& s, std::size_t index) {
    switch (index) {
        case 0:
            return s.show_search_widget;
        case 1:
            return s.show_clock_widget;
        case 2:
            return s.show_telemetry_widget;
        default:
            return s.show_notes_widget;
    }
}

void on_qs_widget_toggle(DesktopState& s, std::size_t index) {
    switch (index) {
        case 0:
            s.show_search_widget = !s.show_search_widget;
            break;
        case 1:
            s.show_clock_widget = !s.show_clock_widget;
            break;
        case 2:
            s.show_telemetry_widget = !s.show_telemetry_widget;
            break;
        default:
            s.show_notes_widget = !s.show_notes_widget;
            break;
    }
    // Any toggle writes all four flags, so the stored set follows the one on screen.
    settings::update_settings_at(s.settings_file, [&](settings::Settings& f) {
        f.taskora_show_google = s.show_search_widget;
        f.taskora_show_clock = s.show_clock_widget;
        f.taskora_show_telemetry = s.show_telemetry_widget;
        f.taskora_show_notes = s.show_notes_widget;
    });
}

void on_search_widget_press(DesktopState& s, const DesktopServices& svc) {
    close_five(s);
    if (s.note_editing && svc.save_sticky_note) svc.save_sticky_note(s.sticky_note);
    s.note_editing = false;
    s.search_focused = true;
}

void on_sticky_note_press(DesktopState& s, const DesktopServices& svc) {
    close_five(s);
    s.search_focused = false;
    s.note_editing = true;
    s.caret_visible = true;
    s.caret_blink_at = svc.now();
}

bool end_note_editing(DesktopState& s, const DesktopServices& svc) {
    if (!s.note_editing) return false;
    if (svc.save_sticky_note) svc.save_sticky_note(s.sticky_note);
    s.note_editing = false;
    return true;
}

void on_sticky_note_clear(DesktopState& s, const DesktopServices& svc) {
    s.sticky_note.clear();
    if (svc.save_sticky_note) svc.save_sticky_note(s.sticky_note);
}

std::optional<std::string> submit_web_search(DesktopState& s, const DesktopServices& svc, std::string_view host) {
    const std::string q(adb::trim(s.search_text));
    s.search_text.clear();
    s.search_focused = false;
    // The browser window opens even for an empty query; nullopt then tells the caller that there
    // is no address to send after it.
    open_app_window(s, svc, BROWSER_PACKAGE);
    if (q.empty()) return std::nullopt;
    std::string address = web_search_address(q, host);
    show_toast(s, svc, fmt::format("Membuka pencarian Google: {}", q));
    return address;
}

// ---- background results ----

std::uint64_t begin_files_listing(DesktopState& s) {
    s.files_loading = true;
    return ++s.files_request;
}

bool apply_files_listing(DesktopState& s, std::uint64_t request,
                         const std::optional<std::vector<adb::MediaFile>>& files) {
    // With requests 5 and 6 under way, answer 5 is dropped and files_loading stays set until 6
    // arrives.
    if (request != s.files_request) return false;
    s.files_loading = false;
    // No list means that the read failed; the earlier list is kept.
    if (files) s.phone_files = *files;
    return true;
}

std::uint64_t begin_notifications_read(DesktopState& s) {
    s.notifications_loading = true;
    return ++s.notifications_request;
}

bool apply_notifications(DesktopState& s, const DesktopServices& svc, std::uint64_t request,
                         const std::expected<std::vector<adb::DeviceNotification>, std::string>& result) {
    if (request != s.notifications_request) return false;
    s.notifications_loading = false;
    if (result) {
        s.notifications = *result;
    } else {
        show_toast(s, svc, fmt::format("Gagal membaca notifikasi: {}", result.error()));
    }
    return true;
}

// Each true result needs one end_telemetry_read; until then further reads are refused.
bool begin_telemetry_read(DesktopState& s) {
    if (s.telemetry_reading) return false;
    s.telemetry_reading = true;
    return true;
}

void end_telemetry_read(DesktopState& s, const std::optional<adb::BatteryInfo>& reading) {
    s.telemetry_reading = false;
    if (reading) s.battery = *reading;
}

namespace {
// Serials with a screenshot under way, with the mark of the shot; touched on the UI thread only.
std::map<std::string, std::uint64_t>& shots_running() {
    static std::map<std::string, std::uint64_t> running;
    return running;
}
}  // namespace

namespace {
struct ShotMark {
    std::string serial;
    std::uint64_t mark = 0;
    // The number check makes a mark remove just its own entry. This touches shots_running, so the
    // last reference has to be dropped on the UI thread.
    ~ShotMark() {
        auto& r = shots_running();
        if (auto it = r.find(serial); it != r.end() && it->second == mark) r.erase(it);
    }
};
}  // namespace

std::shared_ptr<void> begin_screenshot(const std::string& serial) {
    static std::uint64_t next = 0;
    auto& running = shots_running();
    if (running.contains(serial)) return nullptr;
    auto mark = std::make_shared<ShotMark>(ShotMark{serial, ++next});
    // The entry has to be added after make_shared: the temporary ShotMark copied there is
    // destroyed at the end of that statement, and its destructor would erase an entry that already
    // carried this number.
    running.emplace(serial, mark->mark);
    return mark;
}

std::string pull_result_text(std::string_view name, const std::expected<fs::path, std::string>& result) {
    if (!result) return fmt::format("Gagal tarik {}: {}", name, result.error());
    std::string written = adb::path_text(result->filename());
    if (written.empty()) written = std::string(name);
    return fmt::format("Tersimpan di {}/{}", saved_folder_label(*result), written);
}

std::string screenshot_result_text(const std::expected<fs::path, std::string>& result) {
    if (!result) return fmt::format("Gagal screenshot: {}", result.error());
    std::string name = result->filename().string();
    if (name.empty() || !adb::is_valid_utf8(name)) name = "screenshot.png";
    return fmt::format("Screenshot tersimpan: {}/{}", saved_folder_label(*result), name);
}

}  // namespace tesk::app::taskora::panels
