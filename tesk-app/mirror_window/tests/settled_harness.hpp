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
        (void)wait_reads_settled();
        (void)wait_until([](const workspace::TeskWorkspace& ws) { return ws.starts_in_flight == 0; });
    }
};

}  // namespace tesk::app::mirror_window::testing
