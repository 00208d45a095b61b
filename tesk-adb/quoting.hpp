#pragma once
// Building device shell lines safely. The bridge joins everything after "shell" with single
// spaces and hands the line to the phone's shell, so every piece of outside text in a line
// (package, activity and socket names, file names, URLs) goes through shell_quote.
#include <string>
#include <string_view>

namespace tesk::adb {

// One single-quoted shell word: 'it'\''s' for it's. The phone's shell reads it back unchanged.
std::string shell_quote(std::string_view text);

// The text as a POSIX extended regular expression that matches it literally (for pkill -f).
std::string ere_escape(std::string_view text);

}  // namespace tesk::adb
