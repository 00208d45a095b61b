// Deploying, starting and removing the device server against the fake bridge.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "tesk-adb/server.hpp"
#include "tesk-adb/tests/fake_bridge.hpp"

namespace tesk::adb {
namespace {

using namespace std::chrono_literals;
using testing::Argv;
using testing::ToolRun;
namespace fs = std::filesystem;
using json = nlohmann::json;

// The launch, app listing and icon dump lines all start with this text, then a space and their own
// arguments, so the tests append those to it.
const std::string LAUNCH = "CLASSPATH=/data/local/tmp/tesk-server.jar app_process / com.tesk.server.Server";
// The bracketed dots match literal dots, and they also keep the pattern from matching its own
// text: the shell that runs this line has "com[.]tesk" on its command line, not "com.tesk". The
// final true gives exit code 0 even when pkill found nothing to end.
const std::string PKILL_ALL = "pkill -f 'com[.]tesk[.]server[.]Server' 2>/dev/null; true";
// Without the remembered file this does nothing, so a setting the program did not touch stays as
// it is. An empty or non-numeric value becomes 0: "null" gives 0, "2" gives 2. The file is deleted
// after the write, so a second run finds nothing to restore.
const std::string RESTORE =
    "f=/data/local/tmp/tesk-server.stay-on; if [ -e \"$f\" ]; then v=$(cat \"$f\"); case \"$v\" in ''|*[!0-9]*) v=0;; "
    "esac; "
    "settings put global stay_on_while_plugged_in \"$v\"; rm -f \"$f\"; fi; true";
// The test for an existing file keeps the first remembered value. A second run while the program
// holds the phone awake would otherwise record the program's own value as the user's.
const std::string REMEMBER =
    "f=/data/local/tmp/tesk-server.stay-on; [ -e \"$f\" ] || settings get global stay_on_while_plugged_in > \"$f\" "
    "2>/dev/null";
// The stay-on file is not in this list, because the restore line reads it and deletes it itself.
const std::string REMOVE_FILES =
    "rm -f /data/local/tmp/tesk-server.state /data/local/tmp/tesk-server.hb /data/local/tmp/tesk-server.display";

// Fixture whose device servers are real local shell processes started through the fake bridge.
// Tests can therefore check both the command lines the client sent and which processes survive a
// teardown.
class Server : public testing::FakeBridgeTest {
protected:
    // A fake device server that writes its arguments, one per line, to <root>/args-<socket>
    // and then idles until it is killed.
    void recording_server(const std::string& extra_shell = "") {
        // The last word, "server", becomes $0, so the launch options start at $1. The loop takes
        // the file name from the socket option: socket_name=plenyx writes args-plenyx. extra_shell
        // runs before that file is written, so the file also shows that the extra part has
        // finished. The exec replaces the shell with sleep under the same pid, which leaves one
        // process to kill.
        scenario(
            {{"server",
              {{"command",
                {"/bin/sh", "-c",
                 extra_shell + "for a in \"$@\"; do case \"$a\" in socket_name=*) n=${a#socket_name=};; esac; done; "
                               "printf '%s\\n' \"$@\" > \"$FAKE_ADB_ROOT/args-$n\"; exec sleep 60",
                 "server"}}}}});
    }
    // Waits (bounded) until a file appears.
    bool wait_for(const fs::path& p, std::chrono::milliseconds limit = 10s) {
        for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
            // The shell's redirection creates the file empty before printf fills it, so existence
            // alone would let a test read it too early.
            if (fs::exists(p) && fs::file_size(p) > 0) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // Returns the recorded command lines of the servers that are still alive. The bridge's state
    // lists the servers it started, and each pid is checked against the system.
    std::vector<std::string> running_servers() {
        std::vector<std::string> out;
        for (auto& s : state().value("servers", json::array())) {
            int pid = s["pid"];
            // Signal 0 delivers nothing and just tells whether the pid exists. A killed child that
            // nobody has reaped yet still exists, so the state letter after the name in /proc is
            // checked for Z as well.
            if (::kill(pid, 0) == 0 &&
                read_file("/proc/" + std::to_string(pid) + "/stat").find(") Z ") == std::string::npos)
                out.push_back(s["cmdline"]);
        }
        return out;
    }
    // Spawns a server and returns once it has reported its arguments, so the caller can rely on it
    // running. A failed spawn throws, since the ASSERT macros cannot be used in a function that
    // returns a value.
    RunningServer start(const std::string& socket, bool app_started, std::vector<std::string> options = {}) {
        // The socket name goes first, and the expected command lines in the tests depend on that
        // order.
        options.insert(options.begin(), "socket_name=" + socket);
        auto child = run(client().spawn_server("SER1", options));
        if (!child) throw std::runtime_error(child.error().to_string());
        EXPECT_TRUE(wait_for(root_ / ("args-" + socket))) << socket;
        // The port is just recorded here: no forward is made for it. A teardown still sends the
        // removal for tcp:27183, which is what the tests look for.
        return RunningServer{std::move(*child), "SER1", socket, client(), 27183, app_started};
    }
};

TEST_F(Server, PushArchive) {
    auto archive = local_file("tools/tesk-server.jar", "JAR");
    ASSERT_TRUE(run(client().push_server_archive("SER1", archive)));
    EXPECT_EQ(calls(),
              (std::vector<Argv>{{"-s", "SER1", "push", archive.string(), "/data/local/tmp/tesk-server.jar"}}));
    EXPECT_EQ(read_file(device_file("/data/local/tmp/tesk-server.jar")), "JAR");
}

TEST_F(Server, ArchiveThatIsNotAFileRunsNothing) {
    fs::create_directories(root_ / "dir.jar");
    // The directory exists, so a check for mere existence would accept it; the missing path covers
    // the other case.
    for (fs::path p : {root_ / "dir.jar", root_ / "missing.jar"}) {
        auto r = run(client().push_server_archive("SER1", p));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(),
                  "server binary not found at " + p.string() + ". Build server (server\\build.ps1) first.");
    }
    // Both failures come from the local check, before the bridge is started.
    EXPECT_TRUE(calls().empty());
}

TEST_F(Server, ForwardPort) {
    auto port = free_port();
    std::string local = "tcp:" + std::to_string(port);
    ASSERT_TRUE(run(client().forward_server_port("SER1", port, "plenyx")));
    EXPECT_EQ(calls(), (std::vector<Argv>{{"-s", "SER1", "forward", local, "localabstract:plenyx"}}));
    auto forwards = state()["forwards"];
    ASSERT_EQ(forwards.size(), 1u);
    EXPECT_EQ(forwards[0]["local"], local);
    run(run_adb(client(), {"forward", "--remove-all"}));
}

TEST_F(Server, SpawnQuotesEveryOption) {
    recording_server();
    // Literal, unquoted options would run `id` and `touch` on the phone and split the names.
    auto server = start("x y$(id)", true, {"start_app=a;touch /x", "display_text=it's `id`", "max_size=1280"});
    auto c = calls();
    ASSERT_EQ(c.size(), 1u);
    // Each option is wrapped in single quotes as a whole. A quote inside closes the string, adds
    // an escaped quote and opens it again, so it's becomes 'it'\''s'.
    EXPECT_EQ(
        c[0],
        (Argv{"-s", "SER1", "shell",
              LAUNCH + " 'socket_name=x y$(id)' 'start_app=a;touch /x' 'display_text=it'\\''s `id`' 'max_size=1280'"}));
    // The server's view after the shell has parsed the line: four arguments, unchanged, with the
    // space and the quote intact.
    EXPECT_EQ(read_file(root_ / "args-x y$(id)"),
              "socket_name=x y$(id)\nstart_app=a;touch /x\ndisplay_text=it's `id`\nmax_size=1280\n");
    // A run of id or touch would mean that the shell had interpreted part of an option.
    EXPECT_TRUE(tool_runs("id").empty());
    EXPECT_TRUE(tool_runs("touch").empty());
    EXPECT_TRUE(server.child.running());
}

TEST_F(Server, SpawnWithNoOptionsKeepsTheTrailingSpace) {
    auto child = run(client().spawn_server("SER1", {}));
    ASSERT_TRUE(child);
    // The bound is 500 rounds of 20 ms, about 10 seconds.
    for (int i = 0; i < 500 && calls().empty(); ++i) std::this_thread::sleep_for(20ms);  // it starts without waiting
    ASSERT_EQ(calls().size(), 1u);
    // The options are joined after the launch text and one space, so an empty list leaves just the
    // space.
    EXPECT_EQ(calls()[0], (Argv{"-s", "SER1", "shell", LAUNCH + " "}));
}

TEST_F(Server, SpawnRemembersStayOnWhenTheServerKeepsThePhoneAwake) {
    recording_server();
    scenario({{"settings", {{"global", {{"stay_on_while_plugged_in", "2"}}}}}});
    recording_server();
    auto server = start("plenyx", false, {"stay_awake=true"});
    // The remember line has to come before the launch: once the server has switched stay-on, the
    // phone's own value can no longer be read.
    EXPECT_EQ(calls()[0], (Argv{"-s", "SER1", "shell", REMEMBER}));
    EXPECT_EQ(read_file(device_file("/data/local/tmp/tesk-server.stay-on")), "2\n");
}

TEST_F(Server, SpawnFailsWithoutTheBridge) {
    auto r = run(AdbClient("/nonexistent/adb").spawn_server("SER1", {}));
    ASSERT_FALSE(r);
    // The missing program is reported by the spawn itself, not later through the child.
    EXPECT_EQ(r.error().kind, AdbError::Kind::AdbNotFound);
}

TEST_F(Server, TalkativeServerNeverBlocks) {
    // 1.2 MB on each stream before it reports in: more than any pipe holds.
    recording_server(
        "i=0; while [ $i -lt 40 ]; do head -c 30000 /dev/zero | tr '\\0' 'x'; echo; "
        "head -c 30000 /dev/zero | tr '\\0' 'y' >&2; echo >&2; i=$((i+1)); done; ");
    auto server = start("chatty", false);
    EXPECT_TRUE(server.child.running());
}

TEST_F(Server, Heartbeat) {
    run(client().touch_heartbeat("SER1"));
    EXPECT_EQ(
        calls(),
        (std::vector<Argv>{{"-s", "SER1", "shell", "echo x > /data/local/tmp/tesk-server.hb 2>/dev/null; true"}}));
    EXPECT_EQ(read_file(device_file("/data/local/tmp/tesk-server.hb")), "x\n");
    run(client().touch_heartbeat("GONE"));  // failures are ignored
}

TEST_F(Server, ListAppsAndIcons) {
    // The patterns end in $, so an answer is given only when the line ends with exactly these
    // arguments.
    scenario({{"tools",
               {{"app_process",
                 {{{"match", "--list-apps$"}, {"stdout", "APP:com.b|Beta\nAPP:com.a|\nnoise\n"}},
                  {{"match", "--dump-icons com.a,com.b$"}, {"stdout", "ICON:com.a:iVBORw0KGgoAAAAN\n"}}}}}}});
    auto archive = local_file("tesk-server.jar", "JAR");
    auto apps = run(client().list_apps_via_server("SER1", archive));
    ASSERT_TRUE(apps) << apps.error().to_string();
    // An empty label falls back to the package name, as for com.a. The line without the APP:
    // prefix is dropped, and the phone's order is kept.
    EXPECT_EQ(*apps, (std::vector<AppEntry>{{"com.b", "Beta"}, {"com.a", "com.a"}}));
    auto icons = run(client().dump_icons_via_server("SER1", {"com.a", "com.b"}));
    ASSERT_TRUE(icons);
    ASSERT_EQ(icons->size(), 1u);
    // The 16 base64 characters have no padding and decode to 16 / 4 * 3 = 12 bytes.
    EXPECT_EQ((*icons)[0].second.size(), 12u);
    // An empty package list gives an empty result without asking the phone; the call list below
    // has no fourth entry for it.
    auto none = run(client().dump_icons_via_server("SER1", {}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(calls(), (std::vector<Argv>{
                           {"-s", "SER1", "push", archive.string(), "/data/local/tmp/tesk-server.jar"},
                           {"-s", "SER1", "shell", LAUNCH + " --list-apps"},
                           {"-s", "SER1", "shell", LAUNCH + " --dump-icons 'com.a,com.b'"},
                       }));
}

TEST_F(Server, ListAppsFailure) {
    scenario({{"tools", {{"app_process", {{{"match", ""}, {"stderr", "ClassNotFoundException"}, {"exit", 1}}}}}}});
    // The listing is still tried after the failed push, so the error checked below is the one from
    // app_process.
    auto apps = run(client().list_apps_via_server("SER1", root_ / "missing.jar"));  // the push fails quietly
    ASSERT_FALSE(apps);
    EXPECT_EQ(apps.error().output, "ClassNotFoundException");
}

TEST_F(Server, CleanupRestoresOnlyWhatTheProgramChanged) {
    auto c = client();
    for (auto p :
         {"/data/local/tmp/tesk-server.state", "/data/local/tmp/tesk-server.hb", "/data/local/tmp/tesk-server.display"})
        write_device_file(p, "x");
    // The user keeps the phone awake while charging (3); the program never touched it.
    scenario({{"settings", {{"global", {{"stay_on_while_plugged_in", "3"}}}}}});
    // With no remembered file, the restore line is sent but does not reach the settings tool, so
    // the user's 3 stays.
    run(c.cleanup_device("SER1"));
    EXPECT_EQ(calls(), (std::vector<Argv>{{"-s", "SER1", "shell", PKILL_ALL},
                                          {"-s", "SER1", "shell", RESTORE},
                                          {"-s", "SER1", "shell", REMOVE_FILES}}));
    EXPECT_TRUE(tool_runs("settings").empty()) << "the literal clean-up resets the setting to 0";
    EXPECT_FALSE(fs::exists(device_file("/data/local/tmp/tesk-server.hb")));
    EXPECT_FALSE(fs::exists(device_file("/data/local/tmp/tesk-server.display")));
    // After the program switched it on, clean-up puts the phone's value back, once.
    ASSERT_TRUE(run(c.set_stay_on("SER1", true)));
    EXPECT_EQ(state()["settings"]["global"]["stay_on_while_plugged_in"], "7");
    run(c.cleanup_device("SER1"));
    EXPECT_EQ(state()["settings"]["global"]["stay_on_while_plugged_in"], "3");
    EXPECT_FALSE(fs::exists(device_file("/data/local/tmp/tesk-server.stay-on")));
    auto settings_runs = tool_runs("settings").size();
    // The file is gone by now, so this third clean-up must not run the settings tool again. A
    // repeat would overwrite whatever the user has chosen since.
    run(c.cleanup_device("SER1"));
    EXPECT_EQ(tool_runs("settings").size(), settings_runs);
}

TEST_F(Server, DeviceShellLineIsOneArgument) {
    recording_server();
    auto server = start("plenyx", false);
    // The bridge joins its arguments with spaces: "sh", "-c", "pkill ..." as separate
    // arguments runs `sh -c pkill` and ends nothing.
    (void)run(
        run_adb(client(), {"-s", "SER1", "shell", "sh", "-c", "pkill -f com.tesk.server.Server 2>/dev/null; true"}));
    // The split form leaves the server alive; the clean-up that follows sends its pkill as one
    // argument and does end it.
    EXPECT_EQ(running_servers().size(), 1u);
    run(client().cleanup_device("SER1"));
    EXPECT_TRUE(running_servers().empty());
}

TEST_F(Server, RestoreTreatsAnUnsetValueAsOff) {
    // The settings tool prints "null" for a key that was never set, so this is what the remember
    // line stores on such a phone.
    write_device_file("/data/local/tmp/tesk-server.stay-on", "null\n");
    run(client().cleanup_device("SER1"));
    EXPECT_EQ(state()["settings"]["global"]["stay_on_while_plugged_in"], "0");
}

TEST_F(Server, CleanupOnAnUnreachableDeviceRunsAllThreeQuietly) {
    run(client().cleanup_device("GONE"));
    // The kill, restore and remove lines are each sent even though the one before failed.
    EXPECT_EQ(calls().size(), 3u);
}

TEST_F(Server, TeardownWithAnAppEndsOnlyItsOwnServer) {
    recording_server();
    // The other two names begin with this one, followed by a digit or a dot, so a pattern without
    // an end condition would match all three.
    auto one = start("tesk_taskora_1", true);
    auto ten = start("tesk_taskora_10", true);
    auto other = start("tesk_taskora_1.", true);
    write_device_file("/data/local/tmp/tesk-server.hb", "x");
    ASSERT_EQ(running_servers().size(), 3u);
    calls();
    // Calls are counted from here, which leaves the launches out of the comparison.
    auto before = calls().size();
    run(teardown_server(std::move(one)));
    auto c = calls();
    ASSERT_EQ(c.size(), before + 2);
    EXPECT_EQ(c[before], (Argv{"-s", "SER1", "forward", "--remove", "tcp:27183"}));
    // After the name the pattern wants a space or the end of the line. In tesk_taskora_10 a 0
    // follows instead, so that server stays.
    EXPECT_EQ(c[before + 1],
              (Argv{"-s", "SER1", "shell", "pkill -f 'socket_name=tesk_taskora_1( |$)' 2>/dev/null; true"}));
    // "socket_name=tesk_taskora_1" alone would also end tesk_taskora_10 (and "tesk_taskora_1.").
    auto left = running_servers();
    EXPECT_THAT(left, ::testing::UnorderedElementsAre(::testing::HasSubstr("socket_name=tesk_taskora_10"),
                                                      ::testing::HasSubstr("socket_name=tesk_taskora_1.")));
    // With an app started, teardown leaves the shared device files and the stay-on setting alone,
    // since other servers may still be running on the phone.
    EXPECT_TRUE(fs::exists(device_file("/data/local/tmp/tesk-server.hb")));
    EXPECT_TRUE(tool_runs("settings").empty());
}

TEST_F(Server, PkillPatternOfAnOddSocketName) {
    // The characters $, ( and ) are special in a regular expression and get a backslash, while the
    // space is left as it is. The single quotes around the pattern keep the shell from running
    // $(id).
    EXPECT_EQ(pkill_server_line("x y$(id)"), "pkill -f 'socket_name=x y\\$\\(id\\)( |$)' 2>/dev/null; true");
    recording_server();
    auto odd = start("x y$(id)", true);
    auto plain = start("x", true);
    run(teardown_server(std::move(odd)));
    // The second socket is named x, the start of the odd name, so this also shows that the longer
    // pattern does not reach the shorter name.
    EXPECT_THAT(running_servers(), ::testing::ElementsAre(::testing::EndsWith(" socket_name=x")));
    EXPECT_TRUE(tool_runs("id").empty());
}

TEST_F(Server, TeardownWithoutAnAppCleansTheDeviceUp) {
    recording_server();
    auto a = start("plenyx", false);
    auto b = start("other", false);
    auto before = calls().size();
    run(teardown_server(std::move(a)));
    auto c = calls();
    // Four calls: the forward removal, then the kill, restore and remove lines of the full
    // clean-up. The kill matches every device server, so b ends too although only a was torn down.
    ASSERT_EQ(c.size(), before + 4);
    EXPECT_EQ(c[before + 1], (Argv{"-s", "SER1", "shell", PKILL_ALL}));
    EXPECT_EQ(c[before + 3], (Argv{"-s", "SER1", "shell", REMOVE_FILES}));
    EXPECT_TRUE(running_servers().empty());
}

TEST_F(Server, TeardownAfterTheServerEnded) {
    scenario({{"server", {{"command", {"/bin/sh", "-c", "exit 3", "server"}}}}});
    auto child = run(client().spawn_server("SER1", {"socket_name=gone"}));
    ASSERT_TRUE(child);
    // The child has exited and been waited for before teardown gets it, so teardown must cope with
    // a process that is already gone.
    EXPECT_EQ(run(child->wait()), 3);
    run(teardown_server(RunningServer{std::move(*child), "SER1", "gone", client(), 27199, false}));
    auto c = calls();
    // One launch, one forward removal and three clean-up lines: an ended server does not shorten
    // the teardown.
    ASSERT_EQ(c.size(), 5u);
    EXPECT_EQ(c[1], (Argv{"-s", "SER1", "forward", "--remove", "tcp:27199"}));
}

TEST_F(Server, StartupCleanupPicksTheFirstReadyDevice) {
    scenario({{"devices",
               {{{"serial", "OFF"}, {"state", "offline"}},
                {{"serial", "R1"}, {"state", "device"}},
                {{"serial", "R2"}, {"state", "device"}}}}});
    run(startup_cleanup(client(), std::nullopt));
    auto c = calls();
    // One listing and three clean-up lines. The offline phone comes first in the list and is
    // passed over.
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0], (Argv{"devices", "-l"}));
    EXPECT_EQ(c[1][1], "R1");
    run(startup_cleanup(client(), "R2"));
    // A given serial is used directly. Index 4 is already the first clean-up line for R2, with no
    // second listing before it.
    EXPECT_EQ(calls()[4][1], "R2");
    scenario({{"devices", {{{"serial", "OFF"}, {"state", "unauthorized"}}}}});
    auto n = calls().size();
    run(startup_cleanup(client(), std::nullopt));
    EXPECT_EQ(calls().size(), n + 1);  // only the listing
}

}  // namespace
}  // namespace tesk::adb
