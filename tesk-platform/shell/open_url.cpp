/*
 * Checks a URL and passes it to xdg-open as one argument, with no shell to interpret it.
 */
#include "tesk-platform/shell/open_url.hpp"

#include <string>

#include "tesk-platform/shell/child.hpp"

namespace tesk::platform {

std::expected<void, ShellError> open_url(std::string_view url) {
    if (url.empty()) return std::unexpected(ShellError{ShellError::Kind::InvalidArgument, "the URL is empty"});
    if (url.front() == '-')
        return std::unexpected(ShellError{ShellError::Kind::InvalidArgument, "the URL starts with '-'"});
    // Arguments reach the new program as C strings, so a NUL would silently cut the URL short at
    // that point.
    if (url.find('\0') != std::string_view::npos)
        return std::unexpected(ShellError{ShellError::Kind::InvalidArgument, "the URL contains a NUL character"});
    const auto opener = detail::find_on_path("xdg-open");
    if (!opener) return std::unexpected(ShellError{ShellError::Kind::NoProgram, "xdg-open is not installed"});
    return detail::spawn_detached(*opener, {std::string(url)});
}

}  // namespace tesk::platform
