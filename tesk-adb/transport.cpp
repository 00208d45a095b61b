/*
 * Runs the bridge program for each device operation and turns its output into typed results. The
 * client's methods hand a copy of the client and their arguments to a coroutine, which builds an
 * argument list, awaits the bridge and parses what it printed. Those calls meet in run_bounded,
 * where process failures and non-zero exits become AdbError values. Text for the phone's shell
 * travels as a single argument, with outside values quoted first, while local paths are passed as
 * plain arguments.
 */
#include "tesk-adb/transport.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "tesk-adb/commands.hpp"
#include "tesk-adb/discovery.hpp"
#include "tesk-adb/local_files.hpp"
#include "tesk-adb/quoting.hpp"
#include "tesk-adb/server.hpp"
#include "tesk-adb/text.hpp"
#include "tesk-runtime/log.hpp"
#include "tesk-runtime/time.hpp"

namespace tesk::adb {
namespace {

using namespace detail;

// One fixed path on the phone, shared by the capture, the pull and the removal, so a new capture
// overwrites a leftover one.
constexpr const char* SHOT_DEVICE_PATH = "/data/local/tmp/tesk_taskora_shot.png";
constexpr const char* STAY_ON_KEY = "stay_on_while_plugged_in";
constexpr std::size_t DUMP_LINE_BYTES = 64 * 1024;
constexpr std::size_t ERROR_TEXT_BYTES = 64 * 1024;

// Local paths are passed to the bridge as the file system's own bytes; the text shown keeps
// only valid UTF-8.
std::string command_text(const std::vector<std::string>& args) {
    std::string text = "adb ";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) text += ' ';
        text += args[i];
    }
    return decode_utf8_lossy(text);
}

// ---- the operations (each takes its own copy of the client and its arguments) ----

Task<AdbResult<std::vector<AdbDevice>>> list_devices_op(AdbClient adb) {
    auto out = co_await run_adb(adb, argv("devices", "-l"), adb.short_timeout(), LISTING_OUTPUT_CAP);
    if (!out) co_return std::unexpected(out.error());
    co_return parse_adb_devices(*out);
}

Task<AdbResult<std::string>> install_apk_op(AdbClient adb, std::string serial, std::filesystem::path apk) {
    std::string apk_text = path_text(apk);
    log()->info("Installing APK serial={} apk={}", serial, apk_text);
    // -r replaces an installed app and keeps its data; -t also allows packages marked as
    // test-only.
    co_return co_await run_adb(adb, argv("-s", serial, "install", "-r", "-t", apk.string()));
}

Task<AdbResult<std::string>> push_file_op(AdbClient adb, std::string serial, std::filesystem::path local,
                                          std::string folder) {
    // A path that ends in a separator has no file name, and "file" is used for it.
    std::string name = local.has_filename() ? path_text(local.filename()) : std::string("file");
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    // Trailing slashes are gone by now, so "/sdcard/Download//" and "a.txt" give
    // "/sdcard/Download/a.txt". A folder of "/" has become empty and gives "/a.txt".
    std::string remote = folder + "/" + name;
    std::string local_text = path_text(local);
    log()->info("Pushing file to /sdcard serial={} local={} remote={}", serial, local_text, remote);
    auto pushed = co_await run_adb(adb, argv("-s", serial, "push", local.string(), remote));
    // Only the push decides the outcome. The broadcast below asks the phone to index the new file,
    // and its result is dropped, since the file is in place either way.
    if (!pushed) co_return std::unexpected(pushed.error());
    (void)co_await shell_short(
        adb, serial,
        "am broadcast -a android.intent.action.MEDIA_SCANNER_SCAN_FILE -d " + shell_quote("file://" + remote));
    co_return remote;
}

// Pulls `remote` into a new local file (or, for a folder on the phone, a new local folder)
// named after `name` in the download folder. The name is taken before the pull starts, so
// that two pulls of one name never write into the same place; a folder's contents are pulled
// into its new folder ("remote/." into an existing folder copies what it holds).
Task<AdbResult<std::filesystem::path>> pull_into_downloads(AdbClient adb, std::string serial, std::string remote,
                                                           std::string name, bool log_it, bool is_folder) {
    const std::filesystem::path folder = download_folder();
    auto reserved = is_folder ? reserve_local_folder(folder, name) : reserve_local_file(folder, name);
    // A folder that cannot be made (or a name that cannot be reserved) does not stop the pull:
    // the bridge then reports its own error for the path.
    const std::filesystem::path local = reserved ? *reserved : folder / name;
    std::string local_text = path_text(local);
    if (log_it) log()->info("Pulling file from Android serial={} remote={} local={}", serial, remote, local_text);
    std::string source = remote;
    // The "/." form needs a destination that already exists, so it is used only when the folder
    // was reserved. Without it, the remote folder itself would be placed inside the new one, one
    // level too deep.
    if (is_folder && reserved) source = remote + "/.";
    auto pulled = co_await run_adb(adb, argv("-s", serial, "pull", source, local.string()), adb.long_timeout());
    if (!pulled) {
        // With an error code remove_all does not throw for file system errors, so the pull's own
        // error is the one that reaches the caller.
        std::error_code ec;
        // Nothing is deleted when the reservation failed: the path may then hold something that
        // this pull did not make.
        if (reserved) std::filesystem::remove_all(local, ec);  // the placeholder and any part pulled
        co_return std::unexpected(pulled.error());
    }
    co_return local;
}

Task<AdbResult<std::filesystem::path>> pull_file_op(AdbClient adb, std::string serial, std::string remote) {
    auto slash = remote.rfind('/');
    // The part after the last slash: "/sdcard/a.txt" gives "a.txt". A path that ends in a slash
    // leaves an empty name, and the fallback name is passed along for such cases.
    std::string name = slash == std::string::npos ? remote : remote.substr(slash + 1);
    name = safe_file_name(name, "downloaded_file");
    auto kind = co_await shell_short(adb, serial, "test -d " + shell_quote(remote) + " && echo folder");
    // For a plain file the test fails and nothing is echoed. A check that could not run looks the
    // same, so the path is then pulled as a file and the pull reports any real error.
    const bool is_folder = kind && trim(*kind) == "folder";
    co_return co_await pull_into_downloads(adb, serial, remote, name, true, is_folder);
}

Task<AdbResult<void>> add_reverse_op(AdbClient adb, std::string serial, std::uint16_t port) {
    std::string endpoint = fmt::format("tcp:{}", port);
    // The phone's port and the computer's port are the same: 8080 gives "tcp:8080" twice, first
    // the phone's side, then the local one.
    auto r = co_await run_short(adb, argv("-s", serial, "reverse", endpoint, endpoint));
    if (!r) co_return std::unexpected(r.error());
    co_return AdbResult<void>{};
}

// The result is dropped, so a mapping that is already gone or a phone that was unplugged does not
// disturb the caller.
Task<void> remove_reverse_op(AdbClient adb, std::string serial, std::uint16_t port) {
    (void)co_await run_short(adb, argv("-s", serial, "reverse", "--remove", fmt::format("tcp:{}", port)));
}

Task<AdbResult<BatteryInfo>> battery_info_op(AdbClient adb, std::string serial) {
    auto out = co_await shell_short(adb, serial, "dumpsys battery");
    if (!out) co_return std::unexpected(out.error());
    auto info = parse_battery(*out);
    // The command itself worked here but its text could not be parsed. That is reported as a
    // command failure too, so callers handle a single error type.
    if (!info) co_return std::unexpected(AdbError::command_failed("dumpsys battery", "Gagal membaca info baterai"));
    co_return *info;
}

Task<AdbResult<std::vector<std::string>>> list_packages_op(AdbClient adb, std::string serial) {
    auto out = co_await run_adb(adb, argv("-s", serial, "shell", "pm list packages --user 0 -3"), adb.short_timeout(),
                                LISTING_OUTPUT_CAP);
    // Any failure of the first form, a timeout included, leads to the second one without --user.
    // An unreachable phone can therefore cost two short timeouts, and the error returned is that
    // of the second attempt.
    if (!out)
        out = co_await run_adb(adb, argv("-s", serial, "shell", "pm list packages -3"), adb.short_timeout(),
                               LISTING_OUTPUT_CAP);
    if (!out) co_return std::unexpected(out.error());
    auto names = parse_package_lines(*out);
    // Sorted by bytes, so capital letters come before small ones.
    std::sort(names.begin(), names.end());
    co_return names;
}

// Unlike the listing of installed apps, this one has no second form and does not sort the names.
Task<AdbResult<std::vector<std::string>>> list_system_packages_op(AdbClient adb, std::string serial) {
    auto out = co_await run_adb(adb, argv("-s", serial, "shell", "pm list packages --user 0 -s"), adb.short_timeout(),
                                LISTING_OUTPUT_CAP);
    if (!out) co_return std::unexpected(out.error());
    co_return parse_package_lines(*out);
}

Task<AdbResult<void>> open_url_op(AdbClient adb, std::string serial, std::string url) {
    // The phone's shell parses this line, and an unquoted & in the address would cut it off there.
    auto r = co_await shell_short(adb, serial, "am start -a android.intent.action.VIEW -d " + shell_quote(url));
    if (!r) co_return std::unexpected(r.error());
    co_return AdbResult<void>{};
}

// Lists up to 25 entries from each folder, newest first within a folder. The folders are not
// merged by time: the downloads come first, then the camera.
Task<std::vector<MediaFile>> list_media_files_op(AdbClient adb, std::string serial) {
    std::vector<MediaFile> files;
    static constexpr std::pair<const char*, const char*> FOLDERS[] = {{"/sdcard/Download", "Download"},
                                                                      {"/sdcard/DCIM/Camera", "Camera"}};
    for (auto [folder, label] : FOLDERS) {
        auto out = co_await shell_short(adb, serial, fmt::format("ls -1t \"{}\" 2>/dev/null | head -n 25", folder));
        // A folder that cannot be listed is skipped, so an unreachable phone gives an empty list
        // and not an error.
        if (!out) continue;
        for (std::string_view raw : split_lines(*out)) {
            std::string_view line = trim(raw);
            // Hidden entries are left out after head has counted them, so a folder may give fewer
            // than 25 files.
            if (line.empty() || line.front() == '.') continue;
            // The full path is for later commands and the bare name for display: "a.pdf" in the
            // first folder becomes "/sdcard/Download/a.pdf".
            files.push_back(MediaFile{fmt::format("{}/{}", folder, line), std::string(line), label});
        }
    }
    co_return files;
}

Task<AdbResult<std::string>> set_stay_on_op(AdbClient adb, std::string serial, bool on) {
    // The phone's own value is kept (once) before the program keeps it awake, so that the
    // session's end and the next start-up clean-up can put it back.
    if (on) (void)co_await shell_short(adb, serial, remember_stay_on_line());
    co_return co_await run_short(
        adb, argv("-s", serial, "shell", "settings", "put", "global", std::string(STAY_ON_KEY), on ? "7" : "0"));
}

// Success must be at the start of a line. A search anywhere in the text would be too loose, as
// other messages can mention a connection as well.
bool says_connected(std::string_view output) {
    for (std::string_view raw : split_lines(output)) {
        std::string_view line = trim(raw);
        if (starts_with(line, "connected to") || starts_with(line, "already connected to")) return true;
    }
    return false;
}

Task<AdbResult<std::string>> connect_op(AdbClient adb, std::string address) {
    auto out = co_await run_short(adb, argv("connect", address));
    if (!out) co_return std::unexpected(out.error());
    // The bridge reports a failed connect on standard output with exit code 0.
    if (!says_connected(*out))
        co_return std::unexpected(AdbError::command_failed("adb connect " + address, std::string(trim(*out))));
    co_return *out;
}

// Moves a phone from the cable to Wi-Fi: switch its daemon to TCP, read its address over the
// existing connection, then connect to that address. The order matters, as the address is asked
// for under the old serial. The first failing step ends the chain with its text, and success
// returns the new address, which serves as the serial from then on.
Task<std::expected<std::string, std::string>> switch_to_wifi_op(AdbClient adb, std::string serial) {
    auto tcpip = co_await run_short(adb, argv("-s", serial, "tcpip", "5555"));
    if (!tcpip) co_return std::unexpected(tcpip.error().to_string());
    // The phone's daemon restarts when it changes mode. The pause gives it time to come back
    // before the next command needs it.
    co_await runtime::sleep(std::chrono::milliseconds(700));
    auto routes = co_await shell_short(adb, serial, "ip route");
    if (!routes) co_return std::unexpected(routes.error().to_string());
    auto ip = wifi_ip_from_ip_route(*routes);
    if (!ip)
        co_return std::unexpected(std::string(
            "Gagal membaca IP Wi-Fi (wlan0) HP — pastikan Wi-Fi HP terhubung ke jaringan yang sama dengan PC"));
    // The port has to be the one given to tcpip above.
    std::string address = *ip + ":5555";
    auto connected = co_await connect_op(adb, address);
    if (!connected) co_return std::unexpected(connected.error().to_string());
    co_return address;
}

Task<void> disconnect_op(AdbClient adb, std::vector<std::string> targets) {
    // One after the other, each with its own short timeout and each tried whatever happened to the
    // previous one. An empty list runs nothing.
    for (const auto& target : targets) (void)co_await run_short(adb, argv("disconnect", target));
}

// Opens an app on the display the device server noted in its file, and falls back to a plain
// launch when any step towards that fails. In the longest case five commands run in turn: read the
// display, resolve the activity, two starts and the fallback.
Task<AdbResult<std::string>> launch_on_server_display_op(AdbClient adb, std::string serial, std::string package) {
    std::optional<std::uint64_t> display;
    if (auto out = co_await shell_short(adb, serial, "cat /data/local/tmp/tesk-server.display 2>/dev/null"))
        display = parse_unsigned(trim(*out), std::numeric_limits<std::uint32_t>::max());
    // Display 0 is the phone's own screen, so it needs no special start. A missing file or a text
    // that is not a number leads to the fallback in the same way.
    if (display && *display != 0) {
        auto resolved =
            co_await shell_short(adb, serial,
                                 "cmd package resolve-activity --user 0 --brief -c android.intent.category.LAUNCHER " +
                                     shell_quote(package) + " | tail -n 1");
        if (resolved) {
            std::string component(trim(*resolved));
            // A component looks like "com.app/.Main". A message such as "No activity found" has
            // spaces and no slash, and must not be passed on to am start.
            if (component.find('/') != std::string::npos && component.find(' ') == std::string::npos) {
                auto started =
                    co_await shell_short(adb, serial,
                                         fmt::format("am start --user 0 --display {} --windowingMode 5 -n {}", *display,
                                                     shell_quote(component)));
                if (started) co_return *started;
                // The second attempt drops the windowing mode but keeps the display, so a phone
                // that refuses the mode can still show the app in the right place.
                started = co_await shell_short(
                    adb, serial, fmt::format("am start --user 0 --display {} -n {}", *display, shell_quote(component)));
                if (started) co_return *started;
            }
        }
    }
    co_return co_await shell_short(adb, serial,
                                   "monkey -p " + shell_quote(package) + " -c android.intent.category.LAUNCHER 1");
}

// The dump is read only as far as the parser looks: once it has its notifications, the read
// ends and the bridge child with it.
Task<AdbResult<std::vector<DeviceNotification>>> read_notifications_op(AdbClient adb, std::string serial) {
    // Shared between this coroutine and the callback, which is moved into the options and run by
    // the command runner.
    auto parser = std::make_shared<NotificationParser>();
    runtime::CommandOptions options;
    options.timeout = adb.short_timeout();
    options.max_output = DUMP_OUTPUT_CAP;
    // Output arrives in pieces that may end in the middle of a line, so the unfinished part stays
    // in `line` until the next call. The pieces "ab" and "c\nd" feed "abc" and keep "d". Returning
    // true asks for more output and false ends the read.
    options.on_output = [parser, line = std::string()](std::string_view piece) mutable {
        for (;;) {
            const auto nl = piece.find('\n');
            if (nl == std::string_view::npos) {
                line.append(piece);
                // A line beyond any the parser looks at is cut there: memory stays bounded.
                if (line.size() > DUMP_LINE_BYTES) line.resize(DUMP_LINE_BYTES);
                return true;
            }
            line.append(piece.substr(0, nl));
            piece.remove_prefix(nl + 1);
            parser->feed_line(line);
            // The line is cleared before the full check, so the next one starts empty; its
            // capacity is kept for reuse.
            line.clear();
            if (parser->full()) return false;
        }
    };
    auto out =
        co_await run_bounded(adb, argv("-s", serial, "shell", "dumpsys notification --noredact"), std::move(options));
    if (!out) co_return std::unexpected(out.error());
    // The parser above just decides when to stop. The result comes from parsing the collected
    // output once more, which also covers a last line without a newline.
    co_return parse_notifications(*out);
}

// Captures to a file on the phone, pulls it into the download folder, then deletes the phone's
// copy. The deletion comes last, because the pull still needs the file, and its failure does not
// spoil a screenshot that has already arrived.
Task<AdbResult<std::filesystem::path>> take_screenshot_op(AdbClient adb, std::string serial) {
    auto shot = co_await shell_short(adb, serial, fmt::format("screencap -p {}", SHOT_DEVICE_PATH));
    if (!shot) co_return std::unexpected(shot.error());
    auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto local =
        co_await pull_into_downloads(adb, serial, SHOT_DEVICE_PATH,
                                     fmt::format("Tesk_Screenshot_{}.png", std::max<long long>(now, 0)), false, false);
    if (!local) co_return std::unexpected(local.error());
    (void)co_await shell_short(adb, serial, fmt::format("rm -f {}", SHOT_DEVICE_PATH));
    co_return *local;
}

}  // namespace

// Not a coroutine: it passes its arguments on and returns the task of run_adb, which holds its own
// copy of the client. The reference therefore need not outlive this call.
Task<AdbResult<std::string>> detail::run_short(const AdbClient& adb, std::vector<std::string> args) {
    return run_adb(adb, std::move(args), adb.short_timeout());
}

// The whole line is one argument, so the phone's shell receives it as written, with pipes and
// redirections intact. Values from outside must be quoted before they are put into it. The serial
// is copied into the list here, so the reference is not needed later.
Task<AdbResult<std::string>> detail::shell_short(const AdbClient& adb, const std::string& serial, std::string line) {
    return run_short(adb, {"-s", serial, "shell", std::move(line)});
}

std::string output_too_large_text(std::size_t cap) {
    return fmt::format("output longer than {} bytes, not read further", cap);
}

// Runs the bridge once and maps the outcome. The client is held by reference across the wait, so
// the caller must keep it alive until the task ends; the callers here await it with a copy in
// their own frame.
Task<AdbResult<std::string>> detail::run_bounded(const AdbClient& client, std::vector<std::string> args,
                                                 runtime::CommandOptions options) {
    options.kept_error = ERROR_TEXT_BYTES;  // the failure text is made of its start
    auto result = co_await runtime::run_command(client.adb_path(), args, options);
    if (!result) {
        const auto& e = result.error();
        switch (e.kind) {
            // The runner could not find the program at the client's path, which gets its own error
            // kind so that callers can tell it from a phone's failure.
            case runtime::ProcessError::Kind::NotFound:
                co_return std::unexpected(AdbError::adb_not_found());
            case runtime::ProcessError::Kind::TimedOut:
                co_return std::unexpected(
                    AdbError::timed_out(command_text(args), options.timeout.value_or(std::chrono::milliseconds(0))));
            // The cap was passed, so the text is not returned in part: a listing cut in the middle
            // would look complete to a parser.
            case runtime::ProcessError::Kind::OutputTooLarge:
                co_return std::unexpected(AdbError::command_failed(
                    command_text(args), output_too_large_text(options.max_output.value_or(0))));
            default:
                co_return std::unexpected(AdbError::io(e.message));
        }
    }
    // On exit code 0 just the standard output is returned, and anything on the error stream is
    // dropped. Invalid bytes are replaced, so callers receive valid UTF-8.
    if (result->success()) co_return decode_utf8_lossy(result->out);
    std::string err = decode_utf8_lossy(result->err);
    std::string out = decode_utf8_lossy(result->out);
    std::string_view text = trim(err);
    // Some commands print their failure on standard output, so that is used when the error stream
    // is blank. The view points into err or out, which both live until the error has been built.
    if (text.empty()) text = trim(out);
    co_return std::unexpected(AdbError::command_failed(command_text(args), std::string(text)));
}

// Takes the client and the arguments by value, so it can be started with temporaries and awaited
// later.
Task<AdbResult<std::string>> run_adb(AdbClient client, std::vector<std::string> args,
                                     std::optional<std::chrono::milliseconds> timeout, std::size_t max_output) {
    runtime::CommandOptions options;
    options.timeout = timeout;
    options.max_output = max_output;
    co_return co_await run_bounded(client, std::move(args), std::move(options));
}

AdbClient::AdbClient(std::filesystem::path adb_path, std::chrono::milliseconds short_timeout)
    : adb_path_(std::move(adb_path)), short_timeout_(short_timeout) {}

AdbClient AdbClient::located() {
    return AdbClient(find_adb());
}

// The operation takes the client by value, so the task stays valid after this object is gone. The
// same holds for the methods below that pass *this to an operation.
Task<AdbResult<std::vector<AdbDevice>>> AdbClient::list_devices() const {
    return list_devices_op(*this);
}
Task<AdbResult<std::string>> AdbClient::install_apk(std::string serial, std::filesystem::path apk) const {
    return install_apk_op(*this, std::move(serial), std::move(apk));
}
Task<AdbResult<std::string>> AdbClient::push_file(std::string serial, std::filesystem::path local,
                                                  std::string device_folder) const {
    return push_file_op(*this, std::move(serial), std::move(local), std::move(device_folder));
}
Task<AdbResult<std::filesystem::path>> AdbClient::pull_file(std::string serial, std::string remote) const {
    return pull_file_op(*this, std::move(serial), std::move(remote));
}
Task<AdbResult<void>> AdbClient::add_reverse(std::string serial, std::uint16_t port) const {
    return add_reverse_op(*this, std::move(serial), port);
}
Task<void> AdbClient::remove_reverse(std::string serial, std::uint16_t port) const {
    return remove_reverse_op(*this, std::move(serial), port);
}
Task<AdbResult<std::string>> AdbClient::send_keyevent(std::string serial, std::uint32_t code) const {
    // The serial is a parameter of this plain function and dies when it returns. That is fine
    // because shell_short has copied it into the argument list by then.
    return shell_short(*this, serial, fmt::format("input keyevent {}", code));
}
Task<AdbResult<BatteryInfo>> AdbClient::battery_info(std::string serial) const {
    return battery_info_op(*this, std::move(serial));
}
Task<AdbResult<std::vector<std::string>>> AdbClient::list_packages(std::string serial) const {
    return list_packages_op(*this, std::move(serial));
}
Task<AdbResult<std::vector<std::string>>> AdbClient::list_system_packages(std::string serial) const {
    return list_system_packages_op(*this, std::move(serial));
}
Task<AdbResult<void>> AdbClient::open_url_on_device(std::string serial, std::string url) const {
    return open_url_op(*this, std::move(serial), std::move(url));
}
Task<std::vector<MediaFile>> AdbClient::list_media_files(std::string serial) const {
    return list_media_files_op(*this, std::move(serial));
}
Task<AdbResult<std::string>> AdbClient::set_stay_on(std::string serial, bool on) const {
    return set_stay_on_op(*this, std::move(serial), on);
}
Task<std::expected<std::string, std::string>> AdbClient::switch_device_to_wifi(std::string serial) const {
    return switch_to_wifi_op(*this, std::move(serial));
}
Task<AdbResult<std::string>> AdbClient::connect_device(std::string address) const {
    return connect_op(*this, std::move(address));
}
Task<void> AdbClient::disconnect_devices(std::vector<std::string> targets) const {
    return disconnect_op(*this, std::move(targets));
}
Task<AdbResult<std::string>> AdbClient::launch_on_server_display(std::string serial, std::string package) const {
    return launch_on_server_display_op(*this, std::move(serial), std::move(package));
}
// The line reaches the phone's shell as given, so quoting is up to the caller. It goes through
// run_adb without the client's short timeout, unlike the calls built on shell_short.
Task<AdbResult<std::string>> AdbClient::run_shell(std::string serial, std::string command_line) const {
    return run_adb(*this, {"-s", std::move(serial), "shell", std::move(command_line)});
}
Task<AdbResult<std::vector<DeviceNotification>>> AdbClient::read_notifications(std::string serial) const {
    return read_notifications_op(*this, std::move(serial));
}
Task<AdbResult<std::filesystem::path>> AdbClient::take_screenshot(std::string serial) const {
    return take_screenshot_op(*this, std::move(serial));
}

}  // namespace tesk::adb
