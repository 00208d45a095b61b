#pragma once
// Errors of the desktop shell services.
#include <string>

namespace tesk::platform {

struct ShellError {
    enum class Kind {
        InvalidArgument,  // the request itself is unusable (an empty URL, ...)
        NoProgram,        // the desktop program that provides the service is not installed
        Spawn,            // the program exists but could not be started
        DialogFailed,     // the dialog program ran and reported an error
        TrayUnavailable,  // this desktop offers no tray
    };
    Kind kind = Kind::Spawn;
    std::string message;
    std::string to_string() const { return message; }
};

}  // namespace tesk::platform
