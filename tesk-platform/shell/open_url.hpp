#pragma once
// Opening a web address or another URI with the desktop's preferred application.
#include <expected>
#include <string_view>

#include "tesk-platform/shell/error.hpp"

namespace tesk::platform {

// Hands `url` to xdg-open as a single argument, without a shell and without waiting: the opener
// runs in a session of its own with its standard streams on the null device. Refuses an empty
// text and one starting with '-' (the opener would read it as an option). An error means the
// opener could not be started; what the opened application does afterwards is not reported.
std::expected<void, ShellError> open_url(std::string_view url);

}  // namespace tesk::platform
