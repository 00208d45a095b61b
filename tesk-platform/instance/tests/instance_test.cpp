// The single-instance lock: one holder, stale locks never block, owner-only folders.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>

#include "tesk-platform/instance/instance.hpp"

namespace tesk::platform::instance {
namespace {

namespace fs = std::filesystem;

class InstanceLockTestBase : public ::testing::Test {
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
using InstanceLockTest = InstanceLockTestBase;

// Connects, sends `request`, half-closes and returns whatever comes back (bounded).
std::string raw_exchange(const fs::path& socket, const std::string& request) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, socket.c_str());
    std::string out;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        if (!request.empty()) (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        pollfd p{fd, POLLIN, 0};
        char buf[64];
        ssize_t n = 0;
        while (::poll(&p, 1, 3000) > 0 && (n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, n);
    }
    ::close(fd);
    return out;
}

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

// ---- the running instance's door for a second start ----

namespace tesk::platform::instance {
namespace {

class ShowListenerTest : public InstanceLockTestBase {};

TEST_F(ShowListenerTest, ASecondStartsRequestIsAnsweredAfterTheCallback) {
    std::ofstream(dir / "t.sock") << "left by an instance that died";
    std::atomic<int> shown{0};
    auto listener = ShowListener::start(
        "t", [&] { ++shown; }, dir);
    ASSERT_TRUE(listener) << listener.error().to_string();
    EXPECT_EQ((*listener)->path(), dir / "t.sock");
    struct stat st {};
    ASSERT_EQ(::lstat((*listener)->path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_TRUE(request_show("t", dir));
    EXPECT_EQ(shown.load(), 1);  // answered only once the callback ran
    EXPECT_TRUE(request_show("t", dir));
    EXPECT_EQ(shown.load(), 2);

    // Anything but the one request line is closed unanswered.
    for (const std::string junk : {"hide\n", "showshowshow", ""}) {
        EXPECT_EQ(raw_exchange(dir / "t.sock", junk), "") << junk;
    }
    EXPECT_EQ(shown.load(), 2);

    listener->reset();
    EXPECT_FALSE(fs::exists(dir / "t.sock"));
    EXPECT_FALSE(request_show("t", dir, std::chrono::milliseconds(500)));
}

// A runtime folder deep enough that its socket path does not fit a socket address (the
// limit is 108 bytes) still gets its show requests.
TEST_F(ShowListenerTest, ALongFolderPathStillListens) {
    const fs::path deep = dir / std::string(60, 'd') / std::string(60, 'e');
    fs::create_directories(deep);
    fs::permissions(deep, fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_GT((deep / "t.sock").native().size(), 108u);
    std::atomic<int> shown{0};
    auto listener = ShowListener::start(
        "t", [&] { ++shown; }, deep);
    ASSERT_TRUE(listener) << listener.error().to_string();
    EXPECT_TRUE(fs::exists(deep / "t.sock"));
    EXPECT_TRUE(request_show("t", deep));
    EXPECT_EQ(shown.load(), 1);
    listener->reset();
    EXPECT_FALSE(fs::exists(deep / "t.sock"));
}

TEST_F(ShowListenerTest, NoInstanceListeningIsAPlainNo) {
    EXPECT_FALSE(request_show("t", dir, std::chrono::milliseconds(500)));
    // A socket nobody accepts on (an instance that froze before listening) is no answer either.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, (dir / "t.sock").c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_FALSE(request_show("t", dir, std::chrono::milliseconds(500)));
    ::close(fd);
}

TEST_F(ShowListenerTest, AnotherUsersRequestIsRefused) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to speak as another user";
    std::atomic<int> shown{0};
    auto listener = ShowListener::start(
        "t", [&] { ++shown; }, dir);
    ASSERT_TRUE(listener) << listener.error().to_string();
    // Open the folder and the socket to everyone, so that only the peer check stands.
    fs::permissions(dir, fs::perms::all, fs::perm_options::replace);
    fs::permissions(dir / "t.sock", fs::perms::all, fs::perm_options::replace);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(raw_exchange(dir / "t.sock", "show\n") == "" ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another user's request was answered";
    EXPECT_EQ(shown.load(), 0);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    EXPECT_TRUE(request_show("t", dir));
    EXPECT_EQ(shown.load(), 1);
}

}  // namespace
}  // namespace tesk::platform::instance
