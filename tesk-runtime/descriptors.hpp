#pragma once
// Descriptors that stay out of child processes: every descriptor the program keeps is
// close-on-exec, so that nothing a child inherits (a bridge call, xclip serving the clipboard)
// holds a connection or a file open beyond the program.
namespace tesk::runtime {

// Sets FD_CLOEXEC on `fd`; false when that failed (or `fd` is not open).
bool set_close_on_exec(int fd);

// A new TCP socket, close-on-exec from its creation; -1 (errno set) when none could be made.
int new_tcp_socket(bool ipv6 = false);

}  // namespace tesk::runtime
