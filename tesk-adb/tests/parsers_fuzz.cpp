// Every parser on arbitrary bytes: none may crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tesk-adb/parsers.hpp"
#include "tesk-adb/text.hpp"

// libFuzzer calls this for each generated input. The view has no terminating zero, so a parser
// must stop at its size.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace tesk::adb;
    // Parsed devices go on to the label helper, so it too meets arbitrary serials and models.
    for (const auto& d : parse_adb_devices(text)) (void)underscores_to_spaces(d);
    (void)parse_battery(text);
    (void)parse_notifications(text);
    (void)wifi_ip_from_ip_route(text);
    (void)parse_app_catalog(text);
    (void)parse_icon_dump(text);
    (void)parse_package_lines(text);
    (void)decode_utf8_lossy(text);
    (void)trim(text);
    return 0;
}
