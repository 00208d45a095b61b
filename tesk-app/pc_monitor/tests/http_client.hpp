#pragma once
// A plain loopback HTTP client for the tests: sends the request text (in pieces when asked),
// then reads until the server closes or the time limit passes.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tesk::app::pc_monitor::testing {

struct RawReply {
    std::string text;     // everything the server sent
    bool closed = false;  // the server closed the connection (else the time limit ended the read)
    int status() const;   // from the status line; 0 when there is none
    std::string body() const;
};

// Connects to 127.0.0.1:port; each piece is sent after `gap`.
RawReply raw_request(std::uint16_t port, const std::vector<std::string>& pieces,
                     std::chrono::milliseconds gap = std::chrono::milliseconds(0),
                     std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// A connected socket that sends nothing (closed by the destructor).
class IdleConnection {
public:
    explicit IdleConnection(std::uint16_t port);
    ~IdleConnection();
    IdleConnection(const IdleConnection&) = delete;
    IdleConnection& operator=(const IdleConnection&) = delete;
    // Reads until close or the limit; returns what arrived.
    RawReply read_all(std::chrono::milliseconds limit);
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

std::string get(const std::string& target, const std::string& extra_headers = "");
std::string post(const std::string& target, const std::string& body, const std::string& type = "application/json",
                 const std::string& host = "127.0.0.1");

}  // namespace tesk::app::pc_monitor::testing
