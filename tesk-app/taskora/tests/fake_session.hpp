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

    static FakeSession make() {
        auto [tx, rx] = runtime::unbounded_channel<protocol::ControlMessage>();
        FakeSession f{core::SessionHandle{}, std::move(rx)};
        auto& h = f.handle;
        h.control_tx = std::move(tx);
        h.stop_tx = std::make_unique<runtime::StopSource>();
        h.clipboard = std::make_shared<core::ClipboardSync>(nullptr);
        h.audio_output = std::make_shared<core::Guarded<std::optional<audio::AudioPlayer>>>();
        h.audio_muted = std::make_shared<std::atomic<bool>>(false);
        h.recording = std::make_shared<core::Guarded<std::optional<recorder::MkvRecorder>>>();
        h.stream_info = std::make_shared<core::Guarded<protocol::StreamInfo>>();
        h.video_rotation = std::make_shared<std::atomic<std::uint8_t>>(0);
        h.video_mirror = std::make_shared<std::atomic<bool>>(true);
        return f;
    }
};

inline std::vector<protocol::ControlMessage> drain(runtime::UnboundedReceiver<protocol::ControlMessage>& rx) {
    std::vector<protocol::ControlMessage> out;
    while (auto m = rx.try_recv()) out.push_back(std::move(*m));
    return out;
}

}  // namespace tesk::app::taskora::testing
