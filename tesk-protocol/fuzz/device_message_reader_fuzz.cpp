// The session's device-message reader on a connection that delivers these bytes, then closes:
// it asks only for bytes that complete a message, and every message it yields is well-formed.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>

#include "tesk-protocol/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tesk::protocol;
    DeviceMessageReader reader;
    std::span<const std::uint8_t> rest(data, size);
    for (int steps = 0;; ++steps) {
        const auto next = reader.next();
        if (next == DeviceMessageReader::Next::Stop) break;
        if (next == DeviceMessageReader::Next::Read) {
            const auto space = reader.space();
            if (space.empty()) std::abort();        // a read of nothing would never end
            if (space.size() > rest.size()) break;  // the connection closes mid-message
            std::memcpy(space.data(), rest.data(), space.size());
            rest = rest.subspan(space.size());
            continue;
        }
        const auto message = reader.take();
        if (const auto* clip = std::get_if<DeviceClipboard>(&message)) {
            if (clip->text.size() > MAX_CLIPBOARD_TEXT || !is_valid_utf8(clip->text)) std::abort();
        }
    }
    return 0;
}
