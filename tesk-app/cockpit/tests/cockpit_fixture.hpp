/*
 * Builds a test bench in which clicks on the cockpit run real handlers while their outside effects
 * end in memory. The constructor fills the cockpit's dependencies with lambdas that log to a
 * shared Recorder, installs the parts through the harness's adjust hook, then starts the harness.
 * Tests change state through update() or click(), both of which redraw, and read back texts,
 * looks, the settings file and the bridge calls. The bus, display error and delay sit behind
 * shared pointers, so a test can change them after construction.
 */
#pragma once
// A workspace against the fake bridge with the cockpit installed in its main window, the
// cockpit's outside reach recorded (desktop mode, PC monitor, URLs, display settings, tray),
// and the accessory mode on a fake USB bus.
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tesk-app/cockpit/cockpit.hpp"
#include "tesk-app/theme/palette.hpp"
#include "tesk-app/workspace/testing/workspace_harness.hpp"
#include "tesk-otg/tests/fake_phone.hpp"

namespace tesk::app::cockpit::testing {

using json = nlohmann::json;
using workspace::testing::HarnessOptions;
using workspace::testing::WorkspaceHarness;

// The fake bus behind a unique handle, shared with the test.
class SharedBus final : public platform::usb::UsbBus {
public:
    explicit SharedBus(std::shared_ptr<otg::testing::FakeBus> bus) : bus_(std::move(bus)) {}
    std::expected<std::vector<platform::usb::UsbDeviceInfo>, platform::usb::UsbError> list_devices() override {
        return bus_->list_devices();
    }
    // Forwards to the shared bus, so every SharedBus made from the same pointer sees the same fake
    // devices and state.
    std::expected<std::unique_ptr<platform::usb::UsbDevice>, platform::usb::UsbError> open(
        const platform::usb::UsbDeviceInfo& d) override {
        return bus_->open(d);
    }

private:
    std::shared_ptr<otg::testing::FakeBus> bus_;
};

// Collects call names in the order they arrive. The mutex lets callbacks on other threads add
// while the test reads.
struct Recorder {
    std::mutex m;
    std::vector<std::string> calls;
    void add(std::string s) {
        std::lock_guard l(m);
        calls.push_back(std::move(s));
    }
    // Returns a copy taken under the lock, so the caller can compare it while later calls are
    // still being added.
    std::vector<std::string> all() {
        std::lock_guard l(m);
        return calls;
    }
};

class CockpitFixture {
public:
    // `service_pc_monitor`: the start button runs the real PC-monitor service.
    explicit CockpitFixture(HarnessOptions options = {}, bool service_pc_monitor = false) {
        // The theme is process-wide state, so each fixture starts from dark whatever an earlier
        // test left behind; the destructor sets it back as well.
        theme::set_light_theme(false);
        CockpitDeps d;
        // The lambdas hold copies of the shared pointers instead of the fixture's this, so they
        // stay valid however long the workspace keeps them.
        auto rec = recorder;
        auto bus_ref = bus;
        auto delay = usb_delay;
        d.start_taskora_mode = [rec](TeskWorkspace&, WorkspaceContext&) { rec->add("start_taskora_mode"); };
        if (!service_pc_monitor) {
            d.toggle_pc_monitor = [rec](TeskWorkspace&, WorkspaceContext&) { rec->add("toggle_pc_monitor"); };
            d.reopen_pc_monitor = [rec](TeskWorkspace&, WorkspaceContext&) { rec->add("reopen_pc_monitor"); };
        }
        d.open_url = [rec](std::string_view url) { rec->add("open_url " + std::string(url)); };
        auto settings_error = display_settings_error;
        d.open_display_settings = [rec, settings_error]() -> std::expected<void, platform::ShellError> {
            rec->add("open_display_settings");
            // The first star follows the shared pointer, the second takes the error out of the
            // optional. Both happen at call time, so an error set after construction counts from
            // the next click.
            if (*settings_error) return std::unexpected(**settings_error);
            return {};
        };
        d.hide_to_tray = [rec](ui::Window&, ui::App&) { rec->add("hide_to_tray"); };
        d.open_usb_bus = [bus_ref, delay]() -> std::expected<std::unique_ptr<platform::usb::UsbBus>, std::string> {
            // Sleeps on whichever thread opens the bus, which lets a test hold the opening in
            // progress for a chosen time.
            if (*delay > std::chrono::milliseconds(0)) std::this_thread::sleep_for(*delay);
            if (!*bus_ref) return std::unexpected(std::string("no USB access"));
            return std::unique_ptr<platform::usb::UsbBus>(std::make_unique<SharedBus>(*bus_ref));
        };
        // Kept before options.adjust is overwritten. It runs last, after the cockpit's parts are
        // in place, so a test's own hook can still replace a dependency.
        auto previous = options.adjust;
        options.adjust = [d, previous](workspace::WorkspaceDeps& deps) {
            auto parts = std::make_shared<workspace::MainWindowParts>();
            install_main_window_parts(*parts, d);
            deps.parts = parts;
            if (previous) previous(deps);
        };
        h.emplace(std::move(options));
        redraw();
    }
    ~CockpitFixture() {
        // Let listings, battery reads and starts still under way come back before the app goes:
        // a runtime task that completes while the UI is being destroyed may still wake the gone
        // platform.
        (void)h->wait_reads_settled();
        (void)h->wait_until([](const TeskWorkspace& w) { return w.starts_in_flight == 0; });
        h.reset();
        theme::set_light_theme(false);
    }

    ui::testing::TestAppContext& ui() { return h->ui(); }
    const TeskWorkspace& ws() { return h->ws(); }
    template <typename F>
    void update(F&& f) {
        h->update(std::forward<F>(f));
        redraw();
    }
    // Refreshes the window if it still exists and drains pending work, so that texts, looks and
    // bounds read next belong to the current state.
    void redraw() {
        if (ui::Window* w = h->app().window(h->main_window())) w->refresh();
        h->ui().run_until_idle();
    }
    void click(std::string_view id) {
        ui().click(id);
        redraw();
    }
    // Redraws even when the limit passes, and returns whether the condition was met in time.
    bool wait(const std::function<bool(const TeskWorkspace&)>& done,
              std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
        const bool ok = h->run_until(done, limit);
        redraw();
        return ok;
    }
    // Matches a whole log line exactly, not a part of one.
    bool wait_log(const std::string& line) {
        return wait([&](const TeskWorkspace& w) {
            for (const auto& l : w.activity_log)
                if (l == line) return true;
            return false;
        });
    }
    json settings() {
        std::ifstream in(h->settings_file());
        // With exceptions turned off, a missing or broken file gives a discarded value, which
        // callers can test with is_discarded().
        return json::parse(in, nullptr, false);
    }
    bool has_bridge_call(const json& argv) {
        for (const json& c : h->bridge_calls())
            if (c == argv) return true;
        return false;
    }
    std::string text(std::string_view id) { return ui().text_of(id); }
    const ui::ElementFrame::Look& look(std::string_view id) { return ui().look(id); }

    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    // The bus the accessory mode opens; null: opening fails.
    std::shared_ptr<std::shared_ptr<otg::testing::FakeBus>> bus =
        std::make_shared<std::shared_ptr<otg::testing::FakeBus>>();
    // What opening the display settings gives; none: it opens.
    std::shared_ptr<std::optional<platform::ShellError>> display_settings_error =
        std::make_shared<std::optional<platform::ShellError>>();
    std::shared_ptr<std::chrono::milliseconds> usb_delay = std::make_shared<std::chrono::milliseconds>(0);
    std::optional<WorkspaceHarness> h;
};

// Builds the device array for the fake bridge from serial and state pairs; the same model text
// goes into each entry.
inline json devices(std::initializer_list<std::pair<const char*, const char*>> list) {
    json out = json::array();
    for (const auto& [serial, state] : list)
        out.push_back({{"serial", serial}, {"state", state}, {"extra", "model:Fake_Phone"}});
    return out;
}

}  // namespace tesk::app::cockpit::testing
