// Placement of the device-side server archive.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "tesk-app/workspace/archive.hpp"

namespace tesk::app::workspace {
namespace {

namespace fs = std::filesystem;

// Checks which path place_server_archive returns and what it leaves on disk, with its sources
// pointed into a temporary folder made anew for each test. SetUp supplies a patterned archive, a
// data folder and an empty executable folder, so the per-user copy is the result until a test
// changes something. The tests then alter the sources or the files and compare the returned path,
// and where it matters the bytes, mode or write time.
class ArchivePlacement : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run in parallel out of each other's
        // folder.
        root = fs::temp_directory_path() / ("tesk-archive-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "data");
        fs::create_directories(root / "exe");
        bytes.resize(32547);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
        search.embedded = bytes;
        search.local_app_data = root / "data";
        search.exe_dir = root / "exe";
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path copy() const { return root / "data" / "Tesk" / "tesk-server.jar"; }
    std::vector<std::uint8_t> read(const fs::path& p) const {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path root;
    std::vector<std::uint8_t> bytes;
    ArchiveSearch search;
};

TEST_F(ArchivePlacement, EnvironmentPathOnlyWhenItNamesAFile) {
    std::ofstream(root / "mine.jar") << "x";
    search.env_server_path = (root / "mine.jar").string();
    // The embedded archive is available here too, so this shows that a usable environment path
    // comes before the copy.
    EXPECT_EQ(place_server_archive(search), root / "mine.jar");
    // A folder, a missing file, an empty value and text that is not UTF-8 fall through to
    // the per-user copy.
    for (std::string v :
         {root.string(), (root / "missing.jar").string(), std::string(), (root / "\xff\xfe.jar").string()}) {
        // The file with the bad name really exists, so it is refused for its name and not because
        // it is missing.
        if (v.find('\xff') != std::string::npos) std::ofstream(v) << "x";
        search.env_server_path = v;
        EXPECT_EQ(place_server_archive(search), copy()) << v;
    }
}

TEST_F(ArchivePlacement, CopyIsOwnerOnlyAndKeptWhenIdentical) {
    ASSERT_EQ(place_server_archive(search), copy());
    EXPECT_EQ(read(copy()), bytes);
    struct stat st {};
    ASSERT_EQ(::stat((root / "data" / "Tesk").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // An identical copy is not rewritten.
    const auto t0 = fs::last_write_time(copy());
    // Moving the time back an hour makes a rewrite visible even where file times are coarse. The
    // value is read back afterwards because the file system may round what was set.
    fs::last_write_time(copy(), t0 - std::chrono::hours(1));
    const auto old = fs::last_write_time(copy());
    ASSERT_EQ(place_server_archive(search), copy());
    EXPECT_EQ(fs::last_write_time(copy()), old);
    // One differing byte is rewritten.
    {
        // Opening for both reading and writing keeps the rest of the file. The size stays 32547,
        // so comparing sizes alone would miss the change: byte 1000 goes from 0x58 to 0xa7.
        std::fstream f(copy(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(1000);
        f.put(static_cast<char>(bytes[1000] ^ 0xff));
    }
    ASSERT_EQ(place_server_archive(search), copy());
    EXPECT_EQ(read(copy()), bytes);
    EXPECT_NE(fs::last_write_time(copy()), old);
}

TEST_F(ArchivePlacement, NoLinkIsFollowed) {
    fs::create_directories(root / "elsewhere");
    // The link stands where the per-user folder would be, so a copy made through it would land in
    // the other folder.
    fs::create_directory_symlink(root / "elsewhere", root / "data" / "Tesk");
    EXPECT_NE(place_server_archive(search), copy());
    EXPECT_FALSE(fs::exists(root / "elsewhere" / "tesk-server.jar"));
}

TEST_F(ArchivePlacement, FallsBackBesideTheExecutableThenToTheRelativePath) {
    search.embedded = {};  // no embedded archive: no copy at all
    EXPECT_EQ(place_server_archive(search), fs::path("tools/tesk-server.jar"));
    EXPECT_FALSE(fs::exists(copy()));
    fs::create_directories(root / "exe" / "tools");
    std::ofstream(root / "exe" / "tools" / "tesk-server.jar") << "x";
    EXPECT_EQ(place_server_archive(search), root / "exe" / "tools" / "tesk-server.jar");
    // Both candidates exist now, so this fixes their order: directly beside the executable comes
    // before its tools folder.
    std::ofstream(root / "exe" / "tesk-server.jar") << "x";
    EXPECT_EQ(place_server_archive(search), root / "exe" / "tesk-server.jar");
    // A folder that cannot be written also falls through.
    search.embedded = bytes;
    // This path runs through a regular file, so creating the folder fails whatever rights the test
    // runs with.
    search.local_app_data = root / "exe" / "tesk-server.jar" / "sub";
    EXPECT_EQ(place_server_archive(search), root / "exe" / "tesk-server.jar");
}

}  // namespace
}  // namespace tesk::app::workspace
