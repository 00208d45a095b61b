#pragma once
// What a process holds open, for tests of descriptor hygiene: the descriptors of this process
// by number, with what each one is ("socket:[123]", "pipe:[45]", a path) and whether a child
// started now would inherit it.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

namespace tesk::runtime::testing {

struct OpenDescriptor {
    std::string target;  // what /proc/self/fd/N links to
    bool close_on_exec = false;
};

inline std::map<int, OpenDescriptor> open_descriptors() {
    std::map<int, OpenDescriptor> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::stoi(entry.path().filename().string());
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0) continue;  // the directory's own descriptor, closed by now
        std::error_code link_ec;
        out[fd] = {std::filesystem::read_symlink(entry.path(), link_ec).string(), (flags & FD_CLOEXEC) != 0};
    }
    return out;
}

// The descriptors opened since `before` (or reused for something else) that a child would
// inherit, as "N target" lines.
inline std::string inheritable_since(const std::map<int, OpenDescriptor>& before) {
    std::string out;
    for (const auto& [fd, d] : open_descriptors()) {
        const auto was = before.find(fd);
        if (was != before.end() && was->second.target == d.target) continue;
        if (!d.close_on_exec) out += std::to_string(fd) + " " + d.target + "\n";
    }
    return out;
}

}  // namespace tesk::runtime::testing
