/*
 * Speaks HTTP over a bare loopback socket, so a test controls the exact bytes and their timing. A
 * request connects, sends its pieces, collects the reply until close or timeout and then closes
 * the socket. The idle connection shares the connect and read steps but sends nothing, and get and
 * post just build text to send.
 */
#include "tesk-app/pc_monitor/tests/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace tesk::app::pc_monitor::testing {

namespace {

int connect_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

RawReply read_until_close(int fd, std::chrono::milliseconds limit) {
    RawReply r;
    // One deadline covers the whole reply: each poll gets just the time left, so a server that
    // sends little by little cannot stretch the limit.
    const auto end = std::chrono::steady_clock::now() + limit;
    char buf[65536];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Zero means the peer closed its side; an error such as a reset counts as closed too.
        if (n <= 0) {
            r.closed = true;
            break;
        }
        r.text.append(buf, static_cast<std::size_t>(n));
    }
    return r;
}

}  // namespace

int RawReply::status() const {
    // The prefix takes 9 characters and the code 3, hence the minimum of 12: "HTTP/1.1 204" gives
    // 204.
    if (text.rfind("HTTP/1.1 ", 0) != 0 || text.size() < 12) return 0;
    return std::stoi(text.substr(9, 3));
}

std::string RawReply::body() const {
    const std::size_t p = text.find("\r\n\r\n");
    return p == std::string::npos ? std::string() : text.substr(p + 4);
}

RawReply raw_request(std::uint16_t port, const std::vector<std::string>& pieces, std::chrono::milliseconds gap,
                     std::chrono::milliseconds limit) {
    const int fd = connect_loopback(port);
    // A refused connection gives an empty text with closed still false, which lets a test see that
    // a listener is gone.
    if (fd < 0) return {};
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // The first piece goes out at once; the gap comes before each later one.
        if (i > 0 && gap.count() > 0) std::this_thread::sleep_for(gap);
        (void)::send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL);
    }
    RawReply r = read_until_close(fd, limit);
    ::close(fd);
    return r;
}

IdleConnection::IdleConnection(std::uint16_t port) : fd_(connect_loopback(port)) {}
IdleConnection::~IdleConnection() {
    if (fd_ >= 0) ::close(fd_);
}
RawReply IdleConnection::read_all(std::chrono::milliseconds limit) {
    return read_until_close(fd_, limit);
}

std::string get(const std::string& target, const std::string& extra_headers) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n";
}

std::string post(const std::string& target, const std::string& body, const std::string& type, const std::string& host) {
    std::string r = "POST " + target + " HTTP/1.1\r\n";
    if (!host.empty()) r += "Host: " + host + "\r\n";
    if (!type.empty()) r += "Content-Type: " + type + "\r\n";
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return r;
}

}  // namespace tesk::app::pc_monitor::testing
