#pragma once
// The workspace's record: everything the main window, the mirror window, the desktop mode and
// the device actions read and change. Plain data, changed on the UI thread only; the session's
// threads reach it only through `event_tx` and `frame_slot`.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tesk-adb/transport.hpp"
#include "tesk-app/pc_monitor/types.hpp"
#include "tesk-core/session.hpp"
#include "tesk-hid/hid.hpp"
#include "tesk-hid/keymap.hpp"
#include "tesk-otg/aoa.hpp"
#include "tesk-protocol/config.hpp"
#include "tesk-protocol/events.hpp"
#include "tesk-ui/element.hpp"
#include "tesk-ui/geometry.hpp"
#include "tesk-ui/window.hpp"
#include "tesk-video/frame_slot.hpp"

namespace tesk::runtime {
class Runtime;
}

namespace tesk::app::workspace {

// The activity log keeps the newest lines only.
inline constexpr std::size_t ACTIVITY_LOG_CAP = 200;
// Reconnection attempts after a session that had streamed ended on its own.
inline constexpr std::uint8_t MAX_RECONNECT_ATTEMPTS = 5;

// Launcher modal contents.
inline constexpr std::uint8_t LAUNCHER_APPS = 0;
inline constexpr std::uint8_t LAUNCHER_FILES = 1;
inline constexpr std::uint8_t LAUNCHER_CLOSED = 2;

// The open desktop-mode window: its id and the flag its view clears when it closes.
struct TaskoraWindowRef {
    ui::WindowId window = 0;
    std::shared_ptr<std::atomic<bool>> open;
};

using SteadyTime = std::chrono::steady_clock::time_point;

struct WorkspaceState {
    // ---- bridge, server archive, runtime ----
    adb::AdbClient adb{"adb"};
    std::filesystem::path server_path;
    std::shared_ptr<runtime::Runtime> runtime;

    // ---- devices ----
    std::vector<adb::AdbDevice> device_list;
    std::optional<std::string> selected_serial;
    std::optional<std::string> last_wifi_addr;  // "IP:5555"
    bool device_refresh_pending = false;
    std::optional<adb::BatteryInfo> battery;

    // ---- session ----
    protocol::SessionConfig config = protocol::default_session_config();
    protocol::SessionState session_state = protocol::SessionState::idle();
    std::optional<core::SessionHandle> session_handle;
    core::EventSender event_tx;
    core::EventReceiver event_rx;
    std::shared_ptr<video::FrameSlot> frame_slot;
    bool stopped_by_user = false;
    bool reconnect_armed = false;
    std::uint8_t reconnect_attempts = 0;
    bool paused = false;
    bool screen_off = false;
    bool audio_muted = false;
    bool keymap_enabled = false;
    SteadyTime last_device_poll{};
    SteadyTime last_battery_poll{};
    SteadyTime last_redraw{};

    // ---- windows and views ----
    ui::FocusHandle focus_handle;
    std::optional<ui::WindowId> mirror_window;
    std::optional<TaskoraWindowRef> taskora_window;
    bool taskora_opening = false;
    ui::Size mirror_canvas_size{800, 600};
    // The mirror window drew its canvas since it opened: before that no touch or scroll is sent.
    bool mirror_canvas_rendered = false;
    std::optional<ui::Point> last_pointer_position;
    bool canvas_pointer_down = false;
    bool overlay_panel_open = false;
    bool help_open = false;
    // Escape closed the help overlay or the launcher in the main window: its release is swallowed
    // too, so that neither half of the key reaches the phone.
    bool escape_closed_overlay = false;
    bool light_theme = false;
    std::optional<std::string> status_notice;

    // ---- key map ----
    hid::KeymapProfile keymap_profile;
    bool keymap_editor_open = false;
    std::optional<std::uint32_t> keymap_selected_binding;
    std::optional<std::uint32_t> keymap_drag;
    // A failed automatic write of the key-map file was shown; the next good write clears it.
    bool keymap_autosave_failure_shown = false;

    // ---- cockpit modes and launcher ----
    bool taskora_mode = false;
    bool pc_monitor_mode = false;
    std::uint8_t launcher_mode = LAUNCHER_CLOSED;
    bool launcher_loading = false;
    std::vector<std::string> launcher_apps;
    std::vector<adb::MediaFile> launcher_files;
    // The phone the shown list was read from, whoever opened it: its rows act on that phone,
    // not on whatever device is chosen by the time of the click.
    std::optional<std::string> launcher_serial;

    // ---- PC monitor ----
    std::vector<pc_monitor::MonitorInfo> monitors;
    pc_monitor::PcMonitorOptions pc_monitor_options;
    std::optional<pc_monitor::PcMonitorHandle> pc_monitor_running;
    std::optional<std::string> pc_monitor_reverse_serial;

    // ---- accessory mode ----
    std::unique_ptr<otg::OtgSession> otg_session;
    std::array<std::uint8_t, 6> otg_pressed_keys{};
    std::uint8_t otg_modifiers = 0;
    std::uint8_t otg_mouse_buttons = 0;
    // The accessory keyboard (keys beyond six held aside) and the session it belongs to.
    hid::KeyboardState otg_keyboard;
    const otg::OtgSession* otg_keyboard_owner = nullptr;

    // ---- camera session ----
    std::uint16_t camera_zoom = 100;  // hundredths
    bool camera_torch = false;
    bool camera_ae_awb_lock = false;

    // ---- activity log and update notice ----
    std::deque<std::string> activity_log;  // oldest first
    std::string backend_base_url;
    std::optional<std::string> backend_api_key;
    std::optional<std::string> update_version;

    // ---- bookkeeping of the workspace's own tasks ----
    // Every start and reconnect request gets a new generation; a result whose generation is
    // no longer current (a stop, a cancel or a newer start came in between) is stopped and
    // dropped.
    std::uint64_t start_generation = 0;
    // The session whose state events count (events of older sessions only reach the log).
    std::optional<std::uint64_t> current_session_id;
    // The phone the last start went to. A reconnect goes back to it, not to whatever the
    // device listing selects once that phone has gone away.
    std::optional<std::string> session_serial;
    // The generation of the start or reconnect under way, if any.
    std::optional<std::uint64_t> pending_start_generation;
    // Sessions up to this id have ended or were stopped: their state events are ignored.
    std::uint64_t last_dead_session_id = 0;
    // Raised to call off a reconnect that is still in its back-off.
    std::shared_ptr<std::atomic<bool>> reconnect_cancel;
    // A resumed session has not delivered a frame yet: the attempt count stays until it does.
    bool awaiting_resume_frame = false;
    // Listings and battery reads are numbered; an older answer never overwrites a newer one.
    std::uint64_t listing_generation = 0;
    // The number of the listing whose answer the device list holds: a listing that comes back
    // before one started after it is applied at once, and that later one replaces it on its return.
    std::uint64_t listing_applied = 0;
    std::uint64_t battery_generation = 0;
    // How many of the numbered listings and battery reads have come back (applied or not): equal
    // to the generation when none is in flight.
    std::uint64_t listings_finished = 0;
    std::uint64_t battery_reads_finished = 0;
    // Session starts and reconnects (with their back-off) not come back yet, cancelled ones too.
    int starts_in_flight = 0;
    // The status notice's own number, so that a delayed clear only removes its own text.
    std::uint64_t notice_generation = 0;
    std::optional<SteadyTime> last_save_failure_log;
    bool torn_down = false;
};

}  // namespace tesk::app::workspace
