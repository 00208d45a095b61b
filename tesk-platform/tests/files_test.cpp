/*
 * Exercises atomic saving and size-limited reading against real files. Each test builds its own
 * TempDir, plants files with put, calls the function under test, then checks what is on disk
 * through contents, names_in and mode_of. The save tests cover a write that fails partway, the
 * permission bits of the result, and the clearing of leftover temporaries. Some tests change
 * process-wide state (a signal action, a resource limit, the umask).
 */
#include "tesk-platform/files.hpp"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using tesk::platform::read_small_file;
using tesk::platform::write_file_atomically;

namespace {

// The process id and test name in the path keep parallel runs and different tests apart. Construct
// it only inside a running test, because current_test_info() is null elsewhere.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("tesk-files-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& p, const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before the caller goes on.
    std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // Directory iteration has no set order; sorting lets callers compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // The mask drops the file-type bits and keeps the permission, set-id and sticky bits.
    return st.st_mode & 07777;
}

// A process id that no process has (one that just ended and was reaped).
pid_t ended_pid() {
    pid_t pid = ::fork();
    // _exit skips exit handlers and stdio flushing, so the child cannot repeat the parent's
    // buffered test output.
    if (pid == 0) ::_exit(0);
    int st = 0;
    ::waitpid(pid, &st, 0);
    // Until waitpid has reaped it, the ended child is a zombie whose id still exists.
    return pid;
}

}  // namespace

TEST(AtomicWrite, FailedWriteKeepsTheOldFile) {
    TempDir dir;
    const fs::path file = dir.path / "tesk_keymap.json";
    put(file, "old contents");
    // A file-size limit stands in for a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
    // process.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit goes down, so it can be raised again without privileges.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto written = write_file_atomically(file, std::string(100'000, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &old);

    // Checked after the limit is restored, since a failing ASSERT returns from the test at once.
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::errc::file_too_large);
    EXPECT_EQ(contents(file), "old contents");
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"tesk_keymap.json"}) << "no temporary is left";

    ASSERT_TRUE(write_file_atomically(file, "new"));
    EXPECT_EQ(contents(file), "new");
}

TEST(AtomicWrite, NewFileKeepsTheOldMode) {
    TempDir dir;
    for (mode_t mode : {0600, 0640, 0604}) {
        // std::to_string prints decimal, so mode 0640 gives the file name "f416".
        const fs::path file = dir.path / ("f" + std::to_string(mode));
        put(file, "x");
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        ASSERT_TRUE(write_file_atomically(file, "y"));
        EXPECT_EQ(mode_of(file), mode) << std::oct << mode;
        EXPECT_EQ(contents(file), "y");
    }
    // A file that did not exist gets the usual mode of a created file.
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(write_file_atomically(dir.path / "fresh", "z"));
    ::umask(mask);
    // A requested mode of 0666 less the umask 022 leaves 0644.
    EXPECT_EQ(mode_of(dir.path / "fresh"), 0644u);
}

TEST(AtomicWrite, RemovesTemporariesLeftByEndedProcesses) {
    TempDir dir;
    const fs::path file = dir.path / "tesk_settings.json";
    const std::string dead = "tesk_settings.json.tmp." + std::to_string(ended_pid()) + ".0";
    const std::string live = "tesk_settings.json.tmp." + std::to_string(::getppid()) + ".3";
    const std::string mine = "tesk_settings.json.tmp." + std::to_string(::getpid()) + ".99";
    // Only the first name should go: the next two carry ids of running processes, "notes" is no
    // process id, and the last belongs to another target file.
    for (const auto& name :
         {dead, live, mine, std::string("tesk_settings.json.tmp.notes"), std::string("other.json.tmp.1.0")}) {
        put(dir.path / name, "{");
    }
    ASSERT_TRUE(write_file_atomically(file, "{}"));
    auto names = names_in(dir.path);
    EXPECT_EQ(std::count(names.begin(), names.end(), dead), 0) << "the killed save's temporary is gone";
    for (const auto& kept : {live, mine, std::string("tesk_settings.json.tmp.notes"), std::string("other.json.tmp.1.0"),
                             std::string("tesk_settings.json")}) {
        EXPECT_EQ(std::count(names.begin(), names.end(), kept), 1) << kept;
    }
}

TEST(ReadSmallFile, RefusesAFileOverTheLimit) {
    TempDir dir;
    put(dir.path / "a", std::string(1000, 'a'));
    // The limit is inclusive: 1000 bytes pass a limit of 1000 and fail one of 999.
    auto fits = read_small_file(dir.path / "a", 1000);
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->size(), 1000u);
    auto too_big = read_small_file(dir.path / "a", 999);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error(), std::errc::file_too_large);
    EXPECT_EQ(read_small_file(dir.path / "missing", 10).error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(read_small_file(dir.path, 10).error(), std::errc::is_a_directory);
}
