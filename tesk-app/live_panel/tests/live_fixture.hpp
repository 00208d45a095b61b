#pragma once
// A workspace with the live panel installed, on the fake bridge and the fake device, and
// readers for what reached the phone.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tesk-app/live_panel/install.hpp"
#include "tesk-app/live_panel/live_panel.hpp"
#include "tesk-app/theme/palette.hpp"
#include "tesk-app/workspace/testing/workspace_harness.hpp"

namespace tesk::app::live_panel::testing {

using workspace::testing::HarnessOptions;
using workspace::testing::json;
using workspace::testing::WorkspaceHarness;

struct LiveOptions {
    HarnessOptions harness;
    // None: the executable's installer (the mirror window's key-map listeners).
    std::optional<KeymapHooks> hooks;
    // Drawn for the launcher while it is open.
    bool launcher_stub = true;
    // A title bar of this height above the panel (0: none).
    float title_bar_height = 0;
};

inline HarnessOptions with_live_panel(LiveOptions o) {
    auto parts = std::make_shared<workspace::MainWindowParts>();
    if (o.hooks)
        install_live_panel(*parts, *o.hooks);
    else
        install_main_window_parts(*parts);
    if (o.launcher_stub) {
        parts->launcher_modal = [](TeskWorkspace&, ui::Window&, WorkspaceContext&) {
            return ui::div().id("launcher-stub").absolute().inset_0();
        };
    }
    if (o.title_bar_height > 0) {
        parts->title_bar = [h = o.title_bar_height](TeskWorkspace&, ui::Window&, WorkspaceContext&) {
            return ui::div().id("title-stub").w_full().h(ui::px(h)).flex_shrink_0();
        };
    }
    auto previous = o.harness.adjust;
    o.harness.adjust = [parts, previous](workspace::WorkspaceDeps& deps) {
        if (previous) previous(deps);
        deps.parts = parts;
    };
    return o.harness;
}

class LivePanelHarness : public WorkspaceHarness {
public:
    explicit LivePanelHarness(LiveOptions o = {}) : WorkspaceHarness(with_live_panel(std::move(o))) {
        use_fresh_port();
    }

    // Session ports from the kernel's ephemeral range: test processes running side by side
    // get different ones, where a base derived from the process id can collide.
    void use_fresh_port() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        std::uint16_t port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        ::close(fd);
        if (port == 0 || !protocol::is_usable_local_port(port)) return;
        update([port](TeskWorkspace& ws, WorkspaceContext&) { ws.config.local_port = port; });
    }
    // Sets the workspace's fields, then draws again.
    template <typename F>
    void set(F&& f) {
        update([&](TeskWorkspace& ws, WorkspaceContext& cx) {
            f(ws);
            cx.notify();
        });
        ui().run_until_idle();
    }

    // Starts a session on the fake device and waits until it streams with a handle; on failure
    // the message carries the activity log.
    ::testing::AssertionResult start_streaming() {
        use_fresh_port();
        update([](TeskWorkspace& ws, WorkspaceContext& cx) { ws.toggle_mirroring(cx); });
        if (run_until([](const TeskWorkspace& ws) { return ws.session_handle && ws.session_state.is_streaming(); }))
            return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure() << "no session; log:";
        for (const auto& line : log_lines()) failure << "\n  " << line;
        return failure;
    }

    std::string socket() { return ws().config.socket_name; }

    // The control messages the fake device received, as its records.
    std::vector<json> controls() {
        std::vector<json> out;
        for (auto& r : device_records(socket()))
            if (r.value("event", "") == "control") out.push_back(r);
        return out;
    }
    bool wait_controls(std::size_t n) {
        return run_until([&](const TeskWorkspace&) { return controls().size() >= n; });
    }
    // The argument lists of every server the fake bridge started.
    std::vector<json> server_starts() {
        std::vector<json> out;
        for (auto& r : device_records(socket()))
            if (r.value("event", "") == "started") out.push_back(r["args"]);
        return out;
    }
    // Bridge invocations that ran `input keyevent`.
    std::vector<std::string> keyevents() {
        std::vector<std::string> out;
        for (auto& t : tool_calls())
            if (t.value("tool", "") == "input" && t["args"].size() >= 2 && t["args"][0] == "keyevent")
                out.push_back(t["args"][1].get<std::string>());
        return out;
    }
    json saved_settings() {
        std::ifstream in(settings_file());
        return json::parse(in, nullptr, false);
    }
};

inline bool has_arg(const json& args, const std::string& arg) {
    for (auto& a : args)
        if (a == arg) return true;
    return false;
}

}  // namespace tesk::app::live_panel::testing
