// The runner: how a bridge child's outcome becomes text or an AdbError.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "tesk-adb/tests/fake_bridge.hpp"

namespace tesk::adb {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class Runner : public testing::FakeBridgeTest {
protected:
    // A bridge that answers the single argument `name` with the given streams and exit code.
    void answer(const std::string& name, const std::string& out, const std::string& err, int code) {
        // The name goes into the pattern as it is, so it must hold no regex operators. The anchors
        // keep the rule from answering any other command line.
        scenario({{"adb", {{{"match", "^" + name + "$"}, {"stdout", out}, {"stderr", err}, {"exit", code}}}}});
    }
};

// On a failing exit code the error carries standard error if it holds more than blanks, otherwise
// standard output, trimmed either way. With both empty the command still fails, with an empty
// text.
TEST_F(Runner, FailureTexts) {
    struct Case {
        const char* name;
        std::string out, err;
        std::string want_output;
    } cases[] = {
        {"only-stdout", "abc\r\n", "", "abc"},
        {"stderr-wins", "other text", "  word \n", "word"},
        {"blank-stderr", "from stdout", " \n\t", "from stdout"},
        {"nothing", "", "", ""},
    };
    for (const auto& c : cases) {
        answer(c.name, c.out, c.err, 1);
        auto r = run(run_adb(client(), {c.name}));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), AdbError::command_failed(std::string("adb ") + c.name, c.want_output)) << c.name;
    }
}

// The command text is for reading, not for running again: the space in "My Files" looks like any
// separator. Without arguments the prefix "adb " remains with its trailing space.
TEST_F(Runner, CommandTextJoinsArgumentsUnquoted) {
    scenario({{"adb", {{{"match", ""}, {"stderr", "nope"}, {"exit", 2}}}}});
    auto r = run(run_adb(client(), {"-s", "SER1", "shell", "ls /sdcard/My Files"}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "adb command failed (adb -s SER1 shell ls /sdcard/My Files): nope");
    auto none = run(run_adb(client(), {}));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().command, "adb ");
}

// Trimming belongs to the failure path only. On exit code 0 the CR LF and the last newline
// survive, and standard error is dropped even when it is all the child wrote.
TEST_F(Runner, SuccessIsStandardOutputUntouched) {
    answer("keep", "line\r\nlast\n", "", 0);
    EXPECT_EQ(run(run_adb(client(), {"keep"})), std::string("line\r\nlast\n"));
    answer("quiet", "", "warning only\n", 0);
    EXPECT_EQ(run(run_adb(client(), {"quiet"})), std::string(""));
}

TEST_F(Runner, InvalidUtf8IsReplaced) {
    // JSON cannot carry raw bytes: the fake's shell prints them.
    auto r = run(run_adb(client(), {"-s", "SER1", "shell", "printf 'a\\377b'"}));
    ASSERT_TRUE(r);
    // The literal is split because a hex escape takes every hex digit that follows, and "b" is
    // one.
    EXPECT_EQ(*r,
              "a\xEF\xBF\xBD"
              "b");
}

TEST_F(Runner, ArgumentsStayWhole) {
    // The file does not exist, so the push fails, but the call is still recorded. The semicolon
    // and the spaces must arrive inside one argument, which shows that no local shell splits the
    // command line.
    auto r = run(run_adb(client(), {"-s", "SER1", "push", (root_ / "missing file; rm -rf x").string(), "/sdcard/a b"}));
    ASSERT_FALSE(r);
    EXPECT_EQ(calls().back(),
              (testing::Argv{"-s", "SER1", "push", (root_ / "missing file; rm -rf x").string(), "/sdcard/a b"}));
}

// One path is absolute and the other a bare name to be looked up on PATH; both ways of not finding
// the program must give the same error.
TEST_F(Runner, MissingBridge) {
    for (fs::path p : {fs::path("/nonexistent/tesk/adb"), fs::path("tesk-no-such-adb-on-path")}) {
        auto r = run(AdbClient(p).list_devices());
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error().kind, AdbError::Kind::AdbNotFound) << p;
        EXPECT_EQ(r.error().to_string(), "adb executable not found. Install Android Platform-Tools or set ADB_PATH.");
    }
}

// The file exists but has no execute bit, so the start fails with a permission error. That must
// stay apart from AdbNotFound, whose text would tell the user to install something already there.
TEST_F(Runner, BridgeThatIsNotExecutable) {
    fs::path p = local_file("bin/adb", "#!/bin/sh\necho hi\n");
    ::chmod(p.c_str(), 0644);
    auto r = run(AdbClient(p).list_devices());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, AdbError::Kind::Io);
    EXPECT_EQ(r.error().to_string(), "I/O error: failed to start " + p.string() + ": Permission denied");
}

TEST_F(Runner, ShortCommandsTimeOutAndTransfersDoNot) {
    // The listing would take 30 s against a bound of 400 ms, and each transfer 1.2 s, three times
    // the bound. The transfer pattern has a space on both sides because the word stands after "-s
    // SER1" in the joined arguments.
    scenario({{"adb", {{{"match", "^devices"}, {"delay", 30}}, {{"match", " (push|pull|install) "}, {"delay", 1.2}}}}});
    auto c = client(400ms);
    auto start = std::chrono::steady_clock::now();
    auto listed = run(c.list_devices());
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), AdbError::timed_out("adb devices -l", 400ms));
    EXPECT_LT(took, 10s) << "the hung child is killed, not waited for";
    // Transfers and arbitrary shell lines that take longer than the short time-out run to their end.
    auto pushed = run(c.push_file("SER1", local_file("in/big.bin", "data"), "/sdcard/Download"));
    // GoogleTest evaluates the streamed text only when the check fails, so error() is not called
    // on a success.
    EXPECT_TRUE(pushed) << pushed.error().to_string();
    auto pulled = run(c.pull_file("SER1", "/sdcard/Download/big.bin"));
    EXPECT_TRUE(pulled) << pulled.error().to_string();
    auto installed = run(c.install_apk("SER1", local_file("in/app.apk", "PK")));
    EXPECT_TRUE(installed) << installed.error().to_string();
    auto shell = run(c.run_shell("SER1", "sleep 1; echo done"));
    EXPECT_EQ(shell, std::string("done\n"));
}

// Every short command of the client (listings, dumpsys, settings, rm, pkill, forward, ...) is
// bounded: against a bridge that never answers each ends with TimedOut, or quietly where the
// operation ignores failures.
TEST_F(Runner, EveryShortCommandIsBounded) {
    // The empty pattern matches any command line, so whatever a client method starts first already
    // hangs.
    scenario({{"adb", {{{"match", ""}, {"delay", 30}}}}});
    auto c = client(300ms);
    auto timed_out = [](const auto& r) { return !r && r.error().kind == AdbError::Kind::TimedOut; };
    struct Case {
        const char* name;
        // True means the command ended in the way expected of it. For operations that ignore
        // failures returning at all is enough, and the time check in the loop does the real work.
        std::function<bool()> ends_timed_out;
    } cases[] = {
        {"list_devices", [&] { return timed_out(run(c.list_devices())); }},
        {"send_keyevent", [&] { return timed_out(run(c.send_keyevent("SER1", 4))); }},
        {"battery_info", [&] { return timed_out(run(c.battery_info("SER1"))); }},
        {"list_packages", [&] { return timed_out(run(c.list_packages("SER1"))); }},
        {"list_system_packages", [&] { return timed_out(run(c.list_system_packages("SER1"))); }},
        {"open_url_on_device", [&] { return timed_out(run(c.open_url_on_device("SER1", "https://x.invalid"))); }},
        {"set_stay_on", [&] { return timed_out(run(c.set_stay_on("SER1", true))); }},
        {"connect_device", [&] { return timed_out(run(c.connect_device("10.0.0.2:5555"))); }},
        {"launch_on_server_display", [&] { return timed_out(run(c.launch_on_server_display("SER1", "com.a"))); }},
        {"read_notifications", [&] { return timed_out(run(c.read_notifications("SER1"))); }},
        {"take_screenshot", [&] { return timed_out(run(c.take_screenshot("SER1"))); }},
        {"add_reverse", [&] { return timed_out(run(c.add_reverse("SER1", 27190))); }},
        {"forward_server_port", [&] { return timed_out(run(c.forward_server_port("SER1", 27190, "plenyx"))); }},
        {"switch_device_to_wifi",
         [&] {
             // This method reports its error as text rather than as an AdbError, so the check
             // reads the beginning of the message. That also pins down which step hung, the tcpip
             // one.
             auto r = run(c.switch_device_to_wifi("SER1"));
             return !r && r.error().starts_with("adb command timed out (adb -s SER1 tcpip 5555)");
         }},
        {"list_media_files", [&] { return run(c.list_media_files("SER1")).empty(); }},
        {"remove_reverse", [&] { return run(c.remove_reverse("SER1", 27190)), true; }},
        {"disconnect_devices", [&] { return run(c.disconnect_devices({"10.0.0.2:5555"})), true; }},
        {"touch_heartbeat", [&] { return run(c.touch_heartbeat("SER1")), true; }},
        {"cleanup_device", [&] { return run(c.cleanup_device("SER1")), true; }},
    };
    for (const auto& k : cases) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(k.ends_timed_out()) << k.name;
        // Half of the child's 30 s delay: waiting for even one child to finish would break it,
        // while a method that runs several commands, each cut off at 300 ms, has ample room.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << k.name << ": a hung bridge child was waited for";
    }
}

// A phone that answers without end: each command's read stops at the bound fitting what it is
// for, the bridge child is ended, and the command fails with the bound named in its text.
TEST_F(Runner, EveryCommandsOutputIsBounded) {
    auto c = client();
    const std::string line = "package:com.example.a.rather.long.package.name\n";  // 48 bytes
    struct Case {
        const char* name;
        std::size_t cap;
        // The methods return different result types; reducing each to an optional error lets one
        // table hold them all. An empty optional means that the command succeeded.
        std::function<std::optional<AdbError>()> run;
    };
    auto error_of = [](const auto& r) -> std::optional<AdbError> {
        if (r) return std::nullopt;
        return r.error();
    };
    // Each row pairs a command with the bound it must obey, so a method moved to another bound
    // needs its row changed too. The notification row uses lines that form no record, so the
    // parser never has enough to stop early and the bound must end the read.
    const Case cases[] = {
        {"list_devices", LISTING_OUTPUT_CAP, [&] { return error_of(run(c.list_devices())); }},
        {"list_packages", LISTING_OUTPUT_CAP, [&] { return error_of(run(c.list_packages("SER1"))); }},
        {"list_system_packages", LISTING_OUTPUT_CAP, [&] { return error_of(run(c.list_system_packages("SER1"))); }},
        {"list_apps_via_server", LISTING_OUTPUT_CAP,
         [&] { return error_of(run(c.list_apps_via_server("SER1", local_file("tesk-server.jar", "jar")))); }},
        {"dump_icons_via_server", DUMP_OUTPUT_CAP,
         [&] { return error_of(run(c.dump_icons_via_server("SER1", {"com.a"}))); }},
        {"battery_info", REPLY_OUTPUT_CAP, [&] { return error_of(run(c.battery_info("SER1"))); }},
        {"run_shell", REPLY_OUTPUT_CAP, [&] { return error_of(run(c.run_shell("SER1", "cat /sdcard/x"))); }},
        {"read_notifications (records it drops)", DUMP_OUTPUT_CAP,
         [&] { return error_of(run(c.read_notifications("SER1"))); }},
    };
    // The scenario is set again for each row because the amount of output follows from that row's
    // bound. The division rounds down, and the 64 extra lines carry the output past the bound
    // whatever the remainder. Two patterns are needed because "devices" comes first on its command
    // line while the others follow "-s SER1".
    for (const auto& k : cases) {
        // A little more than the bound: the parser would take every line.
        scenario({{"adb",
                   {{{"match", " (devices|shell|dumpsys) "}, {"tail", line}, {"repeat", k.cap / line.size() + 64}},
                    {{"match", "^devices"}, {"tail", line}, {"repeat", k.cap / line.size() + 64}}}}});
        const auto error = k.run();
        ASSERT_TRUE(error) << k.name << ": read the whole answer";
        EXPECT_EQ(error->kind, AdbError::Kind::CommandFailed) << k.name;
        // The text names the bound itself, so a command stopped by a different one fails here even
        // though its kind matches.
        EXPECT_EQ(error->output, output_too_large_text(k.cap)) << k.name;
        EXPECT_TRUE(error->to_string().starts_with("adb command failed (adb ")) << error->to_string();
    }
}

// The notification dump is read only as far as its parser looks: 25 notifications and then a
// dump that goes on and does not end give the first 20, at once.
TEST_F(Runner, NotificationDumpIsReadNoFurtherThanItsParserNeeds) {
    std::string head;
    // Five records more than the parser keeps, each with its own package and title so that none is
    // dropped as a repeat.
    for (int i = 0; i < 25; ++i)
        head += "  NotificationRecord(0x1 pkg=com.app" + std::to_string(i) +
                " user=UserHandle{0})\n    android.title=String (Judul " + std::to_string(i) + ")\n";
    scenario({{"adb",
               {{{"match", "dumpsys notification"},
                 {"stdout", head},
                 {"tail", "      extra=" + std::string(1000, 'z') + "\n"},
                 {"repeat", 2000},
                 {"hold", 60}}}}});
    const auto start = std::chrono::steady_clock::now();
    // The time-out of 30 s is longer than the 20 s allowed below and shorter than the 60 s hold.
    // Neither running into the time-out nor waiting for the dump's end can pass, only stopping
    // early.
    auto got = run(client(30s).read_notifications("SER1"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "the dump was read to its end";
    ASSERT_TRUE(got) << got.error().to_string();
    ASSERT_EQ(got->size(), 20u);
    EXPECT_EQ(got->front(), (DeviceNotification{"com.app0", "Judul 0", ""}));
    // The records numbered 20 to 24 were in the output but lie past the limit.
    EXPECT_EQ(got->back(), (DeviceNotification{"com.app19", "Judul 19", ""}));
}

TEST_F(Runner, ManyAtOnce) {
    auto c = client();
    std::vector<runtime::JoinHandle<AdbResult<std::vector<AdbDevice>>>> handles;
    // All eight are spawned before the first wait, so their children can overlap; waiting inside
    // this loop would run them one after another.
    for (int i = 0; i < 8; ++i) handles.push_back(runtime_->spawn(c.list_devices()));
    for (auto& h : handles) {
        auto r = h.wait();
        // The outer result tells whether the task itself ended normally, the inner one whether the
        // command succeeded; both are needed before the list may be read.
        ASSERT_TRUE(r && *r);
        EXPECT_EQ((*r)->size(), 1u);
    }
    // One recorded call for each listing: none was lost, shared or repeated while they ran
    // together.
    EXPECT_EQ(calls().size(), 8u);
}

}  // namespace
}  // namespace tesk::adb
