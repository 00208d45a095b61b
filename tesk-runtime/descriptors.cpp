/*
 * Marks an open descriptor close-on-exec through fcntl, or creates a TCP socket that already is.
 */
#include "tesk-runtime/descriptors.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tesk::runtime {

bool set_close_on_exec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0) return false;
    if (flags & FD_CLOEXEC) return true;
    // F_SETFD replaces the whole flag set, so the flags read above are kept.
    return ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

int new_tcp_socket(bool ipv6) {
    return ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

}  // namespace tesk::runtime
