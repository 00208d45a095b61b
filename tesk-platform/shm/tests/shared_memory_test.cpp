/*
 * Exercises SharedMemory on the real /dev/shm: sharing between mappings, growth, and the errors
 * for a wrong mode, a foreign owner and a missing object. Names combine a label for the test with
 * the process id, so that parallel runs do not meet. The objects to be refused are made with plain
 * shm_open calls, since create would give them mode 0600 and the current owner.
 */
#include "tesk-platform/shm/shared_memory.hpp"

#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace shm = tesk::platform::shm;

namespace {

std::string unique_name(const char* what) {
    return std::string("tesk-shm-test-") + what + "-" + std::to_string(::getpid());
}

// Declared before the mappings in a test, so it is destroyed after them, and it removes the name
// even when an ASSERT returns early.
struct Removed {
    std::string name;
    ~Removed() { shm::SharedMemory::remove(name); }
};

mode_t mode_of(const std::string& name) {
    struct stat st {};
    std::string path = "/dev/shm/" + name;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

}  // namespace

TEST(SharedMemory, CreatedOwnerOnlyAndSharedBetweenMappings) {
    Removed r{unique_name("share")};
    ::mode_t old = ::umask(0);  // a permissive umask must not widen the mode
    auto a = shm::SharedMemory::create(r.name, 4096);
    ::umask(old);
    ASSERT_TRUE(a) << a.error().to_string();
    EXPECT_EQ(mode_of(r.name), 0600u);
    auto b = shm::SharedMemory::open_existing(r.name);
    ASSERT_TRUE(b) << b.error().to_string();
    EXPECT_EQ(b->size(), 4096u);
    std::memcpy(a->data() + 100, "frame", 5);
    EXPECT_EQ(std::memcmp(b->data() + 100, "frame", 5), 0);
}

TEST(SharedMemory, GrowKeepsContentsAndReopensLarger) {
    Removed r{unique_name("grow")};
    auto a = shm::SharedMemory::create(r.name, 64);
    ASSERT_TRUE(a);
    std::memcpy(a->data(), "head", 4);
    ASSERT_TRUE(a->grow(1 << 20));
    EXPECT_EQ(a->size(), 1u << 20);
    EXPECT_EQ(std::memcmp(a->data(), "head", 4), 0);
    // A second create on the existing, larger object maps all of it.
    auto b = shm::SharedMemory::create(r.name, 64);
    ASSERT_TRUE(b);
    // The 64 bytes asked for are fewer than the 1048576 present, so the object is neither grown
    // nor cut.
    EXPECT_EQ(b->size(), 1u << 20);
}

TEST(SharedMemory, RefusesAnObjectOthersCanReach) {
    Removed r{unique_name("planted")};
    std::string pname = "/" + r.name;
    int fd = ::shm_open(pname.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // Set separately because the umask could take bits away from a mode passed to shm_open, while
    // fchmod applies it in full.
    ASSERT_EQ(::fchmod(fd, 0666), 0);
    ASSERT_EQ(::ftruncate(fd, 4096), 0);
    ::close(fd);
    auto a = shm::SharedMemory::create(r.name, 4096);
    ASSERT_FALSE(a);
    EXPECT_NE(a.error().to_string().find("mode 0666, expected 0600"), std::string::npos) << a.error().to_string();
    EXPECT_FALSE(shm::SharedMemory::open_existing(r.name));
}

TEST(SharedMemory, RefusesAnObjectOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand an object to another user";
    Removed r{unique_name("foreign")};
    std::string pname = "/" + r.name;
    int fd = ::shm_open(pname.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // A group of -1 leaves the group alone. The mode stays 0600, so only the owner test can refuse
    // this object.
    ASSERT_EQ(::fchown(fd, 54321, static_cast<gid_t>(-1)), 0);
    ::close(fd);
    auto a = shm::SharedMemory::create(r.name, 4096);
    ASSERT_FALSE(a);
    EXPECT_NE(a.error().to_string().find("belongs to another user (uid 54321)"), std::string::npos)
        << a.error().to_string();
}

TEST(SharedMemory, MissingObjectIsAnError) {
    auto a = shm::SharedMemory::open_existing(unique_name("missing"));
    ASSERT_FALSE(a);
    EXPECT_NE(a.error().to_string().find("No such file or directory (0x00000002)"), std::string::npos)
        << a.error().to_string();
}
