// The runner: how a bridge child's outcome becomes text or an AdbError.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tesk-adb/tests/fake_bridge.hpp"

namespace tesk::adb {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class Runner : public testing::FakeBridgeTest {
protected:
    // A bridge that answers the single argument `name` with the given streams and exit code.
    void answer(const std::string& name, const std::string& out, const std::string& err, int code) {
        scenario({{"adb", {{{"match", "^" + name + "$"}, {"stdout", out}, {"stderr", err}, {"exit", code}}}}});
    }
};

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

TEST_F(Runner, CommandTextJoinsArgumentsUnquoted) {
    scenario({{"adb", {{{"match", ""}, {"stderr", "nope"}, {"exit", 2}}}}});
    auto r = run(run_adb(client(), {"-s", "SER1", "shell", "ls /sdcard/My Files"}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "adb command failed (adb -s SER1 shell ls /sdcard/My Files): nope");
    auto none = run(run_adb(client(), {}));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().command, "adb ");
}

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
    EXPECT_EQ(*r, "a\xEF\xBF\xBD" "b");
}

TEST_F(Runner, ArgumentsStayWhole) {
    auto r = run(run_adb(client(), {"-s", "SER1", "push", (root_ / "missing file; rm -rf x").string(), "/sdcard/a b"}));
    ASSERT_FALSE(r);
    EXPECT_EQ(calls().back(), (testing::Argv{"-s", "SER1", "push", (root_ / "missing file; rm -rf x").string(), "/sdcard/a b"}));
}

TEST_F(Runner, MissingBridge) {
    for (fs::path p : {fs::path("/nonexistent/tesk/adb"), fs::path("tesk-no-such-adb-on-path")}) {
        auto r = run(AdbClient(p).list_devices());
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error().kind, AdbError::Kind::AdbNotFound) << p;
        EXPECT_EQ(r.error().to_string(), "adb executable not found. Install Android Platform-Tools or set ADB_PATH.");
    }
}

TEST_F(Runner, BridgeThatIsNotExecutable) {
    fs::path p = local_file("bin/adb", "#!/bin/sh\necho hi\n");
    ::chmod(p.c_str(), 0644);
    auto r = run(AdbClient(p).list_devices());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, AdbError::Kind::Io);
    EXPECT_EQ(r.error().to_string(), "I/O error: failed to start " + p.string() + ": Permission denied");
}

TEST_F(Runner, ShortCommandsTimeOutAndTransfersDoNot) {
    scenario({{"adb", {{{"match", "^devices"}, {"delay", 30}}, {{"match", " push "}, {"delay", 1.2}}}}});
    auto c = client(400ms);
    auto start = std::chrono::steady_clock::now();
    auto listed = run(c.list_devices());
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), AdbError::timed_out("adb devices -l", 400ms));
    EXPECT_LT(took, 10s) << "the hung child is killed, not waited for";
    // A push that takes longer than the short time-out runs to its end.
    auto pushed = run(c.push_file("SER1", local_file("in/big.bin", "data"), "/sdcard/Download"));
    EXPECT_TRUE(pushed) << pushed.error().to_string();
}

TEST_F(Runner, ManyAtOnce) {
    auto c = client();
    std::vector<runtime::JoinHandle<AdbResult<std::vector<AdbDevice>>>> handles;
    for (int i = 0; i < 8; ++i) handles.push_back(runtime_->spawn(c.list_devices()));
    for (auto& h : handles) {
        auto r = h.wait();
        ASSERT_TRUE(r && *r);
        EXPECT_EQ((*r)->size(), 1u);
    }
    EXPECT_EQ(calls().size(), 8u);
}

}  // namespace
}  // namespace tesk::adb
