// Device messages on the control connection, framed one after the other until the stream
// can no longer be framed.
#include <cstdlib>
#include <span>

#include "tesk-protocol/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tesk::protocol;
    std::span<const std::uint8_t> rest(data, size);
    while (true) {
        const auto frame = frame_device_message(rest);
        if (frame.status != DeviceMessageFrame::Status::Complete) {
            if (frame.status == DeviceMessageFrame::Status::NeedMore && frame.consumed <= rest.size()) std::abort();
            break;
        }
        if (frame.consumed == 0 || frame.consumed > rest.size()) std::abort();
        if (frame.message) {
            if (const auto* clip = std::get_if<DeviceClipboard>(&*frame.message)) {
                if (clip->text.size() > MAX_CLIPBOARD_TEXT || !is_valid_utf8(clip->text)) std::abort();
            }
        }
        rest = rest.subspan(frame.consumed);
    }
    return 0;
}
