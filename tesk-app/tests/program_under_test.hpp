#pragma once
// The real tesk-halvane executable started by an end-to-end test: its own folder (its output
// goes to stdout.log there) and environment, ended when the test is done with it. The test
// defines TESK_HALVANE_PATH.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tesk::app::testing {

using namespace std::chrono_literals;

inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The whole file; empty when it cannot be read. A /proc file of a process that ends while it is
// read fails in the read (ESRCH), which the stream buffer reports by throwing.
inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    try {
        return {std::istreambuf_iterator<char>(in), {}};
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

// The executable as this test runs it: a link to the built one inside the test's folder. The
// program keeps its settings, key map and icon cache beside itself, so the test starts from none
// of those left by a developer's own run of the build, or by a test running beside it.
inline std::filesystem::path own_executable(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    const fs::path built = TESK_HALVANE_PATH;
    const fs::path own = root / "bin" / built.filename();
    std::error_code ec;
    if (fs::exists(own, ec)) return own;
    fs::create_directories(own.parent_path(), ec);
    fs::create_hard_link(built, own, ec);
    if (ec) fs::copy_file(built, own, fs::copy_options::overwrite_existing, ec);
    EXPECT_FALSE(ec) << "cannot place the executable in " << own << ": " << ec.message();
    return own;
}

// A running tesk-halvane with its own folder, scenario and environment.
class Program {
public:
    Program(const std::filesystem::path& root, std::map<std::string, std::string> env) : root_(root) {
        std::vector<std::string> entries;
        for (char** e = environ; *e; ++e) {
            std::string kv(*e);
            const auto name = kv.substr(0, kv.find('='));
            if (!env.contains(name)) entries.push_back(kv);
        }
        for (auto& [k, v] : env)
            if (!v.empty()) entries.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& s : entries) envp.push_back(s.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        const std::string out = (root / "stdout.log").string();
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        std::string exe = own_executable(root).string();
        char* argv[] = {exe.data(), nullptr};
        EXPECT_EQ(posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Program() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // The exit status, once the process ended within the limit.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > end) return std::nullopt;
            std::this_thread::sleep_for(50ms);
        }
    }
    pid_t pid() const { return pid_; }
    std::string log() const { return read_text(root_ / "stdout.log"); }

private:
    std::filesystem::path root_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

}  // namespace tesk::app::testing
