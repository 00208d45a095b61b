#pragma once
// The desktop's panels and widgets: the floating dock, the app drawer, quick settings, the
// phone file manager, the notification centre and the desktop widgets with the web search.
// Texts, tables and handlers work on the desktop state alone (testable without a window);
// the views build element trees for the desktop body; the jobs run the phone work in the
// background through the bridge and apply their results on the UI thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesk-app/taskora/desktop_ops.hpp"
#include "tesk-app/taskora/desktop_view.hpp"
#include "tesk-platform/shell/path_prompt.hpp"
#include "tesk-ui/color.hpp"

namespace tesk::app::taskora::panels {

namespace fs = std::filesystem;
using View = TaskoraDesktopView;
using VCx = ui::Context<TaskoraDesktopView>;

// ---- texts and numbers of the dock and the widgets ----

// A temperature as whole degrees, halves going to the even neighbour (36.5 -> 36, 37.5 -> 38).
long whole_degrees(float celsius);
// "85%+ • 31°C", or "—" without a reading.
std::string dock_battery_text(const std::optional<adb::BatteryInfo>& battery);

struct SearchBoxPlace {
    float x = 0.0f;
    float width = 0.0f;
    bool operator==(const SearchBoxPlace&) const = default;
};
// The search box on a desktop W px wide: width min(max(W - 360, 240), 370), centred, at least 115.
SearchBoxPlace search_box_place(float desktop_width);

// "Baterai 87% ⚡" (level capped at 100), or "Membaca perangkat...".
std::string telemetry_battery_text(const std::optional<adb::BatteryInfo>& battery);
// "37°C", or "—".
std::string telemetry_temperature_text(const std::optional<adb::BatteryInfo>& battery);
// Amber from 42.0 °C, else green (also without a reading).
ui::Rgba telemetry_temperature_colour(const std::optional<adb::BatteryInfo>& battery);
// The fill of the 196 px battery bar: at least 4 px; red below 21 %.
float battery_fill_width(const std::optional<adb::BatteryInfo>& battery);
ui::Rgba battery_fill_colour(const std::optional<adb::BatteryInfo>& battery);
// What the note card shows, with the caret bar while editing.
std::string note_body_text(const DesktopState& s);

inline constexpr ui::Rgba BATTERY_GREEN = ui::rgb(0x16A34A);
inline constexpr ui::Rgba TEMPERATURE_AMBER = ui::rgb(0xD97706);
inline constexpr ui::Rgba ALERT_RED = ui::rgb(0xEF4444);

// ---- sending files ----

// True when the last component's extension is "apk" in any ASCII case (".apk" has none).
bool is_apk(const fs::path& path);
// The last component as text; "file" when there is none or it is not UTF-8.
std::string transfer_display_name(const fs::path& path);

// The outcome of one batch of sent files, file by file.
struct BatchOutcome {
    std::size_t total = 0;
    std::size_t ok = 0;
    std::optional<std::string> first_failure;  // "{name}: {error}"
    std::string last_text;
    bool installed = false;
};
// Adds one file's result (`error` set when it failed).
void record_transfer(BatchOutcome& batch, std::string_view name, bool apk, const std::optional<std::string>& error);
// The batch's last toast: the last file's text, or with any failure
// "{ok} dari {n} file terkirim; gagal: {name}: {error}".
std::string batch_toast(const BatchOutcome& batch);

// ---- saved files ----

// How a toast names the folder a pulled file or screenshot went to: "Downloads/Tesk Halvane",
// or the relative fall-back folder ("downloads") when that is where it went.
std::string saved_folder_label(const fs::path& local_file);

// ---- web search ----

inline constexpr std::string_view BROWSER_PACKAGE = "com.android.chrome";
inline constexpr std::string_view DEFAULT_WEB_SEARCH_HOST = "www.google.com";
// The search host from the setting TESK_WEB_SEARCH_HOST (a host name, optionally with a port);
// unset, empty or anything else than a plain host gives DEFAULT_WEB_SEARCH_HOST.
std::string web_search_host_from(const char* setting);
std::string configured_web_search_host();
// Letters, digits, '-', '.', '_' stay; a space is '+'; anything else is %XX.
std::string encode_query_byte(unsigned char byte);
// The address a trimmed query opens: as typed for http(s)://, https:// before a dotted word
// without spaces, else the search endpoint of `host`.
std::string web_search_address(std::string_view query, std::string_view host);
// The phone's shell line that opens the address in the browser; the address is one quoted word.
std::string browser_intent_command(std::string_view address);

// ---- handlers over the state ----
// They change the state only; the caller redraws and starts the jobs that a true result asks for.

void on_dock_apps(DesktopState& s, const DesktopServices& svc);
bool on_dock_files(DesktopState& s);  // true: the panel opened, list the files
void on_dock_quick_settings(DesktopState& s);
void on_dock_wallpaper(DesktopState& s);
bool on_dock_notifications(DesktopState& s);  // true: the panel opened, read the notifications
void on_preset_chip(DesktopState& s, WindowPreset preset);

void on_drawer_close(DesktopState& s);
void on_drawer_search_press(DesktopState& s, const DesktopServices& svc);

void on_qs_close(DesktopState& s);
void on_qs_wallpaper(DesktopState& s);
// Flips one widget flag (0 search, 1 clock, 2 telemetry, else note) and writes all four.
void on_qs_widget_toggle(DesktopState& s, std::size_t index);
inline constexpr std::string_view WIDGET_CAPTIONS[4] = {"Google", "Jam", "Telemetri", "Catatan"};
bool widget_shown(const DesktopState& s, std::size_t index);

void on_search_widget_press(DesktopState& s, const DesktopServices& svc);
void on_sticky_note_press(DesktopState& s, const DesktopServices& svc);
// A press in the desktop window outside the note, before the element under it sees it: typing
// stops going to the note (saved first). True when the note was being edited.
bool end_note_editing(DesktopState& s, const DesktopServices& svc);
void on_sticky_note_clear(DesktopState& s, const DesktopServices& svc);

// The submit of the search box: empties it, opens the browser window; the address to send, if any.
std::optional<std::string> submit_web_search(DesktopState& s, const DesktopServices& svc, std::string_view host);

// ---- background results ----
// Listings and notification reads carry a request number: only the newest one applies and
// only its end clears the loading flag.
std::uint64_t begin_files_listing(DesktopState& s);
bool apply_files_listing(DesktopState& s, std::uint64_t request,
                         const std::optional<std::vector<adb::MediaFile>>& files);
std::uint64_t begin_notifications_read(DesktopState& s);
bool apply_notifications(DesktopState& s, const DesktopServices& svc, std::uint64_t request,
                         const std::expected<std::vector<adb::DeviceNotification>, std::string>& result);
// One battery read at a time: false while one runs.
bool begin_telemetry_read(DesktopState& s);
void end_telemetry_read(DesktopState& s, const std::optional<adb::BatteryInfo>& reading);
// One screenshot at a time per device: a mark held while the shot runs (dropping it ends the
// shot, also when its task is dropped unfinished), or none while one runs for the serial.
std::shared_ptr<void> begin_screenshot(const std::string& serial);
// Toasts of a pull and a screenshot. A pull names what it wrote (a free name such as
// "a b (1).txt", a name cleaned of separators); `name` is the phone's name, for a failure.
std::string pull_result_text(std::string_view name, const std::expected<fs::path, std::string>& result);
std::string screenshot_result_text(const std::expected<fs::path, std::string>& result);

// ---- views ----
ui::Element render_dock(View& v, VCx& cx);
ui::Element render_app_drawer(View& v, VCx& cx);
ui::Element render_quick_settings(View& v, VCx& cx);
ui::Element render_file_manager(View& v, VCx& cx);
ui::Element render_notification_center(View& v, VCx& cx);
ui::Element render_widgets(View& v, float desktop_width, VCx& cx);

// ---- jobs (without a runtime they only change the state) ----
void refresh_phone_files(View& v, VCx& cx);
void refresh_notifications(View& v, VCx& cx);
void pull_phone_file(View& v, VCx& cx, std::string phone_path);
void take_phone_screenshot(View& v, VCx& cx);
void push_files_to_phone(View& v, VCx& cx, std::vector<fs::path> paths);
// The file manager's two prompts: several files to send, or one file to install.
void prompt_files_to_send(View& v, VCx& cx, bool single_apk);
// The desktop window's drop handler.
void desktop_file_drop(View& v, VCx& cx, const std::vector<std::string>& paths);
// Replaces the view's telemetry and web-search hooks with the panels' background jobs.
void install_panel_services(View& v, VCx& cx);

// The file prompt the panels open; tests swap in a scripted one. The answer is the chosen
// paths (empty when cancelled) or an error text, which the desktop shows as its toast when it
// is not empty (the text for a desktop without any file dialog; other failures are quiet).
using PathPrompt = std::function<std::expected<std::vector<fs::path>, std::string>(const platform::PathPromptOptions&)>;
void set_path_prompt(PathPrompt prompt);

}  // namespace tesk::app::taskora::panels
