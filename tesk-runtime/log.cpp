/*
 * Hands out one cached spdlog logger per target, all writing to one shared standard output sink,
 * with levels taken from a comma-separated filter. Each public function takes the state's mutex,
 * runs the one-time set-up and then does its own work, so callers need no particular order. A new
 * filter replaces the old one and is pushed into the cached loggers; later loggers get their level
 * when created.
 */
#include "tesk-runtime/log.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/pattern_formatter.h>

#include "tesk-text/strings.hpp"

namespace tesk::runtime {
namespace {

struct LogState {
    std::mutex mutex;
    bool initialised = false;
    spdlog::sink_ptr sink;
    spdlog::level::level_enum default_level = spdlog::level::info;
    std::map<std::string, spdlog::level::level_enum, std::less<>> overrides;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

LogState& state() {
    static LogState s;
    return s;
}

std::string_view trim(std::string_view s) {
    return text::trim_bytes(s, " \t");
}

std::optional<spdlog::level::level_enum> parse_level(std::string_view name) {
    static const std::pair<std::string_view, spdlog::level::level_enum> levels[] = {
        {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
        {"warn", spdlog::level::warn},   {"error", spdlog::level::err},   {"off", spdlog::level::off},
    };
    for (const auto& [text, level] : levels) {
        if (name == text) return level;
    }
    return std::nullopt;
}

spdlog::level::level_enum level_for(const LogState& s, std::string_view target) {
    // The longest configured prefix wins, so "tesk_core=debug" covers "tesk_core::session".
    std::optional<spdlog::level::level_enum> best;
    std::size_t best_len = 0;
    for (const auto& [name, level] : s.overrides) {
        // The match is by plain characters, so "tesk_a" also covers "tesk_adb". An item such as
        // "=debug" is stored under an empty name, which matches every target at length 0; >= lets
        // it count while any longer prefix still beats it.
        if (target.substr(0, name.size()) == name && name.size() >= best_len) {
            best = level;
            best_len = name.size();
        }
    }
    return best.value_or(s.default_level);
}

void apply_filter_locked(LogState& s, std::string_view filter) {
    // Start from info again, so "tesk_core=debug" alone leaves the other targets at info whatever
    // the last filter said.
    s.default_level = spdlog::level::info;
    s.overrides.clear();
    while (!filter.empty()) {
        const auto comma = filter.find(',');
        const auto item = trim(filter.substr(0, comma));
        // Without the npos case, comma + 1 would wrap to 0 and the last item would be parsed
        // forever.
        filter = comma == std::string_view::npos ? std::string_view{} : filter.substr(comma + 1);
        if (item.empty()) continue;
        const auto eq = item.find('=');
        if (eq == std::string_view::npos) {
            // An unknown level name is skipped and the rest still applies; of several bare levels
            // the last wins.
            if (auto level = parse_level(item)) s.default_level = *level;
        } else if (auto level = parse_level(trim(item.substr(eq + 1)))) {
            s.overrides[std::string(trim(item.substr(0, eq)))] = *level;
        }
    }
    for (auto& [name, lg] : s.loggers) lg->set_level(level_for(s, name));
}

void init_locked(LogState& s) {
    if (s.initialised) return;
    s.initialised = true;
    if (std::getenv("NO_COLOR") != nullptr) {
        s.sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    } else {
        s.sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic);
    }
    s.sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %v",
                                                                      spdlog::pattern_time_type::utc));
    const char* filter = std::getenv("TESK_LOG");
    apply_filter_locked(s, filter != nullptr ? filter : "info");
}

}  // namespace

void init_logging() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    init_locked(s);
}

void set_log_filter(std::string_view filter) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Set-up must come first: run later, it would overwrite this filter with the one from the
    // environment.
    init_locked(s);
    apply_filter_locked(s, filter);
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    init_locked(s);
    if (auto it = s.loggers.find(target); it != s.loggers.end()) return it->second;
    auto lg = std::make_shared<spdlog::logger>(std::string(target), s.sink);
    lg->set_level(level_for(s, target));
    lg->flush_on(spdlog::level::warn);
    s.loggers.emplace(std::string(target), lg);
    return lg;
}

}  // namespace tesk::runtime
