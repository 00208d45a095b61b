#pragma once
// A session handle whose control messages land in a channel the test reads.
#include <memory>
#include <vector>

#include "tesk-core/session.hpp"
#include "tesk-runtime/channel.hpp"

namespace tesk::app::taskora::testing {

struct FakeSession {
    core::SessionHandle handle;
    runtime::UnboundedReceiver<protocol::ControlMessage> sent;
    // The handle's record, still readable after the handle moved into a window.
    std::shared_ptr<core::SessionShared> shared;

    // By default the session starts mirrored, so that a test sees a window's turn switch the
    // flip off; with a config the switches start as that config sets them.
    static FakeSession make() {
        protocol::SessionConfig config = protocol::default_session_config();
        config.video_mirror = true;
        return make(config);
    }
    static FakeSession make(const protocol::SessionConfig& config) {
        auto [tx, rx] = runtime::unbounded_channel<protocol::ControlMessage>();
        auto shared = std::make_shared<core::SessionShared>(1, config, std::make_shared<video::FrameSlot>(),
                                                            std::make_shared<core::ClipboardSync>(nullptr),
                                                            std::string(vcam::OBS_SHM_NAME));
        return FakeSession{core::SessionHandle(shared, std::move(tx)), std::move(rx), shared};
    }
};

inline std::vector<protocol::ControlMessage> drain(runtime::UnboundedReceiver<protocol::ControlMessage>& rx) {
    std::vector<protocol::ControlMessage> out;
    while (auto m = rx.try_recv()) out.push_back(std::move(*m));
    return out;
}

}  // namespace tesk::app::taskora::testing
