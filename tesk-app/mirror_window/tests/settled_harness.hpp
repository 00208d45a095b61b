#pragma once
// The workspace harness, with the runtime's bridge jobs still under way let finish before the
// test's UI goes: a job that completes while the app is being destroyed would wake a platform
// that is already gone.
#include <chrono>

#include "tesk-app/workspace/testing/workspace_harness.hpp"

namespace tesk::app::mirror_window::testing {

class SettledHarness : public workspace::testing::WorkspaceHarness {
public:
    using WorkspaceHarness::WorkspaceHarness;
    ~SettledHarness() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
        while (std::chrono::steady_clock::now() < until) {
            app().executor()->wait_for(std::chrono::milliseconds(10));
            ui().run_until_idle();
        }
    }
};

}  // namespace tesk::app::mirror_window::testing
