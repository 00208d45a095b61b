// The SessionConfig reader: any text is read or rejected with a message; what is read
// survives writing and reading again unchanged.
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tesk-protocol/config_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tesk::protocol;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto config = parse_session_config(text);
    if (!config) {
        if (config.error().message.empty()) std::abort();
        return 0;
    }
    const std::string written = dump_indented(session_config_to_json(*config));
    const auto again = parse_session_config(written);
    if (!again || !(*again == *config)) std::abort();
    return 0;
}
