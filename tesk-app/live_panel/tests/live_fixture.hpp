#pragma once
// A workspace with the live panel installed, on the fake bridge and the fake device, and
// readers for what reached the phone.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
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
        const std::uint16_t base = port_base();
        update([base](TeskWorkspace& ws, WorkspaceContext&) { ws.config.local_port = base; });
    }

    // A random free base in 20000..32767: apart from the workspace's own tests (10000..19999),
    // the session library's (33000 and up) and the kernel's ephemeral ports.
    static std::uint16_t port_base() {
        std::random_device rd;
        for (int i = 0; i < 50; ++i) {
            const auto port = static_cast<std::uint16_t>(PORTS_FROM + 64 * (rd() % PORT_SLOTS));
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(fd);
            if (free) return port;
        }
        return PORTS_FROM;
    }
    static constexpr std::uint16_t PORTS_FROM = 20000;
    static constexpr unsigned PORT_SLOTS = 198;  // 20000 + 198 * 64 <= 32768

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
    // the message carries the activity log. Test processes side by side can pick the same port
    // for the bridge's forward: a start refused for that is tried again a few ports further on.
    ::testing::AssertionResult start_streaming() {
        for (int attempt = 0; attempt < 4; ++attempt) {
            update([](TeskWorkspace& ws, WorkspaceContext& cx) { ws.toggle_mirroring(cx); });
            if (run_until([](const TeskWorkspace& ws) {
                    return (ws.session_handle && ws.session_state.is_streaming()) || ws.session_state.is_failed();
                }) &&
                !ws().session_state.is_failed())
                return ::testing::AssertionSuccess();
            const bool port_taken = !ws().activity_log.empty() &&
                                    ws().activity_log.back().find("cannot bind listener") != std::string::npos;
            if (!port_taken) break;
            update([](TeskWorkspace& ws, WorkspaceContext&) {
                ws.config.local_port =
                    static_cast<std::uint16_t>(10000 + (ws.config.local_port - 10000 + 64 * 37) % 9984);
            });
        }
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
