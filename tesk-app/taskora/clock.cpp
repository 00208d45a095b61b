/*
 * Formats a time as Indonesian clock and date texts: clock_text and date_text convert it to local
 * time, and date_text looks up the day and month names in fixed tables.
 */
#include "tesk-app/taskora/clock.hpp"

#include <array>
#include <fmt/format.h>

namespace tesk::app::taskora {

namespace {

std::tm local_tm(std::time_t t) {
    std::tm tm{};
    // A failed conversion yields all zeros, so the texts become "00:00" and "Minggu, 0 Januari
    // 1900" rather than garbage.
    if (localtime_r(&t, &tm) == nullptr) tm = {};
    return tm;
}

}  // namespace

std::string_view weekday_name(int weekday) {
    static constexpr std::array<std::string_view, 7> NAMES = {"Minggu", "Senin", "Selasa", "Rabu",
                                                              "Kamis",  "Jumat", "Sabtu"};
    // 6 takes the same branch as every out-of-range value, so both 6 and -1 give "Sabtu" and the
    // index below is always 0 to 5.
    if (weekday < 0 || weekday >= 6) return NAMES[6];
    return NAMES[static_cast<std::size_t>(weekday)];
}

std::string_view month_name(int month) {
    static constexpr std::array<std::string_view, 12> NAMES = {"Januari",   "Februari", "Maret",    "April",
                                                               "Mei",       "Juni",     "Juli",     "Agustus",
                                                               "September", "Oktober",  "November", "Desember"};
    // Same scheme: 11, 12 and -1 all give "Desember".
    if (month < 0 || month >= 11) return NAMES[11];
    return NAMES[static_cast<std::size_t>(month)];
}

std::string clock_text(std::time_t t) {
    const std::tm tm = local_tm(t);
    return fmt::format("{:02}:{:02}", tm.tm_hour, tm.tm_min);
}

std::string date_text(std::time_t t) {
    const std::tm tm = local_tm(t);
    // tm_year counts from 1900, so 126 prints as 2026; tm_mon counts from 0, as month_name
    // expects.
    return fmt::format("{}, {} {} {}", weekday_name(tm.tm_wday), tm.tm_mday, month_name(tm.tm_mon), tm.tm_year + 1900);
}

}  // namespace tesk::app::taskora
