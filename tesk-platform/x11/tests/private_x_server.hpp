#pragma once
// A private Xvfb for one test process: pointer moves, key-map changes and monitor changes made
// by the test cannot disturb other tests that share the suite's display.
#include <string>

namespace tesk::platform::x11::testing {

class PrivateXServer {
public:
    // Starts `Xvfb -displayfd` with one 1920x1080x24 screen and RandR, and points DISPLAY at it.
    // When Xvfb cannot be started, ok() is false and reason() says why.
    PrivateXServer();
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool ok() const { return !display_.empty(); }
    const std::string& display() const { return display_; }
    const std::string& reason() const { return reason_; }

private:
    int pid_ = -1;
    std::string display_;
    std::string reason_;
};

// The test process's one private server, started on first use and ended when the process exits
// (and by the system when the process dies any other way).
PrivateXServer& process_x_server();

}  // namespace tesk::platform::x11::testing
