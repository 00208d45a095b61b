#pragma once
// The desktop's clock and date texts in Indonesian, behind an injectable clock.
#include <chrono>
#include <ctime>
#include <functional>
#include <string>

namespace tesk::app::taskora {

// Monotonic instants for the desktop loop's timers, and the wall clock for the texts.
struct DesktopClock {
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<std::time_t()> wall = [] { return std::time(nullptr); };
};

// "HH:MM" of the local time.
std::string clock_text(std::time_t t);
// "Weekday, day Month year" of the local date, e.g. "Sabtu, 19 Desember 2026".
std::string date_text(std::time_t t);

// Day (0 Sunday) and month (0 January) names; out-of-range values give the last name.
std::string_view weekday_name(int weekday);
std::string_view month_name(int month);

}  // namespace tesk::app::taskora
