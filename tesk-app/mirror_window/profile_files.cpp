/*
 * Saves and loads key-map profiles as JSON files and reports failures as a kind with a text.
 * Saving fills a temporary file and renames it over the target only once it is complete, so a
 * reader finds the old profile or the new one, not a part. Loading checks size, then UTF-8, then
 * JSON, and stops at the first failure.
 */
#include "tesk-app/mirror_window/profile_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

namespace tesk::app::mirror_window {

namespace {

// A read-only file system counts as permission denied, and codes not listed here keep the default
// kind. The path is added to the text only when one is passed.
hid::KeymapIoError io_error(int err, const std::filesystem::path* path = nullptr) {
    const std::error_code ec(err, std::generic_category());
    hid::KeymapIoError e;
    if (ec == std::errc::no_such_file_or_directory)
        e.kind = hid::KeymapIoError::Kind::NotFound;
    else if (ec == std::errc::permission_denied || ec == std::errc::read_only_file_system)
        e.kind = hid::KeymapIoError::Kind::PermissionDenied;
    e.message = fmt::format("{} (os error {})", ec.message(), ec.value());
    if (path) e.message += ": " + display_path(*path);
    return e;
}

bool valid_utf8(const std::string& s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto n = static_cast<std::int32_t>(s.size());
    for (std::int32_t i = 0; i < n;) {
        UChar32 c;
        // U8_NEXT moves `i` past one sequence and makes `c` negative when that sequence is
        // malformed.
        U8_NEXT(p, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

// Together with the process id it keeps temporary names apart; being atomic, it gives two threads
// different numbers.
std::atomic<unsigned> temp_counter{0};

}  // namespace

// File names may hold bytes that are not UTF-8. Valid sequences are copied as they are and
// malformed ones become U+FFFD, so the result can go into a message.
std::string display_path(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto n = static_cast<std::int32_t>(bytes.size());
    std::string out;
    out.reserve(bytes.size());
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0)
            out += "\uFFFD";
        else
            out.append(bytes, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    }
    return out;
}

std::expected<void, hid::KeymapIoError> write_profile_atomically(const hid::KeymapProfile& profile,
                                                                 const std::filesystem::path& path) {
    std::error_code ec;
    // A bare file name has no parent path, so the current folder is named explicitly.
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(io_error(ec.value(), &folder));
    const std::string text = hid::keymap_profile_to_json(profile);
    // Lies in the target's folder because a rename cannot cross file systems. For map.json in
    // process 4120 the first name is .map.json.4120-0.tmp.
    const auto temp = folder / fmt::format(".{}.{}-{}.tmp", path.filename().string(), ::getpid(), temp_counter++);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(io_error(errno, &path));
    std::size_t done = 0;
    int err = 0;
    while (done < text.size()) {
        // A write may take only part of the text, so the loop continues from `done`, and an
        // interrupted call is repeated.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, or a crash could leave the profile's name on incomplete contents.
    // The file is closed even after an error, and `err` keeps the first failure.
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(temp.c_str());
        return std::unexpected(io_error(err, &path));
    }
    return {};
}

std::expected<hid::KeymapProfile, hid::KeymapIoError> read_profile_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(io_error(errno));
    std::string text;
    char buf[16384];
    int err = 0;
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        // Stops reading once the limit is passed, so an oversized file costs at most one buffer
        // more; a file of exactly the limit is still accepted.
        if (text.size() > MAX_IMPORT_BYTES) break;
    }
    ::close(fd);
    if (err) return std::unexpected(io_error(err));
    if (text.size() > MAX_IMPORT_BYTES) {
        return std::unexpected(hid::KeymapIoError{hid::KeymapIoError::Kind::InvalidData,
                                                  fmt::format("key-map file larger than {} bytes", MAX_IMPORT_BYTES)});
    }
    if (!valid_utf8(text)) {
        return std::unexpected(
            hid::KeymapIoError{hid::KeymapIoError::Kind::InvalidData, "stream did not contain valid UTF-8"});
    }
    return hid::keymap_profile_from_json(text);
}

}  // namespace tesk::app::mirror_window
