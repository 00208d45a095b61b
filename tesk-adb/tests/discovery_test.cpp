/*
 * Checks which adb executable find_adb picks when several could serve. A test fills the fixture's
 * fields, makes candidate files with make(), and find() packs the fields into an AdbSearch and
 * returns the chosen path. The order tests start with the weakest candidate and add stronger ones,
 * so a later answer shows the new file beating those already there. The last test calls find_adb
 * without a search object and goes through the real process environment instead.
 */
#include "tesk-adb/discovery.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace tesk::adb {
namespace {

namespace fs = std::filesystem;

// A temporary folder with a fake program folder, SDK folders and an environment of its own.
class FindAdb : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("tesk-find-adb-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "cwd");
        old_cwd_ = fs::current_path();
        // The search also tries paths relative to the working folder, so the test stands in an
        // empty one; a tools folder where the test was started would otherwise be found.
        fs::current_path(root_ / "cwd");
    }
    void TearDown() override {
        // Leave the folder before deleting it, or the process would be left with a working folder
        // that no longer exists.
        fs::current_path(old_cwd_);
        fs::remove_all(root_);
    }
    fs::path make(const fs::path& rel) {
        fs::create_directories((root_ / rel).parent_path());
        // The file is created without an execute bit, so the tests expect a plain regular file to
        // be enough for a match.
        std::ofstream(root_ / rel) << "#!/bin/sh\n";
        return root_ / rel;
    }
    fs::path find() {
        AdbSearch s;
        // Names missing from env_ read as unset, which keeps an SDK installed on the host out of
        // the results.
        s.env = [this](const char* name) -> std::optional<std::string> {
            auto it = env_.find(name);
            if (it == env_.end()) return std::nullopt;
            return it->second;
        };
        s.exe_dir = exe_dir_;
        s.local_app_data_fallback = [this] { return xdg_; };
        return find_adb(s);
    }
    fs::path root_, old_cwd_;
    std::map<std::string, std::string> env_;
    std::optional<fs::path> exe_dir_;
    std::optional<fs::path> xdg_;
};

TEST_F(FindAdb, AdbPathWinsOverTheOneBesideTheProgram) {
    exe_dir_ = root_ / "app";
    make("app/adb");
    env_["ADB_PATH"] = make("custom/my-adb").string();
    EXPECT_EQ(find(), root_ / "custom/my-adb");
}

TEST_F(FindAdb, UnusableAdbPathFallsThroughToBesideTheProgram) {
    exe_dir_ = root_ / "app";
    make("app/adb");
    fs::create_directories(root_ / "a-folder");
    for (std::string bad : {(root_ / "a-folder").string(), (root_ / "missing").string(),
                            std::string("/tmp/\xFF\xFE/adb"), std::string()}) {
        env_["ADB_PATH"] = bad;
        EXPECT_EQ(find(), root_ / "app/adb") << bad;
    }
}

TEST_F(FindAdb, SearchOrderBesideTheProgram) {
    exe_dir_ = root_ / "app";
    make("app/tools/platform-tools/adb");
    EXPECT_EQ(find(), root_ / "app/tools/platform-tools/adb");
    make("app/tools/adb");
    EXPECT_EQ(find(), root_ / "app/tools/adb");  // tools/ before tools/platform-tools/
    make("app/adb");
    EXPECT_EQ(find(), root_ / "app/adb");
}

TEST_F(FindAdb, DirectoryNamedAdbIsNotAFile) {
    exe_dir_ = root_ / "app";
    fs::create_directories(root_ / "app/adb");
    make("app/tools/adb");
    EXPECT_EQ(find(), root_ / "app/tools/adb");
}

TEST_F(FindAdb, WorkingFolderThenSdkVariablesThenAppData) {
    EXPECT_EQ(find(), fs::path("adb"));  // nothing anywhere: the bare name, for PATH
    xdg_ = root_ / "xdg";
    make("xdg/Android/Sdk/platform-tools/adb");
    EXPECT_EQ(find(), root_ / "xdg/Android/Sdk/platform-tools/adb");
    env_["LOCALAPPDATA"] = (root_ / "lad").string();  // set: the platform fallback is not used
    EXPECT_EQ(find(), fs::path("adb"));
    make("lad/Android/Sdk/platform-tools/adb");
    EXPECT_EQ(find(), root_ / "lad/Android/Sdk/platform-tools/adb");
    env_["ANDROID_HOME"] = "\xFF";  // not UTF-8: skipped
    env_["ANDROID_SDK_ROOT"] = (root_ / "sdk").string();
    make("sdk/platform-tools/adb");
    EXPECT_EQ(find(), root_ / "sdk/platform-tools/adb");
    // Both SDK variables now lead to a real file, and ANDROID_HOME wins over ANDROID_SDK_ROOT.
    env_["ANDROID_HOME"] = (root_ / "home-sdk").string();
    make("home-sdk/platform-tools/adb");
    EXPECT_EQ(find(), root_ / "home-sdk/platform-tools/adb");
    make("cwd/tools/platform-tools/adb");
    EXPECT_EQ(find(), fs::path("tools/platform-tools/adb"));  // relative, under the working folder
}

TEST_F(FindAdb, ProcessSearchUsesTheEnvironment) {
    auto path = make("env/adb");
    ::setenv("ADB_PATH", path.c_str(), 1);
    // EXPECT rather than ASSERT: a mismatch still reaches the unsetenv below, so the variable does
    // not leak into later tests.
    EXPECT_EQ(find_adb(), path);
    ::unsetenv("ADB_PATH");
}

}  // namespace
}  // namespace tesk::adb
