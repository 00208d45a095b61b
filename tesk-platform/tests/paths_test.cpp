/*
 * Checks how the folder lookups choose between Windows-style variables, XDG settings and HOME. The
 * fixture clears the five variables before each test and puts the caller's values back afterwards,
 * so each test sees only what it sets itself. The expected paths need not exist, as only the
 * returned values are compared.
 */
#include "tesk-platform/paths.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace tesk::platform {
namespace {

class PathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("tesk-paths-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_ / "cfg");
        for (const char* v : {"LOCALAPPDATA", "USERPROFILE", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "HOME"}) {
            // The value is copied into a string before unsetenv, which may invalidate the pointer
            // from getenv.
            if (const char* old = std::getenv(v)) saved_.emplace_back(v, old);
            ::unsetenv(v);
        }
    }
    void TearDown() override {
        // Everything is unset first, so a variable that a test set but that was absent before does
        // not leak into later tests.
        for (const char* v : {"LOCALAPPDATA", "USERPROFILE", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "HOME"}) ::unsetenv(v);
        for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(PathsTest, WindowsVariablesWinWhenSet) {
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("LOCALAPPDATA", "/x/local", 1);
    ::setenv("USERPROFILE", "/x/profile", 1);
    // HOME is set as well, so these results show that the Windows variables are looked at first.
    EXPECT_EQ(local_app_data_dir(), std::filesystem::path("/x/local"));
    EXPECT_EQ(user_profile_dir(), std::filesystem::path("/x/profile"));
    EXPECT_EQ(downloads_dir(), std::filesystem::path("/x/profile/Downloads"));
    EXPECT_EQ(videos_dir(), std::filesystem::path("/x/profile/Videos"));
}

TEST_F(PathsTest, LinuxFoldersOtherwise) {
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "cfg").c_str(), 1);
    EXPECT_EQ(local_app_data_dir(), std::filesystem::path("/home/someone/.local/share"));
    EXPECT_EQ(user_profile_dir(), std::filesystem::path("/home/someone"));
    // No user-dirs.dirs exists yet, so the answer is the Downloads folder under HOME.
    EXPECT_EQ(downloads_dir(), std::filesystem::path("/home/someone/Downloads"));

    std::ofstream(dir_ / "cfg" / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"$HOME/Unduhan\"\nXDG_VIDEOS_DIR=\"/media/vid\"\n";
    // The same call now gives another answer, so the lookup must not cache its first result. $HOME
    // inside the quoted value is expanded, while the absolute videos path is used as it stands.
    EXPECT_EQ(downloads_dir(), std::filesystem::path("/home/someone/Unduhan"));
    EXPECT_EQ(videos_dir(), std::filesystem::path("/media/vid"));

    ::setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(local_app_data_dir(), std::filesystem::path("/data"));
}

TEST_F(PathsTest, NothingKnown) {
    EXPECT_FALSE(local_app_data_dir().has_value());
    EXPECT_FALSE(user_profile_dir().has_value());
    EXPECT_FALSE(downloads_dir().has_value());
    // The executable's folder must be found without any of the cleared variables.
    EXPECT_TRUE(executable_dir().has_value());
}

}  // namespace
}  // namespace tesk::platform
