/*
 * Runs real system programs to check how commands and children are started, read, timed out,
 * cancelled and collected. Tests of a single command go through a helper that spawns it on a
 * Runtime and blocks for the result, while tests of a long-lived child hold a Child and watch it
 * from the test thread. Where a process must be gone, its pid is learned first and /proc is then
 * polled until no entry is left. The polls are bounded, so a process that stays shows up as a
 * failed check and not as a hang.
 */
#include "tesk-runtime/process.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tesk-runtime/race.hpp"
#include "tesk-runtime/runtime.hpp"

namespace tesk::runtime {
namespace {

using namespace std::chrono_literals;

// Blocks the test thread until the command has ended. The value() call unwraps the task's own
// result; what is returned is the command's result, which can still be an error that the test has
// to check.
std::expected<CommandOutput, ProcessError> run(Runtime& rt, std::filesystem::path program,
                                               std::vector<std::string> args, CommandOptions options = {}) {
    return rt.spawn(run_command(std::move(program), std::move(args), std::move(options))).wait().value();
}

TEST(Process, CollectsOutputAndExitCode) {
    Runtime rt({.worker_threads = 2});
    auto r = run(rt, "/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_EQ(r->out, "out\n");
    EXPECT_EQ(r->err, "err\n");

    // Arguments are passed as they are, never through a shell.
    auto literal = run(rt, "/usr/bin/printf", {"%s|", "a;echo x", "$(id)", "'q'"});
    // printf repeats its format for each argument left, so three arguments give three pieces that
    // end in "|". A shell would have split at the semicolon and run the id command.
    EXPECT_EQ(literal->out, "a;echo x|$(id)|'q'|");

    // Standard input is the null device: cat ends at once.
    auto cat = run(rt, "/bin/cat", {});
    EXPECT_EQ(cat->exit_code, 0);
    EXPECT_EQ(cat->out, "");

    // The quoted variable is expanded by the child's shell, so the output proves that the value
    // was in the child's environment.
    auto env = run(rt, "/bin/sh", {"-c", "printf %s \"$TESK_T\""}, {.env = {{"TESK_T", "v1"}}});
    EXPECT_EQ(env->out, "v1");
    auto cwd = run(rt, "/bin/pwd", {}, {.cwd = std::filesystem::path("/tmp")});
    EXPECT_EQ(cwd->out, "/tmp\n");
}

// A child gets descriptors 0 to 2 only: ones this program holds without close-on-exec (a
// library's, or one opened a moment before it could be marked) do not reach it.
TEST(Process, ChildrenGetOnlyTheStandardDescriptors) {
    int leaky[2];
    ASSERT_EQ(::pipe(leaky), 0);  // without O_CLOEXEC
    Runtime rt({.worker_threads = 2});
    // Prints one word per descriptor, in the order 0, 1, 2, read end, write end. The bracket test
    // is built into the shell, so /proc/self is the shell that was started and not a further
    // child.
    const std::string probe = "for n in 0 1 2 " + std::to_string(leaky[0]) + " " + std::to_string(leaky[1]) +
                              "; do [ -e /proc/self/fd/$n ] && printf 'open '; [ -e /proc/self/fd/$n ] || printf "
                              "'closed '; done";
    auto r = run(rt, "/bin/sh", {"-c", probe});
    ::close(leaky[0]);
    ::close(leaky[1]);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->out, "open open open closed closed ");
}

// Each stream carries far more than a pipe buffers. A reader that drained standard output to its
// end before touching standard error would hang: the child blocks on the full error pipe and never
// closes its output. Standard output adds up to 3000000 + 1000000 bytes.
TEST(Process, LargeOutputsOnBothStreamsDoNotDeadlock) {
    Runtime rt({.worker_threads = 2});
    auto r = run(rt, "/bin/sh",
                 {"-c", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2; head -c 1000000 /dev/zero"});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->out.size(), 4000000u);
    EXPECT_EQ(r->err.size(), 3000000u);
}

TEST(Process, StartFailuresAreTyped) {
    Runtime rt({.worker_threads = 2});
    auto missing = run(rt, "/nonexistent/tool", {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ProcessError::Kind::NotFound);

    const auto file = std::filesystem::temp_directory_path() / ("tesk-noexec-" + std::to_string(::getpid()));
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before it is run.
    std::ofstream(file) << "#!/bin/sh\necho hi\n";
    // Without an execute bit the file exists but cannot be started, which must be told apart from
    // a missing one.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto noexec = run(rt, file, {});
    std::filesystem::remove(file);
    ASSERT_FALSE(noexec.has_value());
    EXPECT_EQ(noexec.error().kind, ProcessError::Kind::NotExecutable);
}

TEST(Process, TimeoutKillsTheChildAndWhatItStarted) {
    Runtime rt({.worker_threads = 2});
    const auto t0 = std::chrono::steady_clock::now();
    // The background sleep keeps the output pipes open unless the whole group is killed.
    auto r = run(rt, "/bin/sh", {"-c", "sleep 30 & sleep 30"}, {.timeout = 200ms});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ProcessError::Kind::TimedOut);
    // Far below the 30 s of the sleeps, so waiting for either of them to end by itself fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

TEST(Process, ChildLinesGoToCallbacksAndKillEndsIt) {
    Runtime rt({.worker_threads = 2});
    std::mutex m;
    std::vector<std::string> out, err;
    auto child = Child::spawn(
        rt.executor(), "/bin/sh", {"-c", "echo one; echo two >&2; printf 'three'; exec sleep 30"},
        [&](std::string_view l) {
            std::lock_guard g(m);
            out.emplace_back(l);
        },
        [&](std::string_view l) {
            std::lock_guard g(m);
            err.emplace_back(l);
        });
    ASSERT_TRUE(child.has_value());
    EXPECT_GT(child->pid(), 0);
    // Gives both lines up to about 2 s to arrive. The lock is released before each pause so that
    // the callbacks can get in.
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard g(m);
            if (!out.empty() && !err.empty()) break;
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(child->running());
    child->kill();
    auto code = rt.spawn([](Child& c) -> Task<int> { co_return co_await c.wait(); }(*child)).wait();
    // Death by a signal is reported the way shells do it, as 128 plus the signal number: SIGKILL
    // is 9, which gives 137.
    EXPECT_EQ(code.value(), 128 + 9);
    EXPECT_FALSE(child->running());
    std::lock_guard g(m);
    // Only a lower bound, since "three" has no newline and the test leaves open whether an
    // unfinished line is delivered.
    ASSERT_GE(out.size(), 1u);
    EXPECT_EQ(out[0], "one");
    EXPECT_EQ(err, std::vector<std::string>{"two"});
}

// The state letter of a process in /proc ('Z' for a zombie), or 0 when there is none.
char process_state(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The program name stands in parentheses and may itself contain ")" or spaces, so the search
    // runs from the end. In "12 (sh) S 1" the state letter is two characters past the last ")". A
    // process that is gone gives an empty text and so 0.
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// Polls for about 2 s and gives -1 if no pid turns up. The shell creates the file before echo
// fills it, so an empty file means "not yet" just as a missing one does.
int read_pid(const std::filesystem::path& file) {
    for (int i = 0; i < 200; ++i) {
        std::ifstream in(file);
        int pid = 0;
        if (in >> pid && pid > 0) return pid;
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

// Takes the script by value so that the coroutine's frame owns it for as long as the task lives.
Task<void> run_script(std::string script) {
    std::filesystem::path sh = "/bin/sh";
    std::vector<std::string> args{"-c", std::move(script)};
    (void)co_await run_command(std::move(sh), std::move(args));
}

// The limit of 300 ms falls within the script's one-second sleep, before the touch. The result is
// false when the limit came first.
Task<bool> run_for_a_moment(std::string script) {
    co_return co_await with_timeout(run_script(std::move(script)), 300ms);
}

TEST(Process, CancelledCommandIsKilledAndReaped) {
    const auto dir = std::filesystem::temp_directory_path() / ("tesk-cancel-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto pid_file = dir / "pid";
    const auto late = dir / "late";
    // A command that would still act after its caller gave up on it (a heartbeat's touch).
    const std::string script = "echo $$ > '" + pid_file.string() + "'; sleep 1; touch '" + late.string() + "'";

    for (const bool shutdown : {false, true}) {
        SCOPED_TRACE(shutdown ? "runtime shut down" : "raced against a time-out");
        // A file left by the first pass would be taken for the second command's pid.
        std::filesystem::remove(pid_file);
        int pid = -1;
        {
            Runtime rt({.worker_threads = 2});
            auto handle = rt.spawn(run_for_a_moment(script));
            pid = read_pid(pid_file);
            ASSERT_GT(pid, 0);
            // Shutting down drops the task with the command still running.
            if (!shutdown) {
                EXPECT_EQ(handle.wait().value(), false);
            }
        }
        // Killed and collected: neither running nor a zombie.
        for (int i = 0; i < 100 && process_state(pid) != 0; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(process_state(pid), 0) << "state " << process_state(pid);
    }
    // The shell itself would do the late touch: with it gone, nothing can still do it.
    EXPECT_FALSE(std::filesystem::exists(late)) << "the cut-off command went on after its caller had left";
    std::filesystem::remove_all(dir);
}

TEST(Process, DroppedChildIsReapedAtShutdown) {
    int pid = -1;
    {
        Runtime rt({.worker_threads = 2});
        auto child = Child::spawn(rt.executor(), "/bin/sleep", {"30"}, {}, {});
        ASSERT_TRUE(child.has_value());
        pid = child->pid();
        // Called by hand because child is declared after rt and would be destroyed before it: here
        // the runtime shuts down while the Child object still exists. The pid is copied out
        // beforehand for the check that follows.
        rt.shutdown();
    }
    for (int i = 0; i < 100 && process_state(pid) != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(process_state(pid), 0) << "state " << process_state(pid);
}

}  // namespace
}  // namespace tesk::runtime
