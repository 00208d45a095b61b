// The single-instance lock: one holder, stale locks never block, owner-only folders.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tesk-platform/instance/instance.hpp"

namespace tesk::platform::instance {
namespace {

namespace fs = std::filesystem;

class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("tesk-lock-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directory(dir);
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(InstanceLockTest, SecondHolderIsRefusedUntilTheFirstGoes) {
    auto first = acquire_instance_lock("t", dir);
    ASSERT_TRUE(first) << first.error().to_string();
    struct stat st {};
    ASSERT_EQ(::stat(first->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Another process (flock locks belong to open files, so a child shows the real case).
    const pid_t child = ::fork();
    if (child == 0) {
        auto second = acquire_instance_lock("t", dir);
        ::_exit(!second && second.error().kind == InstanceError::Kind::AlreadyRunning ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const fs::path p = first->path();
    first->release();
    EXPECT_FALSE(fs::exists(p));  // nothing left behind
    EXPECT_TRUE(acquire_instance_lock("t", dir));
}

TEST_F(InstanceLockTest, StaleLockFileNeverBlocks) {
    // A lock file left by a process that died holds no lock.
    const pid_t child = ::fork();
    if (child == 0) {
        auto l = acquire_instance_lock("t", dir);
        ::_exit(l ? 0 : 1);  // exits without releasing: the file stays
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    auto again = acquire_instance_lock("t", dir);
    EXPECT_TRUE(again) << again.error().to_string();
}

TEST_F(InstanceLockTest, FolderOpenToOthersOrALinkIsRefused) {
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
    EXPECT_FALSE(acquire_instance_lock("t", dir));
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory_symlink(dir, dir.string() + "-link");
    EXPECT_FALSE(acquire_instance_lock("t", fs::path(dir.string() + "-link")));
    fs::remove(dir.string() + "-link");
    // A link planted at the lock file's name is not followed.
    fs::create_symlink(dir / "elsewhere", dir / "t.lock");
    EXPECT_FALSE(acquire_instance_lock("t", dir));
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

}  // namespace
}  // namespace tesk::platform::instance
