#include "tesk-vcam/obs_shm.hpp"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tesk-platform/shm/shared_memory.hpp"

using namespace tesk::vcam;
using tesk::platform::shm::SharedMemory;

namespace {

std::string unique_name(const char* what) {
    return std::string("tesk-vcam-test-") + what + "-" + std::to_string(::getpid());
}

// What a reader of the queue sees, read from its own mapping.
struct Reader {
    SharedMemory memory;

    template <typename T>
    T get(std::size_t offset) const {
        T v;
        std::memcpy(&v, memory.data() + offset, sizeof v);
        return v;
    }
    std::uint32_t write_seq() const { return get<std::uint32_t>(0); }
    std::uint32_t read_seq() const { return get<std::uint32_t>(4); }
    std::uint32_t state() const { return get<std::uint32_t>(8); }
    std::uint32_t slot_offset(int k) const { return get<std::uint32_t>(12 + 4 * k); }
    std::uint32_t width() const { return get<std::uint32_t>(28); }
    std::uint32_t height() const { return get<std::uint32_t>(32); }
    std::uint64_t interval() const { return get<std::uint64_t>(40); }
    const std::uint8_t* newest_picture() const {
        return reinterpret_cast<const std::uint8_t*>(memory.data()) + slot_offset(read_seq() % 3) + 8;
    }
};

Reader attach(const std::string& name) {
    auto m = SharedMemory::open_existing(name);
    EXPECT_TRUE(m) << m.error().to_string();
    return Reader{std::move(*m)};
}

std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    std::vector<std::uint8_t> px;
    px.reserve(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) px.insert(px.end(), {b, g, r, 255});
    return px;
}

}  // namespace

TEST(VirtualCamera, OpensTheQueueWithItsHeader) {
    std::string name = unique_name("open");
    auto cam = open_virtual_camera(1081, 2401, 0, name);
    ASSERT_TRUE(cam) << cam.error().to_string();
    EXPECT_EQ(cam->width(), 1080u);
    EXPECT_EQ(cam->height(), 2400u);
    EXPECT_EQ(cam->layout().frame_size, 3'888'000u);
    EXPECT_EQ(cam->layout().total_size, 11'664'192u);

    Reader r = attach(name);
    EXPECT_EQ(r.memory.size(), 11'664'192u);
    EXPECT_EQ(r.state(), CAMERA_STATE_READY);
    EXPECT_EQ(r.write_seq(), 0u);
    EXPECT_EQ(r.read_seq(), 0u);
    EXPECT_EQ(r.slot_offset(0), 96u);
    EXPECT_EQ(r.slot_offset(1), 3'888'128u);
    EXPECT_EQ(r.slot_offset(2), 7'776'160u);
    EXPECT_EQ(r.get<std::uint32_t>(24), 0u);
    EXPECT_EQ(r.width(), 1080u);
    EXPECT_EQ(r.height(), 2400u);
    EXPECT_EQ(r.interval(), 10'000'000u);
    for (std::size_t i = 48; i < 80; ++i) EXPECT_EQ(r.get<std::uint8_t>(i), 0u);
}

TEST(VirtualCamera, ClampsSizeAndRate) {
    std::string name = unique_name("clamp");
    auto cam = open_virtual_camera(7, 3, 144, name);
    ASSERT_TRUE(cam);
    EXPECT_EQ(cam->width(), 16u);
    EXPECT_EQ(cam->height(), 16u);
    EXPECT_EQ(cam->fps(), 60u);
    EXPECT_EQ(attach(name).interval(), 166'666u);
}

TEST(VirtualCamera, ReaderFindsEachFrameInItsSlot) {
    std::string name = unique_name("frames");
    auto cam = open_virtual_camera(32, 16, 30, name);
    ASSERT_TRUE(cam);
    Reader r = attach(name);

    // Frame k has its own blue level; the newest slot must hold exactly that frame.
    for (std::uint32_t k = 1; k <= 4; ++k) {
        auto px = solid(32, 16, static_cast<std::uint8_t>(40 * k), 10, 200);
        ASSERT_TRUE(write_camera_frame(*cam, BgraImage::packed(px, 32, 16)));
        EXPECT_EQ(r.write_seq(), k);
        EXPECT_EQ(r.read_seq(), k);
        EXPECT_EQ(cam->last_seq(), k);
        auto expected = bgra_to_nv12(BgraImage::packed(px, 32, 16), 32, 16);
        const std::uint8_t* slot = r.newest_picture();
        EXPECT_EQ(r.slot_offset(k % 3) + 8,
                  static_cast<std::size_t>(slot - reinterpret_cast<const std::uint8_t*>(r.memory.data())));
        ASSERT_EQ(std::memcmp(slot, expected.data(), expected.size()), 0) << "frame " << k;
    }
    // Frames 1..4 went into slots 1, 2, 0, 1: the timestamps grow in that order.
    auto ts = [&](int k) { return r.get<std::uint64_t>(r.slot_offset(k)); };
    EXPECT_LE(ts(2), ts(0));
    EXPECT_LE(ts(0), ts(1));

    close_virtual_camera(*cam);
    EXPECT_EQ(r.state(), CAMERA_STATE_STOPPING);
    EXPECT_FALSE(SharedMemory::open_existing(name)) << "the name goes with the writer";
}

TEST(VirtualCamera, SizeChangeStopsTheOldQueueAndMakesANewOne) {
    std::string name = unique_name("resize");
    auto cam = open_virtual_camera(640, 480, 60, name);
    ASSERT_TRUE(cam);
    Reader first = attach(name);
    const std::size_t first_size = first.memory.size();

    // Larger, then smaller, then larger again: each frame is written into a queue of its own size,
    // and a reader that still maps the previous queue is told that it stops.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
        {1080, 2400}, {2400, 1080}, {320, 240}, {1080, 2400}, {1080, 2400}};
    std::optional<Reader> previous;
    for (auto [w, h] : sizes) {
        auto px = solid(w, h, 255, 255, 255);
        auto ok = write_camera_frame(*cam, BgraImage::packed(px, w, h));
        ASSERT_TRUE(ok) << w << "x" << h << ": " << ok.error().to_string();
        EXPECT_EQ(cam->width(), w);
        EXPECT_EQ(cam->height(), h);
        EXPECT_EQ(cam->layout().frame_size, std::uint64_t{w} * h * 3 / 2);

        // A reader that opens the name now finds a queue of exactly that size with the frame.
        Reader fresh = attach(name);
        EXPECT_EQ(fresh.state(), CAMERA_STATE_READY);
        EXPECT_EQ(fresh.width(), w);
        EXPECT_EQ(fresh.height(), h);
        EXPECT_EQ(fresh.memory.size(), cam->layout().total_size);
        const std::uint8_t* y = fresh.newest_picture();
        EXPECT_EQ(y[0], 235);
        EXPECT_EQ(y[std::size_t{w} * h - 1], 235);
        if (previous && previous->width() != w) {
            EXPECT_EQ(previous->state(), CAMERA_STATE_STOPPING) << w << "x" << h;
        }
        previous.emplace(std::move(fresh));
    }
    // The first reader's mapping never grew under it, and it was told to stop.
    EXPECT_EQ(first.memory.size(), first_size);
    EXPECT_EQ(first.state(), CAMERA_STATE_STOPPING);
    EXPECT_EQ(first.width(), 640u);
    EXPECT_EQ(previous->state(), CAMERA_STATE_READY) << "the queue in use is not stopped";
    // After a size change the sequence starts again: the repeated last size counts on.
    EXPECT_EQ(cam->last_seq(), 2u);
}

TEST(VirtualCamera, FailedSizeChangeKeepsTheOldQueue) {
    std::string name = unique_name("grow-fails");
    auto cam = open_virtual_camera(16, 16, 30, name);
    ASSERT_TRUE(cam);
    Reader r = attach(name);

    // A file-size limit makes growing the memory fail.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto big = solid(1080, 2400, 0, 0, 0);
    auto failed = write_camera_frame(*cam, BgraImage::packed(big, 1080, 2400));
    auto px = solid(16, 16, 255, 255, 255);
    auto same_size = write_camera_frame(*cam, BgraImage::packed(px, 16, 16));
    ::setrlimit(RLIMIT_FSIZE, &old);

    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, VirtualCameraError::Kind::Init);
    EXPECT_TRUE(failed.error().to_string().starts_with("virtual camera init failed: "));
    EXPECT_EQ(r.state(), CAMERA_STATE_READY);
    EXPECT_EQ(r.width(), 16u);
    EXPECT_EQ(r.height(), 16u);
    // The old queue goes on where it was.
    ASSERT_TRUE(same_size);
    EXPECT_EQ(r.read_seq(), 1u);
    EXPECT_EQ(r.newest_picture()[0], 235);
    // The next frame of the new size tries again.
    ASSERT_TRUE(write_camera_frame(*cam, BgraImage::packed(big, 1080, 2400)));
    EXPECT_EQ(cam->width(), 1080u);
    EXPECT_EQ(attach(name).width(), 1080u);
}

TEST(VirtualCamera, ReplacedCameraLeavesTheNewOneRunning) {
    // A new camera opened while the old one is still held (then dropped) shares its memory:
    // closing the old one must not stop the new one.
    std::string name = unique_name("replace");
    auto old_cam = open_virtual_camera(1080, 2400, 30, name);
    ASSERT_TRUE(old_cam);
    auto new_cam = open_virtual_camera(640, 480, 60, name);
    ASSERT_TRUE(new_cam);
    close_virtual_camera(*old_cam);

    Reader r = attach(name);
    EXPECT_EQ(r.state(), CAMERA_STATE_READY);
    EXPECT_EQ(r.width(), 640u);
    auto px = solid(640, 480, 255, 255, 255);
    ASSERT_TRUE(write_camera_frame(*new_cam, BgraImage::packed(px, 640, 480)));
    EXPECT_EQ(r.read_seq(), 1u);
    EXPECT_EQ(r.newest_picture()[0], 235);

    close_virtual_camera(*new_cam);
    EXPECT_EQ(r.state(), CAMERA_STATE_STOPPING);
    EXPECT_FALSE(SharedMemory::open_existing(name));
}

namespace {

// Runs `body` in a child process and returns its exit status (or -1 when it did not exit).
template <typename F>
int in_child(F body) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

TEST(VirtualCamera, SecondProcessIsRefusedWhileTheFirstWrites) {
    std::string name = unique_name("second-writer");
    auto cam = open_virtual_camera(32, 16, 30, name);
    ASSERT_TRUE(cam);
    auto px = solid(32, 16, 255, 255, 255);
    ASSERT_TRUE(write_camera_frame(*cam, BgraImage::packed(px, 32, 16)));
    EXPECT_TRUE(tesk::platform::shm::NameLock::is_held(name));

    // Another process of ours (a fresh program, not a fork that shares this one's state).
    int outcome = in_child([&] {
        ::setenv("TESK_VCAM_TEST_NAME", name.c_str(), 1);
        ::execl("/proc/self/exe", "obs_shm_test", "--gtest_also_run_disabled_tests",
                "--gtest_filter=VirtualCamera.DISABLED_OpenFromAnotherProcess", static_cast<char*>(nullptr));
        return 9;
    });
    EXPECT_EQ(outcome, 0) << "1: opened, 2: refused with another text";

    // The first writer's queue is untouched and goes on.
    Reader r = attach(name);
    EXPECT_EQ(r.state(), CAMERA_STATE_READY);
    EXPECT_EQ(r.read_seq(), 1u);
    ASSERT_TRUE(write_camera_frame(*cam, BgraImage::packed(px, 32, 16)));
    EXPECT_EQ(r.read_seq(), 2u);
    close_virtual_camera(*cam);
    EXPECT_FALSE(tesk::platform::shm::NameLock::is_held(name));
}

// Run by SecondProcessIsRefusedWhileTheFirstWrites in a process of its own.
TEST(VirtualCamera, DISABLED_OpenFromAnotherProcess) {
    const char* name = std::getenv("TESK_VCAM_TEST_NAME");
    ASSERT_NE(name, nullptr);
    auto other = open_virtual_camera(32, 16, 30, name);
    if (other) ::_exit(1);
    ::_exit(other.error().kind == VirtualCameraError::Kind::Init &&
                    other.error().to_string() ==
                        "virtual camera init failed: virtual camera already in use by another process"
                ? 0
                : 2);
}

TEST(VirtualCamera, QueueOfADeadWriterIsTakenOver) {
    std::string name = unique_name("dead-writer");
    // The writer dies without closing: its queue stays "ready" under the name.
    int outcome = in_child([&] {
        auto cam = open_virtual_camera(32, 16, 30, name);
        if (!cam) return 1;
        auto px = solid(32, 16, 0, 0, 0);
        if (!write_camera_frame(*cam, BgraImage::packed(px, 32, 16))) return 2;
        ::raise(SIGKILL);
        return 3;
    });
    ASSERT_EQ(outcome, -1) << "the child was to die by SIGKILL";
    Reader dead = attach(name);
    EXPECT_EQ(dead.state(), CAMERA_STATE_READY);
    EXPECT_FALSE(tesk::platform::shm::NameLock::is_held(name)) << "a reader tells the writer is gone";

    auto cam = open_virtual_camera(64, 32, 30, name);
    ASSERT_TRUE(cam) << cam.error().to_string();
    EXPECT_TRUE(tesk::platform::shm::NameLock::is_held(name));
    EXPECT_EQ(dead.state(), CAMERA_STATE_STOPPING) << "the dead writer's reader is sent to the new queue";
    Reader r = attach(name);
    EXPECT_EQ(r.width(), 64u);
    EXPECT_EQ(r.state(), CAMERA_STATE_READY);
}
