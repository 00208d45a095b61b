/*
 * Chooses the folder for pulled files, cleans names that come from the phone and claims free local
 * names. A phone's name should pass through safe_file_name before a reserve function joins it to a
 * folder, because the reserve functions do not check it for separators. Both of them claim a name
 * by creating the entry, so the returned path already exists when the caller gets it.
 */
#include "tesk-adb/local_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "tesk-adb/text.hpp"
#include "tesk-platform/paths.hpp"

namespace tesk::adb {

std::string path_text(const std::filesystem::path& path) {
    return decode_utf8_lossy(path.native());
}

std::filesystem::path download_folder() {
    const char* profile = std::getenv("USERPROFILE");
    if (profile != nullptr && *profile != '\0' && is_valid_utf8(profile))
        return std::filesystem::path(profile) / "Downloads" / "Tesk Halvane";
    // Only an unset or empty USERPROFILE asks the platform; one that is set but not valid UTF-8
    // goes on to the relative folder.
    if (profile == nullptr || *profile == '\0') {
        if (auto downloads = platform::downloads_dir()) return *downloads / "Tesk Halvane";
    }
    return "downloads";
}

std::string safe_file_name(std::string_view name, std::string_view fallback) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        // Where char is signed, the bytes of non-ASCII letters are negative and would count as
        // control characters without this cast.
        auto u = static_cast<unsigned char>(c);
        // Separators of either platform, a drive or stream colon, and control characters.
        if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F)
            out += '_';
        else
            out += c;
    }
    out = decode_utf8_lossy(out);
    // Tested after the replacements: "a/b:c" gives "a_b_c", while ".." has nothing to replace and
    // would still name the parent folder.
    if (out.empty() || out == "." || out == "..") return std::string(fallback);
    return out;
}

std::expected<std::filesystem::path, AdbError> reserve_local_file(const std::filesystem::path& folder,
                                                                  std::string_view name) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);  // a failure shows up when the file is made
    std::filesystem::path base(name);
    // Only the last extension is split off, so a second "x.tar.gz" becomes "x.tar (1).gz".
    std::string stem = base.stem().string(), ext = base.extension().string();
    if (stem.empty()) {  // ".profile" style names: keep them whole
        stem = std::string(name);
        ext.clear();
    }
    for (int n = 0; n < 10000; ++n) {
        std::filesystem::path candidate =
            folder / (n == 0 ? std::string(name) : fmt::format("{} ({}){}", stem, n, ext));
        // O_EXCL makes the check and the creation one step, so two callers can never be given the
        // same file. The empty file stays behind as the claim on the name.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        // Only a taken name is worth another number; a missing folder or a lack of permission
        // would fail for each of them.
        if (errno != EEXIST)
            return std::unexpected(AdbError::io(fmt::format("{}: {}", path_text(candidate), std::strerror(errno))));
    }
    return std::unexpected(AdbError::io(fmt::format("{}: no free file name", path_text(folder / std::string(name)))));
}

std::expected<std::filesystem::path, AdbError> reserve_local_folder(const std::filesystem::path& folder,
                                                                    std::string_view name) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    for (int n = 0; n < 10000; ++n) {
        std::filesystem::path candidate = folder / (n == 0 ? std::string(name) : fmt::format("{} ({})", name, n));
        // mkdir fails with EEXIST on an existing entry, file or folder, so success proves that the
        // folder is new.
        if (::mkdir(candidate.c_str(), 0755) == 0) return candidate;
        if (errno != EEXIST)
            return std::unexpected(AdbError::io(fmt::format("{}: {}", path_text(candidate), std::strerror(errno))));
    }
    return std::unexpected(AdbError::io(fmt::format("{}: no free folder name", path_text(folder / std::string(name)))));
}

}  // namespace tesk::adb
