/*
 * Runs the device server's life through adb: push the archive, forward a local port to its socket,
 * start it, and later stop it and tidy the phone. The AdbClient methods hand copies of their
 * arguments to coroutines, which build the command lines and turn failures into AdbError. The
 * stay-on setting is saved in a memo file on the phone before a start that may change it and is
 * put back by the cleanup. Cleanup and teardown ignore failures, so each step is tried whatever
 * became of the one before.
 */
#include "tesk-adb/server.hpp"

#include <algorithm>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "tesk-adb/commands.hpp"
#include "tesk-adb/local_files.hpp"
#include "tesk-adb/quoting.hpp"
#include "tesk-runtime/log.hpp"

namespace tesk::adb {
namespace {

using namespace detail;

// The assignment in front of the command sets CLASSPATH for this one app_process run only.
const std::string SERVER_LAUNCH = fmt::format("CLASSPATH={} app_process / {}", SERVER_DEVICE_PATH, SERVER_CLASS);

// Keeps a missing adb apart from other start failures, since users get different advice for it.
AdbError spawn_error(const runtime::ProcessError& e) {
    return e.kind == runtime::ProcessError::Kind::NotFound ? AdbError::adb_not_found() : AdbError::io(e.message);
}

Task<AdbResult<void>> push_server_archive_op(AdbClient adb, std::string serial, std::filesystem::path archive) {
    std::error_code ec;
    // The error_code overload makes an unreadable path count as no file instead of throwing.
    if (!std::filesystem::is_regular_file(archive, ec)) co_return std::unexpected(AdbError::server_not_found(archive));
    std::string archive_text = path_text(archive);
    log()->info("Pushing Android server archive serial={} path={}", serial, archive_text);
    auto r = co_await run_adb(adb, argv("-s", serial, "push", archive.string(), std::string(SERVER_DEVICE_PATH)));
    if (!r) co_return std::unexpected(r.error());
    co_return AdbResult<void>{};
}

// Connects a TCP port on the PC with an abstract socket on the phone: port 5000 and socket tesk_1
// give "tcp:5000" and "localabstract:tesk_1".
Task<AdbResult<void>> forward_server_port_op(AdbClient adb, std::string serial, std::uint16_t port,
                                             std::string socket) {
    std::string local_spec = fmt::format("tcp:{}", port);
    std::string remote_spec = "localabstract:" + socket;
    log()->debug("Setting up ADB forward serial={} local_spec={} remote_spec={}", serial, local_spec, remote_spec);
    auto r = co_await run_short(adb, argv("-s", serial, "forward", local_spec, remote_spec));
    if (!r) co_return std::unexpected(r.error());
    co_return AdbResult<void>{};
}

// Success means that the local adb process was started, not that the server on the phone is ready
// to answer. The caller receives the running child and has to end it.
Task<AdbResult<ServerProcess>> spawn_server_op(AdbClient adb, std::string serial, std::vector<std::string> options) {
    // The server keeps the phone awake when asked to: remember the phone's own value first.
    if (std::find(options.begin(), options.end(), "stay_awake=true") != options.end())
        (void)co_await shell_short(adb, serial, remember_stay_on_line());
    std::string shell_cmd = SERVER_LAUNCH + " ";
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (i > 0) shell_cmd += ' ';
        // Quoted one by one, so an option containing a space still reaches the server as a single
        // argument.
        shell_cmd += shell_quote(options[i]);
    }
    log()->info("Starting Android server via app_process serial={} shell_cmd={}", serial, shell_cmd);
    auto executor = co_await boost::asio::this_coro::executor;
    // The server's output is read and logged so that a talkative server never blocks.
    auto on_line = [serial](const char* stream) {
        return [serial, stream](std::string_view line) {
            log()->debug("Android server output serial={} stream={} line={}", serial, stream, line);
        };
    };
    auto child = runtime::Child::spawn(executor, adb.adb_path(), argv("-s", serial, "shell", shell_cmd),
                                       on_line("stdout"), on_line("stderr"));
    if (!child) co_return std::unexpected(spawn_error(child.error()));
    co_return std::move(*child);
}

// The push result is ignored: an archive already on the phone can still do the work, and if there
// is none the listing reports its own error.
Task<AdbResult<std::vector<AppEntry>>> list_apps_op(AdbClient adb, std::string serial, std::filesystem::path archive) {
    (void)co_await run_adb(adb, argv("-s", serial, "push", archive.string(), std::string(SERVER_DEVICE_PATH)));
    auto out = co_await run_adb(adb, argv("-s", serial, "shell", SERVER_LAUNCH + " --list-apps"), std::nullopt,
                                LISTING_OUTPUT_CAP);
    if (!out) co_return std::unexpected(out.error());
    co_return parse_app_catalog(*out);
}

// Unlike list_apps_op this pushes nothing, so the archive must already be on the phone.
Task<AdbResult<std::vector<IconEntry>>> dump_icons_op(AdbClient adb, std::string serial,
                                                      std::vector<std::string> packages) {
    // Nothing to ask for, so no process is started on the phone.
    if (packages.empty()) co_return std::vector<IconEntry>{};
    std::string joined;
    for (std::size_t i = 0; i < packages.size(); ++i) {
        if (i > 0) joined += ',';
        joined += packages[i];
    }
    // The names travel as one quoted, comma-separated argument.
    auto out =
        co_await run_adb(adb, argv("-s", serial, "shell", SERVER_LAUNCH + " --dump-icons " + shell_quote(joined)),
                         std::nullopt, DUMP_OUTPUT_CAP);
    if (!out) co_return std::unexpected(out.error());
    co_return parse_icon_dump(*out);
}

// Matches by class name and so ends every running server of this kind on the phone, whatever its
// socket.
Task<void> cleanup_op(AdbClient adb, std::string serial) {
    // "[.]" keeps the pattern from matching the phone shell that runs this very line.
    (void)co_await shell_short(adb, serial, "pkill -f 'com[.]tesk[.]server[.]Server' 2>/dev/null; true");
    (void)co_await shell_short(adb, serial, restore_stay_on_line());
    (void)co_await shell_short(adb, serial, fmt::format("rm -f {} {} {}", STATE_PATH, HEARTBEAT_PATH, DISPLAY_PATH));
}

}  // namespace

// Writes the memo only if there is none. A second start would otherwise record the value set for
// the first server and lose the phone's own.
std::string remember_stay_on_line() {
    return fmt::format("f={}; [ -e \"$f\" ] || settings get global stay_on_while_plugged_in > \"$f\" 2>/dev/null",
                       STAY_ON_MEMO_PATH);
}

// Does nothing without a memo. An empty or non-numeric value, such as the "null" printed for an
// unset setting, is restored as 0. Removing the memo lets the next start record a fresh value.
std::string restore_stay_on_line() {
    return fmt::format(
        "f={}; if [ -e \"$f\" ]; then v=$(cat \"$f\"); case \"$v\" in ''|*[!0-9]*) v=0;; esac; "
        "settings put global stay_on_while_plugged_in \"$v\"; rm -f \"$f\"; fi; true",
        STAY_ON_MEMO_PATH);
}

// The pattern does not match the shell that runs this line: there the name is followed by "(", not
// by a space or the end.
std::string pkill_server_line(std::string_view socket_name) {
    // The option is followed by a space or ends the command line: "socket_name=tesk_1" must
    // not match the server of "socket_name=tesk_10".
    std::string pattern = "socket_name=" + ere_escape(socket_name) + "( |$)";
    // The final true hides the failure pkill reports when no process matched.
    return "pkill -f " + shell_quote(pattern) + " 2>/dev/null; true";
}

Task<AdbResult<void>> AdbClient::push_server_archive(std::string serial, std::filesystem::path archive) const {
    return push_server_archive_op(*this, std::move(serial), std::move(archive));
}
Task<AdbResult<void>> AdbClient::forward_server_port(std::string serial, std::uint16_t local_port,
                                                     std::string socket_name) const {
    return forward_server_port_op(*this, std::move(serial), local_port, std::move(socket_name));
}
Task<AdbResult<ServerProcess>> AdbClient::spawn_server(std::string serial, std::vector<std::string> options) const {
    return spawn_server_op(*this, std::move(serial), std::move(options));
}
Task<void> AdbClient::touch_heartbeat(std::string serial) const {
    // The client and serial are parameters, not captures: captures live in the temporary lambda,
    // which is gone before a suspended coroutine resumes.
    return [](AdbClient adb, std::string serial) -> Task<void> {
        (void)co_await shell_short(adb, serial, fmt::format("echo x > {} 2>/dev/null; true", HEARTBEAT_PATH));
    }(*this, std::move(serial));
}
Task<AdbResult<std::vector<AppEntry>>> AdbClient::list_apps_via_server(std::string serial,
                                                                       std::filesystem::path archive) const {
    return list_apps_op(*this, std::move(serial), std::move(archive));
}
Task<AdbResult<std::vector<IconEntry>>> AdbClient::dump_icons_via_server(std::string serial,
                                                                         std::vector<std::string> packages) const {
    return dump_icons_op(*this, std::move(serial), std::move(packages));
}
Task<void> AdbClient::cleanup_device(std::string serial) const {
    return cleanup_op(*this, std::move(serial));
}

// Ends the PC's side only: the adb child and the port forward. The kill must come first, or the
// wait could last as long as the server runs.
Task<void> teardown_server_link(RunningServer server) {
    server.child.kill();
    (void)co_await server.child.wait();
    (void)co_await run_short(
        server.adb, argv("-s", server.serial, "forward", "--remove", fmt::format("tcp:{}", server.local_port)));
}

Task<void> teardown_server(RunningServer server) {
    // Copied before the move below, which leaves the fields of server unusable.
    const auto adb = server.adb;
    const auto serial = server.serial;
    const auto socket_name = server.socket_name;
    const bool app_started = server.app_started;
    co_await teardown_server_link(std::move(server));
    // With app_started set, only the server with this socket name is killed, and the memo and
    // state files stay. Otherwise the full cleanup runs, which also ends servers on other sockets.
    if (app_started) {
        (void)co_await shell_short(adb, serial, pkill_server_line(socket_name));
    } else {
        co_await adb.cleanup_device(serial);
    }
}

// Cleans the given device or, without a serial, the first one listed as ready. A failed listing or
// no ready device ends it silently.
Task<void> startup_cleanup(AdbClient adb, std::optional<std::string> serial) {
    if (!serial) {
        auto devices = co_await adb.list_devices();
        if (!devices) co_return;
        for (const auto& d : *devices) {
            // Unauthorized and offline devices cannot run shell commands, so they are passed over.
            if (d.state == AdbDeviceState::Device) {
                serial = d.serial;
                break;
            }
        }
        if (!serial) co_return;
    }
    co_await adb.cleanup_device(*serial);
}

}  // namespace tesk::adb
