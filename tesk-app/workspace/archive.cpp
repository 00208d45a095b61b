/*
 * Chooses the path of the server archive by trying a fixed list of places and returning the first
 * that fits. from_process gathers the inputs from the environment, the platform folders and the
 * embedded bytes. place_server_archive then uses just those inputs and the file system, so a
 * caller can fill an ArchiveSearch by hand. For the embedded copy it opens a private folder first,
 * and the compare and write steps work relative to that descriptor, which the caller closes.
 */
#include "tesk-app/workspace/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "tesk-app/shell/assets.hpp"
#include "tesk-platform/paths.hpp"

namespace tesk::app::workspace {

namespace fs = std::filesystem;

namespace {

// Reads a lead byte, derives how many continuation bytes must follow, and checks that each has the
// top bits 10. For E2 82 AC the lead gives n = 2, both followers pass, and i moves on by 3. An
// empty string passes.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        if (c < 0x80)
            n = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            n = 1;
        else if ((c >> 4) == 0xE)
            n = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            n = 3;
        else
            return false;
        // A sequence cut off at the end fails here, which keeps s[i + k] in range: for E2 82
        // alone, 0 + 2 >= 2.
        if (i + n >= s.size() && n > 0) return false;
        for (std::size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        i += n + 1;
    }
    return true;
}

bool regular_file(const fs::path& p) {
    std::error_code ec;
    // With the error_code overload a missing or unreadable path gives false instead of an
    // exception.
    return fs::is_regular_file(p, ec);
}

// Opens `dir` (created owner-only when missing) without following a link at its last step.
int open_private_dir(const fs::path& base, const std::string& name) {
    std::error_code ec;
    fs::create_directories(base, ec);
    const int base_fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base_fd < 0) return -1;
    // An existing entry is accepted at this point; the openat below decides whether it is a real
    // directory.
    if (::mkdirat(base_fd, name.c_str(), 0700) != 0 && errno != EEXIST) {
        ::close(base_fd);
        return -1;
    }
    const int fd = ::openat(base_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(base_fd);
    if (fd < 0) return -1;
    struct stat st {};
    // The owner is checked on the open descriptor, so the answer concerns the very folder used
    // afterwards.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid()) {
        ::close(fd);
        return -1;
    }
    // Mode 0755 has 055 under this mask and is narrowed to 0700.
    if ((st.st_mode & 077) != 0) (void)::fchmod(fd, 0700);
    return fd;
}

bool same_content(int dir_fd, const char* name, std::span<const std::uint8_t> bytes) {
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) == bytes.size();
    std::vector<std::uint8_t> buf(64 * 1024);
    std::size_t off = 0;
    while (same) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            same = false;
            break;
        }
        if (n == 0) break;
        // The length test must come before memcmp: a file that grew after fstat would otherwise be
        // compared past the end of `bytes`.
        if (off + static_cast<std::size_t>(n) > bytes.size() ||
            std::memcmp(buf.data(), bytes.data() + off, static_cast<std::size_t>(n)) != 0)
            same = false;
        off += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Catches a file that ended early although every chunk read did match.
    return same && off == bytes.size();
}

// Writes the bytes to a temporary file in the folder and renames it over `name`.
bool write_copy(int dir_fd, const char* name, std::span<const std::uint8_t> bytes) {
    // The process id keeps two running instances from writing to the same temporary file.
    const std::string tmp = std::string(name) + ".tmp." + std::to_string(::getpid());
    const int fd = ::openat(dir_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t off = 0;
    bool ok = true;
    while (off < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n <= 0) {
            ok = false;
            break;
        }
        off += static_cast<std::size_t>(n);
    }
    // The call stands left of && so that fsync, and close after it, run even when a write has
    // failed; swapped, a failure would leak the descriptor.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::renameat(dir_fd, tmp.c_str(), dir_fd, name) == 0;
    if (!ok) ::unlinkat(dir_fd, tmp.c_str(), 0);
    return ok;
}

}  // namespace

ArchiveSearch ArchiveSearch::from_process() {
    ArchiveSearch s;
    if (const char* v = std::getenv("TESK_SERVER_PATH")) s.env_server_path = std::string(v);
    s.embedded = shell::embedded_server_archive();
    s.local_app_data = platform::local_app_data_dir();
    if (!s.local_app_data) s.local_app_data = fs::temp_directory_path();
    s.exe_dir = platform::executable_dir();
    return s;
}

fs::path place_server_archive(const ArchiveSearch& s) {
    if (s.env_server_path && !s.env_server_path->empty() && valid_utf8(*s.env_server_path) &&
        regular_file(*s.env_server_path))
        return fs::path(*s.env_server_path);
    if (!s.embedded.empty() && s.local_app_data) {
        const int dir = open_private_dir(*s.local_app_data, "Tesk");
        if (dir >= 0) {
            const bool ok =
                same_content(dir, "tesk-server.jar", s.embedded) || write_copy(dir, "tesk-server.jar", s.embedded);
            ::close(dir);
            // When the copy fails, control falls through to the executable's folder.
            if (ok) return *s.local_app_data / "Tesk" / "tesk-server.jar";
        }
    }
    if (s.exe_dir) {
        if (regular_file(*s.exe_dir / "tesk-server.jar")) return *s.exe_dir / "tesk-server.jar";
        if (regular_file(*s.exe_dir / "tools" / "tesk-server.jar")) return *s.exe_dir / "tools" / "tesk-server.jar";
    }
    return fs::path("tools/tesk-server.jar");
}

}  // namespace tesk::app::workspace
