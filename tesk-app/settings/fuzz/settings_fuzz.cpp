// The settings document: any text is read or rejected; what is read survives the load rules,
// writing and reading again.
#include <cstdlib>
#include <string_view>

#include "tesk-app/settings/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tesk::app::settings;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto settings = parse_settings(text);
    if (!settings) {
        if (settings.error().message.empty()) std::abort();
        return 0;
    }
    apply_load_rules(*settings);
    const auto again = parse_settings(serialize_settings(*settings));
    if (!again || !(*again == *settings)) std::abort();
    return 0;
}
