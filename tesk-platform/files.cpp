/*
 * Replaces files whole and reads small files under a size cap. A write first clears temporaries
 * left by processes that have ended, then fills a fresh temporary in the same folder, flushes it
 * and renames it over the target. The temporary's name carries the process id, which is what lets
 * a later write tell an abandoned one from one still in use. System failures come back as error
 * codes taken from errno, so each is captured before any cleanup call can change errno.
 */
#include "tesk-platform/files.hpp"

#include <atomic>
#include <cerrno>
#include <charconv>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesk::platform {
namespace {

namespace fs = std::filesystem;

// Call this directly after the failing call, since any later system call may overwrite errno.
std::error_code last_error() {
    return {errno, std::generic_category()};
}

// The whole text must be a number that fits: "12" passes, while "12a", an empty text and an
// overflowing value are refused.
bool parse_number(std::string_view text, long& out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
}

// "<prefix><pid>.<n>" whose process no longer runs.
bool is_stale_temporary(std::string_view name, std::string_view prefix) {
    // For the prefix "keys.tmp." the name "keys.tmp.4242.0" leaves "4242.0", which splits into pid
    // 4242 and n 0.
    if (!name.starts_with(prefix)) return false;
    name.remove_prefix(prefix.size());
    const auto dot = name.find('.');
    long pid = 0, n = 0;
    if (dot == std::string_view::npos || !parse_number(name.substr(0, dot), pid) ||
        !parse_number(name.substr(dot + 1), n) || pid <= 0) {
        return false;
    }
    if (pid == ::getpid()) return false;  // this process may be writing it right now
    // Signal 0 delivers nothing and only tests whether the process exists. A refusal with EPERM
    // means it runs under another user, so only ESRCH counts as gone.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Cleanup is best effort: a folder that cannot be listed or a file that cannot be removed does not
// stop the write that follows.
void remove_stale_temporaries(const fs::path& path) {
    const std::string prefix = temporary_file_prefix(path);
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_stale_temporary(name, prefix)) continue;
        std::error_code ignored;
        if (it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
    }
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // A write may take fewer bytes than offered, so the part taken is dropped from the view
        // and the rest is offered again.
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

std::string temporary_file_prefix(const fs::path& path) {
    return path.filename().string() + ".tmp.";
}

std::expected<void, std::error_code> write_file_atomically(const fs::path& path, std::string_view bytes) {
    // Together with the pid this gives concurrent writes within the process different temporary
    // names.
    static std::atomic<unsigned> counter{0};
    remove_stale_temporaries(path);

    struct stat old {};
    const bool had_old = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    fs::path temp = path;
    temp.replace_filename(temporary_file_prefix(path) + std::to_string(::getpid()) + "." +
                          std::to_string(counter.fetch_add(1)));

    // O_EXCL makes the open fail when the name already exists, so no other file is ever written
    // into.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          had_old ? (old.st_mode & 0777) : 0666);
    if (fd < 0) return std::unexpected(last_error());
    // Usable only while fd is open. The error is passed in already captured, because close and
    // unlink may change errno.
    auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(ec);
    };
    if (had_old) {
        // The umask may have taken bits away: the new file gets exactly the old one's mode.
        // Owner and group only where the process may give them away (root, or the same owner).
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        // This comes after fchown because a change of owner can clear the set-user-ID and
        // set-group-ID bits, which the mask 07777 includes.
        if (::fchmod(fd, old.st_mode & 07777) != 0) return fail(last_error());
    }
    if (auto ok = write_all(fd, bytes); !ok) return fail(ok.error());
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete contents.
    if (::fsync(fd) != 0) return fail(last_error());
    // The descriptor must not be closed a second time, so this branch only unlinks and does not go
    // through fail.
    if (::close(fd) != 0) {
        const auto ec = last_error();
        ::unlink(temp.c_str());
        return std::unexpected(ec);
    }
    // Both names lie in the same folder, which lets rename replace the target in one step.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const auto ec = last_error();
        ::unlink(temp.c_str());
        return std::unexpected(ec);
    }
    // The rename itself becomes durable with the folder.
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // The new contents are already in place here, so a folder that cannot be opened or flushed is
    // not reported as a failure.
    if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

std::expected<std::string, std::error_code> read_small_file(const fs::path& path, std::size_t max_size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    struct stat st {};
    // Asking the open descriptor rather than the path ensures that the checks concern the very
    // file being read.
    if (::fstat(fd, &st) != 0) {
        const auto ec = last_error();
        ::close(fd);
        return std::unexpected(ec);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    }
    // The test for a positive size comes before the cast to unsigned. With a limit of 100, a file
    // of 100 bytes passes and one of 101 is refused.
    if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > max_size) {
        ::close(fd);
        return std::unexpected(std::make_error_code(std::errc::file_too_large));
    }
    // Read at most one byte past the limit: a file that grows meanwhile (or reports no size) is
    // still refused when it is too large.
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const auto ec = last_error();
            ::close(fd);
            return std::unexpected(ec);
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > max_size) {
            ::close(fd);
            return std::unexpected(std::make_error_code(std::errc::file_too_large));
        }
    }
    ::close(fd);
    return text;
}

}  // namespace tesk::platform
