#pragma once
// The per-run access token that every address handed out carries.
#include <expected>
#include <string>
#include <string_view>

namespace tesk::app::pc_monitor {

// 128 random bits from the OS's random source, as 32 lower-case hex digits.
std::expected<std::string, std::string> make_access_token();

// Compares in time that depends only on the lengths.
bool tokens_equal(std::string_view a, std::string_view b);

}  // namespace tesk::app::pc_monitor
