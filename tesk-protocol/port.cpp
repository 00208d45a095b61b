#include "tesk-protocol/config.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace tesk::protocol {

namespace {

// Binds (close-on-exec, without address reuse, so that a port held by a listener counts as taken) and at
// once closes a listener on 127.0.0.1.
bool can_bind_loopback(boost::asio::io_context& io, std::uint16_t port) {
    boost::asio::ip::tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return false;
    acceptor.assign(boost::asio::ip::tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        return false;
    }
    acceptor.bind({boost::asio::ip::address_v4::loopback(), port}, ec);
    if (ec) return false;
    acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
    acceptor.close();
    return !ec;
}

}  // namespace

std::uint16_t find_free_local_port(std::uint16_t port) {
    boost::asio::io_context io;
    for (int i = 0; i < LOCAL_PORT_CANDIDATES; ++i) {
        const int wanted = int{port} + i;
        const auto candidate = static_cast<std::uint16_t>(wanted > 65535 ? 65535 : wanted);
        if (can_bind_loopback(io, candidate)) return candidate;
    }
    return port;
}

}  // namespace tesk::protocol
