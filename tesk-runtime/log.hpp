#pragma once
// Logging set-up: one spdlog logger per target ("tesk_adb::transport", ...), text lines on
// standard output, level filter from TESK_LOG ("info" by default; "debug" or
// "warn,tesk_core::session=debug"), no colour when NO_COLOR is set.
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace tesk::runtime {

// Sets up the shared sink and the filter from the environment. Safe to call more than once;
// logger() calls it on first use.
void init_logging();

// Applies a filter text of the TESK_LOG form to every logger, present and future.
void set_log_filter(std::string_view filter);

// The logger of one target, created on first use with the filter's level for it.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

}  // namespace tesk::runtime
